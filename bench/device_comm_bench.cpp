// AT commands through DeviceCommService against fake boards on loopback,
// next to the same exchanges made directly with libcurl in the same run:
// 2,000 calls over 50 boards, 200 in flight. Prints throughput, the ratio,
// peak threads and peak memory; exits non-zero when any call failed.
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "db/init.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/device_comm_transport.h"
#include "support/board/fake_board.h"
#include "support/repository_root.h"

namespace {

namespace fs = std::filesystem;
// Call i goes to board i % kBoards, so a pass of 2,000 calls gives each board 40 of them. With 200
// calls in flight that averages four at a time per board.
constexpr int kBoards = 50;
constexpr int kCalls = 2000;
constexpr int kInFlight = 200;

// The key must include the colon. strtol skips the whitespace after it and stops at the first
// non-digit, so "VmHWM:" followed by "5120 kB" gives 5120. A missing line or an unreadable file
// gives 0, the same as a real zero.
long StatusField(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return 0;
}

// The figures of one pass. The seconds include starting and joining the 200 workers, and the peak
// counts the whole process: workers, the sampler, the main thread and whatever the boards or the
// service run.
struct Run {
  double seconds = 0;
  int failures = 0;
  long peak_threads = 0;
};

// Runs `call(i)` for i in [0, kCalls) on kInFlight threads while sampling
// the thread count.
Run Drive(const std::function<bool(int)>& call) {
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  // Samples about every 5 ms, so a shorter spike can be missed. This thread alone writes peak,
  // which is why a separate load and store lose no update.
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), StatusField("Threads:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < kInFlight; ++w) {
    workers.emplace_back([&] {
      // The shared counter hands each index to exactly one worker, so faster workers take more
      // calls. Each worker stops on its first index past the end, which leaves next at 2,200 after
      // a pass.
      for (int i = next++; i < kCalls; i = next++) {
        if (!call(i)) ++failures;
      }
    });
  }
  for (auto& t : workers) t.join();
  // The clock is read before the sampler is told to stop, which keeps its last sleep out of the
  // measured time.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  sampler.join();
  return Run{secs, failures.load(), peak.load()};
}

// Keeps the reply's length but not its text, since DirectCurl only tests for emptiness. It must
// return the full byte count, because libcurl treats a smaller one as a write error and aborts the
// transfer.
size_t Sink(char*, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(static_cast<size_t>(size * n), ' ');
  return size * n;
}

// The baseline for one exchange. Each call creates and destroys its own handle, and with it the
// connection cache, so the cost of a new TCP connection is part of every direct call.
bool DirectCurl(const std::string& ip) {
  CURL* curl = curl_easy_init();
  const std::string url = "http://" + ip + "/atservice.fcgi";
  const std::string body = service::JsonVariantBody("AT^DACS?");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain");
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Handles run on many threads at once, so libcurl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying the text, so body has to live until the transfer
  // ends. Setting it also makes the request a POST.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Sink);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  const CURLcode rc = curl_easy_perform(curl);
  // Stays 0 when no response arrived, which then fails the check for 200.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && status == 200 && !reply.empty();
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string pattern = (fs::temp_directory_path() / "trelvia-devcomm-XXXXXX").string();
  const fs::path base = mkdtemp(pattern.data());
  const fs::path boards_src = testsupport::ShippedBoards();
  // copy_file does not create parent directories, so the tree has to exist before the loop.
  fs::create_directories(base / "config" / "boards");
  for (const auto& f : fs::directory_iterator(boards_src)) {
    fs::copy_file(f.path(), base / "config" / "boards" / f.path().filename());
  }
  auto db = db::Init(base).value();
  auto boards = fake::FakeBoards::OnFreeAddresses(kBoards, 80, 4);
  boards->Script("", "/atservice.fcgi", "", fake::BoardReply::Json(1, "^DACS: 1,1\r\nOK"));

  std::vector<uint32_t> ids;
  for (int i = 0; i < kBoards; ++i) {
    model::Device d;
    d.NodeID = "bench-" + std::to_string(i);
    d.BoardType = "board_2.0_mesh";
    d.IP = boards->Address(i);
    d.Status = "Online";
    // The ID is read after the insert, as the calls address devices by it. Exit code 2 marks a
    // set-up failure, apart from the 1 used for failed calls.
    if (!db::Create(*db, d)) return 2;
    ids.push_back(d.ID);
  }
  auto svc = service::NewDeviceCommService(db, base);

  // Compares the whole text with the scripted reply, so the two strings must change together. This
  // is stricter than DirectCurl, which accepts any non-empty body with status 200.
  const auto send = [&](int i) {
    auto reply = svc->SendATCommand(ids[i % kBoards], "AT^DACS?");
    return reply && *reply == "^DACS: 1,1\r\nOK";
  };
  const Run direct = Drive([&](int i) { return DirectCurl(boards->Address(i % kBoards)); });
  // The first pass also opens the database's reader connections.
  const Run first = Drive(send);
  const Run through = Drive(send);
  // A failed count becomes -1, which cannot equal the expected total and so fails the run.
  const auto logged = db::Count<model::CommandLog>(*db).value_or(-1);

  std::printf("calls %d over %d fake boards, %d in flight\n", kCalls, kBoards, kInFlight);
  std::printf("direct libcurl:        %.3f s, %.0f calls/s, failures %d, peak threads %ld\n",
              direct.seconds, kCalls / direct.seconds, direct.failures, direct.peak_threads);
  std::printf("DeviceCommService 1st: %.3f s, %.0f calls/s, failures %d, peak threads %ld\n",
              first.seconds, kCalls / first.seconds, first.failures, first.peak_threads);
  std::printf("DeviceCommService 2nd: %.3f s, %.0f calls/s, failures %d, peak threads %ld\n",
              through.seconds, kCalls / through.seconds, through.failures, through.peak_threads);
  // Both passes make the same number of calls, so the throughput ratio reduces to the inverse
  // ratio of times: 1.0 s direct against 1.25 s through the service prints 0.80.
  std::printf("ratio (service/direct throughput): %.2f\n", direct.seconds / through.seconds);
  std::printf("command-log rows: %lld\n", static_cast<long long>(logged));
  std::printf("peak memory (VmHWM): %ld kB\n", StatusField("VmHWM:"));

  boards.reset();
  svc.reset();
  db.reset();
  fs::remove_all(base);
  // Success also needs one log row per service call: two passes of 2,000 make 4,000. The direct
  // calls bypass the service and are not in that total.
  return direct.failures + first.failures + through.failures == 0 && logged == 2 * kCalls ? 0 : 1;
}
