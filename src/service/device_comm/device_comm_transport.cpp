/*
 * Posts one AT command line to a board over HTTP and turns its answer into text. The address is
 * checked before anything is sent; then WireVariantOf picks a JSON post, a form written by hand
 * over TCP, or a form through the HTTP client that falls back to the hand-written one when the
 * reply header is malformed. Form replies go through parseATResponse, while JSON replies are
 * judged by their retcode and cut down to their msg. The blocking and asynchronous entries share
 * the JSON request builder and reply reader, so both read a given answer alike. Calls share no
 * state beyond the compiled patterns.
 */
#include "service/device_comm/device_comm_transport.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "net/address.h"
#include "net/form.h"
#include "net/http_async.h"
#include "net/http_client.h"
#include "net/tcp_connection.h"
#include "service/device_comm/device_comm_regex.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

constexpr std::string_view kFormPath = "/boafrm/formAtcmdProcess";
constexpr std::string_view kJsonPath = "/atservice.fcgi";

// One row of the table below: a command starting with `prefix` is posted as form field `field`,
// whose value is the text after the prefix.
struct PrefixRule {
  std::string_view prefix;
  std::string_view field;
  // How that text is sent: as it stands, with its double quotes dropped, or cut down to a pair of
  // powers by PowerPair.
  enum { kUnchanged, kNoQuotes, kPowerPair } value;
};

// Tested in this order; no prefix is a prefix of another.
constexpr PrefixRule kRawFields[] = {
    {"AT^DDTC=", "FormDdtc_Param_Type", PrefixRule::kUnchanged},
    {"AT^DCIAC=", "FormDciac_Param_Algorithm", PrefixRule::kUnchanged},
    {"AT^DACS=", "FormDacs_Param_State", PrefixRule::kUnchanged},
    {"AT^DRPC=", "FormDrpc_Param_Config", PrefixRule::kNoQuotes},
    {"AT^DRPS=", "FormDrps_Param_Config", PrefixRule::kNoQuotes},
    {"AT^DSSMTP=", "FormDssmtp_Param_Power", PrefixRule::kPowerPair},
    {"AT^DRPR=", "FormDrpr_Param_Report", PrefixRule::kUnchanged},
    {"AT^DAPR=", "FormDapr_Param_Report", PrefixRule::kUnchanged},
    {"AT^DSTC=", "FormDstc_Param_Config", PrefixRule::kUnchanged},
    {"AT^DFHC=", "FormDfhc_Param_Control", PrefixRule::kUnchanged},
    {"AT^DAOCNDI=", "FormDaocndi_Param_Band", PrefixRule::kUnchanged},
    {"AT^DUBR=", "FormDubr_Param_Rate", PrefixRule::kUnchanged},
    {"AT^ELFUN=", "FormElfun_Param_Mode", PrefixRule::kUnchanged},
    {"AT^APLFUN=", "FormAplfun_Param_Mode", PrefixRule::kUnchanged},
    {"AT^POWERCTL=", "FormPowerctl_Param_Value", PrefixRule::kUnchanged},
    {"AT^RCVR=", "FormRcvr_Param_Config", PrefixRule::kNoQuotes},
    {"AT^DAMR=", "FormDamr_Param_Config", PrefixRule::kNoQuotes},
    {"AT^DSONMCS=", "FormDsonmcs_Param_Config", PrefixRule::kUnchanged},
    {"AT^DLF=", "FormDlf_Param_Config", PrefixRule::kUnchanged},
    {"AT^DHCPSET=", "FormDhcpset_Param_Mode", PrefixRule::kUnchanged},
    {"AT^DHDRSET=", "FormDhdrset_Param_Range", PrefixRule::kNoQuotes},
    {"AT^RNDISCTL=", "FormRndisctl_Param_Operation", PrefixRule::kUnchanged},
    {"AT^MACCFG=", "FormMaccfg_Param_Config", PrefixRule::kNoQuotes},
    {"AT^UARTSEND=", "FormUartsend_Param_Data", PrefixRule::kNoQuotes},
};

