// The entries of the AT reply vocabulary, one reader per query command,
// looked up by the exact command name. The radio, band and power replies
// live in reply_vocabulary_radio.cpp, the network, system, security and
// switch replies in reply_vocabulary_system.cpp.
#pragma once

#include <string_view>

#include "core/json.h"

namespace service::reply {

// Text keys to text, integer, boolean or list values. A list may be empty;
// it reads as absent (null) once handed out.
using Settings = core::json::Value;

using EntryReader = Settings (*)(std::string_view reply, std::string_view board_type);

// Nothing when the name has no entry there.
EntryReader RadioEntry(std::string_view name);
EntryReader SystemEntry(std::string_view name);

// {raw_response: reply}: what an entry answers when its prefix is missing.
Settings RawResponse(std::string_view reply);

}  // namespace service::reply
