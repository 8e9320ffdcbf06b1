#include "net/ping.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

std::string Script(const std::string& name, const std::string& body) {
  const auto dir = std::filesystem::temp_directory_path() / ("ping_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(RunProcess, CollectsBothStreamsAndTheExitStatus) {
  auto out = net::RunProcess({Script("both", "echo out; echo err >&2; exit 3")}, 5s);
  EXPECT_TRUE(out.started);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.exit_status, 3);
  EXPECT_EQ(out.output, "out\nerr\n");
}

TEST(RunProcess, ArgumentsAreNeverParsedByAShell) {
  auto out = net::RunProcess({Script("args", "printf '%s|' \"$@\""), "a b", "$(id)", ";x"}, 5s);
  EXPECT_EQ(out.output, "a b|$(id)|;x|");
}

TEST(RunProcess, KillsTheGroupAtTheLimit) {
  auto start = std::chrono::steady_clock::now();
  auto out = net::RunProcess({Script("slow", "echo started; sleep 10")}, 300ms);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_status, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(RunProcess, MissingProgramDoesNotStart) {
  auto out = net::RunProcess({"/nonexistent/program"}, 1s);
  EXPECT_FALSE(out.started);
}

TEST(RunProcess, ChildSeesNoOtherDescriptors) {
  // An inheritable descriptor at a number nothing else takes.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int fd = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(fd, 57);
  auto out = net::RunProcess({Script("fds", "ls /proc/self/fd | sort -n | tr '\\n' ' '")}, 5s);
  ::close(fd);
  EXPECT_EQ(out.output.find(" " + std::to_string(fd) + " "), std::string::npos) << out.output;
}

TEST(Ping, LoopbackAnswers) {
  auto out = net::Ping("127.0.0.1");
  ASSERT_TRUE(out.started) << "ping is not installed";
  EXPECT_EQ(out.exit_status, 0) << out.output;
  EXPECT_NE(out.output.find("time="), std::string::npos) << out.output;
}

}  // namespace
