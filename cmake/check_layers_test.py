#!/usr/bin/env python3
"""The layering check against small source trees: each case writes one file
with one include into a tree and expects it kept or refused."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECKER = pathlib.Path(__file__).with_name("check_layers.py")
sys.path.insert(0, str(CHECKER.parent))
import check_layers  # noqa: E402

# The rules of the build (CMakeLists.txt), in the checker's argument form.
RULES = [
    "--layer=core:",
    "--layer=db:core",
    "--layer=model:db,core",
    "--layer=net:core",
    "--layer=http:core",
    "--layer=service:model,db,net,core",
    "--layer=handler:service,http,model,core",
    "--layer=simulator:service,net,model,core",
    "--layer=app:handler,simulator,service,http,net,model,db,core",
    "--sealed=http:boost/beast",
    "--sealed=net,http:boost/asio/ip/",
    "--sealed=net:curl/",
    "--sealed=db:sqlite3.h",
]

# (file under src/, include line, refused?)
CASES = [
    ("core/a.cpp", '#include "core/log.h"', False),
    ("core/a.cpp", '#include "handler/device.h"', True),
    ("core/a.h", '#include "db/value.h"', True),
    ("core/a.cpp", "#include <boost/beast/http.hpp>", True),
    ("core/a.cpp", "#include <curl/curl.h>", True),
    ("core/a.cpp", "#include <sqlite3.h>", True),
    ("core/a.cpp", "#include <boost/asio/ip/tcp.hpp>", True),
    ("core/io.h", "#include <boost/asio/io_context.hpp>", False),
    ("core/a.cpp", "  #  include <boost/asio/steady_timer.hpp>  // timers", False),
    ("db/a.cpp", "#include <sqlite3.h>", False),
    ("model/a.cpp", "#include <sqlite3.h>", True),
    ("model/a.cpp", '#include "db/orm.h"', False),
    ("model/a.cpp", '#include "net/form.h"', True),
    ("http/a.cpp", "#include <boost/beast/core.hpp>", False),
    ("http/a.cpp", "#include <boost/asio/ip/tcp.hpp>", False),
    ("http/a.cpp", '#include "model/inventory.h"', True),
    ("net/a.cpp", "#include <curl/curl.h>", False),
    ("net/a.cpp", '#include "http/request.h"', True),
    ("service/a.cpp", "#include <curl/curl.h>", True),
    ("service/device_comm/a.cpp", '#include "service/board_family.h"', False),
    ("service/a.cpp", '#include "handler/device.h"', True),
    ("service/a.cpp", '#include "http/context.h"', True),
    ("handler/a.cpp", '#include "db/orm.h"', True),
    ("handler/a.cpp", '#include "net/http_client.h"', True),
    ("handler/a.cpp", '#include "service/device.h"', False),
    ("handler/a.cpp", "#include <boost/beast/http.hpp>", True),
    ("simulator/a.cpp", '#include "net/tcp_connection.h"', False),
    ("simulator/a.cpp", '#include "handler/device.h"', True),
    ("app/a.cpp", '#include "handler/device.h"', False),
    ("app/a.cpp", "#include <sqlite3.h>", True),
    ("main.cpp", '#include "app/server_main.h"', False),
    # A system header whose folder shares a layer's name is no include of ours.
    ("core/a.cpp", "#include <net/if.h>", False),
    # Ours always name their layer; a folder the build does not know is refused.
    ("core/a.cpp", '#include "log.h"', True),
    ("core/a.cpp", '#include "adapter/x.h"', True),
    ("adapter/a.cpp", '#include "core/log.h"', True),
]


def run_checker(src):
    return subprocess.run([sys.executable, str(CHECKER), *RULES, str(src)],
                          capture_output=True, text=True, check=False)


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        layers, sealed = check_layers.read_rules(
            [r.split("=", 1)[1] for r in RULES if r.startswith("--layer=")],
            [r.split("=", 1)[1] for r in RULES if r.startswith("--sealed=")])
        for path, line, refused in CASES:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as root:
                src = pathlib.Path(root, "src")
                file = src / path
                file.parent.mkdir(parents=True)
                file.write_text(f"// a file\n{line}\n")
                problems = check_layers.check_tree(src, layers, sealed)
                self.assertEqual(len(problems), 1 if refused else 0, problems)
                if refused:
                    self.assertTrue(problems[0].startswith(f"src/{path}"), problems)

    # The program as ctest runs it: the exit status and one line per refusal.
    def test_every_wrong_include_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            src = pathlib.Path(root, "src")
            (src / "core").mkdir(parents=True)
            (src / "core" / "a.cpp").write_text(
                '#include "core/log.h"\n#include "handler/device.h"\n#include <curl/curl.h>\n')
            result = run_checker(src)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.splitlines(), [
                'src/core/a.cpp:2: core may include no other layer, not "handler/device.h"',
                "src/core/a.cpp:3: <curl/curl.h> belongs to net only",
            ])


if __name__ == "__main__":
    unittest.main()
