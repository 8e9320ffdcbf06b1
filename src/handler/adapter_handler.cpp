#include "handler/adapter_handler.h"

#include "core/time.h"
#include "handler/binding.h"

namespace handler {

std::shared_ptr<AdapterHandler> NewAdapterHandler(std::shared_ptr<service::AdapterService> adapterService) {
  auto h = std::make_shared<AdapterHandler>();
  h->adapterService = std::move(adapterService);
  return h;
}

core::Result<service::AdapterMessage> DecodeAdapterMessage(std::string_view body) {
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
