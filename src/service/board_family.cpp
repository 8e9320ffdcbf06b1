/*
 * Sorts board type texts into families and derives from them the wire form, commands and flight
 * mode rules. Two ways of matching stand side by side: FamilyOf relies on predicates that look for
 * parts of the text or accept short names without "board_", while ExactFamilyOf takes only the
 * full names of its table. They can disagree on the same text, so swapping one for the other
 * changes which boards a rule covers.
 */
#include "service/board_family.h"

#include <initializer_list>

#include "core/ascii.h"
#include "model/settings.h"

namespace service {
namespace {

struct FullName {
  std::string_view text;
  BoardFamily family;
};

// The board types of the definition files.
constexpr FullName kFullNames[] = {
    {"board_1.0_star", BoardFamily::k1_0Star},
    {"board_1.0_mesh", BoardFamily::k1_0Mesh},
    {"board_2.0_star", BoardFamily::k2_0Star},
    {"board_2.0_star_2w_600", BoardFamily::k2_0Star2W600},
    {"board_2.0_mesh", BoardFamily::k2_0Mesh},
    {"board_fpga", BoardFamily::kFpga},
};

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> markers) {
  for (const std::string_view marker : markers) {
    if (text.contains(marker)) return true;
  }
  return false;
}

}  // namespace

// Matches anywhere in the text, with "star" in any letter case, so "My-1.0-STAR" counts.
bool is1_0StarDevice(std::string_view b) { return b.contains("1.0") && core::ToLowerAscii(b).contains("star"); }
bool is2_0MeshDevice(std::string_view b) { return b.contains("2.0") && core::ToLowerAscii(b).contains("mesh"); }
// Compared as a whole, since a substring test would also take "board_2.0_star_2w_600".
bool is2_0StarDevice(std::string_view b) { return b == "board_2.0_star" || b == "2.0_star"; }
bool is2_0Star2W600Device(std::string_view b) {
  return b == "board_2.0_star_2w_600" || b == "2.0_star_2w_600";
}
bool is2_0StarAnyDevice(std::string_view b) { return is2_0StarDevice(b) || is2_0Star2W600Device(b); }

bool Has2_0Text(std::string_view b) { return b.contains("2.0"); }
// Wider than is2_0StarAnyDevice: "2.0_star_x" matches here but not there.
bool Has2_0StarText(std::string_view b) { return b.contains("2.0") && core::ToLowerAscii(b).contains("star"); }
bool DeviceTypeNeedsFlightMode(std::string_view b) { return is1_0StarDevice(b) || Has2_0StarText(b); }

// The first match wins, so "1.0_star_2.0_mesh" counts as 1.0 star. "board_1.0_mesh" and
// "board_fpga" come out as kOther, although ExactFamilyOf knows them.
BoardFamily FamilyOf(std::string_view b) {
  if (is1_0StarDevice(b)) return BoardFamily::k1_0Star;
  if (is2_0StarDevice(b)) return BoardFamily::k2_0Star;
  if (is2_0Star2W600Device(b)) return BoardFamily::k2_0Star2W600;
  if (is2_0MeshDevice(b)) return BoardFamily::k2_0Mesh;
  return BoardFamily::kOther;
}

BoardFamily ExactFamilyOf(std::string_view b) {
  for (const FullName& name : kFullNames) {
    if (b == name.text) return name.family;
  }
  return BoardFamily::kOther;
}

// False for the short "2.0_star", which is2_0StarAnyDevice accepts.
bool IsExact2_0StarBoard(std::string_view b) {
  const BoardFamily f = ExactFamilyOf(b);
  return f == BoardFamily::k2_0Star || f == BoardFamily::k2_0Star2W600;
}

bool Is2_0MeshBoardName(std::string_view b) {
  return b == "2.0_mesh" || ExactFamilyOf(b) == BoardFamily::k2_0Mesh;
}

WireVariant WireVariantOf(std::string_view b) {
  switch (FamilyOf(b)) {
    case BoardFamily::k1_0Star:
      return WireVariant::kRawTcpForm;
    case BoardFamily::k2_0Star:
    case BoardFamily::k2_0Star2W600:
    case BoardFamily::k2_0Mesh:
      return WireVariant::kJson;
    default:
      // 1.0 mesh, FPGA and unknown types arrive here; of these, just the bare text "1.0" gets the
      // raw form.
      return b == "1.0" ? WireVariant::kRawTcpForm : WireVariant::kStandardForm;
  }
}

// Goes by full names, so the short "2.0_star" yields nothing, as does "board_fpga"; callers have
// to handle the empty result.
std::optional<NamedCommand> RebootCommandOf(std::string_view b) {
  switch (ExactFamilyOf(b)) {
    case BoardFamily::k1_0Star:
      return NamedCommand{"device_restart", core::json::Value{{"value", 1}}};
    case BoardFamily::k1_0Mesh:
    case BoardFamily::k2_0Mesh:
      return NamedCommand{"reboot_device", nullptr};
    case BoardFamily::k2_0Star:
    case BoardFamily::k2_0Star2W600:
      return NamedCommand{"set_powerctl", core::json::Value{{"value", 1}}};
    default:
      return std::nullopt;
  }
}

std::string KeyCommandOf(std::string_view b, std::string_view key) {
  // The 1.0 side matches by parts of the text, the 2.0 side by full name: "2.0_star" gets the
  // AT^KEY form.
  if (is1_0StarDevice(b) || IsExact2_0StarBoard(b)) return "AT^DAPI=\"" + std::string(key) + "\"";
  return "AT^KEY=" + std::string(key);
}

bool RawCommandNeedsFlightMode(std::string_view b, std::string_view command) {
  if (is1_0StarDevice(b)) {
    return ContainsAny(core::ToUpperAscii(command), {"AT^DAPI", "AT^DDTC", "AT^DFHC", "AT^DSTC", "AT^DRPC"});
  }
  // The "=" is part of the match, so "at^ddtc=1" counts and "AT^DDTC?" does not. The 1.0 star
  // names above match with or without it.
  if (IsExact2_0StarBoard(b)) return core::ToUpperAscii(command).contains("AT^DDTC=");
  return false;
}

// Unlike the raw check, this one is case-sensitive and looks only at the start of the command.
bool NamedCommandNeedsFlightMode(std::string_view b, std::string_view name, std::string_view command) {
  return (is2_0StarAnyDevice(b) || is2_0MeshDevice(b)) && name == "set_encryption_key" &&
         command.starts_with("AT^DAPI=");
}

std::string WirelessConfigTableOf(std::string_view b) { return model::GetWirelessConfigTableName(b); }
std::string DeviceConfigTableOf(std::string_view b) { return model::GetDeviceConfigTableName(b); }

}  // namespace service
