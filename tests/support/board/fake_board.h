// Fake radio boards for tests: HTTP servers on loopback addresses (one per
// device, port 80 by default) that accept what the boards accept, answer from
// a scripted table and record every request byte for byte.
//
// Out of the box a board answers the AT JSON service (/atservice.fcgi) with
// {"retcode":1,"msg":"OK"}, the AT form page (/boafrm/formAtcmdProcess, both
// the client and the hand-built raw form) with "OK", the login page (/login)
// with 200, the FPGA services (POST /config, POST /upload, GET /update and
// the documents GET /config, /status, /statusadvanced, /spectrum) and the
// health page (GET /getHealthInfo) with 200 and a small document; anything
// else is 404. Scripts and handlers change that. The FPGA upload port (8080)
// and the health port (35677) are opened with Listen.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct BoardRequest {
  std::string address;  // the local address the request reached
  uint16_t port = 0;
  std::string raw;      // every byte received, head and body (the head only
                        // when the body is kept on disk)
  std::string method;
  std::string target;   // as in the request line, query included
  std::string path;     // target without the query
  HeaderList headers;
  std::string body;     // chunked coding already undone; empty when on disk
  uint64_t body_size = 0;
  // With FakeBoards::KeepBodiesOnDisk, the file that holds the body.
  std::filesystem::path body_file;
  // False when the client stopped before the body's end: a chunked body
  // without its last chunk, or fewer bytes than its Content-Length.
  bool body_complete = true;
  // The AT command as the board reads it: the "AT" value of a JSON body, the
  // "atcmd" or "FormAtcmd_Param_Atcmd" form field, or "<field>=<value>" for
  // any other single form field (decoded); empty otherwise.
  std::string command;

  // The first header of that name (any case), or empty.
  std::string Header(std::string_view name) const;
  // A decoded form field of the body, or nothing.
  std::optional<std::string> FormField(std::string_view name) const;
};

struct BoardReply {
  int status = 200;
  std::string body;
  HeaderList headers;  // Content-Length and Connection: close are added
  std::string raw;     // when not empty, sent byte for byte instead
  std::chrono::milliseconds delay{0};
  bool close_early = false;  // close the connection without any reply

  // {"retcode":<code>,"msg":"<msg escaped>"}
  static BoardReply Json(int retcode, std::string_view msg);
  // The 2.0 star boards' form: {"retcode":<code>,"msg":<msg>} with the
  // message unquoted and its line ends as real bytes.
  static BoardReply StarJson(int retcode, std::string_view msg);
  static BoardReply Text(std::string body, int status = 200);
  static BoardReply Raw(std::string bytes);
  static BoardReply Close();
  BoardReply&& After(std::chrono::milliseconds d) &&;
};

// Returns a reply to take the request, or nothing to pass it on.
using BoardHandler = std::function<std::optional<BoardReply>(const BoardRequest&)>;

class FakeBoards {
 public:
  struct Endpoint {
    std::string address;
    uint16_t port = 80;
  };

  // Listens on each endpoint; fails the test (ADD_FAILURE) when one cannot
  // be bound.
  explicit FakeBoards(std::vector<Endpoint> endpoints, int threads = 4);
  // `count` loopback addresses on `port` that no other test process holds,
  // chosen from a range that depends on the process id.
  static std::unique_ptr<FakeBoards> OnFreeAddresses(std::size_t count, uint16_t port = 80,
                                                     int threads = 4);
  // A loopback address where nothing listens on `port` (for refused
  // connections), outside the range OnFreeAddresses hands out.
  static std::string SilentAddress(uint16_t port = 80);
  ~FakeBoards();
  FakeBoards(const FakeBoards&) = delete;
  FakeBoards& operator=(const FakeBoards&) = delete;

  // The addresses listened on, in the order given.
  std::vector<std::string> Addresses() const;
  std::string Address(std::size_t i) const { return Addresses().at(i); }
  // Opens one more listener (for services on other ports).
  bool Listen(const Endpoint& endpoint);

  // Answers requests to `path` on `address` ("" = any address) whose command
  // equals `command` ("" = any command). The latest matching script wins;
  // with `times` > 0 it serves that many requests and then steps aside.
  void Script(std::string address, std::string path, std::string command, BoardReply reply,
              int times = 0);
  // Consulted before the scripts, latest first.
  void AddHandler(BoardHandler handler);
  // From now on request bodies are written to files in `dir` as they
  // arrive instead of being kept in memory (large uploads).
  void KeepBodiesOnDisk(std::filesystem::path dir);

  std::vector<BoardRequest> Requests() const;
  std::vector<BoardRequest> RequestsTo(std::string_view address) const;
  // The commands received (in arrival order), optionally for one address.
  std::vector<std::string> Commands(std::string_view address = {}) const;
  void ClearRequests();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// URL form decoding: "+" is a space, %XX a byte.
std::string FormDecode(std::string_view text);

}  // namespace fake
