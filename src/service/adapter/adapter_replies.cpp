/*
 * Reads single facts out of raw device replies: cell parameters, carrier aggregation, node role,
 * work mode and attach state. Most readers first isolate the text behind a marker with Section,
 * cut off the closing "OK", and then interpret what is left, sometimes by board type. They work on
 * text alone and keep no state, and an unreadable reply gives an empty or default result rather
 * than an error.
 */
#include "service/adapter/adapter_replies.h"

#include <re2/re2.h>

#include "core/ascii.h"
#include "core/text.h"
#include "service/device_comm/device_comm_regex.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

// The text after the first `marker` up to the next one (or the end).
std::optional<std::string_view> Section(std::string_view reply, std::string_view marker) {
  // A missing marker gives nullopt, while a marker with nothing after it gives an empty view. The
  // result points into `reply`, which must outlive it.
  const std::size_t at = reply.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(at + marker.size());
  if (std::size_t next = rest.find(marker); next != std::string_view::npos) rest = rest.substr(0, next);
  return rest;
}

// Builds a copy because line ends inside the text go too, joining a value that is split over
// lines.
std::string WithoutLineEnds(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (ch != '\r' && ch != '\n') out += ch;
  }
  return out;
}

// Returns the input whole when the mark is absent, so cuts can be chained without checks.
std::string_view CutAt(std::string_view s, std::string_view mark) {
  if (std::size_t at = s.find(mark); at != std::string_view::npos) return s.substr(0, at);
  return s;
}

std::string_view FirstField(std::string_view s) { return CutAt(s, ","); }

std::string_view StripQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Yields at least one field, even for empty text, and keeps empty ones: "a,,b" gives three.
std::vector<std::string_view> SplitCommas(std::string_view s) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t at = s.find(',');
    fields.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return fields;
    s.remove_prefix(at + 1);
  }
}

// First three fields, trimmed, the third without its quotes.
CellParams CellOf(const std::vector<std::string_view>& f) {
  // Needs at least three fields, which both callers check. The copies let the result outlive the
  // local text the views point into.
  return CellParams{std::string(TrimSpace(f[0])), std::string(TrimSpace(f[1])),
                    std::string(StripQuotes(TrimSpace(f[2])))};
}

// Unanchored, so FirstTriple finds the first bracketed cell anywhere in the text.
const RE2& Triple() {
  static const RE2 re(R"re(\((\d+),(\d+),"([^"]+)"\))re", ByteReplyOptions());
  return re;
}
const RE2& TriplePair() {
  static const RE2 re(R"re(\((\d+),(\d+),"([^"]+)"\),\((\d+),(\d+),"([^"]+)"\))re", ByteReplyOptions());
  return re;
}

std::optional<CellParams> FirstTriple(std::string_view t) {
  CellParams c;
  if (!RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), Triple(), &c.freq, &c.bandwidth, &c.power)) return std::nullopt;
  return c;
}

bool IsStarName(std::string_view board_type) {
  return board_type == "board_2.0_star" || board_type == "board_2.0_star_2w_600";
}

}  // namespace

// Recognises four layouts in turn: two bracketed cells, one bracketed cell, a plain cell followed
// by a bracketed one, and a plain list. The first layout that fits decides, even if its cell then
// cannot be read.
CellReading ReadCellParams(std::string_view reply) {
  CellReading out;
  auto section = Section(reply, "^DRPS:");
  if (!section) return out;
  std::string t(TrimSpace(WithoutLineEnds(TrimSpace(*section))));
  // Joining the lines puts the closing "OK" right behind the last field. Left in place,
  // 24015,3,"27"OK would give the power as 27"OK, because the trailing quote is no longer at the
  // end.
  if (core::ToUpperAscii(t).ends_with("OK")) {
    if (t.ends_with("OK")) t.resize(t.size() - 2);
    t = std::string(TrimSpace(t));
  }
  const std::string_view text = t;

  // Has to come before the single-cell check: a pair also starts and ends with brackets, and only
  // its first cell would be kept.
  if (text.starts_with("(") && text.contains("),(")) {
    CellParams a, b;
    if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), TriplePair(), &a.freq, &a.bandwidth, &a.power, &b.freq, &b.bandwidth, &b.power)) {
      out.cells = {std::move(a), std::move(b)};
    } else {
      // Lets the caller tell a malformed pair from a reply with no cells.
      out.pair_unreadable = true;
    }
    return out;
  }
  if (text.starts_with("(") && text.ends_with(")")) {
    if (auto one = FirstTriple(text)) out.cells.push_back(std::move(*one));
    return out;
  }
  // For example, 24015,3,"27",(24115,3,"23") gives the first cell from the text before the bracket
  // and the second from the triple.
  if (text.contains('(') && text.contains(')')) {
    std::string_view head = text.substr(0, text.find('('));
    while (!head.empty() && (head.back() == ',' || head.back() == ' ')) head.remove_suffix(1);
    auto fields = SplitCommas(head);
    // An incomplete head still adds an empty cell, so the bracketed one keeps its place as second.
    out.cells.push_back(fields.size() >= 3 ? CellOf(fields) : CellParams{});
    if (auto second = FirstTriple(text)) out.cells.push_back(std::move(*second));
    return out;
  }
  auto fields = SplitCommas(text);
  if (fields.size() >= 3) out.cells.push_back(CellOf(fields));
  return out;
}

