/*
 * Runs a command between the two radio switch lines, sending everything through the caller's
 * callbacks, and keeps the result of each step for the caller to judge.
 */
#include "service/device_comm/flight_mode.h"

#include <fmt/format.h>

namespace service {

FlightModeSteps RunInFlightMode(const FlightModeSwitch& send_switch, const FlightModeCommand& send_command) {
  FlightModeSteps steps{.enter = send_switch(kEnterFlightMode), .command = {}, .exit = {}};
  if (!steps.enter) return steps;
  // A failure here is recorded, not returned early, so that the exit line still goes out.
  steps.command = send_command();
  steps.exit = send_switch(kExitFlightMode);
  return steps;
}

std::string FlightModeLogCommand(std::string_view command) {
  return fmt::format("{}; {}; {}", kEnterFlightMode, command, kExitFlightMode);
}

}  // namespace service
