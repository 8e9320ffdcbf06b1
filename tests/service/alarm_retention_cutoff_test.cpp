// The clean-up's cut-off: the same local clock time whole calendar days
// earlier, in the stored text form, and none where no stored text can hold
// it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "../core/zone_fixture.h"
#include "core/time.h"
#include "service/alarm_retention_service.h"

namespace {

using core::Time;

struct Case {
  const char* zone;
  Time now;
  int64_t days;
  std::optional<std::string> cutoff;  // stored text; nothing: no cut-off
};

TEST(RetentionCutoff, SameClockTimeWholeDaysEarlier) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const Time east = Time::FromCivil(2026, 12, 18, 10, 0, 0, 500'000'000, 8 * 3600);
  const Time now_utc = east.UTC();  // the same instant given in UTC
  // 12:00 summer time, 31 days after the change from winter time.
  const Time summer = Time::FromCivil(2026, 4, 29, 12, 0, 0, 0, 2 * 3600);
  const Case cases[] = {
      {"CST-8", east, 30, "2026-11-18 10:00:00.5+08:00"},
      {"CST-8", now_utc, 30, "2026-11-18 10:00:00.5+08:00"},
      {"CST-8", east, 1, "2026-12-17 10:00:00.5+08:00"},
      {"CST-8", east, 0, "2026-12-18 10:00:00.5+08:00"},
      {"CST-8", east, 365, "2025-12-18 10:00:00.5+08:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 31, "2026-03-29 12:00:00+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 32, "2026-03-28 12:00:00+01:00"},
      {"CST-8", east, 700'000, "0110-06-06 10:00:00.5+08:00"},
      {"CST-8", east, 800'000, std::nullopt},
      {"CST-8", east, 4'000'000, std::nullopt},
      {"CST-8", east, kMax, std::nullopt},
      {"CST-8", east, -3'000'000, std::nullopt},
      {"CST-8", east, kMin, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.days));
    core_testing::ScopedZone zone(c.zone);
    const std::optional<Time> cutoff = service::RetentionCutoff(c.now, c.days);
    ASSERT_EQ(cutoff.has_value(), c.cutoff.has_value());
    if (cutoff) {
      EXPECT_EQ(core::FormatStoredTime(*cutoff), *c.cutoff);
    }
  }
}

}  // namespace
