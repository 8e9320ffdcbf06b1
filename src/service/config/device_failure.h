// The text of a device's refusal during a settings write: the operation's
// name, "失败：" and the judged reason, or "设备未返回成功响应" when the
// judge gave none.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace service {

inline core::Error DeviceFailure(std::string_view operation, std::string_view reason) {
  std::string text(operation);
  text += "失败：";
  text += reason.empty() ? std::string_view("设备未返回成功响应") : reason;
  return core::Error(std::move(text));
}

}  // namespace service
