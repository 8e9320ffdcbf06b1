#include "http/multipart.h"

#include <algorithm>

#include "http/media_type.h"

namespace http {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kMaxPartHeader = 16 * 1024;
constexpr std::size_t kMaxValueBytes = 4 * 1024 * 1024;  // text fields together
constexpr std::size_t kMaxParts = 1000;

core::Error Malformed(std::string_view what) {
  return core::Error("multipart: " + std::string(what));
}

// Sequential reads over the spooled body with a window that later searches
// can look into.
class Reader {
 public:
  explicit Reader(const SpoolFile& in) : in_(in) {}

  // Makes at least `n` bytes available past the position unless the body
  // ends first; returns the bytes available.
  std::size_t Want(std::size_t n) {
    while (Available() < n && !eof_) Fill();
    return Available();
  }
  std::string_view View() const { return std::string_view(buf_).substr(pos_); }
  void Skip(std::size_t n) { pos_ += n; }
  // The position's offset in the body.
  uint64_t Offset() const { return base_ + pos_; }
  // Set when reading the body failed; the body then ends where it failed.
  const std::optional<core::Error>& error() const { return error_; }

  // Finds `needle` from the position, reading more as needed; bytes before it
  // that can no longer be part of a match are handed to `sink` first when a
  // sink is given, and otherwise kept. Returns the needle's offset from the
  // position, or npos at the end of the body.
  // Without streaming, gives up once `limit` bytes are held.
  template <class Sink>
  std::size_t Find(std::string_view needle, Sink&& sink, bool stream,
                   std::size_t limit = std::string_view::npos) {
    while (true) {
      std::size_t at = View().find(needle);
      if (at != std::string_view::npos) return at;
      if (eof_ || (!stream && Available() > limit)) return std::string_view::npos;
      if (stream && Available() >= needle.size()) {
        std::size_t safe = Available() - (needle.size() - 1);
        if (!sink(View().substr(0, safe))) return std::string_view::npos;
        Skip(safe);
      }
      Fill();
    }
  }

 private:
  std::size_t Available() const { return buf_.size() - pos_; }
  void Fill() {
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      base_ += pos_;
      pos_ = 0;
    }
    std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    auto got = in_.ReadAt(base_ + old, std::span<char>(buf_.data() + old, kChunk));
    if (!got) error_ = got.error();
    std::size_t n = got ? *got : 0;
    buf_.resize(old + n);
    if (n == 0) eof_ = true;
  }

  const SpoolFile& in_;
  std::string buf_;
  uint64_t base_ = 0;  // the body offset of buf_[0]
  std::size_t pos_ = 0;
  bool eof_ = false;
  std::optional<core::Error> error_;
};

core::Result<Headers> ParsePartHeaders(std::string_view block) {
  Headers headers;
  while (!block.empty()) {
    std::size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return core::Fail(Malformed("malformed MIME header line"));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.Add(line.substr(0, colon), value);
  }
  return headers;
}

class Parser {
 public:
  Parser(std::shared_ptr<const SpoolFile> body, std::string_view boundary)
      : body_(std::move(body)), reader_(*body_), delimiter_("\r\n--" + std::string(boundary)) {}

  core::Result<MultipartForm> Run() {
    auto form = Parse();
    // A body that could not be read is reported as such, not as malformed.
    if (reader_.error()) return core::Fail(*reader_.error());
    return form;
  }

 private:
  core::Result<MultipartForm> Parse() {
    // The first delimiter may open the body without a line end before it.
    std::string_view first = std::string_view(delimiter_).substr(2);
    if (reader_.Want(first.size()) < first.size()) return core::Fail(Malformed("NextPart: EOF"));
    if (reader_.View().substr(0, first.size()) == first) {
      reader_.Skip(first.size());
    } else {
      std::size_t at = reader_.Find(delimiter_, [](std::string_view) { return true; }, true);
      if (at == std::string_view::npos) return core::Fail(Malformed("NextPart: EOF"));
      reader_.Skip(at + delimiter_.size());
    }
    std::size_t parts = 0;
    while (true) {
      auto more = AfterDelimiter();
      if (!more) return core::Fail(more.error());
      if (!*more) return std::move(form_);
      if (++parts > kMaxParts) return core::Fail(Malformed("too many parts"));
      if (auto part = ReadPart(); !part) return core::Fail(part.error());
    }
  }

