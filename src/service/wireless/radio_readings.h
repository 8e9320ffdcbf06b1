// Readings of the 2.0 boards' radio-mode and attach replies, and the
// values the wireless endpoints place into their command lines. Pure
// functions: no device, no database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The capability reply of "AT^DSONSCAP?" as the radio-mode probes read it.
// Star form: the number right after the marker, followed by white space or
// the end of the reply. Mesh form: two numbers separated by a comma; the
// first of them. Nothing when the reply does not match.
std::optional<int64_t> CapabilityStarNumber(std::string_view reply);
std::optional<int64_t> CapabilityMeshNumber(std::string_view reply);
// MIMO as the MIMO probe reads it: on the exact 2.0 star boards the star
// form with 2 or 3, on every other board the mesh form with 2.
bool MimoFromCapability(std::string_view board_type, std::string_view reply);
// Carrier aggregation as the CA probe reads it: the star form with 1 or 3.
bool CaFromCapability(std::string_view reply);
// The 2.0 mesh board's normal mode: one number, optionally a comma and a
// second, the first of them 0.
bool NormalModeFromCapability(std::string_view reply);

// The bandwidth endpoint's own reading of the capability reply.
enum class RadioMode { kCarrierAggregation, kMimo, kNormal, kSingleChannel };
std::string_view RadioModeName(RadioMode mode);
// The value text after the first marker: trimmed, without CR and LF, cut at
// the first "OK" and trimmed again; nothing when the marker is missing.
std::optional<std::string> CapabilityValueText(std::string_view reply);
// Star boards: the whole value text as a decimal integer (1 or 3 CA, 2
// MIMO); a text that is no integer is single channel (not CA).
RadioMode StarRadioMode(std::string_view value);
// Mesh boards: the first comma field ("1" CA, "2" MIMO, "0" normal on
// exactly "board_2.0_mesh").
RadioMode MeshRadioMode(std::string_view value, std::string_view board_type);
// The whole reading: star when the lower-cased board type holds "star".
RadioMode RadioModeFromCapability(std::string_view board_type, std::string_view reply);

// The second field of the "AT^DACS?" reply; 0 for anything unreadable.
int64_t AttachStateFromReply(std::string_view reply);

// "1.4M" 0, "3M" 1, "5M" 2, "10M" 3, "20M" 5, exactly.
std::optional<int> BandwidthCode(std::string_view name);

// The frequency band endpoint's families by substring of the board type.
enum class BandFamily { k2_0Star, k2_0Mesh, k1_0 };
BandFamily BandFamilyOf(std::string_view board_type);
// The bitwise OR of the names' bits in that family; other names add nothing.
unsigned BandBitmap(BandFamily family, const std::vector<std::string>& bands);
// The band line of "AT^DAOCNDI" for the family and mode.
struct BandLine {
  BandFamily family = BandFamily::k1_0;
  unsigned bitmap = 0;
  bool carrier_aggregation = false;  // 2.0 star with CA: the cell bitmaps
  bool single_field = false;         // 2.0 mesh in MIMO or normal mode
  unsigned primary = 0, secondary = 0;
};
std::string BandCommand(const BandLine& line);
// The cell bitmaps of a board_2.0_star with carrier aggregation.
struct CellBands {
  unsigned primary = 0, secondary = 0;
};
// An empty cell list takes the device bitmap when `type` names that cell;
// a cell left at 0 then takes the device bitmap (primary) or the primary's.
CellBands CellBitmaps(unsigned device_bitmap, std::string_view type, const std::vector<std::string>& primary_bands,
                      const std::vector<std::string>& secondary_bands);

// The building chain text as ranges with their bands: the argument text of
// "AT^DSONSBR=", or the refusal's text.
struct BuildingChain {
  std::string arguments;
  std::string error;  // empty when `arguments` holds
};
BuildingChain ParseBuildingChain(std::string_view frequency_point);

}  // namespace service
