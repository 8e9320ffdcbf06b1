// The statement log: failing statements ("record not found" look-ups
// included) and statements slower than 200 ms, one line each on standard
// output. Only the SQL text with its placeholders is written, never bound
// values (they may hold password hashes or keys).
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace db {

inline constexpr std::chrono::milliseconds kSlowStatement{200};

// Writes the line when `error` is non-empty or `elapsed` passes the slow mark.
void LogStatement(std::string_view sql, std::chrono::nanoseconds elapsed, int64_t rows,
                  std::string_view error);

}  // namespace db
