// Small text helpers of the device transport.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json.h"

namespace service {

// Without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);
// Whether `text` contains any of `parts` (case-sensitive).
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts);

}  // namespace service

namespace service {

// The command text as the logs store it: after the first of "AT^DAPI=",
// "AT^KEY=" or "AT+CONFIG=" (any letter case) everything is "***masked***".
std::string MaskATCommand(std::string_view command);

// A reply as the command log stores it. The queries that read a key back
// ("get_access_password", and "get_security_config", the 1.0 mesh boards'
// security read) have everything after the reply's "^DAPI:", or the whole
// reply when it has none, stored as "***masked***"; other replies unchanged.
std::string MaskKeyReply(std::string_view command_name, std::string_view reply);

// A settings document as the logs show it: at every depth, the value of
// each key that contains "key" or "password" (any letter case) is
// "***masked***".
core::json::Value MaskSecretValues(core::json::Value document);

}  // namespace service
