#include "handler/adapter_handler.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/time.h"
#include "handler/binding.h"

namespace handler {

std::shared_ptr<AdapterHandler> NewAdapterHandler(std::shared_ptr<service::AdapterService> adapterService) {
  auto h = std::make_shared<AdapterHandler>();
  h->adapterService = std::move(adapterService);
  return h;
}

namespace {

using TextField = std::string service::AdapterMessage::*;

// The message's text members by key.
TextField TextFieldOf(std::string_view key) {
  using M = service::AdapterMessage;
  static constexpr std::pair<std::string_view, TextField> kFields[] = {
      {"type", &M::Type},           {"operation", &M::Operation}, {"device_id", &M::DeviceID},
      {"nodeid", &M::NodeID},       {"request_id", &M::RequestID}, {"timestamp", &M::Timestamp},
      {"api_key", &M::APIKey},      {"client_id", &M::ClientID},  {"ip_address", &M::IPAddress},
      {"board_type", &M::BoardType},
  };
  for (const auto& [name, field] : kFields) {
    if (name == key) return field;
  }
  return nullptr;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Most messages are one flat object of plain texts. Those are read here
// without building a document: a text of printable ASCII without escapes
// is its own value. Anything else (a number, an object, an escape, a byte
// beyond ASCII, a malformed body) gives nullopt and goes to the full
// decoder, which alone words the errors.
std::optional<service::AdapterMessage> DecodePlainMessage(std::string_view body) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < body.size() && IsSpace(body[at])) ++at;
  };
  // A plain text starting at `at` (its opening quote), `at` moved past it.
  auto plain_text = [&]() -> std::optional<std::string_view> {
    if (at >= body.size() || body[at] != '"') return std::nullopt;
    const std::size_t begin = ++at;
    for (; at < body.size(); ++at) {
      const auto c = static_cast<unsigned char>(body[at]);
      if (c == '"') return body.substr(begin, at++ - begin);
      if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
    }
    return std::nullopt;
  };
  service::AdapterMessage m;
  skip_space();
  if (at >= body.size() || body[at++] != '{') return std::nullopt;
  skip_space();
  if (at < body.size() && body[at] == '}') {
    ++at;
  } else {
    for (;;) {
      skip_space();
      auto key = plain_text();
      if (!key) return std::nullopt;
      skip_space();
      if (at >= body.size() || body[at++] != ':') return std::nullopt;
      skip_space();
      const TextField field = TextFieldOf(*key);
      if (body.substr(at, 4) == "null") {
        at += 4;
        // A null member keeps the zero value, also over an earlier one.
        if (field != nullptr) (m.*field).clear();
      } else {
        auto value = plain_text();
        if (!value) return std::nullopt;
        // The other members take no text (unknown ones are ignored).
        if (field == nullptr && (*key == "parameters" || *key == "retention_days")) return std::nullopt;
        if (field != nullptr) (m.*field).assign(*value);
      }
      skip_space();
      if (at >= body.size()) return std::nullopt;
      const char next = body[at++];
      if (next == '}') break;
      if (next != ',') return std::nullopt;
    }
  }
  skip_space();
  if (at != body.size()) return std::nullopt;
  return m;
}

}  // namespace

core::Result<service::AdapterMessage> DecodeAdapterMessage(std::string_view body) {
  if (auto plain = DecodePlainMessage(body)) return std::move(*plain);
  service::AdapterMessage m;
  auto bound = BindJSON(body, "AdapterMessage",
                        {TextMember("type", "Type", m.Type), TextMember("operation", "Operation", m.Operation),
                         TextMember("device_id", "DeviceID", m.DeviceID), TextMember("nodeid", "NodeID", m.NodeID),
                         MapMember("parameters", "Parameters", m.Parameters),
                         TextMember("request_id", "RequestID", m.RequestID),
                         TextMember("timestamp", "Timestamp", m.Timestamp),
                         TextMember("api_key", "APIKey", m.APIKey), TextMember("client_id", "ClientID", m.ClientID),
                         IntMember("retention_days", "RetentionDays", m.RetentionDays),
                         TextMember("ip_address", "IPAddress", m.IPAddress),
                         TextMember("board_type", "BoardType", m.BoardType)});
  if (!bound) return core::Fail(bound.error());
  return m;
}

void AdapterHandler::ProcessMessage(http::Context& c) {
  auto message = DecodeAdapterMessage(c.Body());
  if (!message) {
    c.JSON(400, core::json::SortedMap(
                    core::json::Value{{"success", false}, {"error", "消息格式错误: " + message.error().message()}}));
    return;
  }
  if (message->Timestamp.empty()) message->Timestamp = core::FormatRFC3339(core::Time::Now().TruncateToSecond());
  c.JSON(200, service::ToJSON(adapterService->ProcessMessage(std::move(*message))));
}

void AdapterHandler::GetHealth(http::Context& c) { c.JSON(200, service::AdapterService::HealthBody()); }

void AdapterHandler::GetSupportedOperations(http::Context& c) {
  c.JSON(200, service::AdapterService::SupportedOperationsBody());
}

}  // namespace handler
