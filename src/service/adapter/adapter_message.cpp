/*
 * Turns an answer into JSON for the sender and a message into one log line with its credentials
 * removed.
 */
#include "service/adapter/adapter_message.h"

#include <fmt/format.h>

#include <utility>

#include "core/text.h"
#include "service/device_comm/device_comm_text.h"

namespace service {

core::json::Value ToJSON(AdapterResponse r) {
  core::json::Value out = core::json::Value::object();
  out["request_id"] = r.RequestID;
  // Tests presence, not the value: a Success of false is still written, and only an unset one is
  // left out.
  if (r.Success) out["success"] = *r.Success;
  if (r.Data) out["data"] = std::move(*r.Data);
  if (!r.Error.empty()) out["error"] = r.Error;
  if (r.RetentionDays) out["retention_days"] = *r.RetentionDays;
  out["timestamp"] = core::FormatRFC3339(r.Timestamp);
  if (!r.ClientType.empty()) out["client_type"] = r.ClientType;
  if (!r.NodeID.empty()) out["node_id"] = r.NodeID;
  return out;
}

std::string FormatMessageForLog(const AdapterMessage& m) {
  // Edits a copy, so the handlers still see the real key and command. APIKey is never passed to
  // the format call; its label is printed with nothing after it.
  core::json::Value params = m.Parameters.is_object() ? m.Parameters : core::json::Value::object();
  if (m.Operation == "key") params.erase("key");
  if (auto it = params.find("at_command"); it != params.end() && it->is_string()) {
    *it = MaskATCommand(it->get_ref<const std::string&>());
  }
  return fmt::format(
      "{{Type:{} Operation:{} DeviceID:{} NodeID:{} Parameters:{} RequestID:{} Timestamp:{} APIKey: ClientID:{} "
      "RetentionDays:{} IPAddress:{} BoardType:{}}}",
      m.Type, m.Operation, m.DeviceID, m.NodeID, core::text::FormatV(params), m.RequestID, m.Timestamp, m.ClientID,
      m.RetentionDays, m.IPAddress, m.BoardType);
}

}  // namespace service
