// Wall-clock instants that keep the UTC offset they were made or read with,
// their stored text form in the database and their RFC 3339 form in JSON.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

class Time {
 public:
  // The zero time, 0001-01-01 00:00:00 UTC.
  Time() = default;

  // The local wall clock, in the host's current UTC offset.
  static Time Now();
  // The instant `seconds`.`nanos` after 1970-01-01 UTC, shown in `offset_seconds`.
  static Time FromUnix(int64_t seconds, int32_t nanos = 0, int32_t offset_seconds = 0);
  // Civil date and time read in `offset_seconds` (month 1-12, day 1-31).
  static Time FromCivil(int year, int month, int day, int hour, int minute, int second,
                        int32_t nanos = 0, int32_t offset_seconds = 0);

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }
  int64_t UnixSeconds() const;
  int64_t UnixMillis() const;
  int32_t Nanos() const { return nanos_; }
  int32_t OffsetSeconds() const { return offset_; }

  Time Add(std::chrono::nanoseconds d) const;
  // Moves by whole calendar days in the time's own offset.
  Time AddDays(int days) const;
  // Moves by whole calendar days on the host's local wall clock: the same
  // clock time that many days away, in the local offset of that day.
  Time AddLocalDays(int days) const;
  std::chrono::nanoseconds Sub(const Time& other) const;
  // The same instant shown in another offset.
  Time InOffset(int32_t offset_seconds) const;
  Time UTC() const { return InOffset(0); }
  // The same instant in the host's local offset at that instant.
  Time Local() const;
  // The same instant without its fraction of a second.
  Time TruncateToSecond() const;

  // Instants compare regardless of offset.
  bool Equal(const Time& o) const { return seconds_ == o.seconds_ && nanos_ == o.nanos_; }
  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }
  int Compare(const Time& o) const;

  // Civil fields in the time's own offset.
  struct Civil {
    int year, month, day, hour, minute, second;
  };
  Civil ToCivil() const;

 private:
  int64_t seconds_ = 0;  // since 0001-01-01 00:00:00 UTC
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

// "2025-01-31 08:05:09.5+08:00": fraction without trailing zeros (no point
// when zero), offset with a colon, "+00:00" for UTC.
std::string FormatStoredTime(const Time& t);
// Every reading form of a stored time text; text that fits none is the zero time.
Time ParseStoredTime(std::string_view text);
// An integer in a date-time column: Unix seconds, or milliseconds when its
// magnitude exceeds 10^12; read as UTC.
Time TimeFromStoredInteger(int64_t value);

// RFC 3339 with up to nine fraction digits, "Z" for a zero offset.
std::string FormatRFC3339(const Time& t);
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace core
