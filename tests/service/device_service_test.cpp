/*
 * Runs the device service against the fixture's database and checks both what it returns and what
 * the tables then hold. Tests write through the service or the db helpers and read back through
 * raw SQL, because the service's look-ups hide soft-deleted rows that the assertions still have to
 * see. A deletion fixture fills a row into each table that refers to a device, then compares a
 * deleted device with an untouched one. Expected error texts are compared literally, so rewording
 * a message in the service breaks tests here.
 */
#include "service/device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "db/orm.h"
#include "model/monitoring.h"
#include "model/settings.h"
#include "model/topology.h"
#include "support/service/service_test.h"

namespace {

using namespace std::chrono_literals;

class DeviceServiceTest : public testsupport::ServiceTest {
 protected:
  // The wrapper is needed because a fatal assertion inside the base SetUp returns from that
  // function only; without it, svc_ would be taken from services that may not have been built.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    svc_ = services_.device;
  }

  // Stores a device named after its node id and returns it with the ID that CreateDevice wrote
  // into d. A failed create is reported without ending the test, so the returned ID is then not
  // usable.
  model::Device Add(const std::string& node_id, const std::string& board_type, const std::string& ip,
                    const std::string& status = "Offline") {
    model::Device d;
    d.NodeID = node_id;
    d.Name = node_id;
    d.BoardType = board_type;
    d.IP = ip;
    d.Status = status;
    auto created = svc_->CreateDevice(d);
    EXPECT_TRUE(created) << created.error().message();
    return d;
  }

  // Counts with raw SQL, so soft-deleted rows are included and 0 means the rows are physically
  // gone. Table and column are concatenated because a placeholder can only stand for a value; the
  // id is bound. A failed query gives -1, which matches no count expected here.
  int64_t CountRows(const std::string& table, const std::string& column, uint32_t id) {
    auto rows = db_->Query("SELECT count(*) FROM `" + table + "` WHERE `" + column + "` = ?", {id});
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? rows->rows.at(0).at(0).int_value() : -1;
  }

  std::string StatusOf(uint32_t id) {
    auto rows = db_->Query("SELECT status FROM devices WHERE id = ?", {id});
    return rows && !rows->empty() ? rows->rows[0][0].text_value() : "<none>";
  }

  std::shared_ptr<service::DeviceService> svc_;
};

