/*
 * Turns raw replies to device queries into short normalised answers. The band, power and hopping
 * parsers first try the shapes expected of the given board type, then fall back to a looser search
 * of the whole reply. Board names are compared exactly, so an unlisted name goes straight to that
 * fallback. No parser keeps state between calls; they share only the compiled patterns behind P().
 */
#include "service/adapter/adapter_parsers.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/log.h"
#include "core/text.h"
#include "service/device_comm/device_comm_regex.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

// Compiled once; replies are read byte by byte (see ByteReplyOptions).
struct Patterns {
  // Has to be tried before band_one, which also matches a reply with two codes and would hide the
  // second.
  RE2 band_pair{R"re(\^DAOCNDI:\s*([0-9A-Fa-f]+),([0-9A-Fa-f]+))re", ByteReplyOptions()};
  RE2 band_one{R"re(\^DAOCNDI:\s*([0-9A-Fa-f]+))re", ByteReplyOptions()};
  RE2 channel{R"re(\^DRPC:\s*\(?(\d+),)re", ByteReplyOptions()};
  RE2 digits{R"re((\d+))re", ByteReplyOptions()};
  // The bandwidth forms capture only two numbers; the quoted third field is required here but not
  // kept.
  RE2 bw_tuple{R"re(\^DRPS:\s*\((\d+),(\d+),"[^"]+"\))re", ByteReplyOptions()};
  RE2 bw_quoted{R"re(\^DRPS:\s*(\d+),(\d+),"[^"]+")re", ByteReplyOptions()};
  RE2 bw_comma{R"re(\^DRPS:\s*(\d+),(\d+),)re", ByteReplyOptions()};
  RE2 bw_pair{R"re(\^DRPS:\s*(\d+),(\d+))re", ByteReplyOptions()};
  RE2 power_tuple{R"re(\^DRPS:\s*\((\d+),(\d+),"([^"]+)"\))re", ByteReplyOptions()};
  RE2 power_quoted{R"re(\^DRPS:\s*(\d+),(\d+),"([^"]+)")re", ByteReplyOptions()};
  RE2 power_plain{R"re(\^DRPS:\s*(\d+),(\d+),(\d+))re", ByteReplyOptions()};
  // Carries no marker because it runs on the output of FirstValueLine, where the marker is already
  // gone.
  RE2 mesh_tuple{R"re(\((\d+),(\d+),"([^"]+)"\))re", ByteReplyOptions()};
  // Only one alternative can match, so one group is filled and the other comes back empty.
  RE2 power_word{R"re((\d+)dBm|power[:\s]*(\d+))re", ByteReplyOptions()};
};

// Built on first use and kept until exit, so the pointers to its members taken by the pattern
// loops stay valid.
const Patterns& P() {
  static const Patterns patterns;
  return patterns;
}

bool IsStar(std::string_view b) { return b == "board_2.0_star" || b == "board_2.0_star_2w_600"; }
bool Is1_0(std::string_view b) { return b == "board_1.0_mesh" || b == "board_1.0_star"; }

std::string_view TrimLineEnds(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The text after the first `marker`: trimmed, its first line, cut before
// the first "OK", trimmed again.
std::string_view FirstValueLine(std::string_view reply, std::string_view marker) {
  // The marker must be present, which both callers check first: npos plus the marker length would
  // wrap round to a small offset.
  std::string_view rest = reply.substr(reply.find(marker) + marker.size());
  // Leading line ends go first; otherwise a value that starts on the next line would be cut to
  // nothing at the newline below.
  rest = TrimLineEnds(TrimSpace(rest));
  if (std::size_t nl = rest.find('\n'); nl != std::string_view::npos) rest = rest.substr(0, nl);
  if (std::size_t ok = rest.find("OK"); ok != std::string_view::npos) rest = rest.substr(0, ok);
  return TrimSpace(rest);
}

// Reads one or two hexadecimal band codes. `matched` tells the caller whether a code was found at
// all, so that it can go on to its numeric fallback when none was.
std::string BandFromBitmap(std::string_view reply, const std::map<std::string, std::string, std::less<>>& table,
                           bool& matched) {
  std::string first, second;
  // The lookup is by exact text, leading zeros included: on a star board "0002" gives "600MHz",
  // while an unlisted "0008" gives "0008MHz".
  auto named = [&](const std::string& code) {
    auto it = table.find(code);
    return it != table.end() ? it->second : code + "MHz";
  };
  matched = true;
  if (RE2::PartialMatch(reply, P().band_pair, &first, &second)) {
    return first == second ? named(first) : first + "MHz";
  }
  if (RE2::PartialMatch(reply, P().band_one, &first)) return named(first);
  matched = false;
  return "";
}

// The 1.0 boards' channel (100 kHz units) as a band.
std::optional<std::string> BandFromChannel(std::string_view reply) {
  std::string group;
  if (!RE2::PartialMatch(reply, P().channel, &group)) return std::nullopt;
  auto f = core::text::ParseInt(group);
  if (!f) return std::nullopt;
  // Integer division drops the last 100 kHz digit: 24015 becomes 2401, printed as "2.4GHz", and
  // 6005 lies outside the ranges and becomes "600.0MHz".
  const int64_t mhz = *f / 10;
  // Bounds are inclusive and in the channel's own 100 kHz units, not MHz. Two ranges overlap at
  // 14470 to 14478, which is harmless because a hit in either is formatted the same way.
  static constexpr std::pair<int64_t, int64_t> kGHzRanges[] = {
      {7580, 8029}, {8060, 8259}, {14279, 14478}, {14470, 14669}, {17850, 18050}, {24015, 24814}};
  for (const auto& [low, high] : kGHzRanges) {
    if (*f >= low && *f <= high) return fmt::format("{:.1f}GHz", static_cast<double>(mhz) / 1000);
  }
  return fmt::format("{:.1f}MHz", static_cast<double>(mhz));
}

}  // namespace

std::string parseFrequencyBandFromResponse(std::string_view reply, std::string_view board_type) {
  // The families need separate tables: 600MHz is "0002" on star boards but "0400" on mesh, though
  // "0004" means 1400MHz on both.
  static const std::map<std::string, std::string, std::less<>> kStar{
      {"0002", "600MHz"}, {"0004", "1400MHz"}, {"0006", "1400MHz+600MHz"}};
  static const std::map<std::string, std::string, std::less<>> kMesh{{"0004", "1400MHz"}, {"0400", "600MHz"}};
  bool matched = false;
  if (IsStar(board_type)) {
    std::string band = BandFromBitmap(reply, kStar, matched);
    if (matched) return band;
  } else if (board_type == "board_2.0_mesh") {
    std::string band = BandFromBitmap(reply, kMesh, matched);
    if (matched) return band;
  } else if (Is1_0(board_type)) {
    if (auto band = BandFromChannel(reply)) return *band;
  }
  std::string digits;
  // Only the first run of digits in the whole reply is considered, and it counts as MHz only from
  // 600 to 2000: "1430" gives "1430MHz", "24015" ends as "unknown".
  if (RE2::PartialMatch(reply, P().digits, &digits)) {
    auto n = core::text::ParseInt(digits);
    if (n && *n >= 600 && *n <= 2000) return fmt::format("{}MHz", *n);
  }
  core::log::Printf("无法解析频段响应: {} (板子类型: {})", reply, board_type);
  return "unknown";
}

std::string parseBandwidthFromResponse(std::string_view reply) {
  std::string channel, code;
  // Ordered from strictest to loosest, and the first match decides. For example, ^DRPS:
  // (24015,3,"27") yields code 3, so "medium"; the captured channel is not used.
  for (const RE2* re : {&P().bw_tuple, &P().bw_quoted, &P().bw_comma, &P().bw_pair}) {
    if (!RE2::PartialMatch(reply, *re, &channel, &code)) continue;
    auto b = core::text::ParseInt(code);
    // A run of digits that does not parse as an integer ends the search and is logged, unlike a
    // readable code above 6, which gives "unknown" silently.
    if (!b) break;
    if (*b <= 2) return "narrow";
    if (*b == 3) return "medium";
    if (*b <= 6) return "wide";
    return "unknown";
  }
  core::log::Printf("无法解析频宽响应: {}", reply);
  return "unknown";
}

std::string parseTxPowerFromResponse(std::string_view reply, std::string_view board_type) {
  std::string a, b, power;
  if (IsStar(board_type)) {
    for (const RE2* re : {&P().power_tuple, &P().power_quoted, &P().power_plain}) {
      if (RE2::PartialMatch(reply, *re, &a, &b, &power)) return power + "dBm";
    }
  } else if (board_type == "board_2.0_mesh" && reply.contains("^DRPS:")) {
    // The 2.0 mesh answer is the bare number without "dBm". A line this branch cannot read drops
    // to the digit search at the end, which does add the unit.
    const std::string_view line = FirstValueLine(reply, "^DRPS:");
    if (line.contains('(') && line.contains(')')) {
      if (RE2::PartialMatch(line, P().mesh_tuple, &a, &b, &power)) return power;
    } else {
      std::vector<std::string_view> fields;
      std::string_view rest = line;
      // Each pass stores the text before a comma and drops it with the comma; the last field has
      // none and is added after the loop. 24015,3,"27" gives three fields and the answer "27".
      for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
        fields.push_back(rest.substr(0, comma));
      }
      fields.push_back(rest);
      if (fields.size() >= 3) {
        std::string_view third = TrimSpace(fields[2]);
        while (!third.empty() && third.front() == '"') third.remove_prefix(1);
        while (!third.empty() && third.back() == '"') third.remove_suffix(1);
        return std::string(third);
      }
    }
  } else if (Is1_0(board_type)) {
    std::string with_unit, after_word;
    if (RE2::PartialMatch(reply, P().power_word, &with_unit, &after_word)) {
      // "23dBm" and "power: 23" both come out as "23dBm", whichever group was filled.
      return (with_unit.empty() ? after_word : with_unit) + "dBm";
    }
  }
  std::string digits;
  if (RE2::PartialMatch(reply, P().digits, &digits)) {
    auto n = core::text::ParseInt(digits);
    // The range keeps a leading channel number such as 24015 from being reported as power. The
    // original digits are returned, so leading zeros survive.
    if (n && *n >= 0 && *n <= 40) return digits + "dBm";
  }
  core::log::Printf("无法解析发射功率响应: {} (板子类型: {})", reply, board_type);
  return "unknown";
}

core::json::Value parseFrequencyHoppingFromResponse(std::string_view reply, std::string_view board_type) {
  core::json::Value result = core::json::Value::object();
  result["enabled"] = false;
  const std::string lower = core::ToLowerAscii(reply);
  const bool has_dfhc = reply.contains("^DFHC:");
  if (board_type == "board_2.0_mesh" || board_type == "board_2.0_star") {
    if (has_dfhc) {
      // The whole value must be "1"; "1,0" counts as off here, while the 2w_600 branch looks at
      // its first field only.
      result["enabled"] = FirstValueLine(reply, "^DFHC:") == "1";
      // Leaves before the generic word check and needs no sorting, as the object has a single key.
      return result;
    }
  } else if (board_type == "board_1.0_mesh") {
    if (lower.contains("hopping")) {
      result["enabled"] = true;
      result["mode"] = "hopping";
    } else if (lower.contains("fixed")) {
      result["enabled"] = false;
      result["mode"] = "fixed";
    }
  } else if (board_type == "board_1.0_star") {
    if (lower.contains("true") || lower.contains("enabled")) {
      result["enabled"] = true;
    } else if (lower.contains("false") || lower.contains("disabled")) {
      result["enabled"] = false;
    }
  } else if (board_type == "board_2.0_star_2w_600") {
    if (!has_dfhc) {
      if (reply.contains("n=1") || reply.contains("n:1")) {
        result["enabled"] = true;
        result["n"] = 1;
      } else if (reply.contains("n=0") || reply.contains("n:0")) {
        result["enabled"] = false;
        result["n"] = 0;
      }
    } else {
      std::string_view v = TrimSpace(reply.substr(reply.find("^DFHC:") + 6));
      // Cutting at each mark in turn leaves the text before whichever comes first, so "1,0\r\nOK"
      // becomes "1,0" and then "1" at the comma.
      for (std::string_view cut : {"\r", "\n", "OK"}) {
        if (std::size_t at = v.find(cut); at != std::string_view::npos) v = v.substr(0, at);
      }
      v = TrimSpace(v);
      if (std::size_t comma = v.find(','); comma != std::string_view::npos) v = TrimSpace(v.substr(0, comma));
      const bool on = v == "1";
      result["enabled"] = on;
      result["n"] = on ? 1 : 0;
    }
  }
  // Reached by every board type that has not returned, listed or not. It may overwrite `enabled`
  // but leaves "mode" and "n" alone. The guard words are sought in the raw reply, case included,
  // whereas the values are sought in the lower-cased copy.
  if (!reply.contains("n=") && !reply.contains("mode") && !reply.contains("enabled")) {
    if (lower.contains("true") || lower.contains("enabled")) {
      result["enabled"] = true;
    } else if (lower.contains("false") || lower.contains("disabled")) {
      result["enabled"] = false;
    }
  }
  return core::json::SortedMap(std::move(result));
}

std::string parseAlgorithmFromResponse(std::string_view reply) {
  // Names are found as substrings in any ASCII case, and the first hit in this order wins, so a
  // reply naming both AES and ZUC gives "AES".
  const std::string lower = core::ToLowerAscii(reply);
  if (lower.contains("aes")) return "AES";
  if (lower.contains("snow")) return "SNOW3G";
  if (lower.contains("zuc")) return "ZUC";
  if (lower.contains("none") || lower.contains("无")) return "无加密";
  return std::string(reply);
}

// The parameter is unnamed because the reply is never read; even an empty one gives the mask.
std::string parseKeyFromResponse(std::string_view) { return "***masked***"; }

}  // namespace service
