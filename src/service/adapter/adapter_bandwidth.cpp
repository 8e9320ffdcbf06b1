// The channel bandwidth. A 2.0 board is brought into carrier aggregation,
// its cells read, and each cell set unless it already has the bandwidth:
// the running parameters when the board is attached (one second apart),
// else the stored ones with a radio restart on the same line.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "service/adapter/adapter_answers.h"
#include "service/adapter/adapter_board.h"
#include "service/adapter/adapter_replies.h"
#include "service/adapter/adapter_service.h"
#include "service/board_family.h"

namespace service {

using core::json::SortedMap;
using core::json::Value;

namespace {

// Maps the accepted names to the number the device uses, which is a code and not megahertz: 20M is
// 5, 10M is 3 and 5M is 2. The same codes are compared with what CellBandwidth reads back. Names
// match exactly, including case.
constexpr std::array<std::pair<std::string_view, int>, 11> kBandwidthNames{{
    {"20M", 5},
    {"wide", 5},
    {"宽带", 5},
    {"10M", 3},
    {"medium", 3},
    {"中等", 3},
    {"medium_bandwidth", 3},
    {"5M", 2},
    {"narrow", 2},
    {"窄带", 2},
    {"narrow_bandwidth", 2},
}};

std::optional<int> BandwidthValue(std::string_view name) {
  for (const auto& [n, v] : kBandwidthNames) {
    if (n == name) return v;
  }
  return std::nullopt;
}

void Log(std::string_view line) { core::log::Printf("[handleBandwidth] {}", line); }

struct CellLines {
  std::string primary;
  std::string secondary;
};

// An attached board gets ^DRPC without a restart, any other ^DRPS with one. With carrier
// aggregation the last field selects the cell, and star boards have one more empty field before
// it: for v = 3 an attached star board gets "AT^DRPC=,3,,0", an attached mesh board
// "AT^DRPC=,3,0".
CellLines TwoCellLines(bool attached, bool star, bool ca, int v) {
  if (attached) {
    if (star && ca) return {fmt::format("AT^DRPC=,{},,0", v), fmt::format("AT^DRPC=,{},,1", v)};
    if (star) return {fmt::format("AT^DRPC=,{},", v), fmt::format("AT^DRPC=,{},", v)};
    return {fmt::format("AT^DRPC=,{},0", v), fmt::format("AT^DRPC=,{},1", v)};
  }
  if (ca) return {fmt::format("AT^DRPS=,{},,0;+CFUN=0;+CFUN=1", v), fmt::format("AT^DRPS=,{},,1;+CFUN=0;+CFUN=1", v)};
  return {fmt::format("AT^DRPS=,{},,;+CFUN=0;+CFUN=1", v), fmt::format("AT^DRPS=,{},,;+CFUN=0;+CFUN=1", v)};
}

}  // namespace

// Handles 1.0 boards with one named command and returns. For 2.0 boards the steps depend on each
// other: the aggregation mode, the cells and the attach state are queried in turn, and together
// they select the form of the setting lines.
core::Result<AdapterResponse> AdapterService::handleBandwidth(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  const std::string* name = TextParam(message.Parameters, "bandwidth");
  if (name == nullptr) name = TextParam(message.Parameters, "mode");
  if (name == nullptr) return core::Fail("频宽参数无效");
  const std::optional<int> value = BandwidthValue(*name);
  if (!value) {
    return core::Fail(fmt::format("不支持的频宽值: {}，仅支持：宽带(20MHz)、中等(10MHz)、窄带(5MHz)", *name));
  }
  const int v = *value;
  const std::string& board = target->board;
  const uint32_t id = target->device.ID;
  // Built once for all paths. The Judge functions leave it out when the device reports plain
  // success.
  const Value payload = SortedMap(Value{{"message", "频宽设置成功"}, {"bandwidth", *name}, {"bandwidth_value", v}});

  if (board == "board_1.0_mesh" || board == "board_1.0_star") {
    const NamedCommand command =
        board == "board_1.0_mesh"
            ? NamedCommand{"set_network_config",
                           SortedMap(Value{{"mode", "1400MHz"}, {"channel", 140}, {"bandwidth", v}})}
            : NamedCommand{"set_radio_params",
                           SortedMap(Value{{"freq", 14000}, {"bandwidth", v}, {"power", "20"}})};
    auto reply = deviceService->SendATCommandByName(id, command.name, command.params);
    if (!reply) return core::Fail(core::Error::Wrap("设置频宽失败: ", reply.error()));
    return JudgeNamedReply(message, *reply, payload);
  }
  if (!Is2_0BoardType(board)) return core::Fail("不支持的板子类型: " + board);

  // The stored type selects the command syntax and the way the mode reply is read; the type from
  // SettingTarget only decides whether the board is supported.
  const std::string& stored = target->device.BoardType;
  const bool star = stored == "board_2.0_star" || stored == "board_2.0_star_2w_600";
  const auto send = [&](const std::string& line) {
    Log("发送指令: " + line);
    return deviceService->SendATCommand(id, line);
  };
  Log("===== 中间件设置频宽流程开始 =====");
  Log(fmt::format("目标频宽: {} (bandwidthValue={})", *name, v));

  auto mode = send("AT^DSONSCAP?");
  if (!mode) return core::Fail(core::Error::Wrap("查询CA模式状态失败: ", mode.error()));
  Log("CA模式查询响应: " + *mode);
  const bool ca = ReadCarrierAggregation(*mode, stored);
  Log(fmt::format("CA模式: {}", ca));
  if (!ca) {
    // Only a failed send stops here. The reply's text is logged but not judged, so a device error
    // in it does not end the sequence.
    auto on = send(star ? "AT^DSONSCAP=1" : "AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1");
    if (!on) return core::Fail(core::Error::Wrap("设置CA模式失败: ", on.error()));
    Log("CA模式设置响应: " + *on);
  }

  auto params = send("AT^DRPS?");
  if (!params) return core::Fail(core::Error::Wrap("查询当前参数失败: ", params.error()));
  Log("参数查询响应: " + *params);
  const CellReading read = ReadCellParams(*params);
  if (read.pair_unreadable) {
    Log(fmt::format("解析双括号格式失败: matches长度={}, 需要至少7个元素, 原始值={}", 0, *params));
  }
  const std::vector<CellParams>& cells = read.cells;
  const auto complete = [](const CellParams& c) {
    return !c.freq.empty() && !c.bandwidth.empty() && !c.power.empty();
  };
  // Exactly one or two complete cells are accepted. An empty list or a third cell is refused here,
  // before `cells[0]` is used.
  const bool readable = (cells.size() == 2 && complete(cells[0]) && complete(cells[1])) ||
                        (cells.size() == 1 && complete(cells[0]));
  if (!readable) return core::Fail("无法获取设备当前参数，查询响应: " + *params);
  const bool two = cells.size() == 2;

  // Skips the work only if both cells match. With target 3 and cells at 3 and 5, both lines are
  // sent, including the one for the cell that already fits.
  if (two && CellBandwidth(cells[0]) == v && CellBandwidth(cells[1]) == v) {
    Log(fmt::format("主小区和辅小区的频宽都已是目标值({})，无需设置", v));
    return SuccessResponse(message);
  }
  if (!two && CellBandwidth(cells[0]) == v) {
    Log(fmt::format("当前频宽已是目标值({})，无需设置", v));
    return SuccessResponse(message);
  }

  auto attach = send("AT^DACS?");
  if (!attach) return core::Fail(core::Error::Wrap("查询接入状态失败: ", attach.error()));
  Log("接入状态查询响应: " + *attach);
  // Only the value 1 counts as attached; any other result takes the stored parameters with the
  // restart.
  const bool attached = ReadAttachState(*attach) == 1;
  Log(fmt::format("接入状态: {}", attached ? 1 : 0));

  if (two) {
    const CellLines lines = TwoCellLines(attached, star, ca, v);
    Log(fmt::format("主小区命令: {}, 辅小区命令: {}", lines.primary, lines.secondary));
    auto primary = send(lines.primary);
    if (!primary) return core::Fail(core::Error::Wrap("设置主小区频宽失败: ", primary.error()));
    if (attached) {
      Log("CA模式：等待1秒后发送辅小区命令...");
      // Blocks the calling thread for the whole second, so an attached two-cell board takes at
      // least that long to answer.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    auto secondary = send(lines.secondary);
    // The first cell's line has already been sent and stays in effect when this one fails.
    if (!secondary) return core::Fail(core::Error::Wrap("设置辅小区频宽失败: ", secondary.error()));
    return JudgeReplies(message, {*primary, *secondary}, payload);
  }

  // Reached with a single cell only. Boards whose stored type contains "2.0" are refused, so the
  // line below serves those that SettingTarget maps to a 2.0 type under a different stored name.
  if (stored.contains("2.0")) {
    return core::Fail(fmt::format("2.0设备（{}）不支持单通道模式，请检查设备配置", stored));
  }
  // For v = 3 an attached board gets "AT^DRPC=,3". Otherwise the line is "AT^DRPS=,3,,0" or
  // "AT^DRPS=,3,,", depending on the aggregation mode read earlier, each followed by the restart.
  const std::string line = attached ? fmt::format("AT^DRPC=,{}", v)
                           : ca     ? fmt::format("AT^DRPS=,{},,0;+CFUN=0;+CFUN=1", v)
                                    : fmt::format("AT^DRPS=,{},,;+CFUN=0;+CFUN=1", v);
  auto reply = send(line);
  if (!reply) return core::Fail(core::Error::Wrap("设置频宽失败: ", reply.error()));
  return JudgeReply(message, *reply, payload);
}

}  // namespace service