TEST_F(DeviceServiceTest, BoardTypeConsistency) {
  Add("N1", "board_2.0_mesh", "127.0.0.11");
  Add("N2", "board_2.0_mesh", "127.0.0.12");
  Add("N3", "board_2.0_star", "127.0.0.13");
  // Names the stored device; each conflicting case appends the rejected one, so the full text also
  // proves which of the two is listed first.
  const std::string n1_named = "板子类型一致性冲突: 板子类型 board_2.0_mesh 已存在设备 (NodeID: N1, IP: 127.0.0.11)，不能添加新设备 ";
  struct Case {
    std::string board, node, ip;
    std::string error;  // "" for no conflict
  } cases[] = {
      {"board_2.0_mesh", "N1", "127.0.0.99", n1_named + "(NodeID: N1, IP: 127.0.0.99)"},
      {"board_2.0_mesh", "N9", "127.0.0.11", n1_named + "(NodeID: N9, IP: 127.0.0.11)"},
      // Shares the address of N1 and the node id of N2: the first in load order is named.
      {"board_2.0_mesh", "N2", "127.0.0.11", n1_named + "(NodeID: N2, IP: 127.0.0.11)"},
      {"board_2.0_mesh", "N1", "127.0.0.11", ""},  // same node id and address
      {"board_2.0_mesh", "N9", "127.0.0.99", ""},  // shares neither
      {"board_2.0_star", "N1", "127.0.0.99", ""},  // other board types never conflict
      {"board_1.0_mesh", "N9", "127.0.0.13", ""},
      {"BOARD_2.0_MESH", "N1", "127.0.0.99", ""},  // board type compared exactly
  };
  for (const Case& c : cases) {
    auto s = svc_->CheckBoardTypeConsistency(c.board, c.node, c.ip);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.board << " " << c.node << " " << c.ip << ": " << s.error().message();
    } else {
      // Fatal, because the next line reads the error, which exists only when the check failed.
      ASSERT_FALSE(s) << c.board << " " << c.node << " " << c.ip;
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

// A query failure must not pass as "no conflict". Only the start of the message is compared, which
// leaves the database free to append details after the table name.
TEST_F(DeviceServiceTest, BoardTypeQueryFailureIsWrapped) {
  ASSERT_TRUE(db_->Exec("DROP TABLE devices"));
  auto s = svc_->CheckBoardTypeConsistency("board_2.0_mesh", "N1", "127.0.0.1");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("查询板子类型设备失败: no such table: devices")) << s.error().message();
}

// History rows of both devices in every table that names a device; only the
// tables of the deletion lose the deleted device's rows.
class DeleteDeviceTest : public DeviceServiceTest {
 protected:
  // Leaves one row per table for the device, except command_logs, which gets two: one live and one
  // soft-deleted. The exact counts in the tests below depend on this, so an extra row here changes
  // them.
  void Fill(uint32_t id) {
    model::DeviceLog log{.DeviceID = id, .Type = "create"};
    ASSERT_TRUE(db::Create(*db_, log));
    model::CommandLog cmd{.DeviceID = id, .Command = "AT"};
    ASSERT_TRUE(db::Create(*db_, cmd));
    model::CommandLog gone{.DeviceID = id, .Command = "AT+GONE"};
    ASSERT_TRUE(db::Create(*db_, gone));
    // Uses the ID that Create filled in. The row stays in the table with its deletion mark, so a
    // deletion that skipped marked rows would leave it behind and CountRows would find it.
    ASSERT_TRUE(db::Delete<model::CommandLog>(*db_, "id = ?", {gone.ID}));  // soft-deleted first
    model::DeviceConfig plain{.DeviceID = id, .Category = "system", .Key = "k"};
    ASSERT_TRUE(db::Create(*db_, plain));
    model::DeviceConfig per_board{.DeviceID = id, .Category = "system", .Key = "k"};
    // The same model goes into a second table by naming it explicitly. This table is in kept_, so
    // the copy must survive while the one in device_configs is removed.
    ASSERT_TRUE(db::Create(*db_, per_board, "device_configs_2_0_mesh"));
    model::MonitorData sample{.DeviceID = id};
    ASSERT_TRUE(db::Create(*db_, sample));
    model::ATCommandMapping mapping{.DeviceID = id, .CommandType = "t"};
    ASSERT_TRUE(db::Create(*db_, mapping));
    model::WirelessConfig wireless{.DeviceID = id};
    ASSERT_TRUE(db::Create(*db_, wireless));
    // The link points from the device to itself, so a single row names it at both ends and
    // counting by source_device_id is enough.
    model::DeviceLink link{.SourceDeviceID = id, .TargetDeviceID = id};
    ASSERT_TRUE(db::Create(*db_, link));
    model::GroupMember member{.GroupID = 1, .DeviceID = id};
    ASSERT_TRUE(db::Create(*db_, member));
    model::DRPRMessage report{.DeviceID = id};
    ASSERT_TRUE(db::Create(*db_, report));
    model::MonitorAlert alert{.DeviceID = id};
    ASSERT_TRUE(db::Create(*db_, alert));
  }

  struct TableRef {
    std::string table, column;
  };
  // Tables that must hold no row of the device after a deletion. The devices table is matched on
  // its own id, the others on the column that refers to it.
  const std::vector<TableRef> removed_{{"device_logs", "device_id"},   {"command_logs", "device_id"},
                                       {"device_configs", "device_id"}, {"monitor_data", "device_id"},
                                       {"at_command_mappings", "device_id"}, {"devices", "id"}};
  // Tables a deletion leaves alone, although their rows then refer to a device that no longer
  // exists. Moving a table between the two lists means the service's behaviour has changed.
  const std::vector<TableRef> kept_{{"device_configs_2_0_mesh", "device_id"},
                                    {"wireless_configs", "device_id"},
                                    {"device_links", "source_device_id"},
                                    {"group_members", "device_id"},
                                    {"drpr_messages", "device_id"},
                                    {"monitor_alerts", "device_id"}};
};

// Two devices get identical rows, so a deletion with a missing or too wide condition shows up as a
// loss on the second one. The first is soft-deleted beforehand, which shows that DeleteDevice does
// not depend on GetDeviceByID finding it.
TEST_F(DeleteDeviceTest, RemovesHistoryTablesOnlyAndSoftDeletedRows) {
  auto doomed = Add("D1", "board_2.0_mesh", "127.0.0.21");
  auto other = Add("D2", "board_2.0_mesh", "127.0.0.22");
  Fill(doomed.ID);
  Fill(other.ID);
  // A soft-deleted device is gone for look-ups but still removed for good.
  ASSERT_TRUE(db::Delete<model::Device>(*db_, "id = ?", {doomed.ID}));
  auto lookup = svc_->GetDeviceByID(doomed.ID);
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().message(), "device not found");

  auto deleted = svc_->DeleteDevice(doomed.ID);
  ASSERT_TRUE(deleted) << deleted.error().message();
  // The other device is only required to have some rows, because the number differs by table: two
  // in command_logs, one elsewhere.
  for (const auto& t : removed_) {
    EXPECT_EQ(CountRows(t.table, t.column, doomed.ID), 0) << t.table;
    EXPECT_GT(CountRows(t.table, t.column, other.ID), 0) << t.table;
  }
  for (const auto& t : kept_) {
    EXPECT_EQ(CountRows(t.table, t.column, doomed.ID), 1) << t.table;
    EXPECT_EQ(CountRows(t.table, t.column, other.ID), 1) << t.table;
  }
  // The soft-deleted command of the other device must survive too, so both of its rows are still
  // counted.
  EXPECT_EQ(CountRows("command_logs", "device_id", other.ID), 2);
}

