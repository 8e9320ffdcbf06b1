// FPGA file uploads: the server streams the uploaded part to the board's
// port 8080 as a chunked multipart body. Runs in the program's own network
// namespace (main.cpp), since the boards' upload port is fixed.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <span>
#include <thread>

#include "db/orm.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"
#include "support/service/service_test.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using fake::BoardReply;
using fake::BoardRequest;
using fake::FakeBoards;

constexpr uint16_t kUploadPort = 8080;

model::Device FpgaDevice(std::string board_type, std::string ip, int n) {
  model::Device d;
  d.NodeID = "fpga-" + std::to_string(n);
  d.Name = d.NodeID;
  d.Type = "master";
  d.BoardType = std::move(board_type);
  d.IP = std::move(ip);
  d.Status = "Online";
  return d;
}

// The boundary of a multipart content type.
std::string BoundaryOf(const BoardRequest& r) {
  const std::string type = r.Header("Content-Type");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_TRUE(type.starts_with(prefix)) << type;
  return type.starts_with(prefix) ? type.substr(prefix.size()) : "";
}

std::string PartHead(const std::string& boundary, const std::string& file_name) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

// The resident set of this process (server, board and client alike), in bytes.
uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmRSS in /proc/self/status";
  return 0;
}

// The largest resident set seen while it lives, sampled every 2 ms.
class ResidentPeak {
 public:
  ResidentPeak() : peak_(ResidentBytes()), thread_([this] {
    while (!stop_) {
      peak_ = std::max<uint64_t>(peak_, ResidentBytes());
      std::this_thread::sleep_for(2ms);
    }
  }) {}
  uint64_t Stop() {
    stop_ = true;
    thread_.join();
    return std::max<uint64_t>(peak_, ResidentBytes());
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<uint64_t> peak_;
  std::thread thread_;
};

// The endpoint over HTTP, the server and the boards in one process.
class FpgaUploadApiTest : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    testsupport::ApiTest::SetUp();
    boards_ = FakeBoards::OnFreeAddresses(1, kUploadPort);
  }

  uint32_t Device(const std::string& board_type, std::string ip = "") {
    model::Device d = FpgaDevice(board_type, ip.empty() ? Ip() : ip, ++nodes_);
    EXPECT_TRUE(db::Create(DB(), d));
    return d.ID;
  }
  std::string Ip() const { return boards_->Address(0); }

  // A multipart form with the given parts (field, file name, bytes), posted
  // with the user's token.
  testsupport::HttpReply Upload(uint32_t id, const std::string& form, const std::string& boundary = "XyZ") {
    testsupport::HeaderList headers = testsupport::Bearer(token_);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    return server_.Request("POST", "/api/devices/" + std::to_string(id) + "/fpga/upload", form, headers);
  }
  static std::string Form(const std::vector<std::array<std::string, 3>>& parts, const std::string& boundary = "XyZ") {
    std::string out;
    for (const auto& [field, file_name, bytes] : parts) {
      out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"";
      if (!file_name.empty()) out += "; filename=\"" + file_name + "\"";
      out += "\r\n\r\n" + bytes + "\r\n";
    }
    return out + "--" + boundary + "--\r\n";
  }

  std::unique_ptr<FakeBoards> boards_;
  int nodes_ = 0;
};

// The file arrives whole and unchanged, chunked, as the one part of a
// multipart form, while the process's resident memory grows by far less
// than the file: it goes from the spooled request straight to the socket.
TEST_F(FpgaUploadApiTest, AFiftyMebibyteFileStreamsThroughUnchanged) {
  testsupport::TempDir scratch;
  boards_->KeepBodiesOnDisk(scratch.path());
  const uint32_t id = Device("board_fpga");
  std::string file(50u << 20, '\0');
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i + 8 <= file.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(file.data() + i, &word, 8);
  }
  const std::string form = Form({{"file", "fw-2.1.bin", file}}, "b0UnDaRy");
  constexpr uint64_t kBound = 16u << 20;  // under a third of the file

  const uint64_t before = ResidentBytes();
  ResidentPeak peak;
  testsupport::HttpReply r = Upload(id, form, "b0UnDaRy");
  const uint64_t growth = peak.Stop() - before;

  EXPECT_EQ(r.status, 200) << r.body << r.error;
  EXPECT_EQ(r.body, R"({"result":"upload complete"})");
  EXPECT_LT(growth, kBound) << "resident memory grew by " << (growth >> 20) << " MiB for a 50 MiB upload";
  const auto got = boards_->Requests();
  ASSERT_EQ(got.size(), 1u);
  const BoardRequest& board = got[0];
  EXPECT_EQ(board.method, "POST");
  EXPECT_EQ(board.target, "/upload");
  EXPECT_EQ(board.port, kUploadPort);
  EXPECT_EQ(board.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(board.Header("Content-Length"), "");
  EXPECT_TRUE(board.body_complete);
  const std::string boundary = BoundaryOf(board);
  EXPECT_GE(boundary.size(), 16u);
  EXPECT_NE(boundary, "b0UnDaRy");  // a fresh one, not the client's

  std::ifstream in(board.body_file, std::ios::binary);
  const std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string expected = PartHead(boundary, "fw-2.1.bin") + file + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(board.body_size, expected.size());
  EXPECT_TRUE(received == expected) << "the board received " << received.size() << " bytes, expected "
                                    << expected.size();
}

