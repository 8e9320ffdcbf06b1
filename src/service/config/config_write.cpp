// The record writes of SaveDeviceConfigs: system, up-down, network setting
// and debug. Each converts the request before it sends anything; a device
// refusal ends the save before its records are written (the debug branch
// only when every command failed).
#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "db/orm.h"
#include "service/at_field.h"
#include "service/board_family.h"
#include "service/config/config_convert.h"
#include "service/config/config_service.h"
#include "service/config/device_failure.h"
#include "service/config/setting_rows.h"

namespace service {
namespace {

using core::json::Value;

// The device's own row of a per-device record with its own ids: the lowest
// id, the one reads answer. The record takes that row's id and creation
// time, or id 0 (a new row) when the device has none.
template <class T>
core::Status PickOwnRow(db::Executor& ex, T& record) {
  // The record's DeviceID must be set before this call, since it is what the row is searched by.
  auto own = db::First<T>(ex, "device_id = ?", {record.DeviceID});
  if (!own) {
    // A look-up that failed for another reason must stop here; going on with id 0 would add a
    // second row for a device that already has one.
    if (!own.error().IsNotFound()) return core::Fail(own.error());
    // Clears whatever id the record carried before, so that it cannot point the save at another
    // row.
    record.ID = 0;
    return {};
  }
  record.ID = own->ID;
  record.CreatedAt = own->CreatedAt;
  return {};
}

// Keeps a device at one row across repeated saves by settling the id first and saving second; a
// failed look-up leaves the table untouched.
template <class T>
core::Status SaveOwnRow(db::Executor& ex, T& record) {
  if (auto s = PickOwnRow(ex, record); !s) return s;
  return db::Save(ex, record);
}

// Matches the three settings exactly; anything else gives nothing, which SaveUpDown turns into an
// error before a command is sent.
std::optional<std::string_view> UpDownCommand(std::string_view setting) {
  if (setting == "uplink") return "AT^DTC=1";
  if (setting == "downlink") return "AT^DTC=2";
  if (setting == "bidirectional") return "AT^DTC=3";
  return std::nullopt;
}

// One debug command and what became of it.
struct CommandResult {
  std::string key;
  std::string command;
  bool success = false;
  // Holds the reason of a refused command and is used both in the combined error and in the log
  // lines.
  std::string errMsg;
};

}  // namespace

core::Status ConfigService::SaveSystem(uint32_t deviceID, const SettingsMap& configs) {
  // No command is sent for this category, so this look-up is what keeps settings from being saved
  // for an unknown device.
  if (auto device = DeviceInfo(deviceID); !device) return core::Fail(device.error());
  SettingsMap m = configs;
  model::SystemConfig record;
  if (auto s = mapToStruct(m, record); !s) {
    return core::Fail(core::Error::Wrap("invalid system configuration: ", s.error()));
  }
  // Set after the conversion so that the argument wins over any device id the request brought
  // along.
  record.DeviceID = deviceID;
  if (auto s = db::Save(*db_, record); !s) {
    return core::Fail(core::Error::Wrap("failed to save system configuration: ", s.error()));
  }
  return {};
}

// Converts, sends, then stores. The command goes out before the write, so a refusal leaves the
// stored row as it was.
core::Status ConfigService::SaveUpDown(uint32_t deviceID, const SettingsMap& configs) {
  SettingsMap m = configs;
  model::UpDownConfig record;
  if (auto s = mapToStruct(m, record); !s) {
    return core::Fail(core::Error::Wrap("invalid up-down configuration: ", s.error()));
  }
  record.DeviceID = deviceID;
  // An empty setting sends nothing but is still stored. In that case the device has to be looked
  // up explicitly, as no command would reveal that it is missing.
  if (!record.Setting.empty()) {
    auto command = UpDownCommand(record.Setting);
    if (!command) return core::Fail("unknown up-down setting: " + record.Setting);
    CommandStep step = isATCommandSuccess(deviceID, std::string(*command));
    if (!step.success) return core::Fail(DeviceFailure("设置上下行配置", step.reason));
  } else if (auto device = DeviceInfo(deviceID); !device) {
    return core::Fail(device.error());
  }
  if (auto s = SaveOwnRow(*db_, record); !s) {
    return core::Fail(core::Error::Wrap("failed to save up-down configuration: ", s.error()));
  }
  return {};
}

core::Status ConfigService::SaveNetSetting(uint32_t deviceID, const SettingsMap& configs) {
  SettingsMap m = configs;
  model::NetworkConfig record;
  if (auto s = mapToStruct(m, record); !s) {
    return core::Fail(core::Error::Wrap("invalid network setting configuration: ", s.error()));
  }
  record.DeviceID = deviceID;
  // The views point into the record's strings, so those must not change while this array is in
  // use.
  const std::pair<std::string_view, std::string_view> quoted_fields[] = {
      {"ip", record.IP}, {"subnet_mask", record.SubnetMask}, {"gateway", record.Gateway}};
  // All three texts are tested before any command is built, even when the address is empty and
  // nothing will be sent.
  for (const auto& [name, value] : quoted_fields) {
    if (auto what = ATFieldForbids(value, ATField::kQuoted)) {
      return core::Fail(fmt::format("invalid network setting configuration: {} must not contain {}", name, *what));
    }
  }

  if (!record.IP.empty()) {
    std::string command;
    if (!record.SubnetMask.empty() && !record.Gateway.empty()) {
      command = fmt::format("AT^NETIFCFG=4,\"{}\",\"{}\",\"{}\"", record.IP, record.SubnetMask, record.Gateway);
    } else if (!record.SubnetMask.empty()) {
      command = fmt::format("AT^NETIFCFG=3,\"{}\",\"{}\"", record.IP, record.SubnetMask);
    } else {
      command = fmt::format("AT^NETIFCFG=2,\"{}\"", record.IP);
    }
    CommandStep step = isATCommandSuccess(deviceID, command);
    if (!step.success) return core::Fail(DeviceFailure("设置网络配置", step.reason));
  } else if (auto device = DeviceInfo(deviceID); !device) {
    return core::Fail(device.error());
  }
  if (auto s = db::Save(*db_, record); !s) {
    return core::Fail(core::Error::Wrap("failed to save network setting configuration: ", s.error()));
  }
  return {};
}

// Overlays the request on the current settings to fill the record, then sends a command for each
// of three keys if the request names it. Accepted values are also stored as setting rows. Commands
// are independent: one refusal does not stop the next, and the save fails for refusals only if all
// were refused.
core::Status ConfigService::SaveDebug(uint32_t deviceID, const SettingsMap& configs) {
  // The baud rate travels in an unquoted field.
  if (auto rate = configs.find("uart_baud_rate"); rate != configs.end()) {
    // Formats the value just as the command below does, so the text tested is the text sent.
    if (auto what = ATFieldForbids(core::text::FormatV(*rate), ATField::kUnquoted)) {
      return core::Fail(fmt::format("invalid debug configuration: uart_baud_rate must not contain {}", *what));
    }
  }

  // This read may itself create the default record, as ReadDebug does when the device has neither
  // rows nor a record.
  auto current = GetDeviceConfigs(deviceID, "debug");
  if (!current) return core::Fail(core::Error::Wrap("failed to get old debug config: ", current.error()));
  SettingsMap merged = ToGenericMap(*current);
  if (!std::holds_alternative<model::DebugConfig>(*current)) {
    // Setting rows answered the read, so the record's own fields are not in
    // it; they come from the device's row, which this save writes, instead
    // of being reset.
    auto own = db::First<model::DebugConfig>(*db_, "device_id = ?", {deviceID});
    if (own) {
      SettingsMap base = ToGenericMap(*own);
      // Rows are laid over the record, and the request over both further down, so a key present in
      // all three ends with the request's value.
      for (const auto& [key, value] : merged.items()) base[key] = value;
      merged = std::move(base);
    }
  }
  for (const auto& [key, value] : configs.items()) merged[key] = value;
  model::DebugConfig record;
  if (auto s = mapToStruct(merged, record); !s) {
    return core::Fail(core::Error::Wrap("invalid debug configuration: ", s.error()));
  }
  record.DeviceID = deviceID;

  auto device = DeviceInfo(deviceID);
  if (!device) return core::Fail(device.error());
  // Captures by reference and is called from two places: at once for FPGA boards, and after the
  // commands for the others.
  const auto save_record = [&]() -> core::Status {
    if (auto s = SaveOwnRow(*db_, record); !s) {
      return core::Fail(core::Error::Wrap("failed to save debug configuration: ", s.error()));
    }
    return {};
  };
  // An FPGA board gets neither commands nor setting rows from this save; the record is all that is
  // written.
  if (ExactFamilyOf(device->BoardType) == BoardFamily::kFpga) return save_record();

  std::vector<CommandResult> results;
  const auto send = [&](std::string_view key, std::string command) {
    CommandStep step = isATCommandSuccess(deviceID, command);
    results.push_back(CommandResult{std::string(key), std::move(command), step.success, step.reason});
  };
  // Looks in the request and not in the merged map, so settings the caller did not mention are not
  // sent to the device again.
  if (auto v = configs.find("elog_function"); v != configs.end()) {
    send("elog_function", fmt::format("AT^ELFUN={}", SwitchNumber(*v)));
  }
  if (auto v = configs.find("aplog_function"); v != configs.end()) {
    send("aplog_function", fmt::format("AT^APLFUN={}", SwitchNumber(*v)));
  }
  if (auto v = configs.find("uart_baud_rate"); v != configs.end()) {
    send("uart_baud_rate", "AT^DUBR=" + core::text::FormatV(*v));
  }

  std::vector<std::string> failures;
  std::vector<std::string> failed_keys;
  for (const CommandResult& r : results) {
    if (r.success) continue;
    failures.push_back(r.key + DeviceFailure("", r.errMsg).message());
    failed_keys.push_back(r.key);
  }
  // Without the test for empty results, a request with no command keys would compare 0 with 0 and
  // count as a total failure. With three commands and one refusal, 1 differs from 3 and the save
  // goes on.
  if (!results.empty() && failures.size() == results.size()) {
    return core::Fail("所有配置设置失败：" + fmt::format("{}", fmt::join(failures, "; ")));
  }

  // The record comes before the rows, so if it cannot be saved no setting row is written.
  if (auto s = save_record(); !s) return s;

  const std::string table = DeviceConfigTableOf(device->BoardType);
  for (const CommandResult& r : results) {
    if (!r.success) {
      core::log::Printf("[SaveDeviceConfigs] {}配置设置失败，不保存到数据库：{}", r.key, r.errMsg);
      continue;
    }
    // at() cannot miss here, since a result exists only for a key that was found in the request.
    auto written = WriteSettingRow(*db_, table, deviceID, "debug", r.key, toString(configs.at(r.key)));
    if (written && *written == RowWritten::kInserted) {
      core::log::Printf("[SaveDeviceConfigs] {}配置已保存到数据库", r.key);
      continue;
    }
    if (written) {
      core::log::Printf("[SaveDeviceConfigs] {}配置已更新到数据库", r.key);
      continue;
    }
    // A row that could not be written is only logged, by the step that failed; the loop goes on
    // and the save still succeeds.
    switch (written.error().step) {
      case RowStep::kLookUp:
        core::log::Printf("[SaveDeviceConfigs] 检查{}配置失败：{}", r.key, written.error().error.message());
        break;
      case RowStep::kInsert:
        core::log::Printf("[SaveDeviceConfigs] 保存{}配置到数据库失败：{}", r.key, written.error().error.message());
        break;
      case RowStep::kUpdate:
        core::log::Printf("[SaveDeviceConfigs] 更新{}配置失败：{}", r.key, written.error().error.message());
        break;
    }
  }
  // A partial refusal is reported in the log alone and the caller gets success. The count is of
  // accepted commands: three sent and one refused logs 2.
  if (!failures.empty()) {
    core::log::Printf("[SaveDeviceConfigs] 部分成功：已保存{}个配置，但以下配置设置失败：[{}]",
                      results.size() - failures.size(), fmt::join(failed_keys, " "));
  }
  return {};
}

}  // namespace service
