// The device transport every subsystem uses: AT commands by id (raw or
// named), the command log, the status probe and the device web login.
// Instances share nothing but the database: each has its own board
// definition cache and login store.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/database.h"
#include "model/inventory.h"
#include "service/board_config/board_config.h"
#include "service/device_comm/cookie_manager.h"
#include "service/device_comm/device_comm_judge.h"
#include "service/device_comm/device_comm_transport.h"
#include "service/device_comm/fpga_upload_body.h"
#include "service/device_comm/flight_mode.h"

namespace core {
class WorkerPool;
}

namespace service {

// One board's answer to the discovery broadcast: its own texts and "from"
// (the sender as "ip:port").
using DiscoveredFPGA = std::map<std::string, std::string>;

class DeviceCommService {
 public:
  // Board definitions are read from config/boards under `base_dir`, the
  // working directory.
  DeviceCommService(std::shared_ptr<db::Database> db, const std::filesystem::path& base_dir);

  // A raw command line ("AT..." or "at..."), 30 s; one command-log row.
  core::Result<std::string> SendATCommand(uint32_t device_id, const std::string& command);
  // The same command without a thread waiting on the network (2.0 boards):
  // the device is read on the calling thread, and `done` runs on `pool`
  // once the exchange has ended and its log row is written (on the calling
  // thread when nothing was sent).
  using ATDone = std::function<void(core::Result<std::string>)>;
  void SendATCommandAsync(uint32_t device_id, const std::string& command, ATDone done, core::WorkerPool& pool);
  // The two above with the log row handed back instead of written, for a
  // caller that writes it with its own rows in one wait for the writer
  // (db::Database::ExecGroups). The row is the same; it is empty when
  // nothing was sent.
  struct ReplyAndLogRow {
    core::Result<std::string> reply;
    db::StatementGroup log_row;
  };
  ReplyAndLogRow SendATCommandWithLogRow(uint32_t device_id, const std::string& command);
  // Writes log rows handed back by the two above in one statement (one
  // multi-row insert, one wait for the writer); the rows and their order
  // are those the sends would have written. A lost row never fails
  // anything, so nothing is returned.
  void writeLogRows(std::vector<db::StatementGroup> rows);
  using ATLogRowDone = std::function<void(ReplyAndLogRow)>;
  void SendATCommandAsyncWithLogRow(uint32_t device_id, const std::string& command, ATLogRowDone done,
                                    core::WorkerPool& pool);
  // The raw command with the radio off: "AT+CFUN=0", the command and
  // "AT+CFUN=1", each through SendATCommand with its own log row, the last
  // one whenever the first went through.
  FlightModeSteps SendATCommandInFlightMode(uint32_t device_id, const std::string& command);
  // A named command of the board definition file; `params` is an object or
  // null. A text "board_type" parameter picks the definition file and the
  // flight-mode rule; the wire variant always follows the stored board type.
  core::Result<std::string> SendATCommandByName(uint32_t device_id, const std::string& name,
                                                const core::json::Value& params);
  // "Online" or "Offline" from one ping; also written to the device row.
  core::Result<std::string> GetDeviceStatus(uint32_t device_id);
  // The same without holding a thread while ping runs: the device is read
  // on the calling thread, and `done` runs on `pool` once the row is
  // written (on the calling thread when nothing is run).
  using StatusDone = std::function<void(core::Result<std::string>)>;
  void GetDeviceStatusAsync(uint32_t device_id, StatusDone done, core::WorkerPool& pool);
  core::Status LoginDevice(uint32_t device_id, const std::string& username, const std::string& password);
  // Command name -> {"at_command", "description", "parameters", "response_format"}.
  core::Result<core::json::Value> GetAvailableCommands(uint32_t device_id);

