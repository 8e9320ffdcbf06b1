/*
 * Sends AT commands to devices and records the outcomes in the command log. A raw command is
 * checked by rawCommandTarget, handed to the transport as it is, and logged either at once or
 * through a row given back to the caller. A named command is first formatted from the board
 * definition, then sent plainly or inside a flight-mode bracket, and a plain "set_" command is
 * followed by its "get_" query. Log rows are built before an error is reworded for the caller, so
 * the log keeps the transport's own text. Failures to write a row are ignored throughout.
 */
#include "service/device_comm/device_comm_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "core/log.h"
#include "db/orm.h"
#include "service/device_comm/device_comm_text.h"
#include "service/device_comm/flight_mode.h"

namespace service {
namespace {

constexpr int kSendTimeout = 30;
// Used for the query that follows a setting; it is shorter because the setting's own reply is
// already in hand and a failed query does not change the outcome.
constexpr int kReadBackTimeout = 10;

// The board type the definition file and the wording follow.
std::string EffectiveBoardType(const model::Device& device, const core::json::Value& params) {
  // Null parameters, a missing "board_type", one that is not a text and an empty one all fall back
  // to the stored type.
  if (params.is_object()) {
    auto it = params.find("board_type");
    if (it != params.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return device.BoardType;
}

core::Error NamedSendError(const core::Error& err, std::string_view board_type) {
  const std::string& text = err.message();
  // An error that already carries this wording is passed on as it is, so it does not get a second
  // prefix. The check comes first and therefore holds for each board type.
  if (text.contains("AT command execution failed")) return err;
  // For these boards the two common network failures are replaced by fixed sentences, and the
  // original text is lost to the caller; the log row still has it. Their other errors, and those
  // of other boards, keep the text behind a prefix.
  if (is1_0StarDevice(board_type)) {
    if (text.contains("timeout") || text.contains("connection refused")) {
      return core::Error("Device response timeout. Please check device status and try again.");
    }
    if (text.contains("no route to host") || text.contains("network is unreachable")) {
      return core::Error("Network connection failed. Please check network connectivity.");
    }
  }
  return core::Error::Wrap("Failed to execute AT command: ", err);
}

// Replies and errors can repeat the command ("OK: <command> executed
// successfully"), so every text of the row is masked, not only the command.
model::CommandLog CommandRow(uint32_t device_id, const std::string& command, const std::string& response,
                             const std::string& error_text) {
  model::CommandLog row;
  row.DeviceID = device_id;
  row.Command = MaskATCommand(command);
  row.ATCommand = row.Command;
  // The row has one column for both outcomes: an error text, when there is one, takes the place of
  // the response.
  row.Response = MaskATCommand(error_text.empty() ? response : error_text);
  row.ExecutedAt = core::Time::Now();
  return row;
}

void LogCommandRow(db::Database& db, uint32_t device_id, const std::string& command, const std::string& response,
                   const std::string& error_text) {
  model::CommandLog row = CommandRow(device_id, command, response, error_text);
  (void)db::Create(db, row);  // a lost log row never changes the send's outcome
}

// A raw command's outcome: the reply, or the send's error wrapped; and the
// insert of its log row.
DeviceCommService::ReplyAndLogRow RawReply(uint32_t device_id, const std::string& command,
                                           core::Result<std::string> reply) {
  DeviceCommService::ReplyAndLogRow out{.reply = std::move(reply), .log_row = {}};
  // The row is prepared before the reply is replaced below, because it needs the bare error. For a
  // send error "timeout" the row says "Error: timeout", while the caller gets "failed to send AT
  // command to device: timeout".
  model::CommandLog row = out.reply ? CommandRow(device_id, command, *out.reply, "")
                                    : CommandRow(device_id, command, "", "Error: " + out.reply.error().message());
  // A row that cannot be prepared is lost, as one that cannot be written.
  if (auto insert = db::CreateStatement(row)) out.log_row.push_back(std::move(*insert));
  if (!out.reply) {
    out.reply = core::Fail(core::Error::Wrap("failed to send AT command to device: ", out.reply.error()));
  }
  return out;
}

// A raw command's outcome, its log row written.
core::Result<std::string> LoggedRawReply(db::Database& db, uint32_t device_id, const std::string& command,
                                         core::Result<std::string> reply) {
  // Keeps the same wording for row and caller as RawReply; the two must be changed together, or a
  // row's text would depend on which send method was used.
  if (!reply) {
    LogCommandRow(db, device_id, command, "", "Error: " + reply.error().message());
    return core::Fail(core::Error::Wrap("failed to send AT command to device: ", reply.error()));
  }
  LogCommandRow(db, device_id, command, *reply, "");
  return reply;
}

}  // namespace

DeviceCommService::DeviceCommService(std::shared_ptr<db::Database> db, const std::filesystem::path& base_dir)
    : db_(std::move(db)), board_config_mgr_(std::filesystem::path("config") / "boards", base_dir) {}

std::shared_ptr<DeviceCommService> NewDeviceCommService(std::shared_ptr<db::Database> db,
                                                        const std::filesystem::path& base_dir) {
  return std::make_shared<DeviceCommService>(std::move(db), base_dir);
}

core::Result<model::Device> DeviceCommService::getDeviceByID(uint32_t device_id) {
  return db::First<model::Device>(*db_, "id = ?", {device_id});
}

void DeviceCommService::logCommandExecution(uint32_t device_id, const std::string& command,
                                            const std::string& response, const std::string& error_text) {
  LogCommandRow(*db_, device_id, command, response, error_text);
}

// The device is looked up first, so an unknown id is reported even when the command is malformed
// too. The prefix must be all capitals or all small letters, so "At+X" is refused. Refusals leave
// no log row, since nothing was sent.
core::Result<model::Device> DeviceCommService::rawCommandTarget(uint32_t device_id, const std::string& command) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(core::Error::Wrap("failed to get device: ", device.error()));
  if (command.size() < 2 || !(command.starts_with("AT") || command.starts_with("at"))) {
    return core::Fail("invalid AT command format: " + command);
  }
  return device;
}

core::Result<std::string> DeviceCommService::SendATCommand(uint32_t device_id, const std::string& command) {
  auto device = rawCommandTarget(device_id, command);
  if (!device) return core::Fail(device.error());
  return LoggedRawReply(*db_, device_id, command,
                        sendHTTPRequestToDevice(device->IP, device->BoardType,
                                                ATCommandRequest{command, nullptr, kSendTimeout}));
}

void DeviceCommService::SendATCommandAsync(uint32_t device_id, const std::string& command, ATDone done,
                                           core::WorkerPool& pool) {
  auto device = rawCommandTarget(device_id, command);
  // A refusal calls the completion right here, before this method returns, so a caller must not
  // hold a lock that its completion also takes.
  if (!device) return done(core::Fail(device.error()));
  // The completion may outlive this instance: it keeps the database, which
  // is all the log row needs.
  sendHTTPRequestToDeviceAsync(
      device->IP, device->BoardType, ATCommandRequest{command, nullptr, kSendTimeout},
      [db = db_, device_id, command, done = std::move(done)](core::Result<std::string> reply) {
        // The argument is worked out before the call, which puts the row in the database before
        // the completion runs.
        done(LoggedRawReply(*db, device_id, command, std::move(reply)));
      },
      pool);
}

DeviceCommService::ReplyAndLogRow DeviceCommService::SendATCommandWithLogRow(uint32_t device_id,
                                                                            const std::string& command) {
  auto device = rawCommandTarget(device_id, command);
  if (!device) return {.reply = core::Fail(device.error()), .log_row = {}};
  return RawReply(device_id, command,
                  sendHTTPRequestToDevice(device->IP, device->BoardType,
                                          ATCommandRequest{command, nullptr, kSendTimeout}));
}

// Groups of 1, 0, 3 and 1 statements become two singles to be joined and one group of three; the
// empty one disappears.
void DeviceCommService::writeLogRows(std::vector<db::StatementGroup> rows) {
  // The single log rows join into multi-row inserts, written first; any
  // other group is written as it is, all in one wait for the writer.
  std::vector<db::Statement> singles;
  std::vector<db::StatementGroup> others;
  for (db::StatementGroup& group : rows) {
    if (group.size() == 1) {
      singles.push_back(std::move(group[0]));
    } else if (!group.empty()) {  // empty: nothing was sent
      others.push_back(std::move(group));
    }
  }
  std::vector<db::StatementGroup> groups;
  // Each statement that comes out of the join forms a group of its own, so this also holds when
  // the singles cannot all be joined into one.
  for (db::Statement& joined : db::JoinInserts(std::move(singles))) groups.push_back({std::move(joined)});
  std::ranges::move(others, std::back_inserter(groups));
  // With no groups left the database is not called at all.
  if (!groups.empty()) (void)db_->ExecGroups(groups);
}

void DeviceCommService::SendATCommandAsyncWithLogRow(uint32_t device_id, const std::string& command,
                                                     ATLogRowDone done, core::WorkerPool& pool) {
  auto device = rawCommandTarget(device_id, command);
  if (!device) return done({.reply = core::Fail(device.error()), .log_row = {}});
  sendHTTPRequestToDeviceAsync(
      device->IP, device->BoardType, ATCommandRequest{command, nullptr, kSendTimeout},
      [device_id, command, done = std::move(done)](core::Result<std::string> reply) {
        done(RawReply(device_id, command, std::move(reply)));
      },
      pool);
}

// The formatted command takes one of two ways: the flight-mode bracket, which returns its reply
// directly, or a plain send with a log row and, for settings, a query afterwards. A device or
// formatting failure ends the call before anything is sent or logged.
core::Result<std::string> DeviceCommService::SendATCommandByName(uint32_t device_id, const std::string& name,
                                                                 const core::json::Value& params) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(core::Error::Wrap("failed to get device: ", device.error()));
  // This type picks the definition, the flight-mode rule and the error wording. The sends below
  // pass the stored type instead, since that one describes how the real device is reached; do not
  // swap the two.
  const std::string board_type = EffectiveBoardType(*device, params);