  // After a delimiter: "--" closes the body, else a line end opens a part.
  core::Result<bool> AfterDelimiter() {
    reader_.Want(2);
    if (reader_.View().starts_with("--")) return false;
    while (reader_.Want(1) > 0 && (reader_.View()[0] == ' ' || reader_.View()[0] == '\t')) reader_.Skip(1);
    reader_.Want(2);
    if (!reader_.View().starts_with("\r\n")) return core::Fail(Malformed("NextPart: EOF"));
    reader_.Skip(2);
    return true;
  }

  core::Status ReadPart() {
    Headers headers;
    reader_.Want(2);
    if (reader_.View().starts_with("\r\n")) {
      reader_.Skip(2);
    } else {
      std::size_t end =
          reader_.Find("\r\n\r\n", [](std::string_view) { return true; }, false, kMaxPartHeader);
      if (end == std::string_view::npos || end > kMaxPartHeader) {
        return core::Fail(Malformed("malformed MIME header"));
      }
      auto parsed = ParsePartHeaders(reader_.View().substr(0, end));
      if (!parsed) return core::Fail(parsed.error());
      headers = std::move(*parsed);
      reader_.Skip(end + 4);
    }
    std::string name;
    std::optional<std::string> filename;
    if (auto disposition = ParseMediaType(headers.Get("Content-Disposition"));
        disposition && disposition->type == "form-data") {
      name = disposition->Param("name").value_or("");
      filename = disposition->Param("filename");
    }
    if (name.empty()) return SkipBody();
    if (filename && !filename->empty()) return ReadFile(std::move(name), *filename, std::move(headers));
    return ReadValue(std::move(name));
  }

  core::Status SkipBody() {
    return Body([](std::string_view) { return true; });
  }

  core::Status ReadValue(std::string name) {
    std::string value;
    bool too_large = false;
    auto status = Body([&](std::string_view data) {
      value_bytes_ += data.size();
      if (value_bytes_ > kMaxValueBytes) {
        too_large = true;
        return false;
      }
      value.append(data);
      return true;
    });
    if (too_large) return core::Fail(Malformed("message too large"));
    if (!status) return status;
    form_.values.emplace_back(std::move(name), std::move(value));
    return {};
  }

  // A file part stays where it is in the spooled body: the form refers to
  // its bytes there instead of copying them.
  core::Status ReadFile(std::string name, const std::string& client_name, Headers headers) {
    uint64_t offset = reader_.Offset();
    uint64_t size = 0;
    auto status = Body([&](std::string_view data) {
      size += data.size();
      return true;
    });
    if (!status) return status;
    form_.files.push_back(
        FormFile{std::move(name), BaseFileName(client_name), std::move(headers), size, offset, body_});
    return {};
  }

  // Hands the part's bytes to `sink` and moves past the next delimiter.
  template <class Sink>
  core::Status Body(Sink&& sink) {
    bool stopped = false;
    auto guarded = [&](std::string_view data) {
      if (data.empty() || sink(data)) return true;
      stopped = true;
      return false;
    };
    std::size_t at = reader_.Find(delimiter_, guarded, true);
    if (stopped) return core::Fail(Malformed("part refused"));
    if (at == std::string_view::npos) return core::Fail(Malformed("NextPart: unexpected EOF"));
    if (!guarded(reader_.View().substr(0, at))) return core::Fail(Malformed("part refused"));
    reader_.Skip(at + delimiter_.size());
    return {};
  }

  std::shared_ptr<const SpoolFile> body_;
  Reader reader_;
  std::string delimiter_;
  MultipartForm form_;
  std::size_t value_bytes_ = 0;
};

}  // namespace

const FormFile* MultipartForm::File(std::string_view field) const {
  for (const FormFile& f : files) {
    if (f.field == field) return &f;
  }
  return nullptr;
}

std::optional<std::string> MultipartForm::Value(std::string_view field) const {
  for (const auto& [key, value] : values) {
    if (key == field) return value;
  }
  return std::nullopt;
}

std::optional<std::string> MultipartBoundary(std::string_view content_type) {
  auto media = ParseMediaType(content_type);
  if (!media || media->type != "multipart/form-data") return std::nullopt;
  auto boundary = media->Param("boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  return boundary;
}

std::string BaseFileName(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

core::Result<MultipartForm> ParseMultipart(std::shared_ptr<const SpoolFile> body, std::string_view boundary) {
  return Parser(std::move(body), boundary).Run();
}

core::Result<std::size_t> FormFile::Read(uint64_t pos, std::span<char> out) const {
  if (pos >= size) return 0;
  std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(out.size(), size - pos));
  return body->ReadAt(offset + pos, out.first(n));
}

}  // namespace http
