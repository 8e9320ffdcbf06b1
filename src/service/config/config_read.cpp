// The category reads of GetDeviceConfigs: setting rows first, then the
// category's record, then the defaults. A failing row query counts as no
// rows.
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "db/orm.h"
#include "service/board_family.h"
#include "service/config/config_defaults.h"
#include "service/config/config_service.h"
#include "service/config/setting_rows.h"

namespace service {
namespace {

using core::json::Value;

constexpr std::string_view kInactive = "inactive";

// A map of texts, in byte order like the rows.
SettingsMap TextMap(const RowValues& rows) {
  // Starting from an explicit object makes an empty set of rows come out as {} and not as JSON
  // null.
  Value out = Value::object();
  // emplace_back appends without looking for an equal key, so the rows must arrive with distinct
  // keys, already in the order wanted.
  for (const auto& [key, value] : rows) out.get_ref<Value::object_t&>().emplace_back(key, value);
  return out;
}

// Looks the key up in a fixed table and hands back any other key unchanged. In that second case
// the result views the argument itself, so it must not outlive it; RenamedMap copies it into a
// string at once.
std::string_view RenamedUartKey(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"uart_ip_0", "uartIP0"},           {"uart_ip_1", "uartIP1"},           {"uart_ip_2", "uartIP2"},
      {"uart_port_0", "uartPort0"},       {"uart_port_1", "uartPort1"},       {"uart_port_2", "uartPort2"},
      {"uart_mode_0", "uartMode0"},       {"uart_mode_1", "uartMode1"},       {"uart_mode_2", "uartMode2"},
      {"uart_baudrate_0", "uartBaudrate0"}, {"uart_baudrate_1", "uartBaudrate1"}, {"uart_baudrate_2", "uartBaudrate2"},
      {"uart_debug_port", "uartDebugPort"},
  };
  for (const auto& [from, to] : kNames) {
    if (key == from) return to;
  }
  return key;
}

// Same contract as RenamedUartKey: three stored names are shortened and any other key passes
// through as a view of the argument.
std::string_view RenamedNetworkKey(std::string_view key) {
  if (key == "interface_4_master_ip") return "ip";
  if (key == "interface_4_subnet_mask") return "subnet_mask";
  if (key == "interface_4_gateway") return "gateway";
  return key;
}

// Each row under its renamed key; keys in byte order.
SettingsMap RenamedMap(const RowValues& rows, std::string_view (*rename)(std::string_view)) {
  Value out = Value::object();
  // Assignment by key lets two rows meet under one name: with both "interface_4_master_ip" and
  // "ip" stored, the row visited later supplies "ip".
  for (const auto& [key, value] : rows) out[std::string(rename(key))] = value;
  // Renaming can upset the order the rows came in: "interface_4_subnet_mask" precedes "ip", but
  // "subnet_mask" belongs after it, so the finished map is sorted again.
  return core::json::SortedMap(std::move(out));
}

// Total over all numbers: 2 gives "4D1U", while a number outside 0 to 3, such as 7, gives
// "Unknown(7)" instead of an error.
std::string TddName(int64_t n) {
  switch (n) {
    case 0: return "2D3U";
    case 1: return "3D2U";
    case 2: return "4D1U";
    case 3: return "1D4U";
    default: return fmt::format("Unknown({})", n);
  }
}

}  // namespace

// Takes no table because UART rows are looked up in device_configs whatever the board. There is no
// record stage here: without rows the defaults are answered, and no error is returned.
core::Result<CategorySettings> ConfigService::ReadUart(uint32_t deviceID) {
  const auto fetched = FetchSettingRows(*db_, "device_configs", deviceID, "uart", RowOrder::kNewestFirst);
  const RowValues rows = NewestPerKey(fetched.rows);
  if (rows.empty()) return DefaultUartSettings();
  return RenamedMap(rows, &RenamedUartKey);
}

