// The device type write: "AT^DDTC" (with the radio off on star boards),
// then every key of the request as a setting row.
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "service/at_field.h"
#include "service/board_family.h"
#include "service/config/config_convert.h"
#include "service/config/config_service.h"
#include "service/config/device_failure.h"
#include "service/config/setting_rows.h"
#include "service/device_comm/flight_mode.h"

namespace service {

// The device is asked first and the table written after, so a refused or invalid type returns
// before any row changes. Rows are then written one at a time, and a failure at one key returns
// with the earlier keys already stored.
core::Status ConfigService::SaveDeviceType(uint32_t deviceID, const SettingsMap& configs) {
  core::log::Printf("Saving device type config for device {}: {}", deviceID, core::text::FormatV(configs));
  auto device = DeviceInfo(deviceID);
  if (!device) return core::Fail(device.error());

  // A request without "device_type" sends no command and goes straight to the rows.
  if (auto value = configs.find("device_type"); value != configs.end()) {
    const std::string type = toString(*value);
    // The type travels in an unquoted field.
    if (auto what = ATFieldForbids(type, ATField::kUnquoted)) {
      return core::Fail(fmt::format("invalid device type configuration: device_type must not contain {}", *what));
    }
    const std::string command = "AT^DDTC=" + type;
    if (!DeviceTypeNeedsFlightMode(device->BoardType)) {
      CommandStep step = isATCommandSuccess(deviceID, command);
      if (!step.success) return core::Fail(DeviceFailure("设置设备类型", step.reason));
    } else {
      // Holds the exit command's own error when no reply came back. It stays "<nil>" when a reply
      // arrived but was judged a refusal, and the warning below then prints that.
      std::string exit_error = "<nil>";
      // Carries both the enter and the exit line, hence the comparison with kExitFlightMode.
      // Errors hold the bare reason, because DeviceFailure adds the operation's name later.
      const auto send_switch = [&](std::string_view line) -> core::Result<std::string> {
        CommandStep step = isATCommandSuccess(deviceID, std::string(line));
        if (line == kExitFlightMode && !step.reply) exit_error = step.reply.error().message();
        if (!step.success) return core::Fail(step.reason);
        return std::move(step.reply);
      };
      const auto send_type = [&]() -> core::Result<std::string> {
        CommandStep step = isATCommandSuccess(deviceID, command);
        if (!step.success) return core::Fail(step.reason);
        return std::move(step.reply);
      };
      const FlightModeSteps steps = RunInFlightMode(send_switch, send_type);
      // The enter step is checked first, as the command and exit results are dereferenced only
      // after it has succeeded.
      if (!steps.enter) return core::Fail(DeviceFailure("进入飞行模式", steps.enter.error().message()));
      if (!*steps.command) return core::Fail(DeviceFailure("设置设备类型", steps.command->error().message()));
      // By now the device has accepted the type, so a failed exit is only logged and the rows are
      // still written.
      if (!*steps.exit) core::log::Printf("Warning: Failed to exit flight mode: {}", exit_error);
    }
  }

  const std::string table = DeviceConfigTableOf(device->BoardType);
  // "device_type" is itself one of these keys, so the accepted type is stored along with the rest.
  for (const auto& [key, value] : configs.items()) {
    auto written = WriteSettingRow(*db_, table, deviceID, "device_type", key, toString(value));
    if (written) continue;
    switch (written.error().step) {
      case RowStep::kLookUp:
        return core::Fail(core::Error::Wrap("failed to check existing device type config: ", written.error().error));
      case RowStep::kInsert:
        return core::Fail(core::Error::Wrap("failed to create device type config: ", written.error().error));
      case RowStep::kUpdate:
        return core::Fail(core::Error::Wrap("failed to update device type config: ", written.error().error));
    }
  }
  return {};
}

}  // namespace service
