// A `ping` of the test's own, found first on PATH while the object lives:
// it appends its arguments, one line per call, to a file, then runs the
// shell body it was given. PATH is process-wide: one stub at a time.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {

class StubPing {
 public:
  // Keeps the script and the argument file in `dir` (made when missing).
  explicit StubPing(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const char* path = ::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~StubPing() { ::setenv("PATH", old_path_.c_str(), 1); }
  StubPing(const StubPing&) = delete;
  StubPing& operator=(const StubPing&) = delete;

  // The shell text that each call runs after noting its arguments.
  void Script(const std::string& body) const {
    const auto path = dir_ / "ping";
    // printf, not echo: echo takes a leading "-n" as its own option.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << ArgsFile().string() << "\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  // Every call's arguments so far, a line each.
  std::string Args() const {
    std::ifstream in(ArgsFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The calls whose last argument was `address`.
  std::size_t Calls(const std::string& address) const {
    const std::string args = Args();
    const std::string line_end = address + "\n";
    std::size_t n = 0;
    for (std::size_t at = args.find(line_end); at != std::string::npos; at = args.find(line_end, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path ArgsFile() const { return dir_ / "ping_args"; }

  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace testsupport