// Rows are answered as texts, a record as the model itself, so callers must handle both forms of
// the result; SaveDebug tells them apart by the type held.
core::Result<CategorySettings> ConfigService::ReadDebug(uint32_t deviceID, const std::string& table) {
  const RowValues rows = InTableOrder(FetchSettingRows(*db_, table, deviceID, "debug", RowOrder::kAsStored).rows);
  if (!rows.empty()) return TextMap(rows);

  auto record = db::First<model::DebugConfig>(*db_, "device_id = ?", {deviceID});
  if (record) return *record;
  // Only "not found" may lead on to the insert below. Any other database error is returned, so a
  // failed look-up is not mistaken for a device without a record.
  if (!record.error().IsNotFound()) return core::Fail(record.error());
  model::DebugConfig created;
  created.DeviceID = deviceID;
  // These three fields get an explicit text; the rest of the new record keeps the model's own
  // initial values.
  created.DebugSwitch = kInactive;
  created.DrprReporting = kInactive;
  created.ActiveEscalationCheck = kInactive;
  if (auto s = db::Create(*db_, created); !s) {
    return core::Fail(core::Error::Wrap("failed to create default debug config: ", s.error()));
  }
  return created;
}

// Unlike ReadDebug, this read stores nothing: when neither rows nor a record exist, the defaults
// are built for the answer alone.
core::Result<CategorySettings> ConfigService::ReadSystem(uint32_t deviceID, const std::string& table) {
  const RowValues rows = NewestPerKey(FetchSettingRows(*db_, table, deviceID, "system", RowOrder::kNewestFirst).rows);
  if (!rows.empty()) {
    SettingsMap out = TextMap(rows);
    // The value of "device_version" is answered a second time as "version", replacing a stored
    // "version" if there is one. A newly added key lands at the end, hence the sort that follows.
    if (auto version = rows.find("device_version"); version != rows.end()) out["version"] = version->second;
    return core::json::SortedMap(std::move(out));
  }
  auto record = db::First<model::SystemConfig>(*db_, "device_id = ?", {deviceID});
  if (record) return *record;
  if (!record.error().IsNotFound()) return core::Fail(record.error());
  return DefaultSystemConfig(deviceID, snmpCommunity_);
}

// Walks the rows as stored without reducing them to one per key, so for a repeated key the last
// row visited wins. The same holds between "tdd_config" and "tdd_description", which both write
// the description and the current setting.
core::Result<CategorySettings> ConfigService::ReadUpDown(uint32_t deviceID, const std::string& table) {
  const auto fetched = FetchSettingRows(*db_, table, deviceID, "up_down", RowOrder::kAsStored);
  if (!fetched.rows.empty()) {
    Value out = Value::object();
    for (const model::DeviceConfig& row : fetched.rows) {
      if (row.Key == "tdd_config") {
        // A numeric text becomes a JSON number plus its name: "2" gives tdd 2 with "4D1U" as
        // description and current setting. Text that does not parse is passed on as it is, without
        // a description of its own.
        if (auto n = core::text::ParseInt(row.Value)) {
          out["tdd"] = *n;
          out["tdd_description"] = TddName(*n);
          out["current_setting"] = TddName(*n);
        } else {
          out["tdd"] = row.Value;
          out["current_setting"] = row.Value;
        }
      } else if (row.Key == "tdd_description") {
        out["tdd_description"] = row.Value;
        out["current_setting"] = row.Value;
      } else {
        out[row.Key] = row.Value;
      }
    }
    // "tdd" is set only by a "tdd_config" row. Without one, the other collected keys are dropped
    // and the answer is a single empty current setting.
    if (out.contains("tdd")) return core::json::SortedMap(std::move(out));
    return Value{{"current_setting", ""}};
  }
  auto record = db::First<model::UpDownConfig>(*db_, "device_id = ?", {deviceID});
  if (record) return Value{{"current_setting", record->CurrentSetting}};
  if (!record.error().IsNotFound()) return core::Fail(record.error());
  return Value{{"current_setting", ""}};
}

