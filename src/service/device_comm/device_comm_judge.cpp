/*
 * Turns the outcome of one send into a verdict and a reason for the user. A send error decides
 * alone, and the reply is then not looked at. Otherwise the reply is searched for ERROR or FAIL in
 * any letter case, ExtractErrorMessage supplies the reason, and a blank reply counts as a failure.
 */
#include "service/device_comm/device_comm_judge.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "core/ascii.h"
#include "service/device_comm/device_comm_regex.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

const RE2& CmeError() {
  static const RE2 re(R"re((?i)(?:CME|CMS)\s+ERROR[:\s]+(\d+|[^\r\n]+))re", ByteReplyOptions());
  return re;
}

}  // namespace

std::pair<bool, std::string> IsATCommandSuccess(std::string_view reply, const core::Error* error) {
  if (error != nullptr) {
    const std::string& text = error->message();
    if (text.contains("timeout") || text.contains("connection refused")) {
      return {false, "设备响应超时，请检查设备状态后重试"};
    }
    if (text.contains("no route to host") || text.contains("network is unreachable")) {
      return {false, "网络连接失败，请检查网络连接"};
    }
    if (text.contains("retcode")) return {false, "设备返回错误：" + text};
    return {false, "设备命令执行失败：" + text};
  }
  const std::string upper = core::ToUpperAscii(reply);
  if (upper.contains("ERROR") || upper.contains("FAIL")) {
    const std::string reason = ExtractErrorMessage(reply);
    // A reply of just "FAIL" ends here, since ExtractErrorMessage finds neither a coded error nor
    // an ERROR line in it.
    if (reason.empty()) return {false, "设备返回错误响应"};
    return {false, "设备返回错误：" + reason};
  }
  if (TrimSpace(reply).empty()) return {false, "设备未返回响应"};
  return {true, ""};
}

std::string ExtractErrorMessage(std::string_view reply) {
  std::string captured;
  // Digits are tried before free text: "+CME ERROR: 30" captures 30 and gives 无网络服务, while "+CME
  // ERROR: busy" captures the words and gives 错误代码：busy.
  if (RE2::PartialMatch(re2::StringPiece(reply.data(), reply.size()), CmeError(), &captured)) {
    const std::string code(TrimSpace(captured));
    if (code == "3") return "操作未完成";
    if (code == "4") return "操作不支持";
    if (code == "30") return "无网络服务";
    if (code == "100") return "设备不支持此操作或设备状态不正确";
    return "错误代码：" + code;
  }
  if (!core::ToUpperAscii(reply).contains("ERROR")) return {};
  size_t pos = 0;
  for (;;) {
    const size_t nl = reply.find('\n', pos);
    const std::string_view line = reply.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (core::ToUpperAscii(line).contains("ERROR")) return std::string(TrimSpace(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

}  // namespace service
