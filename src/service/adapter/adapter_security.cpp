// One named command each: frequency hopping, the link encryption algorithm
// and the key; and the raw AT pass-through. The key is never logged here.
#include <fmt/format.h>

#include <array>

#include "core/log.h"
#include "service/adapter/adapter_answers.h"
#include "service/adapter/adapter_board.h"
#include "service/adapter/adapter_service.h"
#include "service/board_family.h"

namespace service {

using core::json::SortedMap;
using core::json::Value;

namespace {

// One accepted algorithm name with its two encodings: `code` goes to the boards that take a
// number, `mesh_1_0` to the 1.0 mesh board. The empty word of SNOW3G is never sent, because
// handleAlgorithm refuses that name for the 1.0 mesh board.
struct AlgorithmName {
  std::string_view name;
  int code;
  std::string_view mesh_1_0;  // the 1.0 mesh boards' word
};

// SNOW and SNOW3G share code 1, so the code cannot tell which spelling was given. Whether a
// spelling suits the board is decided by name in handleAlgorithm.
constexpr std::array<AlgorithmName, 5> kAlgorithms{{
    {"无加密", 0, "none"},
    {"SNOW", 1, "SNOW"},
    {"SNOW3G", 1, ""},
    {"AES", 2, "AES"},
    {"ZUC", 3, "ZUC"},
}};

// The match is exact and case-sensitive, so "aes" finds nothing. The pointer refers to the
// constant table and stays valid; null means an unknown name.
const AlgorithmName* AlgorithmOf(std::string_view name) {
  for (const AlgorithmName& a : kAlgorithms) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

}  // namespace

// Sorts the outcome into four cases. A failed send is an error led by `failure`; a success reply
// gives a plain success; a device error gives an answer with Success false and the reason. Any
// other reply still counts as success, with its text in the payload so the caller can read it.
core::Result<AdapterResponse> AdapterService::RunNamedSetting(const AdapterMessage& message, uint32_t device_id,
                                                              const NamedCommand& command,
                                                              std::string_view failure,
                                                              std::string_view success_text) {
  auto reply = deviceService->SendATCommandByName(device_id, command.name, command.params);
  if (!reply) return core::Fail(core::Error::Wrap(failure, reply.error()));
  // The success test comes first, so a reply that passes it is not searched for a device error.
  if (isATResponseSuccess(*reply)) return SuccessResponse(message);
  if (HasDeviceError(*reply)) return createATErrorResponse(message.RequestID, *reply, message.ClientID);
  return SuccessResponse(message, Value(std::string(success_text) + *reply));
}

core::Result<AdapterResponse> AdapterService::handleFrequencyHopping(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  // The test below asks whether a value was read, not whether it is true. An explicit false in
  // "enabled" therefore stands, and "frequencyhopping" is read only when "enabled" gave nothing.
  std::optional<bool> on = BoolParam(message.Parameters, "enabled");
  if (!on) on = BoolParam(message.Parameters, "frequencyhopping");
  if (!on) return core::Fail("跳频参数无效");
  const std::string& board = target->board;
  NamedCommand command;
  if (Is2_0BoardType(board)) {
    command = {"set_frequency_hopping", Value{{"n", *on ? 1 : 0}}};
  } else if (board == "board_1.0_mesh") {
    // This board takes hopping as the mode of its network configuration, so channel 140 and power
    // 20 go out with every switch, on or off.
    command = {"set_network_config",
               SortedMap(Value{{"mode", *on ? "hopping" : "fixed"}, {"channel", 140}, {"power", 20}})};
  } else if (board == "board_1.0_star") {
    command = {"set_frequency_hopping", Value{{"enabled", *on}}};
  } else {
    return core::Fail("不支持的板子类型: " + board);
  }
  return RunNamedSetting(message, target->device.ID, command, "设置跳频机制失败: ",
                         "Frequency hopping set successfully, response: ");
}

// The board is judged before the name: an unsupported board gets the board message even when the
// algorithm is unknown too. For example, "SNOW3G" on board_2.0_mesh is found in the table, but
// snow3g is false there, so it is refused; "AES" passes on all supported boards and goes out as
// code 2, or as the word "AES" to the 1.0 mesh board.
core::Result<AdapterResponse> AdapterService::handleAlgorithm(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  const std::string* name = TextParam(message.Parameters, "algorithm");
  if (name == nullptr) return core::Fail("算法参数无效");
  const std::string& board = target->board;
  // These two flags and the 1.0 mesh board together form the list of supported boards. A new board
  // type has to join one of them, which also settles its spelling of SNOW.
  const bool snow = board == "board_2.0_mesh" || board == "board_1.0_star";
  const bool snow3g = board == "board_2.0_star" || board == "board_2.0_star_2w_600";
  if (!snow && !snow3g && board != "board_1.0_mesh") return core::Fail("不支持的板子类型: " + board);

  const AlgorithmName* a = AlgorithmOf(*name);
  // Each row takes only its own spelling of SNOW.
  if (a != nullptr && ((a->name == "SNOW" && snow3g) || (a->name == "SNOW3G" && !snow3g))) a = nullptr;
  // Unknown names and names in the wrong spelling for the board end in the same refusal.
  if (a == nullptr) return core::Fail("不支持的算法: " + *name);

  NamedCommand command;
  if (board == "board_1.0_mesh") {
    // The link key comes from the settings; the command log masks it.
    command = {"set_security_config", SortedMap(Value{{"encryption", a->mesh_1_0}, {"key", link_key_}})};
  } else {
    command = {"set_encryption_algorithm", Value{{"algorithm", a->code}}};
  }
  return RunNamedSetting(message, target->device.ID, command, "设置算法失败: ",
                         "Algorithm set successfully, response: ");
}

core::Result<AdapterResponse> AdapterService::handleKey(const AdapterMessage& message) {
  auto target = SettingTarget(message);
  if (!target) return core::Fail(target.error());
  const std::string* key = TextParam(message.Parameters, "key");
  if (key == nullptr) return core::Fail("密钥参数无效");
  // The length is counted in bytes: seven ASCII characters are refused, eight are accepted. No
  // upper limit is applied here.
  if (key->size() < 8) return core::Fail("密钥长度不能少于8位");
  const std::string& board = target->board;
  NamedCommand command;
  if (Is2_0BoardType(board)) {
    command = {"set_encryption_key", Value{{"key", *key}}};
  } else if (board == "board_1.0_mesh") {
    // The 1.0 mesh command sets algorithm and key together, so a new key always goes out with
    // AES256, whatever handleAlgorithm sent earlier.
    command = {"set_security_config", SortedMap(Value{{"encryption", "AES256"}, {"key", *key}})};
  } else if (board == "board_1.0_star") {
    command = {"set_access_password", Value{{"password_id", *key}}};
  } else {
    return core::Fail("不支持的板子类型: " + board);
  }
  return RunNamedSetting(message, target->device.ID, command, "设置密钥失败: ",
                         "Encryption key set successfully, response: ");
}

// Works without SettingTarget, so neither the online state nor the board type is looked at. The
// reply is not judged either: whatever the device answers comes back as a success with the text in
// the payload, and the caller has to read it there.
core::Result<AdapterResponse> AdapterService::handleSendAT(const AdapterMessage& message) {
  auto device = getDeviceByNodeID(message.DeviceID);
  if (!device) return core::Fail(device.error());
  const std::string* command = TextParam(message.Parameters, "at_command");
  if (command == nullptr) return core::Fail("AT指令参数无效");
  auto reply = deviceService->SendATCommand(device->ID, *command);
  if (!reply) return core::Fail(core::Error::Wrap("发送AT指令失败: ", reply.error()));
  return SuccessResponse(message, Value("AT command sent successfully, response: " + *reply));
}

}  // namespace service