  // FPGA boards (device_comm_fpga.cpp). The three device operations load the
  // device and refuse any board type but "board_fpga" before anything is
  // sent; a board's non-2xx answer is an error carrying its status and body.
  // Posts `config` (an object) as JSON to the board's /config; logs each step.
  core::Status UpdateFPGAConfig(uint32_t device_id, const core::json::Value& config);
  // Streams `file` to the board's /upload on port 8080 as the one file part
  // of a multipart form, read in small pieces while it is sent; the board's
  // reply text.
  core::Result<std::string> UploadFPGAFile(uint32_t device_id, const std::string& field_name,
                                           const std::string& file_name, const ByteReader& file);
  // GET /update; the board's reply text.
  core::Result<std::string> TriggerFPGAUpdate(uint32_t device_id);
  // Broadcasts the discovery datagram and gathers the answers until
  // `timeout` has passed (the last wait may run 500 ms over it), in arrival
  // order; fails only before the broadcast is out.
  core::Result<std::vector<DiscoveredFPGA>> DiscoverFPGA(std::chrono::milliseconds timeout);

  // Settings synchronisation (device_comm_sync*.cpp). Both fail only when
  // the device or its board definition cannot be had; every command's
  // outcome is an entry of the result map.
  // All "get_" commands (or the FPGA board's four documents); the merged
  // settings also replace the device row's `config` text.
  core::Result<core::json::Value> SyncDeviceConfig(uint32_t device_id);
  // The "get_" commands of one configuration type; the `config` text stays.
  core::Result<core::json::Value> SyncDeviceConfigByType(uint32_t device_id, const std::string& config_type);

  // The settings map of one query reply to the named command (the reply
  // vocabulary); never fails. An empty list stands for an absent one:
  // SettingsForReply writes it as null.
  static core::json::Value parseATResponseToConfig(std::string_view command_name, std::string_view reply,
                                                   std::string_view board_type);
  // One setting row per key in the device's settings table, filed under the
  // category of the command name; maps of excluded commands are dropped.
  core::Status saveConfigToDatabase(uint32_t device_id, const std::string& command_name,
                                    const core::json::Value& settings);
  // The board's command names that belong to one configuration type.
  static std::vector<std::string> getCommandsForConfigType(std::string_view config_type,
                                                           const std::map<std::string, CommandDef>& commands,
                                                           std::string_view board_type);

  // The store's "record not found" unchanged when no live row has the id;
  // DeviceService::GetDeviceByID words it "device not found".
  core::Result<model::Device> getDeviceByID(uint32_t device_id);
  // The device a raw command goes to, once the command's form is checked.
  core::Result<model::Device> rawCommandTarget(uint32_t device_id, const std::string& command);
  // One command-log row; `error_text`, when not empty, is stored as the
  // response. Every text is stored with any key masked.
  void logCommandExecution(uint32_t device_id, const std::string& command, const std::string& response,
                           const std::string& error_text);

  BoardConfigManager& boardConfigMgr() { return board_config_mgr_; }
  CookieManager& cookieManager() { return cookie_manager_; }
  db::Database& database() { return *db_; }

 private:
  core::Result<std::string> verifySetting(uint32_t device_id, const model::Device& device,
                                          const std::string& name, const std::string& board_type);
  core::Result<std::string> SendFlightModeKey(uint32_t device_id, const model::Device& device,
                                              const std::string& command,
                                              const core::json::Value& params);
  void updateDeviceStatus(uint32_t device_id, const std::string& status);
  core::Result<model::Device> getFPGADevice(uint32_t device_id);
  core::Result<core::json::Value> syncFPGADocuments(uint32_t device_id, const model::Device& device);
  // The device row's `config` column, replaced whole by the settings' JSON text.
  core::Status writeDeviceConfigText(uint32_t device_id, const core::json::Value& settings);

  std::shared_ptr<db::Database> db_;
  BoardConfigManager board_config_mgr_;
  CookieManager cookie_manager_;
};

// A parsed settings map as results show it: empty lists as null.
core::json::Value SettingsForReply(core::json::Value settings);

std::shared_ptr<DeviceCommService> NewDeviceCommService(std::shared_ptr<db::Database> db,
                                                        const std::filesystem::path& base_dir);

}  // namespace service