  auto command = board_config_mgr_.FormatATCommand(board_type, name, params);
  if (!command) return core::Fail(core::Error::Wrap("failed to format AT command: ", command.error()));
  if (name.contains("radio_params") || name.contains("fixed_tx_power")) {
    core::log::Printf("[SendATCommandByName] Device {}, command: {}, AT command: {}", device_id, name,
                      MaskATCommand(*command));
  }

  // The rule looks at the finished command line as well as the name, so it can be asked only after
  // formatting.
  if (NamedCommandNeedsFlightMode(board_type, name, *command)) {
    return SendFlightModeKey(device_id, *device, *command, params);
  }

  auto reply = sendHTTPRequestToDevice(device->IP, device->BoardType,
                                       ATCommandRequest{*command, params, kSendTimeout});
  if (!reply) {
    logCommandExecution(device_id, *command, "", "Error: " + reply.error().message());
    return core::Fail(NamedSendError(reply.error(), board_type));
  }
  // The log gets the masked reply, while the caller receives the reply as the device sent it. The
  // name is passed because the masking depends on which command was asked.
  logCommandExecution(device_id, *command, MaskKeyReply(name, *reply), "");

  // The first four characters are swapped, so "set_radio_params" is checked with
  // "get_radio_params". The query runs after each plain send that brought a reply, whatever the
  // reply says.
  if (name.starts_with("set_")) {
    auto check = verifySetting(device_id, *device, "get_" + name.substr(4), board_type);
    // With the reply "OK" and the query answer "+X: 1" the caller gets "OK", a line break and
    // "Verification: +X: 1". If the query fails, the plain reply is returned and the failure is
    // not mentioned.
    if (check) return fmt::format("{}\nVerification: {}", *reply, *check);
  }
  return reply;
}

// The key goes to 2.0 boards with the radio off, all three lines straight to
// the transport. The bracket leaves one log row under its combined text,
// also when the key command failed (the radio was switched off and on);
// nothing reached the board when switching off failed, so no row then.
core::Result<std::string> DeviceCommService::SendFlightModeKey(uint32_t device_id, const model::Device& device,
                                                               const std::string& command,
                                                               const core::json::Value& params) {
  // Goes to the transport and not through SendATCommand, which would write a log row for each of
  // the three lines.
  const auto send = [&](std::string_view line, const core::json::Value& p) {
    return sendHTTPRequestToDevice(device.IP, device.BoardType,
                                   ATCommandRequest{std::string(line), p, kSendTimeout});
  };
  // The parameters belong to the key command alone; the two radio lines are sent with null.
  const FlightModeSteps steps = RunInFlightMode([&](std::string_view line) { return send(line, nullptr); },
                                                [&] { return send(command, params); });
  // This test must stay ahead of the two dereferences below, which rely on the command and exit
  // results being filled once the radio was switched off.
  if (!steps.enter) return core::Fail(core::Error::Wrap("failed to send AT+CFUN=0: ", steps.enter.error()));
  const std::string bracket = FlightModeLogCommand(command);
  const core::Result<std::string>& reply = *steps.command;
  if (!reply) {
    logCommandExecution(device_id, bracket, "", "Error: " + reply.error().message());
    return core::Fail(core::Error::Wrap("failed to send AT^DAPI: ", reply.error()));
  }
  // A radio that could not be switched on again gets a warning row of its own, written before the
  // bracket's row. The key itself was accepted by the transport, so the call still returns its
  // reply as a success.
  if (const core::Result<std::string>& on = *steps.exit; !on) {
    logCommandExecution(device_id, std::string(kExitFlightMode), "",
                        "Warning: Failed to send AT+CFUN=1: " + on.error().message());
  }
  logCommandExecution(device_id, bracket, *reply, "");
  return reply;
}

// Each line passes through SendATCommand and so reads the device again and repeats the form check.
// Unlike SendFlightModeKey, this hands all the step results to the caller, who has to judge them.
FlightModeSteps DeviceCommService::SendATCommandInFlightMode(uint32_t device_id, const std::string& command) {
  return RunInFlightMode([&](std::string_view line) { return SendATCommand(device_id, std::string(line)); },
                         [&] { return SendATCommand(device_id, command); });
}

// Reads a setting back with a query that takes no parameters. A failed query is returned without a
// log row, and SendATCommandByName then drops it; an answered one is logged like other commands.
core::Result<std::string> DeviceCommService::verifySetting(uint32_t device_id, const model::Device& device,
                                                           const std::string& name,
                                                           const std::string& board_type) {
  auto command = board_config_mgr_.FormatATCommand(board_type, name, nullptr);
  if (!command) return core::Fail(core::Error::Wrap("failed to format query command: ", command.error()));
  auto reply = sendHTTPRequestToDevice(device.IP, device.BoardType,
                                       ATCommandRequest{*command, nullptr, kReadBackTimeout});
  if (!reply) return core::Fail(core::Error::Wrap("verification query failed: ", reply.error()));
  logCommandExecution(device_id, *command, *reply, "");
  return reply;
}

core::Result<core::json::Value> DeviceCommService::GetAvailableCommands(uint32_t device_id) {
  auto device = getDeviceByID(device_id);
  if (!device) return core::Fail(core::Error::Wrap("failed to get device: ", device.error()));
  // The stored board type is used here, with no way to override it as in SendATCommandByName.
  auto config = board_config_mgr_.LoadBoardConfig(device->BoardType);
  if (!config) return core::Fail(core::Error::Wrap("failed to get available commands: ", config.error()));
  // Starting from an object makes a board without commands give {} and not null.
  core::json::Value commands = core::json::Value::object();
  for (const auto& [name, def] : (*config)->commands) commands[name] = CommandJson(def);
  return commands;
}

}  // namespace service
