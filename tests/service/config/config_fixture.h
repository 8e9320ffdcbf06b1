// The service fixture's configuration service, with a fake board on
// loopback for the writes that talk to devices.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "model/settings.h"
#include "service/config/config_service.h"
#include "support/board/fake_board.h"
#include "support/service/service_test.h"

namespace configtest {

inline constexpr const char* kJsonPath = "/atservice.fcgi";
inline constexpr const char* kFormPath = "/boafrm/formAtcmdProcess";

class ConfigServiceTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    svc_ = services_.config;
  }

  // A device on the fake board (each test's devices share its address).
  uint32_t AddDevice(const std::string& board_type) { return AddDeviceAt(board_type, Ip()); }
  uint32_t AddDeviceAt(const std::string& board_type, const std::string& ip) {
    model::Device d;
    d.NodeID = "node-" + std::to_string(++next_node_);
    d.Name = d.NodeID;
    d.BoardType = board_type;
    d.IP = ip;
    d.Status = "Online";
    auto created = db::Create(*db_, d);
    EXPECT_TRUE(created) << created.error().message();
    return d.ID;
  }

  // One setting row; a zero time is now.
  void AddRow(const std::string& table, uint32_t device_id, const std::string& category, const std::string& key,
              const std::string& value, core::Time updated_at = {}) {
    model::DeviceConfig row;
    row.DeviceID = device_id;
    row.Category = category;
    row.Key = key;
    row.Value = value;
    row.Type = "string";
    row.UpdatedAt = updated_at;
    auto created = db::Create(*db_, row, table);
    ASSERT_TRUE(created) << table << " " << key << ": " << created.error().message();
  }

  // key -> value of the setting rows of one device and category.
  std::map<std::string, std::string> Rows(const std::string& table, uint32_t device_id, const std::string& category) {
    auto rows = db::Find<model::DeviceConfig>(
        *db_, db::Query{.where = "device_id = ? AND category = ?", .args = {device_id, category}, .table = table});
    EXPECT_TRUE(rows) << rows.error().message();
    std::map<std::string, std::string> out;
    if (rows) {
      for (const auto& r : *rows) out[r.Key] = r.Value;
    }
    return out;
  }

  // Rows per table of the whole database.
  std::map<std::string, int64_t> TableCounts() {
    std::map<std::string, int64_t> out;
    auto tables = db_->Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(tables) << tables.error().message();
    if (!tables) return out;
    for (const auto& row : tables->rows) {
      const std::string name = row[0].text_value();
      auto n = db_->Query("SELECT count(*) FROM `" + name + "`");
      out[name] = n ? n->rows[0][0].int_value() : -1;
    }
    return out;
  }
  // The counts without the command log, which every send writes.
  std::map<std::string, int64_t> StoredCounts() {
    auto counts = TableCounts();
    counts.erase("command_logs");
    return counts;
  }

  // The read as JSON text (maps in byte order).
  std::string Read(uint32_t device_id, const std::string& category) {
    auto r = svc_->GetDeviceConfigs(device_id, category);
    if (!r) return "ERR:" + r.error().message();
    return core::json::Write(service::ToJSON(*r));
  }
  std::string Save(uint32_t device_id, const std::string& category, const std::string& json) {
    auto body = core::json::ParseGeneric(json);
    EXPECT_TRUE(body) << json;
    auto s = svc_->SaveDeviceConfigs(device_id, category, *body);
    return s ? "" : s.error().message();
  }

  // The test's own fake board, started on first use.
  fake::FakeBoards& Boards() {
    if (!boards_) boards_ = fake::FakeBoards::OnFreeAddresses(1);
    return *boards_;
  }
  // A fresh board (new address, no scripts) for the devices added next.
  void NewBoard() { boards_.reset(); }
  std::string Ip() { return Boards().Address(0); }
  // The commands the board received, in order.
  std::vector<std::string> Sent() { return Boards().Commands(Ip()); }
  // Every request on `path` for `command` ("" any) gets `reply` from now on.
  void Reply(const std::string& path, const std::string& command, fake::BoardReply reply) {
    Boards().Script(Ip(), path, command, std::move(reply));
  }

  std::unique_ptr<fake::FakeBoards> boards_;
  std::shared_ptr<service::ConfigService> svc_;
  int next_node_ = 0;
};

}  // namespace configtest
