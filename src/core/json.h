// JSON values and the one writer every reply, stored JSON text and device
// body goes through.
//
// Records keep their field order (ordered_json keeps insertion order); maps
// are written with their keys in byte order, so code that builds a map (a
// reply envelope, a decoded generic object) passes it through SortedMap() or
// SortedDeep() before writing.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core::json {

using Value = nlohmann::ordered_json;

// Writes `value` compactly: "<", ">", "&" as \u003c \u003e \u0026, U+2028
// and U+2029 escaped, invalid UTF-8 as U+FFFD, floats in shortest
// round-trip form without a trailing ".0" and with an exponent only below
// 1e-6 or from 1e21.
// A float that is NaN or infinite has no JSON form and is written as null.
std::string Write(const Value& value);
// Write, but a NaN or infinite float is an error ("json: unsupported value:
// NaN", "+Inf" or "-Inf"), for callers whose step reports encoding failures.
Result<std::string> Encode(const Value& value);

// The writer's forms one value at a time, for code that writes JSON text
// itself (list replies written row by row): the bytes Write gives for the
// same value, appended to `out`.
void AppendValue(std::string& out, const Value& value);
void AppendString(std::string& out, std::string_view s);
void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);
// NaN and infinities as null, as Write has them.
void AppendNumber(std::string& out, double v);

// A map: the object's own keys in byte order (nested values untouched).
Value SortedMap(Value object);
// Every object inside `value` with its keys in byte order, at every depth.
Value SortedDeep(Value value);

// Parses text as a generic value: objects with keys in byte order (last
// duplicate wins), every number a double, as a decoded generic map holds them.
Result<Value> ParseGeneric(std::string_view text);
// Parses text keeping integers as integers and object keys in text order.
Result<Value> Parse(std::string_view text);
// Both parsers read a byte that is not part of well-formed UTF-8 as U+FFFD,
// refuse documents nested deeper than kMaxDepth levels ("exceeded max
// depth"), and report other failures with the parser's reason ("parse error
// at line 1, column 1: ..."). The walks here keep lists of their own instead
// of recursing, but nlohmann's copy, comparison and dump recurse once per
// level; the bound keeps those well inside a worker thread's stack.
inline constexpr int kMaxDepth = 512;

}  // namespace core::json
