/*
 * Instants are held as whole seconds since 0001-01-01 UTC plus a non-negative nanosecond part; the
 * offset only decides how they are shown, so changing it never moves the instant. FromUnix shifts
 * from the 1970 epoch and normalises the nanoseconds, and FromCivil and both parsers end there. On
 * the way out, ToCivil adds the offset and splits the sum into calendar fields for the formatters.
 * Text is read in two steps: a grammar built on Reader fills Fields, then FieldsValid must pass
 * before FromFields may build a time. Sums on the stored seconds clamp at the int64 limits instead
 * of wrapping.
 */
#include "core/time.h"

#include <time.h>

#include <array>
#include <cstdio>
#include <limits>
#include <optional>

namespace core {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int32_t kNanosPerSecond = 1'000'000'000;
// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr int64_t kUnixEpochDays = 719162;
// 719162 * 86400 = 62135596800 seconds lie between the two epochs.
constexpr int64_t kUnixToInternal = kUnixEpochDays * kSecondsPerDay;

// Rounds toward minus infinity, where C++ division truncates toward zero: -1 / 86400 is 0, but
// here it is -1. With a positive divisor the remainder is then never negative, which the date and
// clock splits below rely on.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) {
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
  }
  return r;
}

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the very end. 1970-01-01 becomes year
  // 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 gives the days before each month: 0, 31, 61, 92
  // and so on.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Date {
  int64_t year;
  int month, day;
};

// The inverse of DaysFromCivil, using the same 400-year eras of 146097 days and the same
// March-based years.
Date CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing, so the last day of a leap year does not count as a
  // new year. For doe 135080 this is (135080 - 92 + 3 - 0) / 365 = 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so the calendar year is one
  // higher.
  return {yoe + era * 400 + (m <= 2), m, d};
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1-12, because it indexes the table.
int DaysInMonth(int64_t y, int m) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// ---- writing ----

void AppendDigits(std::string& out, int64_t v, int width) {
  char buf[24];
  const bool neg = v < 0;
  // Negating as unsigned keeps the smallest int64 defined; its magnitude does not fit the signed
  // type.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (neg) out += '-';
  // The width counts digits only, not the sign: -5 in width 2 is written "-05".
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

// ".5" for half a second; nothing for a whole second.
void AppendFraction(std::string& out, int32_t nanos) {
  if (nanos == 0) return;
  char digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  // The zero case has returned above, so this loop meets a non-zero digit before len reaches 0.
  // 120000000 nanoseconds leave "12".
  int len = 9;
  while (digits[len - 1] == '0') --len;
  out += '.';
  out.append(digits, len);
}

void AppendOffset(std::string& out, int32_t offset) {
  out += offset < 0 ? '-' : '+';
  // Dividing the magnitude keeps both parts non-negative: -19800 is written "-05:30".
  const int32_t abs = offset < 0 ? -offset : offset;
  AppendDigits(out, abs / 3600, 2);
  out += ':';
  AppendDigits(out, abs / 60 % 60, 2);
}

std::string FormatWith(const Time& t, char separator, bool z_for_utc) {
  const Time::Civil c = t.ToCivil();
  std::string out;
  out.reserve(36);
  AppendDigits(out, c.year, 4);
  out += '-';
  AppendDigits(out, c.month, 2);
  out += '-';
  AppendDigits(out, c.day, 2);
  out += separator;
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
  AppendFraction(out, t.Nanos());
  // The stored form passes false and so writes "+00:00" where RFC 3339 writes "Z".
  if (z_for_utc && t.OffsetSeconds() == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, t.OffsetSeconds());
  }
  return out;
}

// ---- reading ----

