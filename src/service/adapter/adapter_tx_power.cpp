// The transmit power. The range and the value sent depend on the board
// type; a 2.0 board is asked how it works first: a star slave node takes
// one command of its own, MIMO and normal mode one line, carrier
// aggregation one line per cell.
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "service/adapter/adapter_answers.h"
#include "service/adapter/adapter_board.h"
#include "service/adapter/adapter_replies.h"
#include "service/adapter/adapter_service.h"
#include "service/board_family.h"

namespace service {

using core::json::SortedMap;
using core::json::Value;

namespace {

// Both limits are inclusive and apply to the power as requested, before the offset is added.
struct PowerRange {
  int64_t low;
  int64_t high;
  int64_t offset;  // added to the requested power
  std::string_view refusal;
};

// The last row serves every other board, unsupported ones included; handleTxPower refuses those
// later. On board_2.0_star_2w_600 a request of 0 is sent as -17 and one of 38 as 21.
PowerRange RangeOf(std::string_view board) {
  if (board == "board_2.0_star_2w_600") return {0, 38, -17, "发射功率值必须在0-38范围内"};
  if (board == "board_2.0_mesh") return {-40, 23, 0, "发射功率值必须在-40到23范围内"};
  return {0, 23, 0, "发射功率值必须在0-23范围内"};
}

// The requested power: a number cut toward zero, or a signed decimal text.
// A number beyond the 64-bit range reads as out of every range.
enum class PowerRead { kValue, kInvalid, kOutOfRange };
// Writes `power` only together with kValue; in the other two cases the caller's variable keeps its
// old content. The number 20.9 gives 20, and -0.5 gives 0.
PowerRead ReadPower(const Value& params, int64_t& power) {
  if (!params.is_object()) return PowerRead::kInvalid;
  auto it = params.find("power");
  if (it == params.end()) return PowerRead::kInvalid;
  if (it->is_number()) {
    auto v = TruncatedInteger(*it);
    if (!v) return PowerRead::kOutOfRange;
    power = *v;
    return PowerRead::kValue;
  }
  if (it->is_string()) {
    auto v = core::text::ParseInt(it->get_ref<const std::string&>());
    if (!v) return PowerRead::kInvalid;
    power = *v;
    return PowerRead::kValue;
  }
  return PowerRead::kInvalid;
}

void Log(std::string_view line) { core::log::Printf("[handleTxPower] {}", line); }

}  // namespace

// Picks the command in stages: first by board, then by node role on the star boards, then by work
// mode, and last by the number of cells. Every stage that settles on one command ends through
// `single`; only the two-cell case sends two commands and can end in partial success.
core::Result<AdapterResponse> AdapterService::handleTxPower(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  int64_t requested = 0;
  const PowerRead read = ReadPower(message.Parameters, requested);
  if (read == PowerRead::kInvalid) return core::Fail("发射功率参数无效");
  const std::string& board = target->board;
  const PowerRange range = RangeOf(board);
  // kOutOfRange has to be tested by itself: `requested` is then still 0, which lies inside all
  // three ranges and would otherwise be sent as a valid power.
  if (read == PowerRead::kOutOfRange || requested < range.low || requested > range.high) {
    return core::Fail(std::string(range.refusal));
  }
  const int64_t p = requested + range.offset;
  const uint32_t id = target->device.ID;
  // The payload reports the power sent, not the one requested: a request of 30 on
  // board_2.0_star_2w_600 gives 13 and "13dBm".
  const Value payload =
      SortedMap(Value{{"message", "发射功率设置成功"}, {"power", p}, {"power_dbm", fmt::format("{}dBm", p)}});
  // Shared ending of the one-command paths: a failed send becomes an error, any reply is judged
  // with the prepared payload. It captures by reference, so it must not outlive this call.
  const auto single = [&](const core::Result<std::string>& reply) -> core::Result<AdapterResponse> {
    if (!reply) return core::Fail(core::Error::Wrap("设置发射功率失败: ", reply.error()));
    return JudgeReply(message, *reply, payload);
  };

  if (board == "board_1.0_mesh") {
    return single(deviceService->SendATCommandByName(
        id, "set_network_config", SortedMap(Value{{"mode", "1400MHz"}, {"channel", 140}, {"power", p}})));
  }
  if (board == "board_1.0_star") {
    // This command takes the power as text, while the 1.0 mesh command above takes it as a number.
    return single(deviceService->SendATCommandByName(
        id, "set_radio_params", SortedMap(Value{{"freq", 14000}, {"bandwidth", 5}, {"power", std::to_string(p)}})));
  }
  // Unsupported boards get this far only with a power from 0 to 23; outside that they have already
  // received the range message.
  if (!Is2_0BoardType(board)) return core::Fail("不支持的板子类型: " + board);

  // The stored text, not the mapped board type, goes into the work-mode reading and the
  // single-cell test below.
  const std::string& stored = target->device.BoardType;
  // The mesh board skips the role query and goes straight to the work mode.
  if (board != "board_2.0_mesh") {
    auto role = deviceService->SendATCommand(id, "AT^DDTC?");
    if (!role) return core::Fail(core::Error::Wrap("查询设备类型失败: ", role.error()));
    // Only a first field of exactly "2" takes the slave path. Any other value, or a reply without
    // a readable role, goes on to the work-mode query.
    if (const std::optional<std::string> field = ReadNodeRole(*role); field && *field == "2") {
      Log("检测到设备为Slave Node，将使用AT^DSSMTP命令");
      // The same power fills both fields: 13 gives AT^DSSMTP="13","13". The +CFUN=0 and +CFUN=1 at
      // the end, here and in the lines below, switch the modem to minimum and back to full
      // functionality.
      const std::string line = fmt::format("AT^DSSMTP=\"{0}\",\"{0}\";+CFUN=0;+CFUN=1", p);
      Log("Slave Node - 发送功率设置命令: " + line);
      return single(deviceService->SendATCommand(id, line));
    } else if (field) {
      Log(fmt::format("检测到设备为Master Node (device_type={})，将使用AT^DRPS命令", *field));
    }
  }

  auto mode_reply = deviceService->SendATCommand(id, "AT^DSONSCAP?");
  if (!mode_reply) return core::Fail(core::Error::Wrap("查询设备工作模式失败: ", mode_reply.error()));
  const WorkMode mode = ReadWorkMode(*mode_reply, stored);
  // Carrier aggregation and an unrecognized mode both go on, and the cell query decides for them.
  if (mode == WorkMode::kMimo || mode == WorkMode::kNormal) {
    const std::string line = fmt::format("AT^DRPS=,,\"{}\";+CFUN=0;+CFUN=1", p);
    Log("发送MIMO/Normal模式命令: " + line);
    return single(deviceService->SendATCommand(id, line));
  }

  auto cells = deviceService->SendATCommand(id, "AT^DRPS?");
  if (!cells) return core::Fail(core::Error::Wrap("查询设备参数失败: ", cells.error()));
  const bool ca = mode == WorkMode::kCarrierAggregation;
  if (!HasTwoCells(*cells)) {
    // A stored type that names 2.0 may not run with a single cell. The command below is therefore
    // reached only when the mapping gave a 2.0 board for a stored text without "2.0".
    if (stored.contains("2.0")) {
      return core::Fail(fmt::format("2.0设备（{}）不支持单通道模式，请检查设备配置", stored));
    }
    return single(deviceService->SendATCommand(
        id, ca ? fmt::format("AT^DRPS=,,\"{}\",0;+CFUN=0;+CFUN=1", p) : fmt::format("AT^DRPS=,,\"{}\";+CFUN=0;+CFUN=1", p)));
  }

  // The last field selects the cell: 0 is the primary, 1 the secondary.
  const std::string c0 = fmt::format("AT^DRPS=,,\"{}\",0;+CFUN=0;+CFUN=1", p);
  Log("发送主小区命令: " + c0);
  auto primary = deviceService->SendATCommand(id, c0);
  if (!primary) return core::Fail(core::Error::Wrap("设置主小区功率失败: ", primary.error()));
  // The secondary command is sent only after the primary succeeded, so every failure up to here
  // ends before the secondary cell is touched.
  if (!isATResponseSuccess(*primary)) {
    if (HasDeviceError(*primary)) return createATErrorResponse(message.RequestID, *primary, message.ClientID);
    return core::Fail("设置主小区功率失败: 设备未返回成功响应");
  }
  const std::string c1 = fmt::format("AT^DRPS=,,\"{}\",1;+CFUN=0;+CFUN=1", p);
  Log("发送辅小区命令: " + c1);
  auto secondary = deviceService->SendATCommand(id, c1);
  if (secondary && isATResponseSuccess(*secondary)) return SuccessResponse(message);

  // The primary cell is not set back, so it keeps the new power. The answer therefore reports a
  // partial result that names both commands, rather than a plain failure.
  Log("警告：辅小区设置失败，主小区已成功设置。");
  constexpr std::string_view kPartial = "设置功率部分成功：主小区设置成功，但辅小区设置失败";
  std::string error;
  std::string cell_error;
  if (!secondary) {
    cell_error = secondary.error().message();
    error = fmt::format("{}: {}", kPartial, cell_error);
  } else {
    cell_error = *secondary;
    // The summary repeats the reply only when it is a device error; the secondary cell's details
    // carry the reply in either case.
    error = HasDeviceError(*secondary) ? fmt::format("{}: {}", kPartial, *secondary) : std::string(kPartial);
  }
  Value details = SortedMap(Value{
      {"primary_cell", SortedMap(Value{{"success", true}, {"command", c0}})},
      {"secondary_cell", SortedMap(Value{{"success", false}, {"command", c1}, {"error", cell_error}})}});
  return PartialResult(message, SortedMap(Value{{"error", error}, {"details", std::move(details)}}));
}

}  // namespace service
