/*
 * Redirects a standard stream to a temporary file, calls the logger and compares the bytes that
 * arrived. CaptureFd does the swap: logging must happen between its construction and the first
 * Text(), which puts the descriptor back before reading. A stamped line begins with 20 characters
 * of local date and time, so the tests cut at offset 20 to reach the message and use LocalStamp to
 * rebuild the stamp. The descriptor and the logger's observer are shared by the whole process, so
 * each test undoes its change before it ends.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <limits.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zone_fixture.h"

namespace core::log {
namespace {

// Sends one file descriptor to a temporary file while alive; Text() gives
// what was written.
class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    // Text still buffered in stdio belongs to the old target; without this flush it could end up
    // in the capture.
    std::fflush(nullptr);
    file_ = std::tmpfile();
    // Keeps the original target open, because the dup2 below closes fd_ before reusing its number.
    saved_ = dup(fd_);
    dup2(fileno(file_), fd_);
  }
  ~CaptureFd() {
    Restore();
    std::fclose(file_);
  }
  std::string Text() {
    // Must come before the read: it flushes pending output into the file, and later failure
    // messages then reach the real stream.
    Restore();
    std::string text;
    // The redirected descriptor shares its offset with file_, so after the writes the position is
    // at the end.
    std::rewind(file_);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    // A second call does nothing, so the destructor can follow Text() without closing saved_
    // twice.
    if (saved_ < 0) return;
    // Flushing after the dup2 would send buffered stdout text to the original target instead of
    // the file.
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_;
  std::FILE* file_;
  int saved_ = -1;
};

// A final newline adds no entry: "two\n\n" gives "two" and "", while "two\n" gives just "two".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The result has 20 characters: 10 for the date, a space, 8 for the time and a trailing space.
std::string LocalStamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &tm);
  return buffer;
}

TEST(LogTest, LinePrefixIsLocalDateAndTime) {
  std::time_t before = std::time(nullptr);
  CaptureFd err(2);
  Line("hello world");
  std::string text = err.Text();
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(text.size(), 20u + 11u + 1u) << text;
  std::string stamp = text.substr(0, 20);
  bool matches = false;
  // The clock may tick between the two readings, so a stamp from any second in that span is
  // accepted.
  for (std::time_t t = before; t <= after; ++t) matches = matches || stamp == LocalStamp(t);
  EXPECT_TRUE(matches) << "stamp '" << stamp << "'";
  EXPECT_EQ(text.substr(20), "hello world\n");
}

TEST(LogTest, LinePrefixFollowsTheHostZoneNotUTC) {
  // Half an hour off every whole-hour zone: a UTC stamp cannot pass.
  core_testing::ScopedZone zone("IST-5:30");
  // The logger formats a stamp once per second; start a fresh second so the
  // line is stamped under this zone.
  const std::time_t started = std::time(nullptr);
  while (std::time(nullptr) == started) usleep(10'000);
  std::time_t before = std::time(nullptr);
  CaptureFd err(2);
  Line("zoned");
  std::string text = err.Text();
  std::time_t after = std::time(nullptr);
  ASSERT_GE(text.size(), 20u) << text;
  std::string stamp = text.substr(0, 20);
  bool local = false;
  for (std::time_t t = before; t <= after; ++t) local = local || stamp == LocalStamp(t);
  EXPECT_TRUE(local) << "stamp '" << stamp << "' is not the host zone's "
                     << LocalStamp(before);
}

TEST(LogTest, MessageTextIsWrittenAsGiven) {
  // One trailing newline is the line's end; braces and percents are text.
  struct Case {
    std::string message;
    std::vector<std::string> bodies;
  };
  const std::vector<Case> cases = {
      {"ends with newline\n", {"ends with newline"}},
      {"two\n\n", {"two", ""}},
      {"{} {0} %s %v {", {"{} {0} %s %v {"}},
      {"", {""}},
      {"失败：超时", {"失败：超时"}},
  };
  for (const Case& c : cases) {
    CaptureFd err(2);
    Line(c.message);
    std::vector<std::string> lines = Lines(err.Text());
    ASSERT_EQ(lines.size(), c.bodies.size()) << c.message;
    EXPECT_EQ(lines[0].substr(20), c.bodies[0]) << c.message;
    // The stamp appears once per message, so continuation lines are compared whole, without
    // cutting 20 characters.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], c.bodies[i]);
  }
}

TEST(LogTest, PrintfFormats) {
  CaptureFd err(2);
  Printf("device {} status: {}", 7, "Online");
  std::vector<std::string> lines = Lines(err.Text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "device 7 status: Online");
}

TEST(LogTest, ConcurrentLinesArriveWholeLongOnesIncluded) {
  // Threads write at once, some lines longer than a pipe keeps in one
  // piece; every line must come out whole, prefixed, on a line of its own.
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  std::set<std::string> sent;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLinesEach; ++i) {
      const std::size_t size = i % 10 == 0 ? PIPE_BUF + 100 : 40;
      // The thread and line numbers make all 1600 messages distinct, so the set keeps each of
      // them.
      sent.insert(std::to_string(t) + "-" + std::to_string(i) + ":" + std::string(size, char('a' + t)));
    }
  }
  CaptureFd err(2);
  {
    // Leaving this block joins the threads, so all writes are done before Text() restores the
    // descriptor.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &sent] {
        const std::string mark = std::to_string(t) + "-";
        // The set is no longer modified here, so the threads can read it without a lock.
        for (const std::string& message : sent) {
          if (message.starts_with(mark)) Line(message);
        }
      });
    }
  }
  std::set<std::string> received;
  for (const std::string& line : Lines(err.Text())) {
    ASSERT_GT(line.size(), 20u);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0])) && line[19] == ' ') << line.substr(0, 40);
    received.insert(line.substr(20));
  }
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

TEST(LogTest, StdoutWritesOneUnprefixedLine) {
  CaptureFd out(1);
  Stdout("plain");
  Stdout("with newline\n");
  Stdout("");
  EXPECT_EQ(out.Text(), "plain\nwith newline\n\n");
}

struct Observed {
  std::mutex mu;
  std::vector<std::string> lines;
  // Static, so that its address is a plain function pointer; the object travels through `self`.
  static void Observe(std::string_view line, void* self) {
    auto* o = static_cast<Observed*>(self);
    std::lock_guard lock(o->mu);
    o->lines.emplace_back(line);
  }
};

TEST(LogTest, ObserverSeesLinesWithoutPrefixUntilCleared) {
  Observed observed;
  CaptureFd err(2);
  SetObserver(&Observed::Observe, &observed);
  Line("first\n");
  // Cleared while `observed` is still alive, so the logger keeps no pointer to a dead local.
  SetObserver(nullptr, nullptr);
  Line("second");
  EXPECT_EQ(observed.lines, std::vector<std::string>{"first"});
}

// EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and matches
// the text against the child's stderr.
TEST(LogTest, FatalLineLogsAndExitsWithStatusOne) {
  EXPECT_EXIT(FatalLine("Failed to start server: boom"), testing::ExitedWithCode(1),
              "Failed to start server: boom");
}

}  // namespace
}  // namespace core::log