// Drops inner quotes too, not just a surrounding pair: `1,"23",4` becomes `1,23,4`.
std::string WithoutQuotes(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c != '"') out += c;
  }
  return out;
}

// Keeps the first two comma-separated pieces, unquoted and trimmed: `"10", "12",5` becomes
// `10,12`. A value without a comma comes back as its one trimmed piece. The loop stores a piece
// before it tests for the end, so parts[0] exists even for an empty value.
std::string PowerPair(std::string_view value) {
  // The pieces are views into this string, so it has to live as long as they are read.
  const std::string v = WithoutQuotes(value);
  std::vector<std::string_view> parts;
  size_t pos = 0;
  for (;;) {
    const size_t comma = v.find(',', pos);
    parts.push_back(std::string_view(v).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (parts.size() >= 2) return std::string(TrimSpace(parts[0])) + "," + std::string(TrimSpace(parts[1]));
  return std::string(TrimSpace(parts[0]));
}

// Replaces from left to right. `from` must not be empty: an empty text is found at every position
// and the loop would not end.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text so that it is not matched again. With a pair of backslashes
    // replaced by one, four backslashes become two, not one.
    pos += to.size();
  }
  return s;
}

// Turns the two-character escapes for carriage return and line feed into the real control
// characters.
std::string UnescapeLineBreaks(std::string s) {
  s = ReplaceAll(std::move(s), "\\r\\n", "\r\n");
  s = ReplaceAll(std::move(s), "\\n", "\n");
  return ReplaceAll(std::move(s), "\\r", "\r");
}

