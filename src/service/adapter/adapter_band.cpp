// Where in the spectrum a device works: the band, the standard working mode
// (carrier aggregation, then each cell's bandwidth and power) and the
// frequency segments. 2.0 boards get raw lines that restart the radio on
// the same line; 1.0 boards a named command of their definition file.
#include <fmt/format.h>

#include <array>

#include "core/log.h"
#include "service/adapter/adapter_answers.h"
#include "service/adapter/adapter_board.h"
#include "service/adapter/adapter_replies.h"
#include "service/adapter/adapter_service.h"
#include "service/at_field.h"

namespace service {

using core::json::SortedMap;
using core::json::Value;

namespace {

// Starts with a semicolon because it is joined directly to a command, making one AT line. +CFUN=0
// takes the radio down and +CFUN=1 brings it back to full function.
constexpr std::string_view kRadioRestart = ";+CFUN=0;+CFUN=1";

// Writes the bitmap into both fields: "0004" gives "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1".
std::string BandLine(std::string_view bitmap) {
  return fmt::format("AT^DAOCNDI={0},{0}{1}", bitmap, kRadioRestart);
}

// These names match exactly, including case. The shorter "600M" and "1.4G" are not listed here
// because handleFrequencyBand accepts them for star boards only.
bool Is600(std::string_view band) { return band == "600MHz" || band == "low_band"; }
bool Is1400(std::string_view band) { return band == "1400MHz" || band == "high_band"; }

// `start` and `end` are in tenths of a megahertz: 5660 stands for 566 MHz. They go to the device
// in this unit and are divided by 10 for the answer.
struct Segment {
  char letter;
  int sub_band;
  int start;
  int end;
  std::string_view bitmap;
  std::string_view description;
};

// A and B lie in sub-band 71, C and D in 66, and the bitmap goes with the sub-band. The outer
// limits of each pair reappear as literals in handleResetFrequencySegment, so a changed limit has
// to be changed there too.
constexpr std::array<Segment, 4> kSegments{{
    {'A', 71, 5660, 6160, "0400", "A频段：566~616MHz"},
    {'B', 71, 6260, 6780, "0400", "B频段：626~678MHz"},
    {'C', 66, 14200, 14700, "0004", "C频段：1420~1470MHz"},
    {'D', 66, 14800, 15300, "0004", "D频段：1480~1530MHz"},
}};

// Accepts exactly one letter in either case. The result points into the constant table, so it
// stays valid and nobody frees it.
const Segment* SegmentOf(std::string_view text) {
  if (text.size() != 1) return nullptr;
  for (const Segment& s : kSegments) {
    // Derives the lower-case letter from the table's: 'C' is 67, and 67 - 65 + 97 = 99, which is
    // 'c'.
    if (text[0] == s.letter || text[0] == s.letter - 'A' + 'a') return &s;
  }
  return nullptr;
}

Value Texts(const std::vector<std::string>& texts) {
  Value list = Value::array();
  for (const std::string& t : texts) list.push_back(t);
  return list;
}

}  // namespace

core::Result<AdapterResponse> AdapterService::handleFrequencyBand(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  const std::string& board = target->board;
  const std::string* band = TextParam(message.Parameters, "band");
  // The second key is also tried when "band" is present but is not text.
  if (band == nullptr) band = TextParam(message.Parameters, "frequencyband");
  if (band == nullptr) return core::Fail("频段参数无效");

  const bool star = board == "board_2.0_star" || board == "board_2.0_star_2w_600";
  const bool mesh = board == "board_2.0_mesh";
  if (!star && !mesh && board != "board_1.0_mesh" && board != "board_1.0_star") {
    return core::Fail("不支持的板子类型: " + board);
  }
  // The star boards' extra names count only for them: "600M" on a mesh board ends in the error
  // below, before anything is sent.
  const bool low = Is600(*band) || (star && *band == "600M");
  const bool high = Is1400(*band) || (star && *band == "1.4G");
  if (!low && !high) return core::Fail("不支持的频段: " + *band);

  if (star || mesh) {
    // The high band has the same bitmap on both kinds of board, while the low band is "0400" on
    // mesh and "0002" on star.
    const std::string line = BandLine(high ? "0004" : mesh ? "0400" : "0002");
    auto reply = deviceService->SendATCommand(target->device.ID, line);
    if (!reply) return core::Fail(core::Error::Wrap("设置频段失败: ", reply.error()));
    return JudgeReply(message, *reply,
                      SortedMap(Value{{"message", "频段设置成功"}, {"band", *band}, {"at_command", line},
                                      {"response", *reply}}));
  }
  // The named commands carry more than the band: the mesh one also sends power 20, the star one
  // bandwidth 5 and power "20". Power is a number in the first and text in the second.
  NamedCommand command;
  if (board == "board_1.0_mesh") {
    command = {"set_network_config", SortedMap(Value{{"mode", high ? "1400MHz" : "600MHz"},
                                                     {"channel", high ? 140 : 60},
                                                     {"power", 20}})};
  } else {
    command = {"set_radio_params",
               SortedMap(Value{{"freq", high ? 14000 : 6000}, {"bandwidth", 5}, {"power", "20"}})};
  }
  auto reply = deviceService->SendATCommandByName(target->device.ID, command.name, command.params);
  if (!reply) return core::Fail(core::Error::Wrap("设置频段失败: ", reply.error()));
  return JudgeNamedReply(message, *reply,
                         SortedMap(Value{{"message", "频段设置成功"}, {"band", *band}, {"response", *reply}}));
}

// Reads the cells first, so that a board with unreadable parameters is refused before any setting
// is sent. Then it switches carrier aggregation on and writes bandwidth and power to the first
// cell and, if there are two, to the second. A send that fails ends the sequence at once, leaving
// the earlier lines in effect; the replies themselves are judged together at the end.
core::Result<AdapterResponse> AdapterService::handleSetStandardMode(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  if (!Is2_0BoardType(target->board)) {
    return core::Fail("设置标准工作模式仅支持2.0设备，当前设备类型: " + target->board);
  }
  // The power goes inside a quoted field: refused before anything is sent.
  const std::string* power_param = TextParam(message.Parameters, "power");
  if (power_param != nullptr && ATFieldForbids(*power_param, ATField::kQuoted)) {
    return core::Fail("发射功率参数无效");
  }
  const uint32_t id = target->device.ID;

  auto query = deviceService->SendATCommand(id, "AT^DRPS?");
  if (!query) return core::Fail(core::Error::Wrap("查询当前参数失败: ", query.error()));
  core::log::Printf("[handleSetStandardMode] 参数查询响应: {}", *query);
  const CellReading read = ReadCellParams(*query);
  const std::vector<CellParams>& cells = read.cells;
  const bool two = cells.size() == 2;
  const auto complete = [](const CellParams& c) {
    return !c.freq.empty() && !c.bandwidth.empty() && !c.power.empty();
  };
  if (two && !(complete(cells[0]) && complete(cells[1]))) {
    return core::Fail("无法获取双通道设备当前参数，查询响应: " + *query);
  }
  // Any cell count other than two is handled by the first cell alone. Past this check `cells[0]`
  // exists and its three texts are filled, which the log line and the fallback power rely on.
  if (!two && (cells.empty() || !complete(cells[0]))) {
    return core::Fail("无法获取单通道设备当前参数，查询响应: " + *query);
  }
  core::log::Printf("[handleSetStandardMode] 读取到{}个小区: 频点={}, 频宽={}, 功率={}", cells.size(),
                    cells[0].freq, cells[0].bandwidth, cells[0].power);

  // Stays 5 when "bandwidth" is missing, is not a number or lies outside the 64-bit range; 3.9
  // becomes 3. The number goes to the device as it is, without a check against known bandwidth
  // values.
  int64_t width = 5;
  if (message.Parameters.is_object()) {
    if (auto it = message.Parameters.find("bandwidth"); it != message.Parameters.end()) {
      width = TruncatedInteger(*it).value_or(5);
    }
  }
  const std::string power = power_param != nullptr ? *power_param : cells[0].power;
  // Repeated because the power may now come from the device's own reply, which the first check did
  // not see, and it is placed between quotes all the same.
  if (ATFieldForbids(power, ATField::kQuoted)) return core::Fail("发射功率参数无效");

  std::vector<std::string> lines;
  std::vector<std::string> replies;
  // Records a line only once its reply has arrived, so `lines` and `replies` keep the same length
  // and order and entry n of one belongs to entry n of the other.
  const auto send = [&](std::string line, std::string_view failure) -> core::Status {
    auto reply = deviceService->SendATCommand(id, line);
    if (!reply) return core::Fail(core::Error::Wrap(failure, reply.error()));
    lines.push_back(std::move(line));
    replies.push_back(std::move(*reply));
    return {};
  };
  // The command form follows the stored board type, whereas the 2.0 check above uses the type from
  // SettingTarget.
  const std::string& stored = target->device.BoardType;
  const bool star = stored == "board_2.0_star" || stored == "board_2.0_star_2w_600";
  // Star boards get the bare command without a radio restart; the others get a second field and
  // the restart on the same line.
  if (auto s = send(star ? "AT^DSONSCAP=1" : std::string("AT^DSONSCAP=1,0") + std::string(kRadioRestart),
                    "设置CA模式失败: ");
      !s) {
    return core::Fail(s.error());
  }
  // The first field stays empty, and the last one is the cell: 0 here, 1 for the second. Width 5
  // and power "20" give `AT^DRPS=,5,"20",0;+CFUN=0;+CFUN=1`.
  if (auto s = send(fmt::format("AT^DRPS=,{},\"{}\",0{}", width, power, kRadioRestart), "设置主小区频宽失败: "); !s) {
    return core::Fail(s.error());
  }
  if (two) {
    // The second cell receives the same values as the first, so without a power parameter it takes
    // over the first cell's power.
    if (auto s = send(fmt::format("AT^DRPS=,{},\"{}\",1{}", width, power, kRadioRestart), "设置辅小区频宽失败: ");
        !s) {
      return core::Fail(s.error());
    }
  }

  Value payload{{"message", "标准工作模式设置成功"},
                {"bandwidth", width},
                {"power", power},
                {"at_commands", Texts(lines)},
                {"responses", Texts(replies)},
                {"primary_freq", CellFrequency(cells[0])}};
  if (two) payload["secondary_freq"] = CellFrequency(cells[1]);
  return JudgeReplies(message, replies, SortedMap(std::move(payload)));
}

// Sends two lines, each with its own radio restart: the frequency range, then the band that
// contains it. Segment B gives "AT^DSONSBR=71,6260,6780" followed by the band line for "0400".
core::Result<AdapterResponse> AdapterService::handleSetFrequencySegment(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  if (!Is2_0BoardType(target->board)) {
    return core::Fail("设置分频段仅支持2.0设备，当前设备类型: " + target->board);
  }
  const std::string* text = TextParam(message.Parameters, "segment");
  if (text == nullptr) return core::Fail("频段参数无效，请提供segment参数（A/B/C/D）");
  const Segment* segment = SegmentOf(*text);
  if (segment == nullptr) return core::Fail(fmt::format("不支持的频段: {}，支持的频段: A/B/C/D", *text));

  const uint32_t id = target->device.ID;
  const std::string range =
      fmt::format("AT^DSONSBR={},{},{}{}", segment->sub_band, segment->start, segment->end, kRadioRestart);
  auto first = deviceService->SendATCommand(id, range);
  if (!first) return core::Fail(core::Error::Wrap("设置频段范围失败: ", first.error()));
  const std::string band = BandLine(segment->bitmap);
  auto second = deviceService->SendATCommand(id, band);
  // At this point the range line has already been sent, and it is not taken back when the band
  // line fails.
  if (!second) return core::Fail(core::Error::Wrap("设置工作频段失败: ", second.error()));

  const std::vector<std::string> replies{*first, *second};
  // The division by 10 loses nothing, since the limits in the table are all multiples of 10: 6260
  // is reported as 626.
  return JudgeReplies(message, replies,
                      SortedMap(Value{{"message", fmt::format("分频段设置成功: {}", segment->description)},
                                      {"segment", *text},
                                      {"description", segment->description},
                                      {"start_freq_mhz", segment->start / 10},
                                      {"end_freq_mhz", segment->end / 10},
                                      {"at_commands", Texts({range, band})},
                                      {"responses", Texts(replies)}}));
}

core::Result<AdapterResponse> AdapterService::handleResetFrequencySegment(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  if (!Is2_0BoardType(target->board)) {
    return core::Fail("恢复子频段默认设置仅支持2.0设备，当前设备类型: " + target->board);
  }
  // Each range runs from the start of its lower segment to the end of its upper one: C to D for
  // 66, A to B for 71. Only the ranges are restored; no band line is sent.
  const std::string line = std::string("AT^DSONSBR=66,14200,15300,71,5660,6780") + std::string(kRadioRestart);
  auto reply = deviceService->SendATCommand(target->device.ID, line);
  if (!reply) return core::Fail(core::Error::Wrap("恢复子频段默认设置失败: ", reply.error()));
  // Repeats the numbers of the line above for the answer, so the two must be changed together.
  Value defaults = SortedMap(Value{{"band66", SortedMap(Value{{"start", 14200}, {"end", 15300}})},
                                   {"band71", SortedMap(Value{{"start", 5660}, {"end", 6780}})}});
  return JudgeReply(message, *reply,
                    SortedMap(Value{{"message", "恢复子频段默认设置成功"},
                                    {"at_command", line},
                                    {"response", *reply},
                                    {"default_config", std::move(defaults)}}));
}

}  // namespace service
