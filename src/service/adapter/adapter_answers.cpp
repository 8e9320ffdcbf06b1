/*
 * Turns device replies into adapter responses and reads typed values out of JSON parameters. The
 * Judge functions first look for plain success, which drops the payload, and otherwise hand the
 * payload back so the caller can see the raw reply; two of them check for a device error in
 * between. The parameter readers report a missing or wrongly typed value as null or empty instead
 * of failing.
 */
#include "service/adapter/adapter_answers.h"

#include <cmath>

#include "core/ascii.h"
#include "service/adapter/adapter_board.h"
#include "service/adapter/adapter_service.h"

namespace service {

// Compares an upper-case copy, so "+cme error: 3" is found as well.
bool HasDeviceError(std::string_view reply) { return core::ToUpperAscii(reply).contains("+CME ERROR"); }

AdapterResponse JudgeReply(const AdapterMessage& message, std::string_view reply, core::json::Value payload) {
  if (isATResponseSuccess(reply)) return AdapterService::SuccessResponse(message);
  if (HasDeviceError(reply)) return AdapterService::createATErrorResponse(message.RequestID, reply, message.ClientID);
  return AdapterService::SuccessResponse(message, std::move(payload));
}

AdapterResponse JudgeReplies(const AdapterMessage& message, const std::vector<std::string>& replies,
                             core::json::Value payload) {
  // Starts true, so an empty list of replies counts as success.
  bool all = true;
  for (const std::string& r : replies) all = all && isATResponseSuccess(r);
  if (all) return AdapterService::SuccessResponse(message);
  for (const std::string& r : replies) {
    // The first failing reply in sending order supplies the code, even if later ones failed too.
    if (HasDeviceError(r)) return AdapterService::createATErrorResponse(message.RequestID, r, message.ClientID);
  }
  return AdapterService::SuccessResponse(message, std::move(payload));
}

AdapterResponse JudgeNamedReply(const AdapterMessage& message, std::string_view reply, core::json::Value payload) {
  if (isATResponseSuccess(reply)) return AdapterService::SuccessResponse(message);
  return AdapterService::SuccessResponse(message, std::move(payload));
}

AdapterResponse PartialResult(const AdapterMessage& message, core::json::Value payload) {
  AdapterResponse r = AdapterService::SuccessResponse(message, std::move(payload));
  r.Success = false;
  return r;
}

std::optional<int64_t> TruncatedInteger(const core::json::Value& value) {
  if (value.is_number_integer()) {
    // A larger unsigned value has no int64_t equivalent and is refused instead of wrapping to a
    // negative number.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
  }
  if (!value.is_number_float()) return std::nullopt;
  // Cuts -2.9 to -2. NaN fails both comparisons in the negated test below and so yields nothing,
  // as do the infinities.
  const double d = std::trunc(value.get<double>());
  // 2^63 itself is out of range; every double below it converts exactly.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(d);
}

// The pointer refers to the string inside `params`, so it is valid only while that value lives
// unchanged.
const std::string* TextParam(const core::json::Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<bool> BoolParam(const core::json::Value& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool Is2_0BoardType(std::string_view b) {
  return b == "board_2.0_mesh" || b == "board_2.0_star" || b == "board_2.0_star_2w_600";
}

}  // namespace service