// Needs the whole device because the board type decides twice: whether "net_setting" rows are
// tried first, and whether the key is repeated as the access password.
core::Result<CategorySettings> ConfigService::ReadSecurity(const model::Device& device, const std::string& table) {
  const uint32_t deviceID = device.ID;
  // Rows hold text while these fields are answered as numbers; text that is not an integer counts
  // as 0 and does not fail the read.
  const auto integer_or_zero = [](const std::string& text) { return core::text::ParseInt(text).value_or(0); };

  // An FPGA board with no "net_setting" rows falls through to the "security" rows and then the
  // record, like the other boards.
  if (ExactFamilyOf(device.BoardType) == BoardFamily::kFpga) {
    const RowValues rows =
        NewestPerKey(FetchSettingRows(*db_, table, deviceID, "net_setting", RowOrder::kNewestFirst).rows);
    if (!rows.empty()) {
      SettingsMap out = TextMap(rows);
      if (auto mode = rows.find("dataEncryptionMode"); mode != rows.end()) {
        out["dataEncryptionMode"] = integer_or_zero(mode->second);
      }
      return out;
    }
  }

  const RowValues rows = NewestPerKey(FetchSettingRows(*db_, table, deviceID, "security", RowOrder::kNewestFirst).rows);
  if (!rows.empty()) {
    SettingsMap out = TextMap(rows);
    if (auto algorithm = rows.find("encryption_algorithm"); algorithm != rows.end()) {
      out["encryption_algorithm"] = integer_or_zero(algorithm->second);
    }
    auto key = rows.find("encryption_key");
    // The tests run in this order so that the iterator is dereferenced only when the key was
    // found. A stored "access_password" is left alone, and an empty key adds nothing.
    if (Has2_0Text(device.BoardType) && key != rows.end() && !key->second.empty() &&
        !rows.contains("access_password")) {
      out["access_password"] = key->second;
      // The added key sits last in the map but sorts before "encryption_key", so the order has to
      // be restored.
      out = core::json::SortedMap(std::move(out));
    }
    return out;
  }

  auto record = db::First<model::SecurityConfig>(*db_, "device_id = ?", {deviceID});
  if (record) {
    // From a record, the key is repeated as the access password for every board type, without the
    // board test applied to rows.
    return core::json::SortedMap(Value{{"encryption_algorithm", record->EncryptionAlgorithm},
                               {"encryption_key", record->EncryptionKey},
                               {"access_password", record->EncryptionKey}});
  }
  if (!record.error().IsNotFound()) {
    return core::Fail(core::Error::Wrap("failed to fetch security config: ", record.error()));
  }
  // As in ReadDebug, a first read creates the record; the answer is then written out by hand in
  // the shape used for an existing one.
  model::SecurityConfig created;
  created.DeviceID = deviceID;
  if (auto s = db::Create(*db_, created); !s) {
    return core::Fail(core::Error::Wrap("failed to create default security config: ", s.error()));
  }
  return core::json::SortedMap(Value{{"encryption_algorithm", 0}, {"encryption_key", ""}, {"access_password", ""}});
}

core::Result<CategorySettings> ConfigService::ReadNetSetting(uint32_t deviceID, const std::string& table) {
  const auto fetched = FetchSettingRows(*db_, table, deviceID, "net_setting", RowOrder::kNewestFirst);
  // The count is taken before NewestPerKey, so it can exceed the number of settings answered when
  // a key has several rows.
  core::log::Printf("DeviceConfig query for device {}, category {}: found {} records, err: {}", deviceID,
                    "net_setting", fetched.rows.size(), fetched.error ? fetched.error->message() : "<nil>");
  const RowValues rows = NewestPerKey(fetched.rows);
  if (!rows.empty()) return RenamedMap(rows, &RenamedNetworkKey);

  auto record = db::First<model::NetworkConfig>(*db_, "device_id = ?", {deviceID});
  // Any failed look-up, not just a missing record, is answered with the defaults, so this read
  // returns no error.
  if (!record) return DefaultNetworkSettings();
  return core::json::SortedMap(Value{{"ip", record->IP}, {"subnet_mask", record->SubnetMask}, {"gateway", record->Gateway}});
}

// Has no record stage: the newest row of each key is answered, or else the defaults.
core::Result<CategorySettings> ConfigService::ReadDeviceType(uint32_t deviceID, const std::string& table) {
  const RowValues rows =
      NewestPerKey(FetchSettingRows(*db_, table, deviceID, "device_type", RowOrder::kNewestFirst).rows);
  if (!rows.empty()) return TextMap(rows);
  return DefaultDeviceTypeSettings();
}

}  // namespace service
