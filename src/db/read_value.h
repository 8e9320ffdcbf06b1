// How stored values read back into record fields. SQLite keeps whatever
// type a value was written with, so every reading accepts the other forms
// a column may hold (a number in a text column, a text in an integer one).
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "db/value.h"

namespace db {

// NULL reads as the zero value everywhere.
core::Result<int64_t> ReadInt(const Value& v);
core::Result<uint32_t> ReadUint32(const Value& v);
core::Result<double> ReadReal(const Value& v);
// Integers read as decimal text, doubles in shortest form.
std::string ReadText(const Value& v);
// An integer is true when greater than 0; texts as 1/t/true and 0/f/false.
core::Result<bool> ReadBool(const Value& v);
// Stored time text in any of its reading forms (text that fits none is the
// zero time); an integer is Unix seconds, or milliseconds beyond 10^12.
core::Time ReadTime(const Value& v);
// JSON text; NULL or text that does not parse is null.
core::json::Value ReadJSON(const Value& v);

}  // namespace db
