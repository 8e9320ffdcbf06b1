/*
 * Carries one request through its handler chain and collects the reply in response_. Next runs the
 * handlers in order and Abort stops those that have not started. Request data is read on demand:
 * the query and the form are parsed at first use and kept. On the reply side, Commit fixes the
 * status at the first write, and later writes only add to the body. Refuse overrides all of this:
 * it drops the content gathered so far and makes later body writes do nothing.
 */
#include "http/context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/ascii.h"

namespace http {
namespace {

// Far past any chain, and still far from wrapping when incremented.
constexpr std::size_t kAbortIndex = static_cast<std::size_t>(-1) / 2;

constexpr std::string_view kJSONType = "application/json; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

}  // namespace

Context::Context(Request& request, Response& response, const HandlerChain& chain, http::Params params,
                 std::string route_path)
    : request_(request),
      response_(response),
      chain_(chain),
      params_(std::move(params)),
      route_path_(std::move(route_path)) {}

// Gives the first match, or an empty text when the route has no such parameter.
std::string Context::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return "";
}

const QueryValues& Context::QueryAll() const {
  // Parsed once, so the reference stays good for later calls on this context.
  if (!query_) query_ = ParseQuery(request_.raw_query);
  return *query_;
}

std::string Context::Query(std::string_view name) const { return GetQuery(name).value_or(""); }

std::optional<std::string> Context::GetQuery(std::string_view name) const {
  for (const auto& [key, value] : QueryAll()) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Context::QueryArray(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : QueryAll()) {
    if (key == name) values.push_back(value);
  }
  return values;
}

core::Result<const MultipartForm*> Context::Form() {
  // The outcome is kept even when it is an error, so a second call repeats the same error instead
  // of reading the body again.
  if (!form_) form_ = ReadForm();
  if (!*form_) return core::Fail(form_->error());
  return &**form_;
}

core::Result<MultipartForm> Context::ReadForm() {
  auto boundary = MultipartBoundary(request_.headers.Get("Content-Type"));
  if (!boundary) return core::Fail("request Content-Type isn't multipart/form-data");
  if (!request_.read_body) return core::Fail("multipart: NextPart: EOF");  // an empty body
  SpooledBody body = request_.read_body();
  if (!body.file) {
    // Refused here and not left to the caller, so the status that came with the failed read stands
    // whatever error the handler then tries to send.
    Refuse(body.status);
    return core::Fail(body.error);
  }
  return ParseMultipart(std::move(body.file), *boundary);
}

core::Result<const FormFile*> Context::File(std::string_view field) {
  auto form = Form();
  if (!form) return core::Fail(form.error());
  const http::FormFile* file = (*form)->File(field);
  if (file == nullptr) return core::Fail("http: no such file");
  return file;
}

const std::any* Context::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

// A handler may call Next itself to run the rest of the chain and then continue. With three
// handlers, if the first calls Next, the inner loop runs 1 and 2 and leaves the index at 3; the
// outer loop raises it to 4 and ends, so no handler runs twice.
void Context::Next() {
  ++index_;
  while (index_ < chain_.size()) {
    chain_[index_](*this);
    ++index_;
  }
}

// Handlers already running still finish; both the loop in Next and a fresh call to it find the
// index past the chain.
void Context::Abort() { index_ = kAbortIndex; }

// At least, not equal: Next still increments the index after the aborting handler returns.
bool Context::IsAborted() const { return index_ >= kAbortIndex; }

void Context::AbortWithStatus(int status) {
  Commit(status);
  Abort();
}

void Context::AbortWithStatusJSON(int status, const core::json::Value& value) {
  Abort();
  JSON(status, value);
}

// Works even after a status was committed, since it sets the fields directly. Headers already set
// are kept.
void Context::Refuse(int status) {
  response_.status = status;
  response_.body.clear();
  response_.blocks = {};
  response_.file.reset();
  response_.stream.reset();
  refused_ = true;
}

void Context::Status(int status) {
  if (!Written()) response_.status = status;
}

void Context::Commit(int status) {
  if (Written()) return;
  response_.status = status;
  written_ = true;
}

// An empty value removes the header. Once the reply is committed, changes are ignored, so headers
// must be set before the first body write.
void Context::Header(std::string_view name, std::string_view value) {
  if (written_) return;
  if (value.empty()) {
    response_.headers.Remove(name);
  } else {
    response_.headers.Set(name, value);
  }
}

void Context::JSON(int status, const core::json::Value& value) {
  // Written first: a value that cannot be written leaves the reply untouched.
  std::string text = core::json::Write(value);
  Data(status, kJSONType, text);
}

void Context::JSONText(int status, std::string_view head, core::TextBlocks rest) {
  Data(status, kJSONType, head);
  // Data gives no sign of a refusal, so it is checked again before the blocks are stored.
  if (refused_) return;
  if (response_.blocks.empty()) {
    response_.blocks = std::move(rest);
    return;
  }
  // Blocks from an earlier write are kept: Data has put the head after them, and the rest must
  // follow it in order.
  for (const std::string& block : rest.blocks()) response_.blocks.Append(block);
}

void Context::String(int status, std::string_view text) { Data(status, kTextType, text); }

void Context::Data(int status, std::string_view content_type, std::string_view bytes) {
  if (refused_) return;
  // A type the handler set itself wins over the default, and a second write cannot change the type
  // of the first.
  if (!written_ && !response_.headers.Has("Content-Type")) response_.headers.Set("Content-Type", content_type);
  Commit(status);
  // Later writes go after whatever the body holds.
  if (response_.blocks.empty()) {
    response_.body.append(bytes);
  } else {
    response_.blocks.Append(bytes);
  }
}

void Context::Redirect(int status, std::string_view location) {
  if (refused_) return;
  Header("Location", location);
  Commit(status);
}

// Returns false, with the reply unchanged, when something was already written or the path is not a
// readable regular file, so the caller can still answer otherwise.
bool Context::SendFile(const std::filesystem::path& path) {
  if (Written()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  core::FileDescriptor owner(fd);
  struct stat info {};
  // Opening a directory read-only succeeds, so the type has to be checked on the open descriptor.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  auto file = std::make_shared<FileReply>();
  file->fd = std::move(owner);
  file->size = static_cast<uint64_t>(info.st_size);
  if (!response_.headers.Has("Content-Type")) response_.headers.Set("Content-Type", ContentTypeFor(path));
  response_.file = std::move(file);
  Commit(200);
  return true;
}

std::function<void()> Context::StartEventStream(EventSource source) {
  if (refused_) {
    // The source's owner still gets its closing call, which is where the topology stream
    // unsubscribes its queue.
    if (source.closed) source.closed();  // the stream ends before it began
    return [] {};
  }
  auto stream = std::make_shared<EventStream>(std::move(source));
  response_.stream = stream;
  Commit(response_.status);
  // The waker holds the stream weakly: a wake after the stream is gone does nothing, and a queue
  // that keeps the waker does not keep the stream alive.
  return [weak = std::weak_ptr<EventStream>(stream)] {
    if (auto s = weak.lock()) s->Wake();
  };
}

std::string_view ContentTypeFor(const std::filesystem::path& path) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Entry, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  // Only the last extension counts, in any letter case: "app.js.map" is typed by ".map" and
  // "LOGO.PNG" as image/png. A name without an extension falls through to the binary type.
  const std::string ext = core::ToLowerAscii(path.extension().string());
  for (const Entry& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace http
