// The bracket switches the radio on again whenever it switched it off, and
// reports every step as it went.
#include "service/device_comm/flight_mode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Each case lists the lines expected to go out. Once AT+CFUN=0 succeeds, AT+CFUN=1 follows
// whatever the command did; if AT+CFUN=0 itself fails, it stays the single line sent.
TEST(FlightMode, SwitchesOnAgainWheneverItSwitchedOff) {
  struct Case {
    const char* name;
    std::set<std::string> failing;  // lines whose send fails
    std::vector<std::string> sent;
  } cases[] = {
      {"all succeed", {}, {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}},
      {"switching off fails", {"AT+CFUN=0"}, {"AT+CFUN=0"}},
      {"command fails", {"AT^DDTC=1"}, {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}},
      {"switching on fails", {"AT+CFUN=1"}, {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}},
      {"command and switching on fail", {"AT^DDTC=1", "AT+CFUN=1"}, {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> sent;
    // The line is recorded before its outcome is decided, so a failed send still shows up in the
    // sent list. The command goes through this same lambda, which puts its place between the two
    // switches under test.
    const auto send = [&](std::string_view line) -> core::Result<std::string> {
      sent.emplace_back(line);
      if (c.failing.contains(std::string(line))) return core::Fail("no reply to " + std::string(line));
      return "OK " + std::string(line);
    };
    const service::FlightModeSteps steps =
        service::RunInFlightMode(send, [&] { return send("AT^DDTC=1"); });
    EXPECT_EQ(sent, c.sent) << c.name;

    const bool entered = !c.failing.contains("AT+CFUN=0");
    // Command and exit have two layers: the outer one tells whether the step ran, the inner one
    // whether it succeeded. After a failed enter both are empty, so these must be assertions: the
    // code below dereferences them.
    ASSERT_EQ(steps.enter.has_value(), entered) << c.name;
    ASSERT_EQ(steps.command.has_value(), entered) << c.name;
    ASSERT_EQ(steps.exit.has_value(), entered) << c.name;
    if (!entered) {
      EXPECT_EQ(steps.enter.error().message(), "no reply to AT+CFUN=0") << c.name;
      continue;
    }
    EXPECT_EQ(*steps.enter, "OK AT+CFUN=0") << c.name;
    EXPECT_EQ(steps.command->has_value(), !c.failing.contains("AT^DDTC=1")) << c.name;
    if (*steps.command) {
      EXPECT_EQ(**steps.command, "OK AT^DDTC=1") << c.name;
    }
    EXPECT_EQ(steps.exit->has_value(), !c.failing.contains("AT+CFUN=1")) << c.name;
  }
}

// A caller that judges replies refuses one by failing the send: a refused
// switch-off runs nothing else.
TEST(FlightMode, ARefusedSwitchOffRunsNothingElse) {
  int commands = 0;
  int switches = 0;
  const service::FlightModeSteps steps = service::RunInFlightMode(
      [&](std::string_view) -> core::Result<std::string> {
        // Failing on each call keeps the count honest: an attempt to switch on again after the
        // refusal would make it 2.
        ++switches;
        return core::Fail("设备返回错误：ERROR");
      },
      [&]() -> core::Result<std::string> {
        ++commands;
        return "OK";
      });
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(commands, 0);
  ASSERT_FALSE(steps.enter);
  EXPECT_EQ(steps.enter.error().message(), "设备返回错误：ERROR");
}

TEST(FlightMode, LogTextOfTheWholeBracket) {
  // The command's own quotes appear unchanged in the joined text.
  EXPECT_EQ(service::FlightModeLogCommand("AT^DAPI=\"00ff\""), "AT+CFUN=0; AT^DAPI=\"00ff\"; AT+CFUN=1");
}

}  // namespace