// Deleting nothing is a success, so a caller cannot tell from the result whether the device
// existed.
TEST_F(DeleteDeviceTest, UnknownIdSucceeds) { EXPECT_TRUE(svc_->DeleteDevice(4242)); }

// at_command_mappings is the one table whose absence is shown to be tolerated: the deletion goes
// on and is committed, as the empty devices and device_logs counts prove. Compare
// FailureRollsBackEveryStep, where a missing monitor_data fails the whole call.
TEST_F(DeleteDeviceTest, MissingMappingTableIsIgnored) {
  auto d = Add("D1", "board_2.0_mesh", "127.0.0.21");
  Fill(d.ID);
  ASSERT_TRUE(db_->Exec("DROP TABLE at_command_mappings"));
  auto deleted = svc_->DeleteDevice(d.ID);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(CountRows("devices", "id", d.ID), 0);
  EXPECT_EQ(CountRows("device_logs", "device_id", d.ID), 0);
}

// Dropping a table makes one step in the middle of the deletion fail. The counts afterwards must
// equal what Fill and Add stored, which holds only if all steps share one transaction.
TEST_F(DeleteDeviceTest, FailureRollsBackEveryStep) {
  auto d = Add("D1", "board_2.0_mesh", "127.0.0.21");
  Fill(d.ID);
  ASSERT_TRUE(db_->Exec("DROP TABLE monitor_data"));
  auto deleted = svc_->DeleteDevice(d.ID);
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().message().find("no such table: monitor_data"), std::string::npos)
      << deleted.error().message();
  // The steps before the failure are undone.
  EXPECT_EQ(CountRows("device_logs", "device_id", d.ID), 1);
  // Two again, so the row that was already soft-deleted has come back as well.
  EXPECT_EQ(CountRows("command_logs", "device_id", d.ID), 2);
  EXPECT_EQ(CountRows("device_configs", "device_id", d.ID), 1);
  EXPECT_EQ(CountRows("devices", "id", d.ID), 1);
}

// The cases at 29 and 31 minutes enclose the inactivity bound from both sides, with a minute of
// slack for the time the test itself takes. Only live rows whose status is exactly "Online" may
// change.
TEST_F(DeviceServiceTest, MarkInactiveDevicesOffline) {
  const core::Time now = core::Time::Now();
  struct Case {
    std::string status;
    std::optional<core::Time> last_seen;  // nullopt: never set
    bool soft_deleted;
    std::string expected;
  } cases[] = {
      {"Online", now.Add(-31min), false, "Offline"},
      {"Online", now.Add(-29min), false, "Online"},
      {"Online", std::nullopt, false, "Offline"},  // the zero time is older than any bound
      {"online", now.Add(-31min), false, "online"},
      {"Offline", now.Add(-31min), false, "Offline"},
      {"Maintenance", now.Add(-31min), false, "Maintenance"},
      {"Online", now.Add(-31min), true, "Online"},  // deleted rows are not updated
  };
  std::vector<uint32_t> ids;
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = std::to_string(++n);
    auto d = Add("M" + tag, "board_2.0_mesh", "127.0.0." + tag, c.status);
    if (c.last_seen) {
      d.LastSeen = *c.last_seen;
      // Add has no parameter for the last-seen time, so it is stored by a second write. d still
      // carries the case's status, which the update therefore keeps.
      ASSERT_TRUE(svc_->UpdateDevice(d));
    }
    if (c.soft_deleted) {
      ASSERT_TRUE(db::Delete<model::Device>(*db_, "id = ?", {d.ID}));
    }
    ids.push_back(d.ID);
  }
  ASSERT_TRUE(svc_->MarkInactiveDevicesOffline());
  // StatusOf sees the soft-deleted case as well; a look-up through the service would not find it
  // and could not show that it stayed "Online".
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(StatusOf(ids[i]), cases[i].expected) << "case " << i;
}

