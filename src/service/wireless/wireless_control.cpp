/*
 * Changes radio settings on a board by sending it AT commands, choosing each command's form from
 * the board type and, for band and bandwidth, from what the board reports about its mode. Replies
 * are interpreted by the functions of radio_readings, and Judge turns most of the setting replies
 * into a verdict with a reason. A band change gathers the log rows of its commands and hands them
 * over together at the end, while the other operations use the plain send. Settings to be saved
 * are returned to the caller, not stored here.
 */
#include "service/wireless/wireless_control.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/worker_pool.h"
#include "service/board_family.h"
#include "service/config/device_failure.h"
#include "service/wireless/radio_readings.h"

namespace service {
namespace {

constexpr std::string_view kCapabilityQuery = "AT^DSONSCAP?";
constexpr std::string_view kAccessQuery = "AT^DACS?";
// A live change of two cells lets the first one settle.
constexpr auto kCellPause = std::chrono::seconds(1);

core::json::Value TextList(const std::vector<std::string>& names) { return core::json::Value(names); }

// The judgement of one send: a failed exchange reads as its judged reason.
std::pair<bool, std::string> Judge(const core::Result<std::string>& sent) {
  // The reply is dereferenced just when the exchange went through; otherwise the error is judged
  // along with an empty reply.
  return sent ? IsATCommandSuccess(*sent, nullptr) : IsATCommandSuccess("", &sent.error());
}

}  // namespace

WirelessControl::WirelessControl(std::shared_ptr<DeviceService> devices, std::shared_ptr<DeviceCommService> comm)
    : devices_(std::move(devices)), comm_(std::move(comm)) {}

// Without a row list, Send takes the plain path and there is nothing to write afterwards.
core::Result<bool> WirelessControl::checkMimoMode(uint32_t deviceID) { return MimoMode(deviceID, nullptr); }

core::Result<bool> WirelessControl::checkCaMode(uint32_t deviceID) { return CaMode(deviceID, nullptr); }

// Adds the command's log row to `rows` whether or not the exchange succeeded. The caller has to
// pass the list to WriteRows in the end, or the rows are lost.
core::Result<std::string> WirelessControl::SendHoldingRow(uint32_t deviceID, const std::string& command,
                                                          LogRows& rows) {
  auto sent = comm_->SendATCommandWithLogRow(deviceID, command);
  if (!sent.log_row.empty()) rows.push_back(std::move(sent.log_row));
  return std::move(sent.reply);
}

core::Result<std::string> WirelessControl::Send(uint32_t deviceID, const std::string& command, LogRows* rows) {
  if (rows == nullptr) return comm_->SendATCommand(deviceID, command);
  return SendHoldingRow(deviceID, command, *rows);
}

// The rows are moved out, so a caller is done with its list after this call.
void WirelessControl::WriteRows(LogRows& rows) { comm_->writeLogRows(std::move(rows)); }

core::Result<bool> WirelessControl::MimoMode(uint32_t deviceID, LogRows* rows) {
  // The row is loaded first because the board type decides which form of the reply counts as MIMO.
  auto device = devices_->GetDeviceByID(deviceID);
  if (!device) return core::Fail(device.error());
  auto reply = Send(deviceID, std::string(kCapabilityQuery), rows);
  if (!reply) return core::Fail(reply.error());
  return MimoFromCapability(device->BoardType, *reply);
}

core::Result<bool> WirelessControl::CaMode(uint32_t deviceID, LogRows* rows) {
  auto device = devices_->GetDeviceByID(deviceID);
  if (!device) return core::Fail(device.error());
  // Only the plain 2.0 star board runs two cells; no other board is asked.
  if (ExactFamilyOf(device->BoardType) != BoardFamily::k2_0Star) return false;
  auto reply = Send(deviceID, std::string(kCapabilityQuery), rows);
  if (!reply) return core::Fail(reply.error());
  return CaFromCapability(*reply);
}

core::Result<SettingsMap> WirelessControl::SetFrequencyBand(const model::Device& device,
                                                            const FrequencyBandRequest& request) {
  const std::string& boardType = device.BoardType;
  // The family comes from a looser name test than the exact checks further down, so a board can
  // get star or mesh bits without being the plain 2.0 board.
  BandLine line{.family = BandFamilyOf(boardType)};
  line.bitmap = BandBitmap(line.family, request.bands);

  LogRows rows;
  bool mimo = false, normal = false, ca = false;
  if (line.family != BandFamily::k1_0) {
    // A failed probe is logged and leaves its flag false, so the band is still set, in the form
    // for a board without that mode.
    if (auto probed = MimoMode(device.ID, &rows); probed) {
      mimo = *probed;
    } else {
      core::log::Stdout("Warning: Failed to check MIMO mode: " + probed.error().message());
    }
    if (ExactFamilyOf(boardType) == BoardFamily::k2_0Mesh) {
      // Not judged: only the pattern counts.
      auto reply = SendHoldingRow(device.ID, std::string(kCapabilityQuery), rows);
      normal = reply && NormalModeFromCapability(*reply);
    }
    if (Has2_0StarName(boardType)) {
      if (auto probed = CaMode(device.ID, &rows); probed) {
        ca = *probed;
      } else {
        core::log::Stdout("Warning: Failed to check CA mode: " + probed.error().message());
      }
    }
  }
  if (line.family == BandFamily::k2_0Star && ca) {
    // Runs for the plain star board alone, since CaMode answers false for other boards.
    const CellBands cells = CellBitmaps(line.bitmap, request.type, request.primary_bands, request.secondary_bands);
    line.carrier_aggregation = true;
    line.primary = cells.primary;
    line.secondary = cells.secondary;
  }
  // A mesh bitmap of 0x404 is then sent once as "0404" instead of "0404,0404".
  line.single_field = line.family == BandFamily::k2_0Mesh && (mimo || normal);

  const auto [ok, reason] = Judge(SendHoldingRow(device.ID, BandCommand(line), rows));
  // Must stay ahead of the failure return below, so that the rows of a refused change are written
  // too.
  WriteRows(rows);
  if (!ok) return core::Fail(DeviceFailure("设置频段", reason));
  return FrequencyBandSettings(device, request, ca);
}

SettingsMap WirelessControl::FrequencyBandSettings(const model::Device& device, const FrequencyBandRequest& request,
                                                   bool carrier_aggregation) const {
  SettingsMap saved = SettingsMap::object();
  const std::string& boardType = device.BoardType;
  const BoardFamily exact = ExactFamilyOf(boardType);
  if (exact == BoardFamily::k2_0Star && carrier_aggregation) {
    // An explicit cell list wins over `type`. A cell with no list that `type` does not name gets
    // no key, so the saved settings say nothing about it, even though CellBitmaps gave it a
    // bitmap.
    if (!request.primary_bands.empty()) {
      saved["primary_frequency_band"] = TextList(request.primary_bands);
    } else if (request.type == "primary") {
      saved["primary_frequency_band"] = TextList(request.bands);
    }
    if (!request.secondary_bands.empty()) {
      saved["secondary_frequency_band"] = TextList(request.secondary_bands);
    } else if (request.type == "secondary") {
      saved["secondary_frequency_band"] = TextList(request.bands);
    }
  } else if (IsExact2_0StarBoard(boardType) || exact == BoardFamily::k2_0Mesh) {
    // With one cell in use, any type other than "secondary" is kept under the primary key.
    const char* key = request.type == "secondary" ? "secondary_frequency_band" : "primary_frequency_band";
    saved[key] = TextList(request.bands);
  } else {
    saved["frequency_band"] = TextList(request.bands);
  }
  return saved;
}

core::Result<BandwidthOutcome> WirelessControl::SetBandwidth(const model::Device& device, int code) {
  const std::string& boardType = device.BoardType;
  // Both queries come before any setting command, so a failure in either leaves the bandwidth as
  // it was.
  auto capability = comm_->SendATCommand(device.ID, std::string(kCapabilityQuery));
  if (!capability) return core::Fail("查询CA模式状态失败: " + capability.error().message());
  core::log::Printf("[SetBandwidth] 能力查询响应: {}", *capability);
  const RadioMode mode = RadioModeFromCapability(boardType, *capability);

  auto access = comm_->SendATCommand(device.ID, std::string(kAccessQuery));
  if (!access) return core::Fail("Failed to query access state: " + access.error().message());
  core::log::Printf("[SetBandwidth] 接入状态响应: {}", *access);
  // An unreadable reply reads as 0 and so counts as not attached, which leads to the commands that
  // restart the radio.
  const bool attached = AttachStateFromReply(*access) == 1;
  core::log::Printf("[SetBandwidth] 模式: {}, 接入状态: {}", RadioModeName(mode), attached ? 1 : 0);

  const bool exactStar = IsExact2_0StarBoard(boardType);
  BandwidthOutcome outcome{.carrier_aggregation = mode == RadioMode::kCarrierAggregation, .secondary_failure = {}};
  if (!outcome.carrier_aggregation) {
    if (attached) {
      // Code 3 gives "AT^DRPC=,3,,0" on the exact star boards and "AT^DRPC=,3" on others.
      const std::string command = exactStar ? fmt::format("AT^DRPC=,{},,0", code) : fmt::format("AT^DRPC=,{}", code);
      core::log::Printf("[SetBandwidth] 发送命令: {}", command);
      const auto [ok, reason] = Judge(comm_->SendATCommand(device.ID, command));
      if (!ok) return core::Fail(DeviceFailure("设置频宽", reason));
      return outcome;
    }
    // The board restarts its radio and may answer anything: only a failed
    // exchange counts.
    const std::string command = fmt::format("AT^DRPS=,{},;+CFUN=0;+CFUN=1", code);
    core::log::Printf("[SetBandwidth] 发送命令: {}", command);
    auto sent = comm_->SendATCommand(device.ID, command);
    // The reply text is not passed to Judge here, so even a reply that reports an error leads to
    // success.
    if (!sent) return core::Fail("设置频宽失败: " + sent.error().message());
    return outcome;
  }

  std::string first, second;
  if (attached) {
    // The last field picks the cell, 0 for the primary and 1 for the secondary: code 5 gives
    // "AT^DRPC=,5,,0" on exact star boards and "AT^DRPC=,5,0" elsewhere. As the form is chosen at
    // run time, fmt needs the runtime wrapper.
    const std::string_view form = exactStar ? "AT^DRPC=,{},,{}" : "AT^DRPC=,{},{}";
    first = fmt::format(fmt::runtime(form), code, 0);
    second = fmt::format(fmt::runtime(form), code, 1);
  } else {
    first = fmt::format("AT^DRPS=,{},,0;+CFUN=0;+CFUN=1", code);
    second = fmt::format("AT^DRPS=,{},,1;+CFUN=0;+CFUN=1", code);
  }
  core::log::Printf("[SetBandwidth] 发送主小区命令: {}", first);
  // A refusal here returns before the secondary command goes out, so that cell is left alone.
  if (const auto [ok, reason] = Judge(comm_->SendATCommand(device.ID, first)); !ok) {
    return core::Fail(DeviceFailure("设置主小区频宽", reason));
  }
  if (attached) {
    // The guard lives in this block so that it covers the sleep and nothing after it.
    core::BlockingRegion waiting;
    std::this_thread::sleep_for(kCellPause);
  }
  core::log::Printf("[SetBandwidth] 发送辅小区命令: {}", second);
  if (auto [ok, reason] = Judge(comm_->SendATCommand(device.ID, second)); !ok) {
    // The primary cell has already been changed, so this is reported inside a successful outcome.
    // It carries both commands and the reason, letting the caller tell a half-done change from a
    // full one.
    outcome.secondary_failure = BandwidthOutcome::SecondaryFailure{
        .primary_command = first, .secondary_command = second, .reason = std::move(reason)};
  }
  return outcome;
}

core::Status WirelessControl::SetBuildingChain(uint32_t deviceID, const std::string& arguments) {
  // The arguments are appended unchanged and must already have the form ParseBuildingChain builds,
  // such as "66,14300,14400".
  const auto [ok, reason] = Judge(comm_->SendATCommand(deviceID, "AT^DSONSBR=" + arguments));
  if (!ok) return core::Fail(DeviceFailure("设置建链频率点", reason));
  return {};
}

std::optional<HoppingFailure> WirelessControl::SetFrequencyHopping(const model::Device& device, bool enabled) {
  const std::string command = enabled ? "AT^DFHC=1" : "AT^DFHC=0";
  // Boards other than the 1.0 star take the command directly; the rest of the method brackets it
  // with flight mode.
  if (!is1_0StarDevice(device.BoardType)) {
    const auto [ok, reason] = Judge(comm_->SendATCommand(device.ID, command));
    if (!ok) return HoppingFailure{.error = DeviceFailure("设置跳频", reason).message(), .details = nullptr};
    return std::nullopt;
  }

  // Both are filled by the lambda below as a side effect of the exit step. `exit_error` keeps
  // "<nil>" when the exchange went through but the reply was refused.
  std::string exit_reason, exit_error = "<nil>";
  // A refused reply counts as a failed step of the bracket.
  const auto judged = [&](const std::string& line) -> core::Result<std::string> {
    auto sent = comm_->SendATCommand(device.ID, line);
    auto [ok, reason] = Judge(sent);
    // The exit step is recognised by its command text, so this comparison has to use the same
    // constant that RunInFlightMode sends.
    if (line == kExitFlightMode) {
      exit_reason = reason;
      if (!sent) exit_error = sent.error().message();
    }
    if (!ok) return core::Fail(std::move(reason));
    return sent;
  };
  const auto send_switch = [&](std::string_view line) { return judged(std::string(line)); };
  const auto send_hopping = [&]() { return judged(command); };
  const FlightModeSteps steps = RunInFlightMode(send_switch, send_hopping);
  // The command and exit steps are dereferenced after this return, so the code below relies on
  // both being present once flight mode was entered.
  if (!steps.enter) {
    return HoppingFailure{.error = DeviceFailure("进入飞行模式", steps.enter.error().message()).message(),
                          .details = nullptr};
  }
  if (!*steps.command) {
    core::log::Line("[SetFrequencyHopping] 警告：设置跳频失败，但已进入飞行模式。不保存配置。");
    const std::string reason = steps.command->error().message();
    core::json::Value details = core::json::Value::object();
    details["enter_flight_mode"] = {{"command", kEnterFlightMode}, {"success", true}};
    details["set_frequency_hopping"] = {{"command", command}, {"error", reason}, {"success", false}};
    // The exit step reports its own result, because the board may have left flight mode even
    // though hopping was refused.
    details["exit_flight_mode"] = {{"command", kExitFlightMode}, {"error", exit_reason}, {"success", bool(*steps.exit)}};
    return HoppingFailure{.error = DeviceFailure("设置跳频", reason).message(), .details = std::move(details)};
  }
  // The hopping change itself held, so a failed exit is just logged and the caller sees success.
  if (!*steps.exit) core::log::Printf("[SetFrequencyHopping] 警告：设置跳频成功，但退出飞行模式失败：{}", exit_error);
  return std::nullopt;
}

}  // namespace service
