// DeviceHandler endpoints that operate one device directly: raw and named AT
// commands, the command list, reboot, device login and the key.
#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "handler/binding.h"
#include "handler/device.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_text.h"

namespace handler {
namespace {

using core::json::Value;

// Checks the characters only, not the length: "0aF" passes and "0g" stops at the g. An empty text
// passes too, since the loop finds nothing to refuse.
bool IsHexKey(std::string_view key) {
  for (const char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// {"message": ..., "response": ...}: a map, keys in byte order.
void ReplyMessage(http::Context& c, std::string_view message, std::string_view response) {
  c.JSON(200, core::json::SortedMap(Value{{"message", message}, {"response", response}}));
}

}  // namespace

// The id, the body and the device are checked in that order, and a failed check has already been
// answered when the method returns. The board type and the command together then choose the way
// out, directly or inside flight mode, and both ways leave the board's answer in reply for the one
// closing reply.
void DeviceHandler::SendATCommand(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  std::string command;
  if (auto bound = BindJSON(c.Body(), "ATCommandRequest", {TextMember("command", "Command", command, kRequired)});
      !bound) {
    core::log::Stdout(fmt::format("JSON binding error: {}", bound.error().message()));
    return ReplyError(c, 400, bound.error().message());
  }
  const auto device = LoadDevice(c, *id);
  if (!device) return;

  auto& comm = *deviceCommService;
  std::string reply;
  if (!service::RawCommandNeedsFlightMode(device->BoardType, command)) {
    auto sent = comm.SendATCommand(*id, command);
    if (!sent) return ReplyError(c, 500, sent.error().message());
    reply = *sent;
  } else {
    // Once the radio is off it is always switched on again; the first
    // failure answers.
    const auto steps = comm.SendATCommandInFlightMode(*id, command);
    // The enter step must be tested first, because steps.command and steps.exit are dereferenced
    // on the next lines and are only looked at once entering has succeeded. The command is tested
    // before the exit, so when both fail the client reads the command's error.
    if (!steps.enter) return ReplyError(c, 500, "Failed to enter flight mode: " + steps.enter.error().message());
    if (!*steps.command) return ReplyError(c, 500, steps.command->error().message());
    if (!*steps.exit) return ReplyError(c, 500, "Failed to exit flight mode: " + steps.exit->error().message());
    reply = **steps.command;
  }
  // The command has already run by now, so a failed log write is only printed and the client still
  // gets 200. The row takes the text from MaskATCommand; keep the raw command out of it.
  if (auto logged = WriteDeviceLog(*id, "at_command", "AT command sent: " + service::MaskATCommand(command));
      !logged) {
    core::log::Printf("Warning: Failed to create device log: {}", logged.error().message());
  }
  ReplyMessage(c, "AT command sent successfully", reply);
}

// Reads the body twice: the binder takes commandName and reports a malformed body, then a generic
// parse picks out params with its JSON kinds intact. The device is looked up last, so a bad body
// answers 400 even for an unknown id.
void DeviceHandler::SendATCommandByName(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  std::string name;
  if (auto bound = BindJSON(c.Body(), "NamedATCommandRequest",
                            {TextMember("commandName", "CommandName", name, kRequired)});
      !bound) {
    return ReplyError(c, 400, bound.error().message());
  }
  // Parameters keep their JSON kinds; numbers arrive as decimal numbers.
  Value params = nullptr;
  // Without a params member the value stays null, and an explicit null is let through as well. For
  // "params": true the answer names bool, while other wrong kinds are named by type_name().
  if (auto doc = core::json::ParseGeneric(c.Body()); doc && doc->is_object() && doc->contains("params")) {
    params = (*doc)["params"];
    if (!params.is_object() && !params.is_null()) {
      // Worded as the binder words a member of the wrong kind.
      const std::string what = params.is_boolean() ? "bool" : params.type_name();
      return ReplyError(c, 400, "json: cannot unmarshal " + what +
                                    " into field NamedATCommandRequest.params of type object");
    }
  }
  if (!LoadDevice(c, *id)) return;
  auto sent = deviceCommService->SendATCommandByName(*id, name, params);
  if (!sent) return ReplyError(c, 500, sent.error().message());
  // A lost log row never changes the answer.
  (void)WriteDeviceLog(*id, "at_command", "AT command sent by name: " + name);
  ReplyMessage(c, "AT command sent successfully", *sent);
}

// The device is not loaded here, so this method gives no 404 of its own: any failure of the
// service call answers 500.
void DeviceHandler::GetAvailableCommands(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  auto commands = deviceCommService->GetAvailableCommands(*id);
  if (!commands) return ReplyError(c, 500, commands.error().message());
  Value body = Value::object();
  body["commands"] = std::move(*commands);
  c.JSON(200, body);
}

void DeviceHandler::RebootDevice(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  // The board type selects both the command name and its parameters. A type with no reboot command
  // is refused with 400 before anything is sent.
  const auto reboot = service::RebootCommandOf(device->BoardType);
  if (!reboot) return ReplyError(c, 400, "Unsupported device type for reboot");
  auto sent = deviceCommService->SendATCommandByName(*id, reboot->name, reboot->params);
  if (!sent) return ReplyError(c, 500, "Failed to reboot device: " + sent.error().message());
  // A lost log row never changes the answer.
  (void)WriteDeviceLog(*id, "reboot", "Device reboot command sent successfully");
  ReplyMessage(c, "Device reboot command sent successfully", *sent);
}

// Both credentials are required by the binder. There is no LoadDevice step, so a failed login and
// any other service error alike answer 500.
void DeviceHandler::LoginDevice(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  std::string username, password;
  if (auto bound = BindJSON(c.Body(), "CredentialsRequest",
                            {TextMember("username", "Username", username, kRequired),
                             TextMember("password", "Password", password, kRequired)});
      !bound) {
    return ReplyError(c, 400, bound.error().message());
  }
  if (auto done = deviceCommService->LoginDevice(*id, username, password); !done) {
    return ReplyError(c, 500, done.error().message());
  }
  c.JSON(200, Value{{"message", "Device logged in successfully"}});
}

// The id is parsed only to refuse a malformed one; its value is not used and no device is looked
// up.
void DeviceHandler::GetKey(http::Context& c) {
  if (!ParseDeviceID(c)) return;
  c.JSON(200, Value{{"key", ""}});  // a key is never shown back
}

// The device is loaded before the body is read, so an unknown id answers 404 whatever the body
// holds. The board type is needed later to word the key command.
void DeviceHandler::SetKey(http::Context& c) {
  const auto id = ParseDeviceID(c);
  if (!id) return;
  const auto device = LoadDevice(c, *id);
  if (!device) return;
  std::string key;
  if (!BindJSON(c.Body(), "SetKeyRequest", {TextMember("key", "Key", key)})) {
    return ReplyError(c, 400, "Invalid request body");
  }
  // An empty or absent key skips the checks and still goes on to KeyCommandOf. For other keys the
  // first failing test answers: 66 characters are too long, "abc" is odd, "zz" is not hex, and 64
  // hex digits pass as 32 bytes.
  if (!key.empty()) {
    if (key.size() > 64) return ReplyError(c, 400, "Key must be no more than 32 bytes (64 hex chars)");
    if (key.size() % 2 != 0) return ReplyError(c, 400, "Key length must be even");
    if (!IsHexKey(key)) return ReplyError(c, 400, "Key must be hex (0-9, a-f, A-F)");
  }
  const std::string command = service::KeyCommandOf(device->BoardType, key);
  // The send is judged as a whole: a transport failure reads as its judged
  // reason (a time-out as the time-out text), and a refusal by the board is
  // no success either.
  auto sent = deviceCommService->SendATCommand(*id, command);
  // The pointer to sent.error() is good for this call because sent lives on in the method. Testing
  // only sent would miss a board that answered with a refusal.
  const auto [ok, reason] = sent ? service::IsATCommandSuccess(*sent, nullptr)
                                 : service::IsATCommandSuccess("", &sent.error());
  if (!ok) return ReplyError(c, 500, "Failed to send AT command: " + reason);
  c.JSON(200, Value{{"message", "Key updated successfully"}});
}

}  // namespace handler