// Of the six devices five are live, giving total 5. Only S1 and S2 match the exact texts; S3, S4
// and S5 add to the total alone, so online and offline need not sum to it.
TEST_F(DeviceServiceTest, StatsCountExactTexts) {
  auto empty = svc_->GetDeviceStats();
  ASSERT_TRUE(empty);
  // With no devices the three keys are still present with value 0, so callers can read them
  // without checking for absence.
  EXPECT_EQ(*empty, (std::map<std::string, int64_t>{{"total", 0}, {"online", 0}, {"offline", 0}}));

  Add("S1", "b", "127.0.0.1", "Online");
  Add("S2", "b", "127.0.0.2", "Offline");
  Add("S3", "b", "127.0.0.3", "online");
  Add("S4", "b", "127.0.0.4", "OFFLINE");
  Add("S5", "b", "127.0.0.5", "Maintenance");
  auto gone = Add("S6", "b", "127.0.0.6", "Online");
  ASSERT_TRUE(db::Delete<model::Device>(*db_, "id = ?", {gone.ID}));
  auto stats = svc_->GetDeviceStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (std::map<std::string, int64_t>{{"total", 5}, {"online", 1}, {"offline", 1}}));
}

// Look-ups skip soft-deleted rows, which the test shows by deleting the first of two devices on
// one address: the same query then returns the second.
TEST_F(DeviceServiceTest, LookUps) {
  auto a = Add("L1", "board_2.0_mesh", "127.0.0.5");
  auto b = Add("L2", "board_2.0_mesh", "127.0.0.5");
  auto by_ip = svc_->GetDeviceByIP("127.0.0.5");
  ASSERT_TRUE(by_ip);
  EXPECT_EQ(by_ip->ID, a.ID);  // the lowest id among matches
  ASSERT_TRUE(db::Delete<model::Device>(*db_, "id = ?", {a.ID}));
  EXPECT_EQ(svc_->GetDeviceByIP("127.0.0.5")->ID, b.ID);

  // The error text depends on the look-up: node id and address give "record not found", while the
  // id gives "device not found".
  auto missing_node = svc_->GetDeviceByNodeID("L1");  // soft-deleted
  ASSERT_FALSE(missing_node);
  EXPECT_EQ(missing_node.error().message(), "record not found");
  auto missing_ip = svc_->GetDeviceByIP("127.0.0.9");
  ASSERT_FALSE(missing_ip);
  EXPECT_EQ(missing_ip.error().message(), "record not found");
  auto missing_id = svc_->GetDeviceByID(a.ID);
  ASSERT_FALSE(missing_id);
  EXPECT_EQ(missing_id.error().message(), "device not found");

  auto listed = svc_->GetDevices();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  auto mesh = svc_->GetDevicesByBoardType("board_2.0_mesh");
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->size(), 1u);
  // Differs from the stored type only in its first letter. No match is an empty list, not an
  // error.
  EXPECT_TRUE(svc_->GetDevicesByBoardType("Board_2.0_mesh")->empty());
}

TEST_F(DeviceServiceTest, UpdateDeviceStatusStoresAnyTextAndNeedsALiveDevice) {
  auto d = Add("U1", "b", "127.0.0.1");
  ASSERT_TRUE(svc_->UpdateDeviceStatus(d.ID, "Maintenance"));
  EXPECT_EQ(StatusOf(d.ID), "Maintenance");
  auto missing = svc_->UpdateDeviceStatus(d.ID + 100, "Online");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "device not found");
  // An update of an unknown id must not insert a row for it.
  EXPECT_EQ(CountRows("devices", "id", d.ID + 100), 0);
}

