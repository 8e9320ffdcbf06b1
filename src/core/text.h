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

// Shortest round-trip decimal form of a double as %v writes it: plain
// notation for decimal exponents -4..5 ("0.0001", "123456", "2.5"), else an
// exponent with a sign and at least two digits ("1e-05", "5.8e+06",
// "1e+21"); "NaN", "+Inf", "-Inf" for the non-finite values.
std::string FormatFloat(double value);
// Shortest round-trip digits in plain notation, never an exponent (1e21 is
// "1000000000000000000000", 37.5 is "37.5"), as adjusted power values are written.
std::string FormatFloatPlain(double value);

// Strict decimal integer: optional sign, digits only, no blanks; fits int64.
// This is what "reads as a decimal integer" means for reply fields and
// query values.
std::optional<int64_t> ParseInt(std::string_view text);
// The leading integer of a text, as named-command parameters read texts:
// optional spaces and tabs, an optional sign, then at least one digit; what
// follows the digits is ignored ("12abc" reads as 12, " -7 x" as -7; "abc",
// "", "+", "+ 1" and a number beyond int64 read as nothing).
std::optional<int64_t> ParseLeadingInt(std::string_view text);
// Strict hexadecimal integer: optional sign and hex digits of either case,
// no base prefix ("0x1F" is refused), within int64.
std::optional<int64_t> ParseHex(std::string_view text);
// A finite number in the usual decimal notation: optional sign, digits with
// an optional point (".5" and "5." included), optional exponent. No hex
// floats, no blanks; "NaN", "Inf" and overflow never count; a value too
// small to represent reads as zero.
std::optional<double> ParseFloat(std::string_view text);
// An unsigned decimal of at most 32 bits (path ids): digits only, leading
// zeros allowed, no sign.
std::optional<uint32_t> ParseUint32(std::string_view text);

}  // namespace core::text
