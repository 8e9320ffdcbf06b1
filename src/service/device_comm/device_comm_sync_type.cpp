// SyncDeviceConfigByType: one configuration type's settings read back from
// the board, command by command, and stored as setting rows.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/ascii.h"
#include "core/log.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/sync_result.h"

namespace service {
namespace {

using core::json::Value;
using Names = std::vector<std::string>;

constexpr std::string_view kDebugNote = "Debug configuration sync skipped: No debug commands available for this device type";
constexpr std::string_view kUnrecognisedNote = "Command executed successfully but response format not recognized";
constexpr std::string_view kTddError =
    "TDD configuration is not supported by this device or device is not in the correct state";
constexpr std::string_view kTddNote =
    "This device may not support TDD configuration, or the device needs to be powered on/connected properly";

// A map whose one key is the raw reply, and a reply that says it worked.
bool IsRawSuccess(const Value& settings) {
  // A further key means the parser recognised something, so such a map is left to the normal store
  // path.
  if (settings.size() != 1 || !settings.contains("raw_response") || !settings["raw_response"].is_string()) {
    return false;
  }
  const std::string upper = core::ToUpperAscii(settings["raw_response"].get<std::string>());
  // The text is upper-cased first, so a reply of "ok" or "Success" matches as well.
  return upper.contains("OK") || upper.contains("SUCCESS") || upper.contains("EXECUTED");
}

// Existing keys are overwritten, so the order of calls decides which value stays.
void MergeInto(Value& merged, const Value& settings) {
  for (const auto& [key, value] : settings.items()) merged[key] = value;
}

// The 2.0 mesh wireless list: the current radio parameters once the board
// is attached, never the stored ones.
Names MeshWirelessList(const Names& list, bool attached, const std::map<std::string, CommandDef>& commands) {
  // Order is kept. From [get_radio_params, get_radio_params_store, get_x], an attached board that
  // has the current-parameters command gives [get_radio_params_current, get_x]; one that isn't
  // attached gives [get_radio_params, get_x].
  Names out;
  for (const std::string& name : list) {
    if (name == "get_radio_params") {
      // An attached board whose configuration lacks get_radio_params_current falls through and
      // keeps get_radio_params, so the list never names a replacement the board doesn't define.
      if (attached && commands.contains("get_radio_params_current")) {
        out.emplace_back("get_radio_params_current");
        core::log::Printf("[SyncDeviceConfigByType] Replaced get_radio_params with get_radio_params_current (Accessed state)");
        continue;
      }
      if (!attached) core::log::Printf("[SyncDeviceConfigByType] Keeping get_radio_params (Non-Accessed state)");
    } else if (name == "get_radio_params_store") {
      core::log::Printf("[SyncDeviceConfigByType] Excluding get_radio_params_store for HW2.0 MESH");
      continue;
    }
    out.push_back(name);
  }
  return out;
}

}  // namespace

// Picks the commands for the type, adjusts them for 2.0 mesh wireless, then sends them in order
// and sorts each reply into one of several outcomes. One failing command doesn't stop the rest.
// Unlike SyncDeviceConfig, it only returns the merged settings and doesn't write them to the
// device row's `config`.
core::Result<Value> DeviceCommService::SyncDeviceConfigByType(uint32_t device_id, const std::string& config_type) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(core::Error::Wrap("failed to get device: ", device.error()));
  const std::string& board_type = device->BoardType;
  auto board = board_config_mgr_.LoadBoardConfig(board_type);
  if (!board) {
    return core::Fail(
        core::Error::Wrap(fmt::format("failed to get commands for board type {}: ", board_type), board.error()));
  }
  const auto& commands = (*board)->commands;
  Names list = getCommandsForConfigType(config_type, commands, board_type);

