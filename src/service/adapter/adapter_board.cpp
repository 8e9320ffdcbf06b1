/*
 * Reduces the many spellings of a board name to six fixed names, and reads a device's text
 * replies. Names are folded to lower case and tried against the alias table first, then searched
 * for version and family words. Replies are judged by the words they contain, with "+CME ERROR"
 * outweighing all others; parseATErrorResponse then extracts the reason behind that marker.
 * Nothing here keeps state, so calls may come in any order.
 */
#include "service/adapter/adapter_board.h"

#include <array>
#include <utility>

#include "core/ascii.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

// Aliases must be lower case and free of spaces, because mapBoardType folds the name that way
// before comparing; an entry with a capital or a space could not match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kAliases{{
    {"board_2.0_mesh", "board_2.0_mesh"},
    {"board2.0mesh", "board_2.0_mesh"},
    {"board2.0_mesh", "board_2.0_mesh"},
    {"board_2.0_star", "board_2.0_star"},
    {"board2.0star", "board_2.0_star"},
    {"board2.0_star", "board_2.0_star"},
    {"board_2.0_star_2w_600", "board_2.0_star_2w_600"},
    {"board2.0star2w600", "board_2.0_star_2w_600"},
    {"board2.0_star_2w_600", "board_2.0_star_2w_600"},
    {"board_1.0_mesh", "board_1.0_mesh"},
    {"board1.0mesh", "board_1.0_mesh"},
    {"board1.0_mesh", "board_1.0_mesh"},
    {"board_1.0_star", "board_1.0_star"},
    {"board1.0star", "board_1.0_star"},
    {"board1.0_star", "board_1.0_star"},
    {"board_fpga", "board_fpga"},
    {"board-fpga", "board_fpga"},
    {"mesh_device_v2", "board_2.0_mesh"},
    {"meshdevicev2", "board_2.0_mesh"},
    {"2.0_mesh", "board_2.0_mesh"},
    {"2.0mesh", "board_2.0_mesh"},
    {"2.0_star", "board_2.0_star"},
    {"2.0star", "board_2.0_star"},
    {"2.0_star_2w_600", "board_2.0_star_2w_600"},
    {"2.0star2w600", "board_2.0_star_2w_600"},
    {"1.0_mesh", "board_1.0_mesh"},
    {"1.0mesh", "board_1.0_mesh"},
    {"1.0_star", "board_1.0_star"},
    {"1.0star", "board_1.0_star"},
    {"fpga", "board_fpga"},
}};

constexpr std::array<std::string_view, 6> kCanonical{"board_1.0_star", "board_1.0_mesh",        "board_2.0_star",
                                                     "board_2.0_star_2w_600", "board_2.0_mesh", "board_fpga"};

std::string Lower(std::string_view s) { return core::ToLowerAscii(s); }
std::string Upper(std::string_view s) { return core::ToUpperAscii(s); }

std::string_view TrimLineEnds(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// White space, then line ends, then white space again.
std::string_view TrimAll(std::string_view s) { return TrimSpace(TrimLineEnds(TrimSpace(s))); }

}  // namespace

std::string mapBoardType(std::string_view board_type) {
  std::string n;
  for (char ch : board_type) {
    if (ch != ' ') n += ch;
  }
  n = Lower(n);
  for (const auto& [alias, canonical] : kAliases) {
    if (n == alias) return std::string(canonical);
  }
  const bool v2 = n.contains("2.0");
  const bool v1 = n.contains("1.0");
  if (v2 && n.contains("mesh")) return "board_2.0_mesh";
  if (v2 && n.contains("star")) {
    // Either mark is enough for the 2w_600 type. "Board 2.0 STAR-600" folds to "board2.0star-600",
    // matches no alias, and arrives here through "2.0" and "star"; "600" then selects
    // "board_2.0_star_2w_600".
    return n.contains("2w") || n.contains("600") ? "board_2.0_star_2w_600" : "board_2.0_star";
  }
  if (v1 && n.contains("mesh")) return "board_1.0_mesh";
  if (v1 && n.contains("star")) return "board_1.0_star";
  if (n.contains("fpga")) return "board_fpga";
  // Gives back the caller's own text, not the folded copy, so an unknown name keeps its case and
  // spaces.
  return std::string(board_type);
}

bool IsCanonicalBoardType(std::string_view board_type) {
  for (std::string_view c : kCanonical) {
    if (board_type == c) return true;
  }
  return false;
}

bool isATResponseSuccess(std::string_view reply) {
  if (reply.empty()) return false;
  const std::string u = Upper(TrimSpace(reply));
  // Must come before the word tests: a reply holding both "+CME ERROR" and "OK" is a failure.
  if (u.contains("+CME ERROR")) return false;
  const bool ok = u.contains("OK");
  const bool success = u.contains("SUCCESS");
  if (!ok && !success && !u.contains("EXECUTED SUCCESSFULLY")) return false;
  // OK outweighs both ERROR and FAIL, while SUCCESS outweighs FAIL alone: "SUCCESS, ERROR" fails
  // here, but "SUCCESS, FAIL" passes.
  if (u.contains("ERROR") && !ok) return false;
  if (u.contains("FAIL") && !ok && !success) return false;
  return true;
}

std::string parseATErrorResponse(std::string_view reply) {
  if (reply.empty() || !Upper(reply).contains("+CME ERROR")) return "";
  // Lower-casing keeps every byte in place, so the index holds for the reply.
  const std::size_t at = Lower(reply).find("+cme error");
  if (at == std::string::npos) return "";
  // Skips the 10 characters of "+cme error". For "+CME ERROR: 50\r\nOK" the rest is cut at the
  // line end to ": 50", and the result is "50".
  std::string_view rest = reply.substr(at + 10);
  if (std::size_t end = rest.find_first_of("\n\r"); end != std::string_view::npos) rest = rest.substr(0, end);
  std::string_view t = TrimAll(rest);
  if (!t.empty() && t.front() == ':') {
    std::string_view v = TrimAll(t.substr(1));
    if (v.empty() || TrimSpace(v) == "100") return "reason unknown";
    return std::string(v);
  }
  t = TrimAll(t);
  if (t == "100") return "reason unknown";
  return std::string(TrimSpace(t));
}

}  // namespace service
