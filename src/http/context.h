// What a handler or middleware sees of one request: the request, its path
// parameters and values set along the chain, the position in the chain, and
// the reply helpers.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/text_blocks.h"
#include "http/event_stream.h"
#include "http/multipart.h"
#include "http/request.h"
#include "http/response.h"
#include "http/url.h"

namespace http {

class Context;
using Handler = std::function<void(Context&)>;
using HandlerChain = std::vector<Handler>;
using Params = std::vector<std::pair<std::string, std::string>>;

class Context {
 public:
  Context(Request& request, Response& response, const HandlerChain& chain, Params params,
          std::string route_path);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The request.
  const Request& request() const { return request_; }
  const std::string& Method() const { return request_.method; }
  const std::string& Path() const { return request_.path; }
  // The matched route's pattern ("/api/devices/:id"); empty when unmatched.
  const std::string& FullPath() const { return route_path_; }
  // A path parameter by name; "" when the route has none of that name.
  std::string Param(std::string_view name) const;
  const Params& AllParams() const { return params_; }
  // The first value of a query parameter; "" when absent.
  std::string Query(std::string_view name) const;
  std::optional<std::string> GetQuery(std::string_view name) const;
  std::vector<std::string> QueryArray(std::string_view name) const;
  const QueryValues& QueryAll() const;
  std::string GetHeader(std::string_view name) const { return request_.headers.Get(name); }
  const std::string& Body() const { return request_.body; }
  const std::string& ClientIP() const { return request_.remote_ip; }

  // The request as a multipart form, parsed on first use; an error when the
  // request is no multipart form or its body cannot be read. The body is
  // read here, on first use, and not before: a request whose chain never
  // asks for its form leaves its body unread. A body that turns out too
  // large or malformed is refused (413, 400) whatever the handler answers.
  core::Result<const MultipartForm*> Form();
  // The first file part named `field`.
  core::Result<const http::FormFile*> File(std::string_view field);

  // Values handed along the chain ("user").
  void Set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }
  const std::any* Get(std::string_view key) const;
  template <class T>
  const T* GetAs(std::string_view key) const {
    const std::any* value = Get(key);
    return value == nullptr ? nullptr : std::any_cast<T>(value);
  }

  // The chain: Next runs the handlers after the current one; Abort stops the
  // handlers not yet run.
  void Next();
  void Abort();
  bool IsAborted() const;
  void AbortWithStatus(int status);
  void AbortWithStatusJSON(int status, const core::json::Value& value);
  // The server's answer to a request it cannot serve: `status` with an
  // empty body, fixed for the rest of the chain, whose replies no longer
  // change it; headers can still be set (CORS) until something is written.
  void Refuse(int status);

  // The reply. The first reply helper fixes the status and the headers;
  // later writes only append to the body, as on a connection already sent.
  void Status(int status);
  int ResponseStatus() const { return response_.status; }
  bool Written() const { return written_ || refused_; }
  // Sets a reply header, replacing earlier values; an empty value removes it.
  void Header(std::string_view name, std::string_view value);
  void JSON(int status, const core::json::Value& value);
  // A JSON body already written in the writer's forms: `head`, then `rest`,
  // which is sent as it is, never copied into one string.
  void JSONText(int status, std::string_view head, core::TextBlocks rest);
  void String(int status, std::string_view text);
  void Data(int status, std::string_view content_type, std::string_view bytes);
  void Redirect(int status, std::string_view location);
  // Sends a regular file with status 200 and a content type from its
  // extension (unless one is set); false, with nothing written, when the
  // path names no readable regular file.
  bool SendFile(const std::filesystem::path& path);
  // Answers status 200 (or the status set) with an open stream of events
  // from `source`. Returns a thread-safe wake function to call whenever the
  // source may have new bytes; it does nothing after the stream ended.
  std::function<void()> StartEventStream(EventSource source);

  Response& response() { return response_; }

 private:
  void Commit(int status);
  core::Result<MultipartForm> ReadForm();

  Request& request_;
  Response& response_;
  const HandlerChain& chain_;
  Params params_;
  std::string route_path_;
  std::size_t index_ = static_cast<std::size_t>(-1);
  bool written_ = false;
  bool refused_ = false;
  std::map<std::string, std::any, std::less<>> values_;
  mutable std::optional<QueryValues> query_;
  std::optional<core::Result<MultipartForm>> form_;
};

// Content type by file extension; "application/octet-stream" when unknown.
std::string_view ContentTypeFor(const std::filesystem::path& path);

}  // namespace http