// A cursor over the text being read; every step either consumes what it
// expects or fails without side effects that matter (the caller gives up).
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  bool Char(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }

  bool OneOf(std::string_view set, char* got) {
    if (pos_ >= s_.size() || set.find(s_[pos_]) == std::string_view::npos) return false;
    *got = s_[pos_++];
    return true;
  }

  // Exactly `width` decimal digits.
  bool Fixed(int width, int* value) {
    // The position moves only once the whole field has matched, so Short can try for a second
    // digit and lose nothing when there is none.
    if (s_.size() - pos_ < static_cast<size_t>(width)) return false;
    int v = 0;
    for (int i = 0; i < width; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += width;
    *value = v;
    return true;
  }

  // One or two digits, as an hour field allows.
  bool Short(int* value) {
    if (!Fixed(1, value)) return false;
    int next;
    if (Fixed(1, &next)) *value = *value * 10 + next;
    return true;
  }

  // A fraction after the seconds: "." or "," and at least one digit; digits
  // beyond nanoseconds are read and dropped.
  bool Fraction(int32_t* nanos) {
    if (s_.size() - pos_ < 2 || (s_[pos_] != '.' && s_[pos_] != ',')) return false;
    const char first = s_[pos_ + 1];
    if (first < '0' || first > '9') return false;
    ++pos_;
    int32_t v = 0;
    int n = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // Stopping at nine digits keeps v below 10^9, within int32_t; further digits are cut off,
      // not rounded.
      if (n < 9) {
        v = v * 10 + (s_[pos_] - '0');
        ++n;
      }
      ++pos_;
    }
    // Scales a short fraction to nanoseconds: ".5" leaves v = 5 and n = 1, and eight more factors
    // of ten make 500000000.
    for (; n < 9; ++n) v *= 10;
    *nanos = v;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int32_t offset = 0;
};

bool ReadDate(Reader& r, Fields& f) {
  return r.Fixed(4, &f.year) && r.Char('-') && r.Fixed(2, &f.month) && r.Char('-') &&
         r.Fixed(2, &f.day);
}

bool ReadOffset(Reader& r, int32_t* offset) {
  char sign;
  int hh, mm;
  if (!r.OneOf("+-", &sign) || !r.Fixed(2, &hh) || !r.Char(':') || !r.Fixed(2, &mm)) {
    return false;
  }
  // Checked here because FieldsValid does not look at the offset; an offset such as "+24:00"
  // therefore fails as bad syntax, not as a field out of range.
  if (hh > 23 || mm > 59) return false;
  *offset = (sign == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
  return true;
}

// The month is tested before DaysInMonth uses it as an index. Hour, minute and second need only
// upper bounds, since Reader never yields a negative number. A leap second, 60, is refused.
bool FieldsValid(const Fields& f) {
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= DaysInMonth(f.year, f.month) &&
         f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

Time FromFields(const Fields& f) {
  return Time::FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos, f.offset);
}

// The stored forms, in the order they are tried: date, separator (space or
// T), time with optional fraction and offset; time with optional fraction
// (UTC); hours and minutes (UTC); the date alone (UTC). No two forms accept
// the same text, so trying them one by one and reading this grammar once
// give the same answer.
std::optional<Fields> ReadStored(std::string_view text) {
  Reader r(text);
  Fields f;
  if (!ReadDate(r, f)) return std::nullopt;
  if (r.AtEnd()) return f;
  char sep;
  if (!r.OneOf(" T", &sep) || !r.Short(&f.hour) || !r.Char(':') || !r.Fixed(2, &f.minute)) {
    return std::nullopt;
  }
  if (r.AtEnd()) return f;
  if (!r.Char(':') || !r.Fixed(2, &f.second)) return std::nullopt;
  // The result is ignored because the fraction is optional. A point with no digit after it stays
  // unread, and ReadOffset then refuses the text.
  r.Fraction(&f.nanos);
  if (r.AtEnd()) return f;
  if (!ReadOffset(r, &f.offset) || !r.AtEnd()) return std::nullopt;
  return f;
}

std::optional<Fields> ReadRFC3339(std::string_view text) {
  Reader r(text);
  Fields f;
  if (!ReadDate(r, f) || !r.Char('T') || !r.Fixed(2, &f.hour) || !r.Char(':') ||
      !r.Fixed(2, &f.minute) || !r.Char(':') || !r.Fixed(2, &f.second)) {
    return std::nullopt;
  }
  // Fraction would also take a comma; testing for the point first leaves a comma unread, so the
  // zone step below refuses it.
  if (r.Peek('.')) {
    if (!r.Fraction(&f.nanos)) return std::nullopt;
  }
  if (!r.Char('Z') && !ReadOffset(r, &f.offset)) return std::nullopt;
  if (!r.AtEnd()) return std::nullopt;
  return f;
}

}  // namespace

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t secs = ts.tv_sec;
  int32_t offset = 0;
  // If the zone lookup fails, the offset stays 0 and the time is shown in UTC.
  if (localtime_r(&secs, &local) != nullptr) offset = static_cast<int32_t>(local.tm_gmtoff);
  return FromUnix(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), offset);
}