  Value result = sync::NewResult(*device, device_id);
  result["config_type"] = config_type;
  Value& entries = result["sync_results"];
  Value& merged = result["config_data"];
  const bool mesh = is2_0MeshDevice(board_type);
  // This branch only logs; the list stays as getCommandsForConfigType returned it.
  if (mesh && (config_type == "network_settings" || config_type == "security")) {
    core::log::Printf("[SyncDeviceConfigByType] HW2.0 MESH {} sync: excluded get_ca_mimo_capability command",
                      config_type);
  }
  if (mesh && config_type == "wireless") {
    core::log::Printf("[SyncDeviceConfigByType] Processing HW2.0 MESH wireless sync, initial commands: [{}]",
                      fmt::join(list, " "));
    // Stays empty when the board has no such command, the query fails or the value isn't a string,
    // and each of these then counts as not attached.
    std::string access_state;
    if (commands.contains("get_access_state")) {
      if (auto reply = SendATCommandByName(device_id, "get_access_state", nullptr)) {
        const Value settings = parseATResponseToConfig("get_access_state", *reply, board_type);
        if (settings.contains("access_state") && settings["access_state"].is_string()) {
          access_state = settings["access_state"].get<std::string>();
        }
        (void)saveConfigToDatabase(device_id, "get_access_state", settings);  // the state only steers the list
        // The state shows up in the merged settings, but this query adds no entry and isn't part
        // of the command total.
        MergeInto(merged, SettingsForReply(settings));
      }
    }
    // Compares text, so only the string "1" counts; a JSON number 1 was already passed over by the
    // is_string check.
    const bool attached = access_state == "1";
    core::log::Printf("[SyncDeviceConfigByType] HW2.0 MESH accessState: {}, isAccessed: {}", access_state, attached);
    list = MeshWirelessList(list, attached, commands);
    core::log::Printf("[SyncDeviceConfigByType] HW2.0 MESH wireless commands after filtering: [{}]",
                      fmt::join(list, " "));
  }

  // Checked after the mesh filter, so a list that the filter emptied is caught as well. Only
  // "debug" may have no commands and still succeed.
  if (list.empty()) {
    if (config_type != "debug") {
      return core::Fail(
          fmt::format("no commands available for config type '{}' on board type '{}'", config_type, board_type));
    }
    result["note"] = kDebugNote;
    return result;
  }

  // The order of the branches below matters: each case that must not be stored is tested before
  // the one that calls saveConfigToDatabase.
  for (const std::string& name : list) {
    auto reply = SendATCommandByName(device_id, name, nullptr);
    if (!reply) {
      entries[name] = sync::FailedEntry(reply.error().message());
      continue;
    }
    Value settings = parseATResponseToConfig(name, *reply, board_type);
    // Tested on the raw reply before the parsed settings are judged, so this error text can't end
    // up stored or merged as if it were a setting.
    if (name == "get_tdd_config" && reply->contains("+CME ERROR: 100")) {
      entries[name] = Value{{"success", false}, {"error", kTddError}, {"note", kTddNote}};
    } else if (settings.empty()) {
      // The raw reply goes along so that the caller can see what the board sent when nothing could
      // be parsed from it.
      entries[name] = Value{{"success", false},
                            {"error", "No configuration data parsed"},
                            {"response", *reply},
                            {"parsed_config", Value::object()}};
    } else if (IsRawSuccess(settings)) {
      // An acknowledgement in raw form reaches the caller but gets no setting row, because this
      // branch is taken before the save.
      MergeInto(merged, settings);
      entries[name] = Value{{"success", true}, {"response", *reply}, {"config", settings}, {"note", kUnrecognisedNote}};
    } else if (auto saved = saveConfigToDatabase(device_id, name, settings); !saved) {
      entries[name] = sync::FailedEntry(saved.error().message());
    } else {
      // `settings` is given up here, so the save in the condition above has to come first. Merging
      // must likewise precede the move of `shown` into the entry.
      Value shown = SettingsForReply(std::move(settings));
      MergeInto(merged, shown);
      entries[name] = Value{{"success", true}, {"response", *reply}, {"config", std::move(shown)}};
    }
  }
  // Counts the list after filtering: three wireless commands with get_radio_params_store among
  // them give 2.
  result["total_commands"] = list.size();
  result["success_count"] = sync::CountSuccesses(entries);
  sync::TrimBandEntry(entries, board_type);
  return result;
}

}  // namespace service
