// The answers of the adapter's setting operations, from the device's
// replies: plain success, success with the operation's payload, or the
// device's error code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "service/adapter/adapter_message.h"

namespace service {

// One command: success without data when the reply means success, the
// device's error code when it carries "+CME ERROR", else the payload.
AdapterResponse JudgeReply(const AdapterMessage& message, std::string_view reply, core::json::Value payload);

// Commands sent one after the other: success without data when every reply
// means success, else the first "+CME ERROR" reply's code, else the payload.
AdapterResponse JudgeReplies(const AdapterMessage& message, const std::vector<std::string>& replies,
                             core::json::Value payload);

// A 1.0 board's named command where a device error code is not reported as
// such: success without data, or the payload.
AdapterResponse JudgeNamedReply(const AdapterMessage& message, std::string_view reply, core::json::Value payload);

// `success` false with the payload and no error text: part of the
// setting took effect.
AdapterResponse PartialResult(const AdapterMessage& message, core::json::Value payload);

bool HasDeviceError(std::string_view reply);

// A JSON number cut toward zero, or nothing when it is no number or lies
// outside the 64-bit range.
std::optional<int64_t> TruncatedInteger(const core::json::Value& value);

// A text parameter, or nothing when absent or of another kind.
const std::string* TextParam(const core::json::Value& params, std::string_view key);
// A truth-value parameter, or nothing when absent or of another kind.
std::optional<bool> BoolParam(const core::json::Value& params, std::string_view key);

bool Is2_0BoardType(std::string_view mapped);

}  // namespace service