Time Time::FromUnix(int64_t seconds, int32_t nanos, int32_t offset_seconds) {
  // Brings any nanosecond count into 0 to 999999999: -1 becomes one second less and 999999999.
  // Compare and Equal depend on each instant having this single form.
  seconds = SaturatingAdd(seconds, FloorDiv(nanos, kNanosPerSecond));
  nanos = static_cast<int32_t>(nanos - FloorDiv(nanos, kNanosPerSecond) * kNanosPerSecond);
  Time t;
  t.seconds_ = SaturatingAdd(seconds, kUnixToInternal);
  t.nanos_ = nanos;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::FromCivil(int year, int month, int day, int hour, int minute, int second,
                     int32_t nanos, int32_t offset_seconds) {
  // Months outside 1-12 roll into neighbouring years; the other fields are
  // linear and roll over by themselves.
  int64_t y = year + FloorDiv(static_cast<int64_t>(month) - 1, 12);
  // Month 14 of 2024 becomes February 2025, and month 0 becomes December 2023.
  const int m = static_cast<int>(static_cast<int64_t>(month) - 1 -
                                 FloorDiv(static_cast<int64_t>(month) - 1, 12) * 12) +
                1;
  const int64_t days = DaysFromCivil(y, m, 1) + day - 1;
  const int64_t local = days * kSecondsPerDay + static_cast<int64_t>(hour) * 3600 +
                        static_cast<int64_t>(minute) * 60 + second;
  // Local time minus its offset is UTC: 08:00 at +28800 is midnight UTC.
  return FromUnix(local - offset_seconds, nanos, offset_seconds);
}

int64_t Time::UnixSeconds() const { return SaturatingAdd(seconds_, -kUnixToInternal); }

int64_t Time::UnixMillis() const {
  // Nanoseconds always count forward, so times before 1970 round down: second -1 with 999000000
  // nanoseconds is -1000 + 999 = -1.
  return SaturatingAdd(SaturatingMul(UnixSeconds(), 1000), nanos_ / 1'000'000);
}

Time Time::Add(std::chrono::nanoseconds d) const {
  const int64_t n = d.count();
  Time t = *this;
  t.seconds_ = SaturatingAdd(seconds_, n / kNanosPerSecond);
  // The remainder takes the sign of the duration, so the sum may fall outside one second either
  // way. Adding -1 ns to a whole second gives -1 here, then 999999999 with one second borrowed.
  int64_t nanos = nanos_ + n % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    t.seconds_ = SaturatingAdd(t.seconds_, -1);
  } else if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    t.seconds_ = SaturatingAdd(t.seconds_, 1);
  }
  t.nanos_ = static_cast<int32_t>(nanos);
  return t;
}

Time Time::AddDays(int days) const {
  // A fixed offset has no daylight-saving steps, so a calendar day is
  // always 86400 seconds here.
  Time t = *this;
  t.seconds_ = SaturatingAdd(seconds_, SaturatingMul(days, kSecondsPerDay));
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& other) const {
  using Limits = std::numeric_limits<int64_t>;
  int64_t ds = 0;
  int64_t total = 0;
  const bool overflow = __builtin_sub_overflow(seconds_, other.seconds_, &ds) ||
                        __builtin_mul_overflow(ds, int64_t{kNanosPerSecond}, &total) ||
                        __builtin_add_overflow(total, int64_t{nanos_ - other.nanos_}, &total);
  // An int64 of nanoseconds spans about 292 years each way; a wider gap is clamped to the limit on
  // the side the comparison gives.
  if (overflow) total = Compare(other) < 0 ? Limits::min() : Limits::max();
  return std::chrono::nanoseconds(total);
}

