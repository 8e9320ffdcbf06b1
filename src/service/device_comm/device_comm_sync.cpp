// SyncDeviceConfig: a device's settings read back from the board in one
// pass, stored as setting rows and merged into the device row's `config`.
#include <fmt/format.h>

#include <array>

#include "core/log.h"
#include "db/orm.h"
#include "net/address.h"
#include "net/http_client.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/device_comm_text.h"
#include "service/device_comm/sync_result.h"

namespace service {
namespace {

using core::json::Value;
using namespace std::chrono_literals;

// Applies to each document's request separately. The four are fetched one after another, so a
// board that never answers can hold the caller for roughly 4 x 5 = 20 seconds.
constexpr auto kDocumentTimeout = 5s;
constexpr std::string_view kMeshNote = "Full sync skipped for board_2.0_mesh - use sync-config-by-type endpoints instead";

// One HTTP document of an FPGA board. `merge` decides only what goes into the combined settings
// map; each document that decodes is handed to the store and gets a success entry whatever its
// merge rule.
struct FpgaDocument {
  std::string_view path;
  std::string_view name;  // entry name and the store's command name
  // kAll overwrites keys already merged, kMissingKeys adds only keys not there yet, and kNone
  // keeps the document out of the combined map.
  enum class Merge { kAll, kMissingKeys, kNone } merge;
};
// The order matters: "/config" has to come before "/status" so that the status document only fills
// gaps. If "/config" fails, the map is still empty and "/status" supplies all of its own keys.
constexpr std::array<FpgaDocument, 4> kFpgaDocuments{{
    {"/config", "get_network_config", FpgaDocument::Merge::kAll},
    {"/status", "get_status", FpgaDocument::Merge::kMissingKeys},
    {"/statusadvanced", "get_status_advanced", FpgaDocument::Merge::kNone},
    {"/spectrum", "get_noise_spectrum", FpgaDocument::Merge::kNone},
}};

// A document is one JSON object; null reads as an empty document.
std::optional<Value> DecodeDocument(std::string_view body) {
  auto value = core::json::ParseGeneric(body);
  // A bare array, string or number is turned away just like text that doesn't parse, so the caller
  // reports both as invalid JSON.
  if (!value || !(value->is_object() || value->is_null())) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// Fails as a whole only when the device or its board configuration can't be loaded. After that, a
// command that fails is recorded in its own entry and the loop goes on, so callers must look at
// the entries and not just at the returned result.
core::Result<Value> DeviceCommService::SyncDeviceConfig(uint32_t device_id) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(core::Error::Wrap("failed to get device: ", device.error()));
  auto board = board_config_mgr_.LoadBoardConfig(device->BoardType);
  if (!board) return core::Fail(core::Error::Wrap("failed to get board config: ", board.error()));

  // The board configuration is already loaded here, so an FPGA or mesh board without a loadable
  // one fails before its branch is reached.
  if (ExactFamilyOf(device->BoardType) == BoardFamily::kFpga) return syncFPGADocuments(device_id, *device);
  if (IsExact2_0MeshBoard(device->BoardType)) {
    core::log::Printf("[SyncDeviceConfig] Device is board_2.0_mesh, skipping full sync - frontend handles sync by type");
    Value result = sync::NewResult(*device, device_id);
    result["note"] = kMeshNote;
    return result;
  }

  core::log::Printf("[SyncDeviceConfig] Starting sync for device {}, BoardType: {}", device_id, device->BoardType);
  Value result = sync::NewResult(*device, device_id);
  // Both references point into `result`, so filling them fills the reply that is returned.
  Value& entries = result["sync_results"];
  Value& merged = result["config_data"];
  int total = 0;
  for (const auto& [name, def] : (*board)->commands) {
    // Only the "get_" commands are sent, which keeps commands with other prefixes from running
    // during a sync. The total goes up before sending, so a failed command still counts towards
    // it.
    if (!name.starts_with("get_")) continue;
    ++total;
    auto reply = SendATCommandByName(device_id, name, nullptr);
    if (!reply) {
      core::log::Stdout(fmt::format("[SyncDeviceConfig] Command {} failed: {}", name, reply.error().message()));
      entries[name] = sync::FailedEntry(reply.error().message());
      continue;
    }
    const Value settings = parseATResponseToConfig(name, *reply, device->BoardType);
    // The store gets the parsed settings as they are; the reply and the merged map get the
    // SettingsForReply form below. When the save fails, the `continue` keeps these settings out of
    // the merged map too.
    if (auto saved = saveConfigToDatabase(device_id, name, settings); !saved) {
      core::log::Stdout(fmt::format("[SyncDeviceConfig] Command {} save failed: {}", name, saved.error().message()));
      entries[name] = sync::FailedEntry(saved.error().message());
      continue;
    }
    core::log::Stdout(fmt::format("[SyncDeviceConfig] Command {} completed successfully", name));
    Value shown = SettingsForReply(settings);
    // On a shared key the later command wins: {"a": 1} followed by {"a": 2} leaves "a" at 2.
    for (const auto& [key, value] : shown.items()) merged[key] = value;
    entries[name] = Value{{"success", true}, {"config", std::move(shown)}};
  }
  sync::TrimBandEntry(entries, device->BoardType);
  result["total_commands"] = total;
  result["success_count"] = sync::CountSuccesses(entries);
  // When no command gave settings, the write is skipped, so the device row keeps its earlier
  // `config` instead of being replaced by an empty object. A failed write doesn't change the
  // result.
  if (!merged.empty()) (void)writeDeviceConfigText(device_id, merged);
  return result;
}

// Replaces the whole `config` column, so a key missing from `settings` is gone from the row
// afterwards. Sorting at every depth makes the text independent of the order in which keys were
// merged.
core::Status DeviceCommService::writeDeviceConfigText(uint32_t device_id, const Value& settings) {
  auto text = core::json::Encode(core::json::SortedDeep(settings));
  if (!text) return core::Fail(text.error());
  auto updated =
      db::UpdateColumns<model::Device>(*db_, db::Query{.where = "id = ?", .args = {device_id}}, {{"config", *text}});
  if (!updated) return core::Fail(updated.error());
  return {};
}

// Reads the board over HTTP instead of by AT commands. It returns no error of its own: each failed
// fetch or decode becomes an entry, and the next document is still tried.
core::Result<Value> DeviceCommService::syncFPGADocuments(uint32_t device_id, const model::Device& device) {
  core::log::Printf("=== FPGA Device Sync Start for Device ID: {}, IP: {} ===", device_id, device.IP);
  Value result = sync::NewResult(device, device_id);
  Value& entries = result["sync_results"];
  Value& merged = result["config_data"];
  for (const FpgaDocument& doc : kFpgaDocuments) {
    const std::string name(doc.name);
    net::HttpRequest request;
    request.url = net::HttpUrl(device.IP, doc.path);
    request.timeout = kDocumentTimeout;
    core::log::Printf("FPGA Sync: Fetching {} from {}", doc.path, request.url);
    // A bad address yields an error of the same type as a failed request, so no request is sent
    // and the branch below handles both cases.
    auto reply = net::IsValidDeviceAddress(device.IP)
                     ? net::Do(request)
                     : core::Result<net::HttpResponse>(core::Fail(fmt::format("invalid device address: {}", device.IP)));
    if (!reply) {
      core::log::Printf("FPGA Sync: {} request failed: {}", doc.path, reply.error().message());
      entries[name] = sync::FailedEntry(fmt::format("fetch {} failed: {}", doc.path, reply.error().message()));
      continue;
    }
    core::log::Printf("FPGA Sync: {} response status: {}", doc.path, reply->status);
    const auto document = DecodeDocument(reply->body);
    if (!document) {
      core::log::Printf("FPGA Sync: {} JSON parse failed, raw body: {}", doc.path, reply->body);
      entries[name] = sync::FailedEntry(fmt::format("invalid JSON from {}", doc.path));
      continue;
    }
    // Keys and passwords never reach the log.
    core::log::Printf("FPGA Sync: {} raw response body: {}", doc.path, core::json::Write(MaskSecretValues(*document)));
    core::log::Printf("FPGA Sync: {} parsed JSON successfully, fields: {}", doc.path, document->size());
    (void)saveConfigToDatabase(device_id, name, *document);  // a document counts once it decodes
    if (document->is_object() && doc.merge != FpgaDocument::Merge::kNone) {
      for (const auto& [key, value] : document->items()) {
        // With {"a": 1} from "/config" and {"a": 2, "b": 3} from "/status", the map ends as {"a":
        // 1, "b": 3}.
        if (doc.merge == FpgaDocument::Merge::kAll || !merged.contains(key)) merged[key] = value;
      }
    }
    entries[name] = Value{{"success", true}, {"config", *document}};
  }
  if (!merged.empty() && writeDeviceConfigText(device_id, merged)) {
    core::log::Printf("FPGA Sync: Updated device config in database with {} fields", merged.size());
  }
  core::log::Printf("=== FPGA Device Sync Complete for Device ID: {} ===", device_id);
  core::log::Printf("FPGA Sync: Final sync results summary:");
  for (const auto& [name, entry] : entries.items()) {
    // Relies on each entry having a boolean "success", and a string "error" when that is false; a
    // new kind of entry must keep to this shape.
    if (entry["success"].get<bool>()) {
      core::log::Printf("FPGA Sync: {} - SUCCESS", name);
    } else {
      core::log::Printf("FPGA Sync: {} - FAILED: {}", name, entry["error"].get<std::string>());
    }
  }
  result["total_commands"] = kFpgaDocuments.size();
  result["success_count"] = sync::CountSuccesses(entries);
  return result;
}

}  // namespace service
