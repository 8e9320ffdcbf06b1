// The adapter's pure helpers shared by its operations: board type names,
// the judgement of a device's reply and the reason of a device error.
#pragma once

#include <string>
#include <string_view>

namespace service {

// One of the six canonical board types, or `board_type` unchanged when no
// alias or family word matches. Only plain spaces are removed before the
// comparison (case ignored).
std::string mapBoardType(std::string_view board_type);

// Whether a reply to a setting command means success.
bool isATResponseSuccess(std::string_view reply);

// The code after "+CME ERROR" ("reason unknown" for 100 or none after a
// colon); empty when the reply carries no device error.
std::string parseATErrorResponse(std::string_view reply);

// The six canonical board types, for exact tests.
bool IsCanonicalBoardType(std::string_view board_type);

}  // namespace service