Time Time::AddLocalDays(int days) const {
  const Time local = Local();
  const Civil c = local.ToCivil();
  tm fields{};
  fields.tm_year = c.year - 1900;
  fields.tm_mon = c.month - 1;
  // This may lie outside the month; mktime normalises it, so January 31 plus 1 becomes February 1.
  fields.tm_mday = c.day + days;
  fields.tm_hour = c.hour;
  fields.tm_min = c.minute;
  fields.tm_sec = c.second;
  fields.tm_isdst = -1;  // the zone's rule for that day decides
  const time_t secs = mktime(&fields);
  // mktime reports failure as -1; days of 86400 seconds in the current local offset are used then.
  if (secs == static_cast<time_t>(-1)) return local.AddDays(days);
  // mktime has also filled in the offset in force on the target day, while the fraction, which tm
  // cannot hold, comes from this time.
  return FromUnix(secs, nanos_, static_cast<int32_t>(fields.tm_gmtoff));
}

Time Time::Local() const {
  const time_t secs = static_cast<time_t>(UnixSeconds());
  tm local{};
  if (localtime_r(&secs, &local) == nullptr) return *this;
  return InOffset(static_cast<int32_t>(local.tm_gmtoff));
}

Time Time::TruncateToSecond() const {
  Time t = *this;
  t.nanos_ = 0;
  return t;
}

Time Time::InOffset(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

int Time::Compare(const Time& o) const {
  if (seconds_ != o.seconds_) return seconds_ < o.seconds_ ? -1 : 1;
  if (nanos_ != o.nanos_) return nanos_ < o.nanos_ ? -1 : 1;
  return 0;
}

Time::Civil Time::ToCivil() const {
  const int64_t local = SaturatingAdd(seconds_, offset_);
  // Flooring puts local times before year 1 on the right day, with secs still within 0 to 86399.
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  const Date d = CivilFromDays(days - kUnixEpochDays);
  return Civil{static_cast<int>(d.year), d.month, d.day, static_cast<int>(secs / 3600),
               static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

std::string FormatStoredTime(const Time& t) { return FormatWith(t, ' ', false); }

Time ParseStoredTime(std::string_view text) {
  // With the "Z" gone the text has no offset, which ReadStored takes as UTC.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  const std::optional<Fields> f = ReadStored(text);
  if (!f || !FieldsValid(*f)) return Time();
  return FromFields(*f);
}

Time TimeFromStoredInteger(int64_t value) {
  constexpr int64_t kMillisAbove = 1'000'000'000'000;
  // Exactly 10^12 still counts as seconds. Below the negative bound, flooring keeps the
  // milliseconds positive: -1000000000001 gives second -1000000001 and 999 ms.
  if (value > kMillisAbove || value < -kMillisAbove) {
    const int64_t secs = FloorDiv(value, 1000);
    const int64_t millis = value - secs * 1000;
    return Time::FromUnix(secs, static_cast<int32_t>(millis * 1'000'000));
  }
  return Time::FromUnix(value);
}

std::string FormatRFC3339(const Time& t) { return FormatWith(t, 'T', true); }

Result<Time> ParseRFC3339(std::string_view text) {
  const std::optional<Fields> f = ReadRFC3339(text);
  if (!f) {
    return Fail("parsing time \"" + std::string(text) + "\": not an RFC 3339 date-time");
  }
  // Well-formed text can still name no real date, such as February 30, and gets its own message.
  if (!FieldsValid(*f)) {
    return Fail("parsing time \"" + std::string(text) + "\": field out of range");
  }
  return FromFields(*f);
}

}  // namespace core
