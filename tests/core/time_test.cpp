/*
 * Checks the time type through its text forms, integer forms, calendar arithmetic and the host's
 * local zone. Many tests run a table of cases through one call and compare the result as stored
 * text, so FormatStoredTime is the yardstick for parsing and arithmetic too, and a change in its
 * output shows far beyond its own test. Tests that need a known local zone create a ScopedZone
 * first, which alters TZ for the whole process until it goes out of scope, so the local calls have
 * to happen while it lives.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "zone_fixture.h"

namespace {

using core::Time;

// Offsets are seconds east of UTC, so this is 28800 and zones west of UTC are negative.
constexpr int32_t kEast8 = 8 * 3600;

TEST(StoredTime, WritesDateTimeFractionAndOffset) {
  struct Case {
    Time t;
    const char* want;
  };
  // The fraction is nine digits with trailing zeros cut: 120'000 ns is 000120000 and prints as
  // .00012, while zero nanoseconds drop the point as well. The sign of an offset covers hours and
  // minutes together, so -19800 seconds prints as -05:30. A zero offset is +00:00 here, not Z.
  const Case cases[] = {
      {Time(), "0001-01-01 00:00:00+00:00"},
      {Time::FromCivil(2025, 1, 31, 8, 5, 9, 500'000'000, kEast8), "2025-01-31 08:05:09.5+08:00"},
      {Time::FromCivil(2025, 1, 31, 8, 5, 9, 0, 0), "2025-01-31 08:05:09+00:00"},
      {Time::FromCivil(2025, 1, 31, 8, 5, 9, 120'000, 0), "2025-01-31 08:05:09.00012+00:00"},
      {Time::FromCivil(2025, 1, 31, 8, 5, 9, 1, 0), "2025-01-31 08:05:09.000000001+00:00"},
      {Time::FromCivil(2025, 1, 31, 8, 5, 9, 999'999'999, 0), "2025-01-31 08:05:09.999999999+00:00"},
      {Time::FromCivil(2024, 12, 31, 23, 0, 0, 0, -(5 * 3600 + 30 * 60)),
       "2024-12-31 23:00:00-05:30"},
      {Time::FromCivil(9999, 12, 31, 23, 59, 59, 0, 0), "9999-12-31 23:59:59+00:00"},
      {Time::FromCivil(2024, 2, 29, 12, 0, 0, 0, 0), "2024-02-29 12:00:00+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::FormatStoredTime(c.t), c.want);
}

TEST(StoredTime, ShowsTheInstantInItsOwnOffset) {
  const Time utc = Time::FromCivil(2025, 1, 31, 0, 30, 0);
  EXPECT_EQ(core::FormatStoredTime(utc.InOffset(kEast8)), "2025-01-31 08:30:00+08:00");
  // 00:30 less one hour falls on the day before, so the date has to be worked out after the offset
  // is applied.
  EXPECT_EQ(core::FormatStoredTime(utc.InOffset(-3600)), "2025-01-30 23:30:00-01:00");
  // Equal looks at the instant and ignores the offset.
  EXPECT_TRUE(utc.InOffset(kEast8).Equal(utc));
}

TEST(StoredTime, ReadsEveryForm) {
  struct Case {
    const char* text;
    const char* want;  // as written back
  };
  // The separator may be a space or a T. Seconds, fraction and offset may be absent: missing
  // seconds read as 0 and a missing offset as +00:00. A one-digit hour is accepted, though a
  // one-digit month is not (see the next test).
  const Case cases[] = {
      {"2025-01-31 08:05:09.5+08:00", "2025-01-31 08:05:09.5+08:00"},
      {"2025-01-31 08:05:09+08:00", "2025-01-31 08:05:09+08:00"},
      {"2025-01-31T08:05:09.25-03:30", "2025-01-31 08:05:09.25-03:30"},
      {"2025-01-31T08:05:09+00:00", "2025-01-31 08:05:09+00:00"},
      {"2025-01-31 08:05:09.123456789", "2025-01-31 08:05:09.123456789+00:00"},
      {"2025-01-31T08:05:09.1", "2025-01-31 08:05:09.1+00:00"},
      {"2025-01-31 08:05:09", "2025-01-31 08:05:09+00:00"},
      {"2025-01-31T08:05:09", "2025-01-31 08:05:09+00:00"},
      {"2025-01-31 08:05", "2025-01-31 08:05:00+00:00"},
      {"2025-01-31T08:05", "2025-01-31 08:05:00+00:00"},
      {"2025-01-31", "2025-01-31 00:00:00+00:00"},
      // One trailing Z is dropped, then the text reads without a zone.
      {"2025-01-31T08:05:09Z", "2025-01-31 08:05:09+00:00"},
      {"2025-01-31 08:05:09.5+08:00Z", "2025-01-31 08:05:09.5+08:00"},
      {"2025-01-31Z", "2025-01-31 00:00:00+00:00"},
      // Digits past nanoseconds are read and dropped; a comma also marks a fraction.
      {"2025-01-31 08:05:09.1234567891+08:00", "2025-01-31 08:05:09.123456789+08:00"},
      {"2025-01-31 08:05:09,5", "2025-01-31 08:05:09.5+00:00"},
      {"2025-01-31 8:05:09", "2025-01-31 08:05:09+00:00"},
      {"0001-01-01 00:00:00+00:00", "0001-01-01 00:00:00+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::FormatStoredTime(core::ParseStoredTime(c.text)), c.want) << c.text;
  }
}

// ParseStoredTime reports no error; the zero time is its sign of failure. The valid text for year
// 1 in the test above gives that same value, so IsZero alone does not tell the two apart.
TEST(StoredTime, TextThatFitsNoFormIsTheZeroTime) {
  // The whole text must fit. "2025-01-31ZZ" loses one Z and the second one matches nothing, and a
  // lower-case z is not dropped at all. Dates outside the calendar, such as 29 February 2025, are
  // refused here, whereas Time::FromCivil rolls them over.
  const char* cases[] = {
      "",
      "garbage",
      "Z",
      "2025-01-31ZZ",
      "2025-1-31",
      "2025/01/31",
      "2025-01-31 08",
      "2025-01-31 08:05:09 +08:00",
      "2025-01-31 08:05:09+0800",
      "2025-01-31 08:05:09.",
      "2025-01-31 08:05:09.5x",
      "2025-01-31  08:05:09",
      "2025-01-31x08:05:09",
      "2025-13-01",
      "2025-02-29",
      "2025-04-31 00:00:00",
      "2025-01-31 24:00:00",
      "2025-01-31 08:60:00",
      "2025-01-31 08:05:60",
      "2025-01-31 08:05:09+24:00",
      "2025-01-31 08:05:09z",
      " 2025-01-31",
      "2025-01-31 08:05:09.5+08:00 ",
  };
  for (const char* text : cases) {
    const Time t = core::ParseStoredTime(text);
    EXPECT_TRUE(t.IsZero()) << text << " read as " << core::FormatStoredTime(t);
  }
}

TEST(StoredTime, RoundTripKeepsInstantAndOffset) {
  const int32_t offsets[] = {0, kEast8, -7 * 3600, 5 * 3600 + 45 * 60, -(9 * 3600 + 30 * 60)};
  const int32_t nanos[] = {0, 1, 500'000'000, 123'456'789, 999'999'999};
  for (int32_t off : offsets) {
    for (int32_t ns : nanos) {
      // This second is 2025-01-31 00:05:09 UTC. At -7 hours it reads 17:05:09 on 30 January, so
      // the offsets also take the text across a date change.
      const Time t = Time::FromUnix(1'738'281'909, ns, off);
      const Time back = core::ParseStoredTime(core::FormatStoredTime(t));
      EXPECT_TRUE(back.Equal(t)) << core::FormatStoredTime(t);
      // Checked apart from Equal, which would pass even if the offset were lost.
      EXPECT_EQ(back.OffsetSeconds(), off);
      EXPECT_EQ(back.Nanos(), ns);
    }
  }
}

// Plain text order must match time order, even when one text has a fraction and the other has
// none. "09+08:00" sorts before "09.5+08:00" because '+' comes before '.' in ASCII, and "10"
// follows both. This holds within one offset; texts with different offsets compare by their local
// clock instead.
TEST(StoredTime, TextsOfOneOffsetSortLikeTheirInstants) {
  const Time a = Time::FromCivil(2025, 1, 31, 8, 5, 9, 0, kEast8);
  const Time b = a.Add(std::chrono::milliseconds(500));
  const Time c = a.Add(std::chrono::seconds(1));
  EXPECT_LT(core::FormatStoredTime(a), core::FormatStoredTime(b));
  EXPECT_LT(core::FormatStoredTime(b), core::FormatStoredTime(c));
}

TEST(StoredTime, IntegersAreUnixSecondsOrMilliseconds) {
  struct Case {
    int64_t value;
    const char* want;
  };
  // The size of the number picks the unit: beyond 10^12 either way it is milliseconds.
  // 1'700'000'000'123 splits into 1'700'000'000 seconds and 123 ms. Negative values round down to
  // the second, so -1'000'000'000'001 becomes second -1'000'000'001 plus 999 ms.
  const Case cases[] = {
      {1'700'000'000, "2023-11-14 22:13:20+00:00"},
      {1'700'000'000'000, "2023-11-14 22:13:20+00:00"},
      {1'700'000'000'123, "2023-11-14 22:13:20.123+00:00"},
      {0, "1970-01-01 00:00:00+00:00"},
      {-1, "1969-12-31 23:59:59+00:00"},
      // 10^12 itself is still seconds (year 33658); one more is milliseconds.
      {1'000'000'000'001, "2001-09-09 01:46:40.001+00:00"},
      {-1'000'000'000'001, "1938-04-24 22:13:19.999+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::FormatStoredTime(core::TimeFromStoredInteger(c.value)), c.want) << c.value;
  }
  // Compared as a number because the five-digit year lies outside the four-digit years used in the
  // texts above.
  EXPECT_EQ(core::TimeFromStoredInteger(1'000'000'000'000).UnixSeconds(), 1'000'000'000'000);
}

TEST(RFC3339, Writes) {
  struct Case {
    Time t;
    const char* want;
  };
  // Fractions are trimmed as in the stored form, so 10 ns is .00000001, but the separator is T and
  // a zero offset becomes Z.
  const Case cases[] = {
      {Time(), "0001-01-01T00:00:00Z"},
      {Time::FromCivil(2025, 1, 31, 8, 5, 9, 500'000'000, kEast8), "2025-01-31T08:05:09.5+08:00"},
      {Time::FromCivil(2025, 1, 31, 8, 5, 9, 0, 0), "2025-01-31T08:05:09Z"},
      {Time::FromCivil(2025, 1, 31, 8, 5, 9, 10, -3600), "2025-01-31T08:05:09.00000001-01:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::FormatRFC3339(c.t), c.want);
}

TEST(RFC3339, Reads) {
  struct Case {
    const char* text;
    const char* want;  // stored form, or nullptr for an error
  };
  // Stricter than the stored form: T, seconds and a zone are all required, and nothing may follow
  // the zone.
  const Case cases[] = {
      {"2025-01-31T08:05:09Z", "2025-01-31 08:05:09+00:00"},
      {"2025-01-31T08:05:09.5+08:00", "2025-01-31 08:05:09.5+08:00"},
      {"2025-01-31T08:05:09.000000001-01:00", "2025-01-31 08:05:09.000000001-01:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00+00:00"},
      {"2025-01-31 08:05:09Z", nullptr},
      {"2025-01-31T08:05:09", nullptr},
      {"2025-01-31T08:05Z", nullptr},
      {"2025-01-31T08:05:09.Z", nullptr},
      {"2025-01-31T08:05:09+0800", nullptr},
      {"2025-02-30T08:05:09Z", nullptr},
      {"2025-01-31T08:05:09Zjunk", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Failure is a separate state here, so year 1 can be read as a valid value.
    const core::Result<Time> got = core::ParseRFC3339(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
      if (!got) {
        // The error must quote the rejected text. For the empty text this holds trivially, since
        // find returns 0.
        EXPECT_NE(got.error().message().find(c.text), std::string::npos);
      }
    } else {
      // Must be fatal, because the next line reads the value out of the result.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(core::FormatStoredTime(*got), c.want);
    }
  }
}

TEST(TimeArithmetic, CivilFieldsAndUnixAgree) {
  const Time t = Time::FromCivil(2023, 11, 14, 22, 13, 20);
  EXPECT_EQ(t.UnixSeconds(), 1'700'000'000);
  // A default Time is the start of year 1, not the Unix epoch; the gap is 719'162 days of 86'400
  // seconds.
  EXPECT_EQ(Time().UnixSeconds(), -62'135'596'800);
  EXPECT_TRUE(Time::FromCivil(1, 1, 1, 0, 0, 0).IsZero());
  // Out-of-range months and days roll over as a calendar does.
  EXPECT_TRUE(Time::FromCivil(2024, 13, 1, 0, 0, 0).Equal(Time::FromCivil(2025, 1, 1, 0, 0, 0)));
  EXPECT_TRUE(Time::FromCivil(2025, 2, 29, 0, 0, 0).Equal(Time::FromCivil(2025, 3, 1, 0, 0, 0)));
  // 22:13:20 UTC plus eight hours is 06:13:20 on the following day, hence day 15.
  const Time::Civil c = Time::FromUnix(1'700'000'000, 0, kEast8).ToCivil();
  EXPECT_EQ(c.year, 2023);
  EXPECT_EQ(c.month, 11);
  EXPECT_EQ(c.day, 15);
  EXPECT_EQ(c.hour, 6);
}

TEST(TimeArithmetic, AddDaysMovesCalendarDaysInItsOffset) {
  // In UTC this is still 16:30 on 29 February, so counting days on the UTC date would start from
  // the wrong day. Going back 366 days lands on 1 March 2023 because the span contains 29 February
  // 2024.
  const Time t = Time::FromCivil(2024, 3, 1, 0, 30, 0, 0, kEast8);
  EXPECT_EQ(core::FormatStoredTime(t.AddDays(-1)), "2024-02-29 00:30:00+08:00");
  EXPECT_EQ(core::FormatStoredTime(t.AddDays(-366)), "2023-03-01 00:30:00+08:00");
  EXPECT_EQ(core::FormatStoredTime(t.AddDays(100)), "2024-06-09 00:30:00+08:00");
}

TEST(TimeArithmetic, LocalShowsTheInstantInTheHostOffsetOfThatDay) {
  // Central Europe: +01:00 in winter, +02:00 from the last Sunday of March.
  core_testing::ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const Time winter = Time::FromCivil(2024, 1, 15, 12, 0, 0, 250, 0);
  EXPECT_EQ(core::FormatStoredTime(winter.Local()), "2024-01-15 13:00:00.00000025+01:00");
  EXPECT_TRUE(winter.Local().Equal(winter));
  const Time summer = Time::FromCivil(2024, 7, 1, 23, 30, 0, 0, 0);
  EXPECT_EQ(core::FormatStoredTime(summer.Local()), "2024-07-02 01:30:00+02:00");
  // Local depends on the instant alone; the offset the value carried before makes no difference.
  EXPECT_EQ(core::FormatStoredTime(summer.InOffset(-5 * 3600).Local()), "2024-07-02 01:30:00+02:00");
  EXPECT_EQ(winter.TruncateToSecond().Nanos(), 0);
  EXPECT_EQ(winter.TruncateToSecond().UnixSeconds(), winter.UnixSeconds());
}

// A local day is not a fixed 24 hours. From 1 April 12:00+02:00 back two days to 30 March
// 12:00+01:00 is 47 hours, because the offset is looked up again for the target day.
TEST(TimeArithmetic, AddLocalDaysKeepsTheClockTimeAcrossOffsetChanges) {
  core_testing::ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    Time from;
    int days;
    const char* want;
  } cases[] = {
      // The day after the spring change is 23 hours after the day before.
      {Time::FromCivil(2024, 4, 1, 12, 0, 0, 0, 2 * 3600), -1, "2024-03-31 12:00:00+02:00"},
      {Time::FromCivil(2024, 4, 1, 12, 0, 0, 0, 2 * 3600), -2, "2024-03-30 12:00:00+01:00"},
      {Time::FromCivil(2024, 10, 28, 8, 15, 30, 500'000'000, 3600), -1, "2024-10-27 08:15:30.5+01:00"},
      {Time::FromCivil(2024, 10, 28, 8, 15, 30, 0, 3600), -2, "2024-10-26 08:15:30+02:00"},
      {Time::FromCivil(2024, 3, 1, 0, 30, 0, 0, 0), -1, "2024-02-29 01:30:00+01:00"},
      // A time given in another offset moves on the local clock.
      {Time::FromCivil(2024, 3, 1, 23, 30, 0, 0, 0), 1, "2024-03-03 00:30:00+01:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::FormatStoredTime(c.from.AddLocalDays(c.days)), c.want) << core::FormatStoredTime(c.from);
  }
}

TEST(TimeArithmetic, AddSubAndCompare) {
  // Nanoseconds carry into the seconds: 100.9 s plus 0.2 s is 101 s and 100'000'000 ns, and 100.9
  // s less 1 s is second 99.
  const Time a = Time::FromUnix(100, 900'000'000);
  const Time b = a.Add(std::chrono::milliseconds(200));
  EXPECT_EQ(b.UnixSeconds(), 101);
  EXPECT_EQ(b.Nanos(), 100'000'000);
  EXPECT_EQ(a.Add(std::chrono::milliseconds(-1000)).UnixSeconds(), 99);
  EXPECT_EQ(b.Sub(a), std::chrono::milliseconds(200));
  EXPECT_EQ(a.Sub(b), std::chrono::milliseconds(-200));
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(b.After(a));
  EXPECT_EQ(a.Compare(a.InOffset(3600)), 0);
  EXPECT_EQ(b.UnixMillis(), 101'100);
  // Nanoseconds count forward from the second even before 1970: -1 s plus 0.5 s is -500 ms.
  EXPECT_EQ(Time::FromUnix(-1, 500'000'000).UnixMillis(), -500);
  // The distance across the whole calendar does not fit: it saturates.
  EXPECT_EQ(Time::FromCivil(9999, 1, 1, 0, 0, 0).Sub(Time()), std::chrono::nanoseconds::max());
}

TEST(TimeNow, UsesTheHostOffset) {
  const Time now = Time::Now();
  // Uses the second taken from `now` instead of reading the clock again, so the hour cannot change
  // between the two sides of the comparison.
  const time_t secs = static_cast<time_t>(now.UnixSeconds());
  tm local{};
  ASSERT_NE(localtime_r(&secs, &local), nullptr);
  EXPECT_EQ(now.OffsetSeconds(), local.tm_gmtoff);
  EXPECT_EQ(now.ToCivil().hour, local.tm_hour);
  EXPECT_GT(now.UnixSeconds(), 1'700'000'000);
}

TEST(TimeNow, KeepsTheHostZoneOffsetOutsideUTC) {
  // The POSIX form counts the other way round: a minus sign means east of UTC, so "IST-5:30" must
  // give a positive offset.
  const std::pair<const char*, int32_t> zones[] = {
      {"IST-5:30", 5 * 3600 + 30 * 60},
      {"NST+3:30", -(3 * 3600 + 30 * 60)},
      {"CST-8", kEast8},
  };
  for (const auto& [tz, offset] : zones) {
    // Lives for one pass of the loop, so the previous TZ is back before the next zone is set.
    core_testing::ScopedZone zone(tz);
    const Time now = Time::Now();
    EXPECT_EQ(now.OffsetSeconds(), offset) << tz;
    // The stored text shows the wall clock of that zone with its offset.
    const time_t secs = static_cast<time_t>(now.UnixSeconds());
    tm local{};
    ASSERT_NE(localtime_r(&secs, &local), nullptr);
    char want[32];
    std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &local);
    // Compares just the start, since the fraction and the offset follow the 19 characters of date
    // and time.
    EXPECT_TRUE(core::FormatStoredTime(now).starts_with(want)) << tz << " " << core::FormatStoredTime(now);
    EXPECT_TRUE(core::ParseStoredTime(core::FormatStoredTime(now)).Equal(now)) << tz;
  }
}

}  // namespace
