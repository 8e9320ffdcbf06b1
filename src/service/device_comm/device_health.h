// The health information service that radio boards run on port 35677.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace service {

// What the board's health service answered.
struct HealthInfoReply {
  int status = 0;
  std::string body;
  // Set when the head arrived but the body could not be read (over the
  // reply cap, cut short, the time-out); the body is then empty.
  std::optional<core::Error> body_error;
};

// GET /getHealthInfo on port 35677 of `ip`, 10 s for the whole exchange. A
// failure before the reply's head (an address that fails the device address
// check included, which is never contacted) is the error.
core::Result<HealthInfoReply> FetchHealthInfo(std::string_view ip);

}  // namespace service