// The pattern is compiled on first use and then shared; initialisation of a function's static is
// thread-safe. It takes digits alone, so a negative retcode does not match and counts as missing.
const RE2& RetcodePattern() {
  static const RE2 re(R"re("retcode":\s*(\d+))re", ByteReplyOptions());
  return re;
}
// A backslash takes the character after it along, so an escaped quote does not end the message:
// `"msg": "a\"b"` captures `a\"b`, still escaped.
const RE2& QuotedMsgPattern() {
  static const RE2 re(R"re("msg":\s*"((?:[^"\\]|\\.)*)")re", ByteReplyOptions());
  return re;
}
// For a msg that is not a proper JSON string. The capture stops at the next `, "key":` or at the
// first closing brace, whichever comes first: `{"msg": OK, "retcode":1}` gives `OK`.
const RE2& LooseMsgPattern() {
  static const RE2 re(R"re("msg":\s*([^}]*?)(?:\s*,\s*"[^"]+"\s*:|}))re", ByteReplyOptions());
  return re;
}

// The message of a JSON-variant reply by the stored board type's rule.
std::string JsonMessage(const std::string& text, std::string_view board_type) {
  std::string captured;
  if (is2_0MeshDevice(board_type)) {
    if (RE2::PartialMatch(text, QuotedMsgPattern(), &captured)) {
      std::string msg(TrimSpace(captured));
      msg = ReplaceAll(std::move(msg), "\\\"", "\"");
      msg = ReplaceAll(std::move(msg), "\\\\", "\\");
      return UnescapeLineBreaks(std::move(msg));
    }
    // Reached when the msg has no well-formed quoted value.
    if (RE2::PartialMatch(text, LooseMsgPattern(), &captured)) {
      return UnescapeLineBreaks(std::string(TrimSpace(captured)));
    }
    // A missing msg is an empty message, not a failure, because the caller has already seen a
    // retcode of 1.
    return {};
  }
  // Other boards' text is passed on as captured, with quotes and escapes left in: `"msg":"OK"}`
  // gives `"OK"` including its quotes.
  if (RE2::PartialMatch(text, LooseMsgPattern(), &captured)) return std::string(TrimSpace(captured));
  return {};
}

net::HttpRequest JsonVariantRequest(std::string_view ip, const ATCommandRequest& request) {
  net::HttpRequest http;
  http.method = "POST";
  http.url = net::HttpUrl(ip, kJsonPath);
  http.headers = {{"Content-Type", "text/plain"}};
  http.body = JsonVariantBody(request.Command);
  http.timeout = std::chrono::seconds(request.Timeout);
  return http;
}

// The retcode alone decides between success and failure here; the HTTP status is not consulted.
core::Result<std::string> ReadJsonVariantReply(const core::Result<net::HttpResponse>& reply,
                                               std::string_view board_type) {
  if (!reply) return core::Fail(reply.error());
  std::string text(TrimSpace(reply->body));
  // The whole object may come wrapped as a string, such as `"{\"retcode\":1}"`. The patterns look
  // for bare quotes, so the wrapping and its escapes go first. The size test keeps a lone quote
  // from counting as both ends.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = ReplaceAll(text.substr(1, text.size() - 2), "\\\"", "\"");
    text = std::string(TrimSpace(text));
  }
  // Stays 0 when the reply has no retcode or ParseInt refuses its digits, so such a reply fails as
  // retcode 0.
  int64_t retcode = 0;
  std::string digits;
  if (RE2::PartialMatch(text, RetcodePattern(), &digits)) {
    retcode = core::text::ParseInt(digits).value_or(0);
  }
  if (retcode != 1) return core::Fail(fmt::format("device returned error retcode: {}", retcode));
  return JsonMessage(text, board_type);
}

core::Result<std::string> SendJsonVariant(std::string_view ip, std::string_view board_type,
                                          const ATCommandRequest& request) {
  return ReadJsonVariantReply(net::Do(JsonVariantRequest(ip, request)), board_type);
}

// The reply is normalised against the full command, not the stripped field value, because
// parseATResponse looks for the command's name and question mark.
core::Result<std::string> SendRawFormVariant(std::string_view ip, const ATCommandRequest& request) {
  auto [field, value] = RawTCPFormField(request.Command);
  const std::string body = net::FormEncode({{field, value}});
  auto reply = sendATCommandRawTCP(ip, 80, kFormPath, body, request.Timeout);
  if (!reply) return core::Fail(core::Error::Wrap("failed to send AT command via raw TCP: ", reply.error()));
  return parseATResponse(request.Command, *reply);
}

}  // namespace

