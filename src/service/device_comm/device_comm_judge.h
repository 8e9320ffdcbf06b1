// Judging a device's reply: success or a Chinese reason for the user.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace service {

// A reply and the error of one send (null when none) -> success and reason
// (empty on success).
std::pair<bool, std::string> IsATCommandSuccess(std::string_view reply, const core::Error* error);
// A short reason from a reply's "+CME ERROR"/"+CMS ERROR" or its first
// error line; empty when there is none.
std::string ExtractErrorMessage(std::string_view reply);

}  // namespace service
