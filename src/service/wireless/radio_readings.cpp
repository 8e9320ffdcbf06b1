/*
 * Turns raw AT replies into numbers and radio modes, and turns band names and frequency ranges
 * into command text. Two separate readings of the capability reply live here: the probes match
 * patterns through FirstNumber, while RadioModeFromCapability cuts out the value text and compares
 * that. They can judge the same reply differently. Nothing here keeps state between calls apart
 * from the compiled patterns.
 */
#include "service/wireless/radio_readings.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>

#include "core/text.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

constexpr std::string_view kCapabilityMarker = "^DSONSCAP:";
constexpr std::string_view kAttachMarker = "^DACS:";

// `$` is the end of the reply, as in a single-line match.
const RE2& StarPattern() {
  // White space or the end must follow the digits, so "^DSONSCAP: 3" matches and "^DSONSCAP: 3,1"
  // does not. The static is compiled once, on first use.
  static const RE2 re(R"(\^DSONSCAP:\s*(\d+)(?:\s|$|\r|\n))");
  return re;
}
const RE2& MeshPattern() {
  // The comma is required: "2,1" yields 2, a lone "2" yields nothing.
  static const RE2 re(R"(\^DSONSCAP:\s*(\d+),(\d+))");
  return re;
}
const RE2& NormalModePattern() {
  static const RE2 re(R"(\^DSONSCAP:\s*(\d+)(?:,(\d+))?)");
  return re;
}

// Two of the patterns have a second group, but RE2 fills just as many groups as it is given
// targets, so `number` receives the first.
std::optional<int64_t> FirstNumber(std::string_view reply, const RE2& pattern) {
  if (reply.find(kCapabilityMarker) == std::string_view::npos) return std::nullopt;
  std::string number;
  if (!RE2::PartialMatch(reply, pattern, &number)) return std::nullopt;
  return core::text::ParseInt(number);
}

// When `stop` is absent, find returns npos and substr keeps the whole text, so a missing
// terminator is harmless.
std::string_view Before(std::string_view text, std::string_view stop) {
  return text.substr(0, text.find(stop));
}

// Yields at least one part, and keeps empty ones: "" gives one empty part and "a,,b" gives three.
// The parts are views into `text`, whose storage must outlive them.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A decimal integer with an optional leading plus sign.
std::optional<int64_t> ParseFrequency(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // One plus sign has been dropped by now, so a further sign means "++5" or "+-5" and is refused.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  return core::text::ParseInt(text);
}

// Both bounds are inclusive.
struct BandRange {
  int band;
  int64_t low, high;
};
// First fit, in this order.
constexpr std::array<BandRange, 7> kChainBands = {{
    {64, 24015, 24814},
    {65, 8060, 8259},
    {66, 14200, 15300},
    {67, 17850, 18049},
    {69, 51500, 58499},
    {71, 5660, 6780},
    {71, 5000, 6999},
}};

// The separate cell lists are read with the star bits whatever the board: "600M" is 0x2 here.
unsigned StarCellBits(const std::vector<std::string>& bands) {
  return BandBitmap(BandFamily::k2_0Star, bands);
}

}  // namespace

std::optional<int64_t> CapabilityStarNumber(std::string_view reply) { return FirstNumber(reply, StarPattern()); }

std::optional<int64_t> CapabilityMeshNumber(std::string_view reply) { return FirstNumber(reply, MeshPattern()); }

bool MimoFromCapability(std::string_view board_type, std::string_view reply) {
  if (IsExact2_0StarBoard(board_type)) {
    const auto n = CapabilityStarNumber(reply);
    // A 3 counts as MIMO here and as carrier aggregation in CaFromCapability, so both probes can
    // hold at once. StarRadioMode has to pick one and reads 3 as carrier aggregation.
    return n && (*n == 2 || *n == 3);
  }
  const auto n = CapabilityMeshNumber(reply);
  return n && *n == 2;
}

bool CaFromCapability(std::string_view reply) {
  const auto n = CapabilityStarNumber(reply);
  return n && (*n == 1 || *n == 3);
}

bool NormalModeFromCapability(std::string_view reply) {
  // The pattern takes "0" as well as "0,1", unlike the star and mesh patterns, which accept one
  // form each.
  const auto n = FirstNumber(reply, NormalModePattern());
  return n && *n == 0;
}

