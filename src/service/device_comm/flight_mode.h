// The flight-mode bracket. Some settings are taken only with the radio off:
// "AT+CFUN=0" switches it off, the command runs, and "AT+CFUN=1" switches it
// on again whenever the switch-off went through, even after the command
// failed, so a bracket never leaves a board with its radio off. Each caller
// words the outcome and writes its log rows as its own operation defines.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace service {

inline constexpr std::string_view kEnterFlightMode = "AT+CFUN=0";
inline constexpr std::string_view kExitFlightMode = "AT+CFUN=1";

// What each step of one bracket gave: a reply or a failure.
struct FlightModeSteps {
  core::Result<std::string> enter;
  // Both absent when entering failed: nothing else was sent.
  std::optional<core::Result<std::string>> command;
  std::optional<core::Result<std::string>> exit;
};

// Sends one switch line ("AT+CFUN=0" or "AT+CFUN=1"). A caller that judges
// replies returns a failure for a reply it refuses, and the bracket treats
// it as a failed send.
using FlightModeSwitch = std::function<core::Result<std::string>(std::string_view line)>;
// Sends the bracketed command.
using FlightModeCommand = std::function<core::Result<std::string>()>;

// Enters flight mode; once that went through, runs the command and exits
// flight mode whatever the command gave.
FlightModeSteps RunInFlightMode(const FlightModeSwitch& send_switch, const FlightModeCommand& send_command);

// One text for the whole bracket, as a command log stores it:
// "AT+CFUN=0; <command>; AT+CFUN=1".
std::string FlightModeLogCommand(std::string_view command);

}  // namespace service