TEST_F(FpgaUploadApiTest, TheBoardsAnswerIsTheResultOrA502) {
  const uint32_t id = Device("board_fpga");
  boards_->Script(Ip(), "/upload", "", BoardReply::Text("flash full", 500), 1);
  testsupport::HttpReply failed = Upload(id, Form({{"file", "a.bin", "abc"}}));
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, R"({"error":"upload status 500: flash full"})");

  boards_->Script(Ip(), "/upload", "", BoardReply::Text("stored 3 bytes", 201), 1);
  testsupport::HttpReply ok = Upload(id, Form({{"note", "", "x"}, {"file", "dir\\a.bin", "abc"}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"result":"stored 3 bytes"})");
  const auto got = boards_->Requests();
  ASSERT_EQ(got.size(), 2u);
  const std::string boundary = BoundaryOf(got[1]);
  // The client's folder is not part of the name passed on.
  EXPECT_EQ(got[1].body, PartHead(boundary, "a.bin") + "abc\r\n--" + boundary + "--\r\n");
}

// A form without the part "file", a device that is no FPGA board and a
// missing device: nothing reaches the board.
TEST_F(FpgaUploadApiTest, RefusedUploadsSendNothing) {
  const uint32_t id = Device("board_fpga");
  const uint32_t mesh = Device("board_2.0_mesh");
  const struct {
    uint32_t id;
    std::string form;
    long status;
    std::string body;
  } cases[] = {
      {id, Form({{"firmware", "a.bin", "abc"}}), 400, R"({"error":"file is required"})"},
      {id, Form({{"file", "", "a text field"}}), 400, R"({"error":"file is required"})"},
      {mesh, Form({{"file", "a.bin", "abc"}}), 502, R"({"error":"device )" + std::to_string(mesh) + R"( is not board_fpga"})"},
      {4242, Form({{"file", "a.bin", "abc"}}), 502, R"({"error":"record not found"})"},
  };
  for (const auto& c : cases) {
    testsupport::HttpReply r = Upload(c.id, c.form);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(boards_->Requests().size(), 0u);
}

// An unreachable board fails the upload with the transport's text, and the
// server goes on serving.
TEST_F(FpgaUploadApiTest, AnUnreachableBoardFailsTheUploadOnly) {
  const uint32_t silent = Device("board_fpga", FakeBoards::SilentAddress(kUploadPort));
  testsupport::HttpReply r = Upload(silent, Form({{"file", "a.bin", std::string(1 << 20, 'a')}}));
  EXPECT_EQ(r.status, 502);
  const std::string error = testsupport::Error(r);
  EXPECT_TRUE(error.starts_with("upload failed: Post \"http://" + FakeBoards::SilentAddress(kUploadPort) +
                                ":8080/upload\": "))
      << error;
  EXPECT_NE(error.find("connection refused"), std::string::npos) << error;

  const uint32_t id = Device("board_fpga");
  EXPECT_EQ(Upload(id, Form({{"file", "b.bin", "b"}})).status, 200);
  EXPECT_EQ(Get("/api/devices/" + std::to_string(id)).status, 200);
}

// The service with a file of the caller's that fails half-way: the board
// never sees a complete body.
class FpgaUploadServiceTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    boards_ = FakeBoards::OnFreeAddresses(1, kUploadPort);
  }
  std::unique_ptr<FakeBoards> boards_;
};

TEST_F(FpgaUploadServiceTest, AFileThatFailsHalfWayNeverCompletesTheBody) {
  model::Device d = FpgaDevice("board_fpga", boards_->Address(0), 1);
  ASSERT_TRUE(db::Create(*db_, d));
  constexpr std::size_t kGood = 3u << 20;
  std::size_t sent = 0;
  const service::ByteReader file = [&sent](std::span<char> out) -> core::Result<std::size_t> {
    if (sent >= kGood) return core::Fail("read /spool/upload: input/output error");
    const std::size_t n = std::min(out.size(), kGood - sent);
    std::fill_n(out.data(), n, 'q');
    sent += n;
    return n;
  };
  auto result = services_.device_comm->UploadFPGAFile(d.ID, "file", "fw.bin", file);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("upload failed: ")) << result.error().message();
  EXPECT_NE(result.error().message().find("input/output error"), std::string::npos) << result.error().message();

  // The board records the request once the connection is gone (3 MiB to
  // read first, which takes seconds under ThreadSanitizer on a busy machine).
  std::vector<BoardRequest> got;
  for (auto until = std::chrono::steady_clock::now() + 30s; got.empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    got = boards_->Requests();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].body_complete);
  const std::string boundary = BoundaryOf(got[0]);
  EXPECT_TRUE(got[0].body.starts_with(PartHead(boundary, "fw.bin")));
  EXPECT_EQ(got[0].body.find("--" + boundary + "--"), std::string::npos);
  EXPECT_LE(got[0].body.size(), PartHead(boundary, "fw.bin").size() + kGood);
}

}  // namespace
