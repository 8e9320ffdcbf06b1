// Board families: everything the server knows about a kind of radio board
// by its board type text. Callers recognise families by two different
// rules: the shared family tests, which the transport and most of device
// communication use, and an exact comparison of the full board type name,
// which the device control API and the definition files' special cases use.
// Each rule is written here once, so where two callers disagree the
// difference shows in this file and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace service {

enum class BoardFamily { kOther, k1_0Star, k1_0Mesh, k2_0Star, k2_0Star2W600, k2_0Mesh, kFpga };

// The shared family tests, case-sensitive unless stated.
bool is1_0StarDevice(std::string_view board_type);       // "1.0" and, lower-cased, "star"
bool is2_0MeshDevice(std::string_view board_type);       // "2.0" and, lower-cased, "mesh"
bool is2_0StarDevice(std::string_view board_type);       // exactly board_2.0_star / 2.0_star
bool is2_0Star2W600Device(std::string_view board_type);  // exactly board_2.0_star_2w_600 / 2.0_star_2w_600
bool is2_0StarAnyDevice(std::string_view board_type);    // either of the two above

// The family by the shared tests: the first that holds in the order 1.0
// star, 2.0 star, 2.0 star 2W 600, 2.0 mesh (one text can pass both the 1.0
// star and the 2.0 mesh test); kOther when none does, so never k1_0Mesh or
// kFpga: no shared test names those boards.
BoardFamily FamilyOf(std::string_view board_type);

// The family whose full board type name the text is, compared exactly
// ("board_1.0_star", "board_1.0_mesh", "board_2.0_star",
// "board_2.0_star_2w_600", "board_2.0_mesh", "board_fpga"); kOther for any
// other text, short or re-cased forms included.
BoardFamily ExactFamilyOf(std::string_view board_type);

// The device control API's 2.0-star test, which the definition files'
// radio-parameter rule shares: exactly "board_2.0_star" or
// "board_2.0_star_2w_600". Unlike is2_0StarAnyDevice it refuses the short
// forms "2.0_star" and "2.0_star_2w_600".
bool IsExact2_0StarBoard(std::string_view board_type);

// The start-up's and the status-monitoring route's 2.0 mesh test: exactly
// "2.0_mesh" or "board_2.0_mesh" (case and length must match).
bool Is2_0MeshBoardName(std::string_view board_type);

// The settings service's own tests, looser than the shared ones: any text
// holding "2.0" (the 2.0 mesh board too), and "2.0" with, lower-cased,
// "star" (re-cased, prefixed and suffixed 2.0 star texts too).
bool Has2_0Text(std::string_view board_type);
bool Has2_0StarText(std::string_view board_type);
// A device type setting goes to the 1.0 star test's boards and to those of
// Has2_0StarText with the radio off.
bool DeviceTypeNeedsFlightMode(std::string_view board_type);

// How a board takes AT commands: a hand-built form over raw TCP for the 1.0
// star family and the bare text "1.0", a JSON text for the 2.0 star and 2.0
// mesh families, the one-field form through an HTTP client for every other
// text (1.0 mesh, FPGA and unknown boards).
enum class WireVariant { kStandardForm, kRawTcpForm, kJson };
WireVariant WireVariantOf(std::string_view board_type);

// A named command of the board definition files with its parameters
// (null for none).
struct NamedCommand {
  std::string name;
  core::json::Value params;
};

// The device control API's reboot command, by the exact board type; none
// for a type outside its table ("board_fpga" included).
std::optional<NamedCommand> RebootCommandOf(std::string_view board_type);

// The device control API's key command: "AT^DAPI=" and the key in double
// quotes where the 1.0-star test or the exact 2.0-star test holds,
// "AT^KEY=" and the key unchanged on every other board.
std::string KeyCommandOf(std::string_view board_type, std::string_view key);

// The raw-command endpoint's flight-mode rule, on the upper-cased command:
// 1.0 star boards take "AT^DAPI", "AT^DDTC", "AT^DFHC", "AT^DSTC" and
// "AT^DRPC" anywhere in it (queries too) only with the radio off; the exact
// 2.0 star boards take a device type setting ("AT^DDTC=", not its query)
// so; no other board needs it.
bool RawCommandNeedsFlightMode(std::string_view board_type, std::string_view command);

// The transport's flight-mode rule for named commands: the named key
// setting "set_encryption_key", formatted to an "AT^DAPI=" line, goes to a
// board of the 2.0 star or 2.0 mesh test with the radio off. The test
// reads the board type the definition file was chosen by.
bool NamedCommandNeedsFlightMode(std::string_view board_type, std::string_view name,
                                 std::string_view command);

// The per-board settings tables. The mapping stays with the records in
// model/ and recognises families its own way: blanks dropped, lower-cased,
// the full name contained anywhere (FPGA boards have a key/value table only).
std::string WirelessConfigTableOf(std::string_view board_type);
std::string DeviceConfigTableOf(std::string_view board_type);

}  // namespace service
