// Text forms of generic values and the number readings applied to outside text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace core::text {

// The default text form (%v) of a generic value: integers in decimal, floats
// in shortest form ("%v" of 3.0 is "3", of 1e21 "1e+21"), texts as they are,
// true/false, lists "[1 2 a]", maps "map[a:1 b:2]" with keys sorted, null "<nil>".
std::string FormatV(const json::Value& value);
// The kind word (%T): "int", "float64", "string", "bool",
// "[]interface {}", "map[string]interface {}", "<nil>".
std::string TypeName(const json::Value& value);

// Shortest round-trip decimal form of a double as %v writes it.
std::string FormatFloat(double value);

// Strict decimal integer: optional sign, digits only, no blanks; fits int64.
std::optional<int64_t> ParseInt(std::string_view text);
// The leading integer of a text ("12abc" reads as 12, "abc" as nothing).
std::optional<int64_t> ParseLeadingInt(std::string_view text);
// Strict hexadecimal integer, with or without a "0x"/"0X" prefix.
std::optional<int64_t> ParseHex(std::string_view text);
// A finite decimal number; "NaN", "Inf" and anything non-finite never count.
std::optional<double> ParseFloat(std::string_view text);
// An unsigned decimal of at most 32 bits (path ids): digits only.
std::optional<uint32_t> ParseUint32(std::string_view text);

}  // namespace core::text