std::string_view RadioModeName(RadioMode mode) {
  switch (mode) {
    case RadioMode::kCarrierAggregation:
      return "CA";
    case RadioMode::kMimo:
      return "MIMO";
    case RadioMode::kNormal:
      return "normal";
    case RadioMode::kSingleChannel:
      break;
  }
  return "single channel";
}

std::optional<std::string> CapabilityValueText(std::string_view reply) {
  const auto at = reply.find(kCapabilityMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(at + kCapabilityMarker.size());
  // Text from a second marker on is dropped, so just the first answer counts. For "^DSONSCAP:
  // 2,1\r\n\r\nOK" this leaves "2,1\r\n\r\nOK", the loop joins it to "2,1OK", and the cut at "OK"
  // returns "2,1".
  rest = TrimSpace(Before(rest, kCapabilityMarker));
  std::string joined;
  for (const char ch : rest) {
    if (ch != '\r' && ch != '\n') joined += ch;
  }
  return std::string(TrimSpace(Before(joined, "OK")));
}

RadioMode StarRadioMode(std::string_view value) {
  const auto n = core::text::ParseInt(value);
  if (!n) return RadioMode::kSingleChannel;
  if (*n == 1 || *n == 3) return RadioMode::kCarrierAggregation;
  if (*n == 2) return RadioMode::kMimo;
  return RadioMode::kSingleChannel;
}

RadioMode MeshRadioMode(std::string_view value, std::string_view board_type) {
  // The field is compared as text, so "01" is not taken for "1".
  const std::string_view first = TrimSpace(Before(value, ","));
  if (first == "1") return RadioMode::kCarrierAggregation;
  if (first == "2") return RadioMode::kMimo;
  if (first == "0" && ExactFamilyOf(board_type) == BoardFamily::k2_0Mesh) return RadioMode::kNormal;
  return RadioMode::kSingleChannel;
}

RadioMode RadioModeFromCapability(std::string_view board_type, std::string_view reply) {
  const auto value = CapabilityValueText(reply);
  // A reply without the marker falls back to single channel instead of failing, so the caller
  // cannot tell the two apart.
  if (!value) return RadioMode::kSingleChannel;
  if (HasStarText(board_type)) return StarRadioMode(*value);
  return MeshRadioMode(*value, board_type);
}

int64_t AttachStateFromReply(std::string_view reply) {
  const auto at = reply.find(kAttachMarker);
  if (at == std::string_view::npos) return 0;
  std::string_view rest = TrimSpace(reply.substr(at + kAttachMarker.size()));
  // The cuts run from the inside out: at CR, then LF, then "OK". "^DACS: 1,1\r\nOK" becomes "1,1",
  // whose second field gives 1.
  rest = TrimSpace(Before(Before(Before(rest, "\r"), "\n"), "OK"));
  const auto fields = SplitAt(rest, ',');
  if (fields.size() < 2) return 0;
  return core::text::ParseInt(TrimSpace(fields[1])).value_or(0);
}

// Spelling must match exactly. The codes skip 4, and a name outside this list gives nothing.
std::optional<int> BandwidthCode(std::string_view name) {
  if (name == "1.4M") return 0;
  if (name == "3M") return 1;
  if (name == "5M") return 2;
  if (name == "10M") return 3;
  if (name == "20M") return 5;
  return std::nullopt;
}

BandFamily BandFamilyOf(std::string_view board_type) {
  // Star is tested first, so a name that satisfied both tests would count as star. Whatever
  // matches neither is treated as 1.0.
  if (Has2_0StarName(board_type)) return BandFamily::k2_0Star;
  if (Has2_0MeshName(board_type)) return BandFamily::k2_0Mesh;
  return BandFamily::k1_0;
}

// The same name can stand for different bits: {"1.4G", "600M"} is 0x4 | 0x2 = 0x6 on star but 0x4
// | 0x400 = 0x404 on mesh. Repeated names change nothing, and a list without known names gives 0.
unsigned BandBitmap(BandFamily family, const std::vector<std::string>& bands) {
  unsigned bitmap = 0;
  for (const auto& name : bands) {
    if (name == "1.4G") bitmap |= 0x4;
    if (name == "600M" && family == BandFamily::k2_0Star) bitmap |= 0x2;
    if (name == "600M" && family == BandFamily::k2_0Mesh) bitmap |= 0x400;
    if (name == "800M" && family == BandFamily::k1_0) bitmap |= 0x1;
    if (name == "2.4G" && family == BandFamily::k1_0) bitmap |= 0x8;
  }
  return bitmap;
}

std::string BandCommand(const BandLine& line) {
  switch (line.family) {
    case BandFamily::k1_0:
      // The 1.0 form has two hex digits and no radio restart: 0xD is sent as "0D".
      return fmt::format("AT^DAOCNDI={:02X}", line.bitmap);
    case BandFamily::k2_0Star:
      if (line.carrier_aggregation) {
        return fmt::format("AT^DAOCNDI={:04X},{:04X};+CFUN=0;+CFUN=1", line.primary, line.secondary);
      }
      break;
    case BandFamily::k2_0Mesh:
      if (line.single_field) return fmt::format("AT^DAOCNDI={:04X};+CFUN=0;+CFUN=1", line.bitmap);
      break;
  }
  // Star without carrier aggregation and mesh without the single field both break out to here. The
  // one bitmap fills both fields, so 0x6 becomes "0006,0006".
  return fmt::format("AT^DAOCNDI={0:04X},{0:04X};+CFUN=0;+CFUN=1", line.bitmap);
}

CellBands CellBitmaps(unsigned device_bitmap, std::string_view type, const std::vector<std::string>& primary_bands,
                      const std::vector<std::string>& secondary_bands) {
  CellBands cells;
  if (!primary_bands.empty()) {
    cells.primary = StarCellBits(primary_bands);
  } else if (type == "primary") {
    cells.primary = device_bitmap;
  }
  if (!secondary_bands.empty()) {
    cells.secondary = StarCellBits(secondary_bands);
  } else if (type == "secondary") {
    cells.secondary = device_bitmap;
  }
  // A list holding just unknown names also ends up as 0 and is caught here. The primary must be
  // settled first because the secondary may copy it: with device bitmap 0x6, primary {"600M"}, no
  // secondary list and type "primary", the cells become 0x2 and 0x2.
  if (cells.primary == 0) cells.primary = device_bitmap;
  if (cells.secondary == 0) cells.secondary = cells.primary;
  return cells;
}

BuildingChain ParseBuildingChain(std::string_view frequency_point) {
  std::string arguments;
  for (const std::string_view raw : SplitAt(frequency_point, ',')) {
    const std::string_view item = TrimSpace(raw);
    // Blank items are skipped, so a trailing comma does no harm.
    if (item.empty()) continue;
    const auto ends = SplitAt(item, '-');
    // A minus sign in front of a number adds a part, so "-5-10" splits into three and is refused
    // here.
    if (ends.size() != 2) return {.arguments = {}, .error = "Invalid frequency range format. Expected format: start-end"};
    const auto start = ParseFrequency(TrimSpace(ends[0]));
    if (!start) return {.arguments = {}, .error = "Invalid start frequency"};
    const auto end = ParseFrequency(TrimSpace(ends[1]));
    if (!end) return {.arguments = {}, .error = "Invalid end frequency"};
    const BandRange* fit = nullptr;
    for (const auto& range : kChainBands) {
      // For "14300-14400" the 64 row fails on the start, the 65 row fails on the end, and the 66
      // row fits, giving "66,14300,14400".
      if (*start >= range.low && *end <= range.high) {
        fit = &range;
        break;
      }
    }
    // One unsupported item refuses the whole text, and the triples gathered so far are discarded.
    if (!fit) return {.arguments = {}, .error = "Frequency range not supported"};
    if (!arguments.empty()) arguments += ',';
    arguments += fmt::format("{},{},{}", fit->band, *start, *end);
  }
  // Reached with nothing gathered when the text is empty or holds just commas and blanks.
  if (arguments.empty()) return {.arguments = {}, .error = "No valid frequency ranges provided"};
  return {.arguments = std::move(arguments), .error = {}};
}

}  // namespace service
