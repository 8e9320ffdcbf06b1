/*
 * Runs one HTTP exchange through libcurl and turns its outcome into a response or a worded error.
 * Prepare sets up the easy handle, the callbacks gather headers and body in the Exchange while the
 * transfer runs, and Finish reads the result and frees the handle. A callback that has to stop the
 * transfer first leaves its reason in the Exchange, where Cause finds it later. Do performs these
 * steps in a row on the calling thread; other drivers of a Transfer must keep the same order.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/ascii.h"
#include "core/worker_pool.h"
#include "net/http_transfer.h"
#include "net/net_error.h"

namespace net {
namespace {

// curl_global_init is not thread-safe in every libcurl build, so call_once makes concurrent first
// transfers wait until one of them has done it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returning 0 for a non-empty line tells libcurl that the data was not taken, which ends the
// transfer. The text is stored first because libcurl itself would report only a general write
// error.
size_t MalformedHeader(Exchange* ex, std::string_view line) {
  ex->header_error =
      fmt::format("net/http: HTTP/1.x transport connection broken: malformed MIME header line: {}", line);
  return 0;  // aborts the transfer
}

// An obsolete fold: a line starting with a blank continues the header before
// it, joined by one space. With no header before it the header block is
// malformed (libcurl mostly refuses that line before we see it; see Cause).
size_t OnContinuation(Exchange* ex, std::string_view line, size_t n) {
  if (ex->response.headers.empty()) return MalformedHeader(ex, line);
  const std::string_view more = TrimBlanks(line);
  if (more.empty()) return n;
  auto& [name, value] = ex->response.headers.back();
  if (!value.empty()) value += ' ';
  value += more;
  // A Set-Cookie value is stored twice, in headers and in set_cookies. The last header is the last
  // cookie here, so its copy is brought up to date as well.
  if (core::EqualsIgnoreCase(name, "Set-Cookie")) ex->response.set_cookies.back() = value;
  return n;
}

// The code of a status line "HTTP/1.1 200 OK"; 0 when unreadable.
int StatusOf(std::string_view line) {
  const size_t space = line.find(' ');
  // Three characters must follow the space: in "HTTP/1.1 200" the space is at 8 and the size is
  // 12, which just passes.
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (const char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// Whether the header block just ended is the reply the call returns: not
// an interim 1xx, and not a redirect that is about to be followed.
bool IsFinalHead(const Exchange& ex) {
  const int status = ex.block_status;
  // Also turns away 0, the code of an unreadable status line.
  if (status < 200) return false;
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return !(redirect && ex.block_has_location && ex.request->follow_redirects);
}

// Every reply of a redirect chain passes here: a status line starts a new
// reply, so only the final reply's headers remain.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line = TrimLineEnd(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    ex->response.headers.clear();
    ex->response.set_cookies.clear();
    const size_t space = line.find(' ');
    ex->response.status_text = space == std::string_view::npos ? "" : std::string(TrimBlanks(line.substr(space + 1)));
    ex->in_header_block = true;
    ex->final_head_done = false;
    ex->block_status = StatusOf(line);
    ex->block_has_location = false;
    return n;
  }
  // The blank line closes a header block. final_head_done lets Finish tell a failure in the body
  // from one before the reply's head was complete.
  if (line.empty()) {
    ex->in_header_block = false;
    ex->final_head_done = IsFinalHead(*ex);
    return n;
  }
  if (line.front() == ' ' || line.front() == '\t') return OnContinuation(ex, line, n);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return MalformedHeader(ex, line);
  std::string name(TrimBlanks(line.substr(0, colon)));
  std::string value(TrimBlanks(line.substr(colon + 1)));
  if (core::EqualsIgnoreCase(name, "Location")) ex->block_has_location = true;
  if (core::EqualsIgnoreCase(name, "Set-Cookie")) ex->response.set_cookies.push_back(value);
  ex->response.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // Checked before appending, so the stored body never grows past max_body; a body of exactly that
  // size is accepted.
  if (ex->response.body.size() + n > ex->request->max_body) {
    ex->body_error = fmt::format("reply body exceeds {} bytes", ex->request->max_body);
    return 0;
  }
  ex->response.body.append(data, n);
  return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // The reader may fill at most size * count bytes. A count of 0 tells libcurl that the body is
  // complete, so an error needs the separate abort code.
  auto got = ex->request->body_reader(buffer, size * count);
  if (!got) {
    ex->reader_error = got.error().message();
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

std::string MethodWord(std::string_view method) {
  // Errors name the method as "Post", "Get".
  std::string word;
  for (size_t i = 0; i < method.size(); ++i) {
    word += i == 0 ? core::UpperAscii(method[i]) : core::LowerAscii(method[i]);
  }
  return word;
}

// The reasons left by the callbacks come first, since libcurl's own code for a stopped callback
// says nothing about the cause. After that the code decides, and a code without a case of its own
// falls back to libcurl's text.
Failure Cause(CURLcode code, long os_errno, const Exchange& ex, const HttpRequest& request,
              const char* detail) {
  if (ex.header_error) return {*ex.header_error, core::ErrorKind::kMalformedReply};
  if (ex.body_error) return {"failed to read response body: " + *ex.body_error};
  if (ex.reader_error) return {"request body: " + *ex.reader_error};
  // libcurl refuses some lines itself before the header callback sees them:
  // one without a colon, and a continuation with no header before it (which
  // its header store reports as a bad argument).
  if ((code == CURLE_WEIRD_SERVER_REPLY && std::strstr(detail, "colon") != nullptr) ||
      (code == CURLE_BAD_FUNCTION_ARGUMENT && ex.in_header_block)) {
    return {"net/http: HTTP/1.x transport connection broken: malformed MIME header line",
            core::ErrorKind::kMalformedReply};
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {fmt::format("i/o timeout (no complete reply within {} ms)", request.timeout.count()),
              core::ErrorKind::kTimeout};
    case CURLE_COULDNT_CONNECT: {
      Failure failure = os_errno != 0 ? ErrnoFailure(static_cast<int>(os_errno))
                                      : Failure{"connection refused", core::ErrorKind::kRefused};
      failure.text = "connect: " + failure.text;
      return failure;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
      return {fmt::format("lookup failed: {}", detail[0] != '\0' ? detail : curl_easy_strerror(code))};
    case CURLE_TOO_MANY_REDIRECTS:
      return {"stopped after 10 redirects"};
    case CURLE_GOT_NOTHING:
      return {"EOF"};
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // Without an OS error number there is nothing more exact to report, so the general text
      // below is used.
      if (os_errno != 0) return ErrnoFailure(static_cast<int>(os_errno));
      break;
    default:
      break;
  }
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return {core::LowerFirst(text)};
}

}  // namespace

std::string HttpUrl(std::string_view host, std::string_view path, uint16_t port) {
  const std::string port_text = port == 80 ? std::string() : fmt::format(":{}", port);
  if (host.find(':') != std::string_view::npos) return fmt::format("http://[{}]{}{}", host, port_text, path);
  return fmt::format("http://{}{}{}", host, port_text, path);
}

// libcurl keeps pointers to ex, detail, the request body and the header list, so the Transfer must
// stay at the same address, with its request unchanged, until Finish.
bool Transfer::Prepare() {
  GlobalInit();
  curl = curl_easy_init();
  if (curl == nullptr) return false;
  ex.request = &request;

  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    AddHeader(name + ": " + value);
    if (core::EqualsIgnoreCase(name, "Content-Type")) has_content_type = true;
  }
  // Nothing beyond what the caller asked for.
  AddHeader("Expect:");
  // A name with a colon and no value makes libcurl leave out the header it would otherwise add
  // itself.
  AddHeader("Accept:");
  // For a request with post data libcurl would otherwise claim a form content type the caller
  // never gave.
  if (!has_content_type && (request.method == "POST" || request.method == "PUT")) {
    AddHeader("Content-Type:");
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for time-outs, which does not work well in a process with
  // many threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  // The text for CURLE_TOO_MANY_REDIRECTS in Cause names this number; change both together.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

  if (request.body_reader) {
    // The reader does not give a length in advance, so the body goes out in chunks.
    AddHeader("Transfer-Encoding: chunked");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
  } else if (request.method == "POST" || !request.body.empty()) {
    // The explicit size lets the body contain zero bytes; without it libcurl would measure the
    // data with strlen. The data is not copied.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  // A body switches libcurl to POST, so methods such as PUT need their own word put back here.
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Set after the last AddHeader so that the list is complete. libcurl does not copy it; the
  // destructor frees it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  return true;
}

void Transfer::AddHeader(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }

// Call once, after the transfer has ended: it frees the handle and moves the response out.
core::Result<HttpResponse> Transfer::Finish(CURLcode code) {
  long status = 0;
  long os_errno = 0;
  // Both values must be read before the cleanup, which destroys the handle they come from.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  curl_easy_cleanup(curl);
  // Keeps the destructor from freeing the handle a second time.
  curl = nullptr;
  if (code != CURLE_OK) {
    core::Error error = NetError(fmt::format("{} \"{}\": ", MethodWord(request.method), request.url),
                                 Cause(code, os_errno, ex, request, detail));
    // With keep_head_on_body_error set and the final head complete, a failed body still yields a
    // response: status and headers stay, and the error travels in body_error.
    if (!request.keep_head_on_body_error || !ex.final_head_done) return core::Fail(std::move(error));
    ex.response.body.clear();  // a part of a body is no body
    ex.response.body_error = std::move(error);
  }
  ex.response.status = static_cast<int>(status);
  return std::move(ex.response);
}

// Frees the handle if Finish never ran, and does so before the header list it may still point to.
Transfer::~Transfer() {
  if (curl != nullptr) curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
}

core::Result<HttpResponse> Do(const HttpRequest& request) {
  Transfer transfer(request);
  if (!transfer.Prepare()) return core::Fail("failed to create HTTP client");
  // Lives until the return, so it spans the whole blocking transfer but not the setup.
  core::BlockingRegion waiting;
  return transfer.Finish(curl_easy_perform(transfer.curl));
}

}  // namespace net