std::string JsonVariantBody(std::string_view command) {
  // dump() adds the surrounding quotes itself. The replace handler swaps invalid UTF-8 for the
  // replacement character, where the default handler would throw.
  const std::string escaped =
      nlohmann::json(std::string(command)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return R"({"action":"sendcmd","AT":)" + escaped + "}";
}

// The first matching rule wins: `AT^DSSMTP="10","12"` gives FormDssmtp_Param_Power with `10,12`.
// The prefixes end in `=`, so a query such as `AT^DRPC?` matches none and goes out whole in the
// general field, as does an unlisted command.
std::pair<std::string, std::string> RawTCPFormField(std::string_view command) {
  for (const auto& rule : kRawFields) {
    if (!command.starts_with(rule.prefix)) continue;
    const std::string_view value = command.substr(rule.prefix.size());
    switch (rule.value) {
      case PrefixRule::kUnchanged: return {std::string(rule.field), std::string(value)};
      case PrefixRule::kNoQuotes: return {std::string(rule.field), WithoutQuotes(value)};
      case PrefixRule::kPowerPair: return {std::string(rule.field), PowerPair(value)};
    }
  }
  return {"FormAtcmd_Param_Atcmd", std::string(command)};
}

core::Result<std::string> sendHTTPRequestToDevice(std::string_view ip, std::string_view board_type,
                                                  const ATCommandRequest& request) {
  if (!net::IsValidDeviceAddress(ip)) return core::Fail(fmt::format("invalid device address: {}", ip));
  switch (WireVariantOf(board_type)) {
    case WireVariant::kRawTcpForm: return SendRawFormVariant(ip, request);
    case WireVariant::kJson: return SendJsonVariant(ip, board_type, request);
    // Leaves the switch so that the return below serves this variant and every path ends in a
    // return.
    case WireVariant::kStandardForm: break;
  }
  return sendATCommandStandard(ip, request.Command, request.Timeout);
}

void sendHTTPRequestToDeviceAsync(std::string_view ip, std::string_view board_type, ATCommandRequest request,
                                  ReplyDone done, core::WorkerPool& pool) {
  // Checked here as well because the JSON path does not pass through sendHTTPRequestToDevice.
  // `done` then runs before this function returns, so the caller must not hold a lock that `done`
  // takes.
  if (!net::IsValidDeviceAddress(ip)) {
    return done(core::Fail(fmt::format("invalid device address: {}", ip)));
  }
  // The task owns copies of the address and board type, since the caller's views may be gone by
  // the time a pool thread runs it.
  if (WireVariantOf(board_type) != WireVariant::kJson) {
    // The form variants have no asynchronous path; they wait on a pool thread.
    pool.Submit([ip = std::string(ip), board_type = std::string(board_type), request = std::move(request),
                 done = std::move(done)] { done(sendHTTPRequestToDevice(ip, board_type, request)); });
    return;
  }
  // The request is built before this function returns, so the handler needs to keep just the board
  // type and `done`.
  net::DoAsync(
      JsonVariantRequest(ip, request),
      [board_type = std::string(board_type), done = std::move(done)](core::Result<net::HttpResponse> reply) {
        done(ReadJsonVariantReply(reply, board_type));
      },
      pool);
}

core::Result<std::string> sendATCommandStandard(std::string_view ip, std::string_view command,
                                                int timeout_seconds) {
  // Held apart from the request because the raw TCP fallback posts the same body.
  const std::string body = net::FormEncode({{"atcmd", std::string(command)}});
  net::HttpRequest http;
  http.method = "POST";
  http.url = net::HttpUrl(ip, kFormPath);
  http.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  http.body = body;
  http.timeout = std::chrono::seconds(timeout_seconds);
  auto reply = net::Do(http);
  if (!reply) {
    // Only a malformed header is worth the fallback, which skips header lines without parsing
    // them; other failures return at once. The fallback is a second post of the same command.
    if (!isMimeHeaderError(&reply.error())) return core::Fail(reply.error());
    auto raw = sendATCommandRawTCP(ip, 80, kFormPath, body, timeout_seconds);
    if (!raw) {
      return core::Fail(
          fmt::format("standard: {}; raw tcp: {}", reply.error().message(), raw.error().message()));
    }
    return parseATResponse(command, *raw);
  }
  // The status is judged on this path alone; the raw TCP path drops the status line with the rest
  // of the header.
  if (reply->status != 200) {
    return core::Fail(fmt::format("device returned HTTP {}: {}", reply->status, reply->body));
  }
  return parseATResponse(command, reply->body);
}

// Writes the post by hand, skips the reply's header and takes what follows, up to the end of the
// connection, as the body.
core::Result<std::string> sendATCommandRawTCP(std::string_view ip, int port, std::string_view path,
                                              std::string_view body, int timeout_seconds) {
  const std::string address = fmt::format("{}:{}", ip, port);
  const auto timeout = std::chrono::seconds(timeout_seconds);
  // Logs how far the exchange got. The form body, which holds the command, is not among the logged
  // values.
  auto step = [&](std::string_view what, const core::Error* err) {
    core::log::Printf("sendATCommandRawTCP: address={} path={} step={}{}{}", address, path, what,
                      err != nullptr ? " error=" : "", err != nullptr ? err->message() : "");
  };

  auto conn = net::TcpConnection::Connect(ip, static_cast<uint16_t>(port), timeout);
  if (!conn) {
    step("connect", &conn.error());
    return core::Fail(core::Error::Wrap(fmt::format("failed to connect to {}: ", address), conn.error()));
  }
  // Connecting had its own time limit. The deadline set next covers the write and both reads
  // together, so with 30 seconds a call can last close to 60.
  step("connected", nullptr);
  (*conn)->SetDeadline(std::chrono::steady_clock::now() + timeout);

  // `Connection: close` matters: the body is read until the stream ends, and a connection kept
  // open would hold that read until the deadline.
  const std::string request = fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      path, ip, body.size(), body);
  if (auto w = (*conn)->WriteAll(request); !w) {
    step("write", &w.error());
    return core::Fail(core::Error::Wrap("failed to write request: ", w.error()));
  }
  step("request written", nullptr);
  // Ends at the empty line that closes the header. If the stream ends or the deadline passes
  // first, the read error is returned.
  for (;;) {
    auto line = (*conn)->ReadLine(net::kMaxReplyBody);
    if (!line) {
      step("read header", &line.error());
      return core::Fail(core::Error::Wrap("failed to read header: ", line.error()));
    }
    if (*line == "\r\n") break;
  }
  step("header read", nullptr);
  auto rest = (*conn)->ReadToEnd(net::kMaxReplyBody);
  if (!rest) {
    step("read body", &rest.error());
    return core::Fail(core::Error::Wrap("failed to read response body: ", rest.error()));
  }
  step("done", nullptr);
  // NUL bytes are trimmed along with spaces and line breaks. The view points into `rest`, so the
  // result is copied out before returning.
  std::string_view reply = *rest;
  const auto trimmed = [](char c) { return c == '\0' || c == '\r' || c == '\n' || c == ' '; };
  while (!reply.empty() && trimmed(reply.front())) reply.remove_prefix(1);
  while (!reply.empty() && trimmed(reply.back())) reply.remove_suffix(1);
  return std::string(reply);
}

