// The readings of device replies that the adapter's setting operations act
// on. Each reads its reply the way its operation needs it; they differ in
// how they trim and cut, so each is its own function. None fails: a reply
// it cannot read gives the "nothing read" form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// One cell of "AT^DRPS?": the three texts exactly as the device wrote them.
struct CellParams {
  std::string freq;
  std::string bandwidth;
  std::string power;
  bool operator==(const CellParams&) const = default;
};

struct CellReading {
  // None, one cell, or the primary and the secondary cell.
  std::vector<CellParams> cells;
  // The two-bracket form was seen but held no two triples.
  bool pair_unreadable = false;
};

// The cells of a reply to "AT^DRPS?".
CellReading ReadCellParams(std::string_view reply);

// Whether the reply to "AT^DSONSCAP?" reports carrier aggregation, as the
// bandwidth operation reads it. `board_type` is the stored text.
bool ReadCarrierAggregation(std::string_view reply, std::string_view board_type);

// The first field of the reply to "AT^DDTC?", or nothing without "^DDTC:".
// "2" is a slave node.
std::optional<std::string> ReadNodeRole(std::string_view reply);

enum class WorkMode { kNone, kCarrierAggregation, kMimo, kNormal };
// The work mode in the reply to "AT^DSONSCAP?", as the transmit-power
// operation reads it. `board_type` is the stored text.
WorkMode ReadWorkMode(std::string_view reply, std::string_view board_type);

// The second number after "^DACS:" (1 is attached); 0 when unreadable.
int64_t ReadAttachState(std::string_view reply);

// Whether the reply to "AT^DRPS?" shows two cells, as the transmit-power
// operation tests it: "),(" in the text after "^DRPS:".
bool HasTwoCells(std::string_view reply);

// The bandwidth text of a cell as a number (0 when it is not a decimal
// integer).
int64_t CellBandwidth(const CellParams& cell);
// The frequency text of a cell as a number (0 when it is not one).
int64_t CellFrequency(const CellParams& cell);

}  // namespace service