bool ReadCarrierAggregation(std::string_view reply, std::string_view board_type) {
  auto section = Section(reply, "^DSONSCAP:");
  if (!section) return false;
  const std::string joined = WithoutLineEnds(TrimSpace(*section));
  const std::string_view m = TrimSpace(CutAt(joined, "OK"));
  // Star boards report a number, where 1 and 3 both include aggregation; on other boards the first
  // field must be exactly "1".
  if (IsStarName(board_type)) {
    auto n = core::text::ParseInt(m);
    return n && (*n == 1 || *n == 3);
  }
  return TrimSpace(FirstField(m)) == "1";
}

// For example, "^DDTC: 1,2\r\nOK" gives "1". A marker without a value gives an empty string, not
// nullopt.
std::optional<std::string> ReadNodeRole(std::string_view reply) {
  auto section = Section(reply, "^DDTC:");
  if (!section) return std::nullopt;
  std::string_view t = CutAt(CutAt(CutAt(TrimSpace(*section), "\r"), "\n"), "OK");
  return std::string(TrimSpace(FirstField(TrimSpace(t))));
}

// Reads the same marker as ReadCarrierAggregation but keeps only the first line and tells more
// modes apart.
WorkMode ReadWorkMode(std::string_view reply, std::string_view board_type) {
  auto section = Section(reply, "^DSONSCAP:");
  if (!section) return WorkMode::kNone;
  const std::string_view m = TrimSpace(CutAt(CutAt(CutAt(TrimSpace(*section), "\r"), "\n"), "OK"));
  if (IsStarName(board_type)) {
    auto n = core::text::ParseInt(m);
    if (!n) return WorkMode::kNone;
    if (*n == 1 || *n == 3) return WorkMode::kCarrierAggregation;
    return *n == 2 ? WorkMode::kMimo : WorkMode::kNone;
  }
  const std::string_view field = TrimSpace(FirstField(m));
  if (field == "1") return WorkMode::kCarrierAggregation;
  if (field == "2") return WorkMode::kMimo;
  // Zero counts as normal only on the 2.0 mesh board; a star board's 0 gives kNone above.
  if (field == "0" && board_type == "board_2.0_mesh") return WorkMode::kNormal;
  return WorkMode::kNone;
}

// Returns the second number: "^DACS: 2,1" gives 1. A 0 may come from the device or mean that
// nothing could be read.
int64_t ReadAttachState(std::string_view reply) {
  if (!reply.contains("^DACS:")) return 0;
  static const RE2 re(R"(\^DACS:\s*\d+,(\d+))", ByteReplyOptions());
  std::string second;
  if (!RE2::PartialMatch(re2::StringPiece(reply.data(), reply.size()), re, &second)) return 0;
  return core::text::ParseInt(second).value_or(0);
}

// Tests only for the separator between two bracketed cells, so it can be true for a pair that
// ReadCellParams marks unreadable.
bool HasTwoCells(std::string_view reply) {
  auto section = Section(reply, "^DRPS:");
  return section && TrimSpace(*section).contains("),(");
}

// Empty or non-numeric text gives 0, as for the placeholder cell ReadCellParams may add.
int64_t CellBandwidth(const CellParams& cell) { return core::text::ParseInt(cell.bandwidth).value_or(0); }
int64_t CellFrequency(const CellParams& cell) { return core::text::ParseInt(cell.freq).value_or(0); }

}  // namespace service