// The order of the tests decides the result. A caret marks reply data, which is returned whole
// even when OK or ERROR stands beside it.
std::string parseATResponse(std::string_view command, std::string_view reply) {
  if (reply.contains("^")) return std::string(reply);
  // These three queries may be answered by a bare OK or by CME error 100. A default value line is
  // returned instead, so a reader finds the prefix it looks for: `AT^DCIAC?` answered with `OK`
  // gives `^DCIAC: 0` and then OK.
  if (command.contains("?") &&
      (command.contains("AT^DDTC") || command.contains("AT^DCIAC") || command.contains("AT^DAPI")) &&
      (reply.contains("OK") || reply.contains("+CME ERROR: 100"))) {
    if (command.contains("AT^DDTC")) return "^DDTC: 1,1\r\nOK";
    if (command.contains("AT^DCIAC")) return "^DCIAC: 0\r\nOK";
    return "^DAPI: \"\"\r\nOK";
  }
  // Tested before the error words, so a reply holding both counts as success.
  if (reply.contains("OK") || reply.contains("SUCCESS")) {
    return fmt::format("OK: {} executed successfully", command);
  }
  // A device-side failure is still returned as text, not as an error, so callers have to read the
  // wording. At most 200 bytes of the reply are quoted.
  if (reply.contains("ERROR") || reply.contains("FAIL")) {
    return fmt::format("device command failed: {}", reply.substr(0, 200));
  }
  return fmt::format("Response: {}", reply.substr(0, 500));
}

// Recognises the failure by its wording; if the client's messages change, these texts must follow
// or the raw TCP fallback stops being used.
bool isMimeHeaderError(const core::Error* error) {
  if (error == nullptr) return false;
  return error->message().contains("malformed MIME header line") || error->message().contains("mime: ");
}

}  // namespace service
