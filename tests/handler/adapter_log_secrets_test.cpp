// No credential of an adapter message reaches the process's output: the API
// key, the key operation's key and a key inside a raw command are kept out
// of standard output and standard error alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "db/orm.h"
#include "handler/adapter_support.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/temp_dir.h"

namespace {

using namespace adaptertest;

// Points file descriptors 1 and 2 at files while it lives.
class OutputCapture {
 public:
  explicit OutputCapture(const std::filesystem::path& dir) : out_(dir / "stdout"), err_(dir / "stderr") {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    Redirect(out_, 1);
    Redirect(err_, 2);
  }
  ~OutputCapture() { Restore(); }

  // Restores the descriptors and gives what was written to both.
  std::string Text() {
    Restore();
    return Read(out_) + Read(err_);
  }

 private:
  static void Redirect(const std::filesystem::path& file, int fd) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ::dup2(::fileno(f), fd);
    std::fclose(f);
  }
  void Restore() {
    if (saved_out_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path out_, err_;
  int saved_out_ = -1, saved_err_ = -1;
};

TEST(AdapterLogSecrets, NeitherTheApiKeyNorADeviceKeyIsWritten) {
  testsupport::TestServer server(ServerConfig());
  ASSERT_TRUE(server.Start());
  model::Device d;
  d.NodeID = "k1";
  d.Name = "k1";
  d.BoardType = "board_2.0_mesh";
  d.IP = fake::FakeBoards::SilentAddress();
  d.Status = "Online";
  ASSERT_TRUE(db::Create(*server.server().startup().db, d));

  testsupport::TempDir scratch;
  std::string written;
  {
    OutputCapture capture(scratch.path());
    // No board listens there: each message fails, but is logged first.
    (void)Send(server, Message("key", R"("device_id":"k1","parameters":{"key":"DeviceKey-Alpha-9911"})"));
    (void)Send(server, Message("send_at", R"("device_id":"k1","parameters":{"at_command":"AT^DAPI=\"DeviceKey-Beta-7722\""})"));
    (void)Send(server, Message("send_at", R"("device_id":"k1","parameters":{"at_command":"at^key=DeviceKey-Gamma-5533"})"));
    (void)Send(server, Message("query_nodes_by_board_type", R"("parameters":{"board_type":"board_2.0_mesh"})"));
    // A wrong key is not written either.
    (void)Send(server, Message("query_key", R"("device_id":"k1")", "partner_access_token_ab8"));
    written = capture.Text();
  }
  // The messages were logged, so the absence below means something.
  EXPECT_TRUE(written.contains("处理客户端消息: {Type:command Operation:key DeviceID:k1")) << written;
  EXPECT_TRUE(written.contains("Parameters:map[at_command:AT^DAPI=***masked***]")) << written;
  EXPECT_TRUE(written.contains("Parameters:map[at_command:at^key=***masked***]")) << written;
  for (const char* secret : {kKey, "partner_access_token_ab8", "DeviceKey-Alpha-9911", "DeviceKey-Beta-7722",
                             "DeviceKey-Gamma-5533"}) {
    EXPECT_FALSE(written.contains(secret)) << secret;
  }
}

}  // namespace