// The status write touches only `status` and `updated_at`: what another
// writer changed meanwhile stays, and a deleted device is not revived.
TEST_F(DeviceServiceTest, UpdateDeviceStatusWritesOnlyItsColumns) {
  auto d = Add("E1", "board_2.0_mesh", "127.0.0.1");
  // Changed by someone else after the caller last read the device.
  ASSERT_TRUE(db_->Exec("UPDATE devices SET name = 'renamed', ip = '127.0.0.9', "
                        "last_seen = '2001-02-03 04:05:06+00:00', updated_at = '2001-02-03 04:05:06+00:00' "
                        "WHERE id = ?",
                        {d.ID}));
  // Taken after the outside change, so it holds values that d does not know about. A service that
  // saved a whole device read earlier would put the old name and address back and differ from this
  // snapshot.
  auto before = db_->Query("SELECT * FROM devices WHERE id = ?", {d.ID});
  ASSERT_TRUE(before && before->size() == 1);
  ASSERT_TRUE(svc_->UpdateDeviceStatus(d.ID, "Online"));
  auto after = db_->Query("SELECT * FROM devices WHERE id = ?", {d.ID});
  ASSERT_TRUE(after && after->size() == 1);
  // Walks the columns the query returned instead of a fixed list, so a column added to the table
  // later is compared without changing the test.
  for (std::size_t i = 0; i < after->columns.size(); ++i) {
    const std::string& column = after->columns[i];
    const db::Value& now = after->rows[0][i];
    if (column == "status") {
      EXPECT_EQ(now.text_value(), "Online");
    } else if (column == "updated_at") {
      // A text comparison: the planted "2001-02-03 ..." sorts before "2002" and would fail, while
      // a timestamp of 2002 or later sorts after it.
      EXPECT_GT(now.text_value(), "2002");  // set to now
    } else {
      EXPECT_EQ(now, before->rows[0][i]) << column;
    }
  }
}

TEST_F(DeviceServiceTest, UpdateDeviceStatusOfADeletedDeviceIsNotFound) {
  auto d = Add("E2", "board_2.0_mesh", "127.0.0.1", "Offline");
  ASSERT_TRUE(db::Delete<model::Device>(*db_, "id = ?", {d.ID}));  // soft
  auto updated = svc_->UpdateDeviceStatus(d.ID, "Online");
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "device not found");
  EXPECT_TRUE(updated.error().IsNotFound());
  // Raw SQL again, since the row is hidden from look-ups. The second column is 1 while the
  // deletion mark is set, so the pair shows that neither the status nor the mark was touched.
  auto row = db_->Query("SELECT status, deleted_at IS NOT NULL FROM devices WHERE id = ?", {d.ID});
  ASSERT_TRUE(row && row->size() == 1);
  EXPECT_EQ(row->rows[0][0].text_value(), "Offline");
  EXPECT_EQ(row->rows[0][1].int_value(), 1);
}

// A limit of 0 returns nothing, a negative one returns all rows, and one above the row count
// returns what exists: 60 for a limit of 100.
TEST_F(DeviceServiceTest, DeviceLogLimits) {
  for (int i = 0; i < 60; ++i) {
    // The test creates no device 7: a log row is accepted without one. The number in Message
    // records the insertion order for the last check.
    model::DeviceLog log{.DeviceID = 7, .Type = "t", .Message = std::to_string(i)};
    ASSERT_TRUE(svc_->CreateDeviceLog(log));
  }
  // A row of another device. If the filter on the device were lost, the limits -1 and 100 would
  // give 61 rows instead of 60.
  model::DeviceLog foreign{.DeviceID = 8, .Type = "t"};
  ASSERT_TRUE(svc_->CreateDeviceLog(foreign));
  for (auto [limit, expected] : {std::pair<int64_t, std::size_t>{50, 50}, {0, 0}, {-1, 60}, {100, 60}}) {
    auto logs = svc_->GetDeviceLogs(7, limit);
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->size(), expected) << "limit " << limit;
  }
  auto first = svc_->GetDeviceLogs(7, 2);
  ASSERT_EQ(first->size(), 2u);
  // With a limit of 2 the oldest rows come back, not the latest, so a caller wanting recent
  // entries cannot get them through a small limit.
  EXPECT_EQ((*first)[0].Message, "0");  // storage order
}

// Whoever writes a device-log row, a key in any of its texts is masked.
TEST_F(DeviceServiceTest, DeviceLogRowsNeverHoldAKey) {
  model::DeviceLog log{.DeviceID = 7,
                       .Type = "at^key=00ff",
                       .Message = "AT command sent: AT+CFUN=0; AT^DAPI=\"00ff\"; AT+CFUN=1",
                       .Level = "AT+CONFIG=0,0,0,0,AES,00ff"};
  ASSERT_TRUE(svc_->CreateDeviceLog(log));
  auto logs = svc_->GetDeviceLogs(7, 10);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ((*logs)[0].Type, "at^key=***masked***");
  // Masking runs from the "=" of the key command to the end of the text, so the harmless AT+CFUN=1
  // behind it disappears too, while AT+CFUN=0 in front stays. The command name keeps its case, as
  // the lower-case Type above shows.
  EXPECT_EQ((*logs)[0].Message, "AT command sent: AT+CFUN=0; AT^DAPI=***masked***");
  EXPECT_EQ((*logs)[0].Level, "AT+CONFIG=***masked***");
}

}  // namespace
