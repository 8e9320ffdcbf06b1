// The security write: the encryption algorithm and key go to the device by
// its board family's command sequence, then into the device's
// security_configs row (one transaction) and its setting rows (failures only
// logged). FPGA boards take no command; only their row is written.
#include <fmt/format.h>

#include <functional>
#include <optional>

#include "core/log.h"
#include "core/text.h"
#include "db/orm.h"
#include "service/at_field.h"
#include "service/board_family.h"
#include "service/config/config_convert.h"
#include "service/config/config_service.h"
#include "service/config/device_failure.h"
#include "service/config/setting_rows.h"
#include "service/device_comm/flight_mode.h"

namespace service {
namespace {

constexpr std::string_view kKeyKey = "encryption_key";
constexpr std::string_view kAlgorithmKey = "encryption_algorithm";

// How a board family takes the key.
enum class KeyRoute {
  kFlightMode,   // 1.0 star: "AT^DAPI" with the radio off
  kAlone,        // 2.0 boards: "AT^DAPI" alone, a refusal tolerated
  kConfigLine,   // every other board: "AT+CONFIG=0,0,0,0,<alg>,<key>"
};

KeyRoute KeyRouteOf(std::string_view board_type) {
  if (is1_0StarDevice(board_type)) return KeyRoute::kFlightMode;
  if (Has2_0Text(board_type)) return KeyRoute::kAlone;
  return KeyRoute::kConfigLine;
}

// The request's non-null value, else the merged settings' one, else
// `fallback`; in its default text form.
std::string ValueOf(const SettingsMap& request, const SettingsMap& merged, std::string_view key,
                    std::string_view fallback) {
  for (const SettingsMap* m : {&request, &merged}) {
    auto it = m->find(key);
    if (it != m->end() && !it->is_null()) return core::text::FormatV(*it);
  }
  return std::string(fallback);
}

// `write` in one transaction; a failure of the transaction itself is named
// by its step, `write`'s own failures pass as they are.
core::Status InTransaction(db::Database& db, const std::function<core::Status(db::Tx&)>& write) {
  bool began = false;
  std::optional<core::Error> own;
  auto done = db.Transaction([&](db::Tx& tx) -> core::Status {
    began = true;
    auto s = write(tx);
    if (!s) own = s.error();
    return s;
  });
  if (done) return {};
  if (own) return core::Fail(std::move(*own));
  if (!began) return core::Fail(core::Error::Wrap("failed to start transaction: ", done.error()));
  return core::Fail(core::Error::Wrap("failed to commit transaction: ", done.error()));
}

// The device's row gets `set`; a device without a row gets the whole
// record. An empty `set` leaves an existing row as it is.
core::Status UpdateOrCreate(db::Tx& tx, model::SecurityConfig& record, const db::Assignments& set) {
  const db::Query own{.where = "device_id = ?", .args = {record.DeviceID}};
  auto matched = set.empty() ? db::Count<model::SecurityConfig>(tx, own)
                             : db::UpdateColumns<model::SecurityConfig>(tx, own, set);
  if (!matched) return core::Fail(core::Error::Wrap("failed to update security config: ", matched.error()));
  if (*matched > 0) return {};
  if (auto s = db::Create(tx, record); !s) {
    return core::Fail(core::Error::Wrap("failed to create security config: ", s.error()));
  }
  return {};
}

void WriteLoggedSettingRow(db::Executor& ex, std::string_view table, uint32_t deviceID, std::string_view key,
                           std::string value) {
  auto written = WriteSettingRow(ex, table, deviceID, "security", key, std::move(value));
  if (written) {
    const char* done = *written == RowWritten::kInserted ? "已保存到" : "已更新到";
    core::log::Printf("[SaveDeviceConfigs] {}{}DeviceConfig表", key, done);
    return;
  }
  const std::string& cause = written.error().error.message();
  switch (written.error().step) {
    case RowStep::kLookUp:
      core::log::Printf("[SaveDeviceConfigs] 检查{}配置失败：{}", key, cause);
      break;
    case RowStep::kInsert:
      core::log::Printf("[SaveDeviceConfigs] 保存{}到DeviceConfig表失败：{}", key, cause);
      break;
    case RowStep::kUpdate:
      core::log::Printf("[SaveDeviceConfigs] 更新{}到DeviceConfig表失败：{}", key, cause);
      break;
  }
}

}  // namespace

core::Status ConfigService::SaveSecurity(uint32_t deviceID, const SettingsMap& configs) {
  // Looked up before the merge read, which would create the default row of
  // a device that does not exist.
  auto device = DeviceInfo(deviceID);
  if (!device) {
    core::log::Printf("Failed to get device info: {}", device.error().cause()->message());
    return core::Fail(device.error());
  }

  auto current = GetDeviceConfigs(deviceID, "security");
  if (!current) return core::Fail(core::Error::Wrap("failed to get old security config: ", current.error()));
  SettingsMap merged = ToGenericMap(*current);
  for (const auto& [key, value] : configs.items()) merged[key] = value;
  model::SecurityConfig record;
  if (auto s = mapToStruct(merged, record); !s) {
    return core::Fail(core::Error::Wrap("failed to map security config: ", s.error()));
  }
  record.DeviceID = deviceID;

  if (ExactFamilyOf(device->BoardType) == BoardFamily::kFpga) {
    core::log::Printf("FPGA device detected, skipping AT commands for security config");
    db::Assignments set;
    if (record.EncryptionAlgorithm != 0) set.emplace_back(kAlgorithmKey, record.EncryptionAlgorithm);
    if (!record.EncryptionKey.empty()) set.emplace_back(kKeyKey, record.EncryptionKey);
    return InTransaction(*db_, [&](db::Tx& tx) { return UpdateOrCreate(tx, record, set); });
  }

  const std::string key = ValueOf(configs, merged, kKeyKey, "");
  const bool keyGiven = !key.empty();
  const KeyRoute route = KeyRouteOf(device->BoardType);
  if (route == KeyRoute::kConfigLine || keyGiven) {
    const ATField field = route == KeyRoute::kConfigLine ? ATField::kUnquoted : ATField::kQuoted;
    if (auto what = ATFieldForbids(key, field)) {
      return core::Fail(fmt::format("invalid security configuration: {} must not contain {}", kKeyKey, *what));
    }
  }

  if (CommandStep step = isATCommandSuccess(deviceID, fmt::format("AT^DCIAC={}", record.EncryptionAlgorithm));
      !step.success) {
    return core::Fail(DeviceFailure("设置加密算法", step.reason));
  }
  // The algorithm text of "AT+CONFIG" passed mapToStruct: a number, a
  // decimal integer or a name, never a separator.
  auto keyStep = SendSecurityKey(deviceID, device->BoardType, key, ValueOf(configs, merged, kAlgorithmKey, "0"));
  if (!keyStep) return core::Fail(keyStep.error());

  const bool keyStored = keyGiven && keyStep->set;
  if (keyGiven && !keyStep->set) {
    core::log::Printf("[SaveDeviceConfigs] 警告：设置加密密钥失败，但加密算法已成功设置。将只保存算法配置。");
    core::log::Printf("[SaveDeviceConfigs] 部分成功：加密算法设置成功，但加密密钥设置失败。将只保存算法配置。");
    auto stored = db::First<model::SecurityConfig>(*db_, "device_id = ?", {deviceID});
    record.EncryptionKey = stored ? stored->EncryptionKey : std::string();
  }

  db::Assignments set{{std::string(kAlgorithmKey), record.EncryptionAlgorithm}};
  if (keyStored) set.emplace_back(kKeyKey, record.EncryptionKey);
  if (auto s = InTransaction(*db_, [&](db::Tx& tx) { return UpdateOrCreate(tx, record, set); }); !s) return s;

  const std::string table = DeviceConfigTableOf(device->BoardType);
  WriteLoggedSettingRow(*db_, table, deviceID, kAlgorithmKey, std::to_string(record.EncryptionAlgorithm));
  if (keyStored) WriteLoggedSettingRow(*db_, table, deviceID, kKeyKey, record.EncryptionKey);

  if (keyGiven && !keyStep->set) {
    core::log::Printf("[SaveDeviceConfigs] 部分成功：已保存加密算法配置，但加密密钥设置失败：{}", keyStep->reason);
  }
  return {};
}

core::Result<ConfigService::KeyStep> ConfigService::SendSecurityKey(uint32_t deviceID, std::string_view boardType,
                                                                    const std::string& key,
                                                                    const std::string& algorithmText) {
  const KeyRoute route = KeyRouteOf(boardType);
  if (route == KeyRoute::kConfigLine) {
    CommandStep step = isATCommandSuccess(deviceID, fmt::format("AT+CONFIG=0,0,0,0,{},{}", algorithmText, key));
    if (!step.success) return core::Fail(DeviceFailure("设置安全配置", step.reason));
    return KeyStep{.set = true, .reason = {}};
  }
  // Without a key the 1.0 star and 2.0 boards take nothing more.
  if (key.empty()) return KeyStep{};
  const std::string keyCommand = fmt::format("AT^DAPI=\"{}\"", key);
  if (route == KeyRoute::kAlone) {
    CommandStep step = isATCommandSuccess(deviceID, keyCommand);
    return KeyStep{.set = step.success, .reason = step.reason};
  }

  std::string exitError = "<nil>";
  const auto sendSwitch = [&](std::string_view line) -> core::Result<std::string> {
    CommandStep step = isATCommandSuccess(deviceID, std::string(line));
    if (line == kExitFlightMode && !step.reply) exitError = step.reply.error().message();
    if (!step.success) return core::Fail(step.reason);
    return std::move(step.reply);
  };
  const auto sendKey = [&]() -> core::Result<std::string> {
    CommandStep step = isATCommandSuccess(deviceID, keyCommand);
    if (!step.success) return core::Fail(step.reason);
    return std::move(step.reply);
  };
  const FlightModeSteps steps = RunInFlightMode(sendSwitch, sendKey);
  if (!steps.enter) return core::Fail(DeviceFailure("进入飞行模式", steps.enter.error().message()));
  if (!*steps.command) {
    core::log::Printf("[SaveDeviceConfigs] 警告：设置加密密钥失败，但已进入飞行模式。不保存配置。");
    return core::Fail(DeviceFailure("设置加密密钥", steps.command->error().message()));
  }
  if (!*steps.exit) core::log::Printf("[SaveDeviceConfigs] 警告：设置加密密钥成功，但退出飞行模式失败：{}", exitError);
  return KeyStep{.set = true, .reason = {}};
}

}  // namespace service
