// The six setting queries: one command each, the reply filed into the
// device's stored settings and read into a normalised answer.
#include <fmt/format.h>

#include <functional>

#include "core/log.h"
#include "service/adapter/adapter_board.h"
#include "service/adapter/adapter_parsers.h"
#include "service/adapter/adapter_service.h"
#include "service/device_comm/device_comm_service.h"

namespace service {

using core::json::Value;

// Describes one setting query as data, so that RunQuery can hold the shared steps. Either
// `command` with `command_name` is used, or `named`; a non-empty `named` takes precedence. The
// text members are views and rely on string literals that outlive the query.
struct AdapterService::Query {
  // What the failure and warning texts call the setting.
  std::string_view failure;  // "查询频段失败: "
  std::string_view setting;  // "频段", in the save warning
  // A literal command: sent as is; otherwise the named command of the board.
  std::string_view command;
  // Chooses how the reply is parsed and under which name it is saved; it is not sent to the
  // device.
  std::string_view command_name;  // the parse-and-save name of a literal command
  // For named queries: name and parameters by effective board type.
  struct Named {
    std::string name;
    Value params;
  };
  // Empty means the literal command is used. When set, a nullopt result means the board type has
  // no such query, and RunQuery answers with an error without sending anything.
  std::function<std::optional<Named>(std::string_view board_type)> named;
  // The payload from the raw reply.
  std::function<Value(std::string_view reply, std::string_view board_type)> payload;
};

namespace {

// Separate from Is1_0Board so that a name in neither list is refused instead of defaulting to one
// family.
bool Is2_0Board(std::string_view b) {
  return b == "board_2.0_mesh" || b == "board_2.0_star" || b == "board_2.0_star_2w_600";
}
bool Is1_0Board(std::string_view b) { return b == "board_1.0_mesh" || b == "board_1.0_star"; }

// The named command of a query by board family: the 2.0 boards' own query,
// the 1.0 boards' grouped query with its parameters; others have none.
std::function<std::optional<AdapterService::Query::Named>(std::string_view)> ByFamily(std::string v2_name,
                                                                                       std::string v1_name,
                                                                                       Value v1_params) {
  // Captures copies of the names and parameters, because the returned function is stored in a
  // static Query and outlives this call's arguments.
  return [=](std::string_view board_type) -> std::optional<AdapterService::Query::Named> {
    // The null parameters mark a command that takes none, unlike the grouped 1.0 query, whose
    // parameters select the setting.
    if (Is2_0Board(board_type)) return AdapterService::Query::Named{v2_name, nullptr};
    if (Is1_0Board(board_type)) return AdapterService::Query::Named{v1_name, v1_params};
    return std::nullopt;
  };
}

}  // namespace

// Runs a query from start to finish: find the device, pick the command and board type, send, file
// the reply, then build the answer. A failed lookup, an unsupported board or a failed send ends in
// an error response; a failed save does not.
core::Result<AdapterResponse> AdapterService::RunQuery(const AdapterMessage& message, const Query& query) {
  auto fail = [&](const std::string& text) { return createErrorResponse(message.RequestID, text, message.ClientID); };
  // The message's DeviceID is looked up as a node ID; sending and saving below use the found
  // record's own ID instead.
  auto device = getDeviceByNodeID(message.DeviceID);
  if (!device) return fail(device.error().message());

  std::string board_type;
  std::string command_name;
  // A placeholder value that both branches overwrite before it is tested.
  core::Result<std::string> reply = std::string();
  if (query.named) {
    // The message may name the board type; it picks only the command and
    // the reading, never the board definition the command comes from.
    board_type = getEffectiveBoardType(*device, message);
    auto named = query.named(board_type);
    if (!named) return fail("不支持的板子类型: " + board_type);
    command_name = named->name;
    reply = deviceService->SendATCommandByName(device->ID, named->name, named->params);
  } else {
    // Literal queries take the board type from the device record alone, so a type named in the
    // message has no effect on them.
    board_type = mapBoardType(device->BoardType);
    command_name = query.command_name;
    reply = deviceService->SendATCommand(device->ID, std::string(query.command));
  }
  if (!reply) return fail(std::string(query.failure) + reply.error().message());

  auto comm = NewDeviceCommService(deviceService->GetDB(), base_dir_);
  // Filing uses the same command name and board type as the reading, or the stored settings and
  // the answer could follow different rules for one reply.
  Value settings = DeviceCommService::parseATResponseToConfig(command_name, *reply, board_type);
  // An empty result is not saved, and the query still answers from the raw reply.
  if (settings.is_object() && !settings.empty()) {
    if (auto saved = comm->saveConfigToDatabase(device->ID, command_name, settings); !saved) {
      core::log::Printf("警告：保存{}配置到数据库失败 (设备ID: {}, 命令: {}): {}", query.setting, device->ID,
                        command_name, saved.error().message());
    }
  }
  // The payload is built from the raw reply and not from `settings`, so it does not depend on the
  // filing step.
  return SuccessResponse(message, query.payload(*reply, board_type));
}

// The static Query is built on the first call and shared by later ones; its payload function
// captures nothing, so no request data is carried over. The other handlers follow the same
// pattern.
core::Result<AdapterResponse> AdapterService::handleQueryFrequencyBand(const AdapterMessage& message) {
  static const Query query{
      .failure = "查询频段失败: ",
      .setting = "频段",
      .command = "AT^DAOCNDI?",
      .command_name = "get_band_config",
      .named = {},
      .payload = [](std::string_view reply, std::string_view board_type) {
        return Value{{"frequency_band", parseFrequencyBandFromResponse(reply, board_type)}};
      }};
  return RunQuery(message, query);
}

// Sends the same command as the power query and files the reply under the same name; the two
// differ only in the field they read and their texts.
core::Result<AdapterResponse> AdapterService::handleQueryBandwidth(const AdapterMessage& message) {
  static const Query query{
      .failure = "查询频宽失败: ",
      .setting = "频宽",
      .command = "AT^DRPS?",
      .command_name = "get_radio_params_store",
      .named = {},
      .payload = [](std::string_view reply, std::string_view) {
        return Value{{"bandwidth", parseBandwidthFromResponse(reply)}};
      }};
  return RunQuery(message, query);
}

// The unit depends on the board type: a star reply with power 23 gives "23dBm", a 2.0 mesh one
// normally "23".
core::Result<AdapterResponse> AdapterService::handleQueryTxPower(const AdapterMessage& message) {
  static const Query query{
      .failure = "查询发射功率失败: ",
      .setting = "发射功率",
      .command = "AT^DRPS?",
      .command_name = "get_radio_params_store",
      .named = {},
      .payload = [](std::string_view reply, std::string_view board_type) {
        return Value{{"tx_power", parseTxPowerFromResponse(reply, board_type)}};
      }};
  return RunQuery(message, query);
}

// The 1.0 boards reach this through their grouped network query, with "type" selecting the hopping
// part.
core::Result<AdapterResponse> AdapterService::handleQueryFrequencyHopping(const AdapterMessage& message) {
  static const Query query{
      .failure = "查询跳频机制失败: ",
      .setting = "跳频",
      .command = {},
      .command_name = {},
      .named = ByFamily("get_frequency_hopping", "get_network_config", Value{{"type", "hopping"}}),
      .payload = [](std::string_view reply, std::string_view board_type) {
        // Already a complete object, so it is returned as the payload without a wrapping key.
        return parseFrequencyHoppingFromResponse(reply, board_type);
      }};
  return RunQuery(message, query);
}

// On 1.0 boards this and the key query share one command name, also used when saving; only the
// "type" parameter tells them apart.
core::Result<AdapterResponse> AdapterService::handleQueryAlgorithm(const AdapterMessage& message) {
  static const Query query{
      .failure = "查询算法失败: ",
      .setting = "算法",
      .command = {},
      .command_name = {},
      .named = ByFamily("get_encryption_algorithm", "get_security_config", Value{{"type", "encryption"}}),
      .payload = [](std::string_view reply, std::string_view) {
        return Value{{"algorithm", parseAlgorithmFromResponse(reply)}};
      }};
  return RunQuery(message, query);
}

// The "mask" parameter goes to 1.0 boards only, since the 2.0 command has no parameters. Two keys
// are given here, hence the sorting that the single-key queries do without.
core::Result<AdapterResponse> AdapterService::handleQueryKey(const AdapterMessage& message) {
  static const Query query{
      .failure = "查询密钥失败: ",
      .setting = "密钥",
      .command = {},
      .command_name = {},
      .named = ByFamily("get_access_password", "get_security_config",
                        core::json::SortedMap(Value{{"type", "key"}, {"mask", true}})),
      .payload = [](std::string_view reply, std::string_view) {
        return Value{{"key", parseKeyFromResponse(reply)}};
      }};
  return RunQuery(message, query);
}

}  // namespace service
