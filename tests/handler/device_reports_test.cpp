// The report, links and status-monitoring routes of the device control API
// over HTTP: webhook processing into rows, device metrics and events, the
// latest batch, report switching against fake boards, link replacement,
// and the status checks with a stub ping.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db/orm.h"
#include "model/inventory.h"
#include "model/settings.h"
#include "model/topology.h"
#include "service/drpr_monitor.h"
#include "support/board/fake_board.h"
#include "support/eventually.h"
#include "support/server/api_client.h"
#include "support/statements/statement_counter.h"
#include "support/stub_ping.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using core::json::Value;
using Reply = testsupport::ApiReply;

// The start-up's status polling of every device stays out of these tests.
testsupport::TestServerConfig NoGlobalPolling() {
  testsupport::TestServerConfig config;
  // An hour outlasts a test, so the polling does not begin within one. Its probes would change
  // statuses and add to the ping counts checked below.
  config.status_polling_delay = std::chrono::hours(1);
  return config;
}

std::string Path(uint32_t id, const std::string& tail) { return "/api/devices/" + std::to_string(id) + tail; }

// Combines the HTTP client with direct access to the same server's database and monitor, so a test
// can post a report and then look at the rows, the device and the event it left.
class DeviceReportsTest : public testsupport::ApiTest {
 protected:
  DeviceReportsTest() : ApiTest(NoGlobalPolling()) {}

  // This is the running server's own monitor, in the same process, so a subscription made here
  // sees what the HTTP routes publish. The reference is good only as long as server_ lives.
  service::DRPRMonitorService& Monitor() { return *server_.server().startup().drpr_monitor; }
  model::Device Device(uint32_t id) {
    // A failed look-up is reported with its id and yields an empty device, so the caller can go on
    // comparing fields without reading a missing value.
    auto d = db::First<model::Device>(DB(), "id = ?", {id});
    EXPECT_TRUE(d) << id;
    return d ? *d : model::Device{};
  }
  std::vector<model::DRPRMessage> Rows(uint32_t id) {
    // Ordering by id gives the rows in the order they were stored, so rows[0] belongs to the first
    // line of a report.
    auto rows = db::Find<model::DRPRMessage>(DB(), "device_id = ?", {id}, "id");
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::DRPRMessage>{};
  }
  // The body is the report text as it is, without a JSON wrapper.
  Reply Webhook(uint32_t id, const std::string& text) { return Call("POST", Path(id, "/drpr-webhook"), text); }
};

// A standard line: port, RSSI, RSRP, SNR, distance.
std::string Line(int port, const std::string& rssi, const std::string& rsrp, const std::string& snr, int distance,
                 int cell = 0) {
  return "^DRPR: " + std::to_string(cell) + ",100,1,x,SN,10.0.0.9," + std::to_string(port) + "," + rssi + ",90," +
         rsrp + "," + snr + "," + std::to_string(distance);
}

TEST_F(DeviceReportsTest, TwoPortWebhookSetsTheDeviceAndPublishesOneEvent) {
  const uint32_t id = AddDevice("w1");
  // The subscription must exist before the report is posted, since the event is looked for without
  // waiting.
  auto events = Monitor().SubscribeTopologyUpdates();
  // The command echo, the blank line and the closing OK surround the two data lines and must not
  // become rows.
  const std::string text = "AT^DRPR=2\r\n" + Line(1, "-60", "-80", "20", 0) + "\r\n" +
                           Line(2, "65535", "-90", "10", 150) + "\r\n\r\nOK\r\n";
  Reply r = Webhook(id, text);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"message":"DRPR message processed successfully"})");

  const auto rows = Rows(id);
  ASSERT_EQ(rows.size(), 2u);
  // Both lines share one time stamp. The latest-batch route groups rows by time, so the lines of
  // one report have to stay close together. The comparison uses the stored text form.
  EXPECT_EQ(core::FormatStoredTime(rows[0].Timestamp), core::FormatStoredTime(rows[1].Timestamp));
  // Each row keeps the whole report, echo and OK included, and not just its own line.
  EXPECT_EQ(rows[0].RawMessage, text);
  EXPECT_EQ(rows[1].RawMessage, text);
  EXPECT_EQ(rows[1].Index, 2);

  const model::Device d = Device(id);
  // The overall SNR is the mean of the two ports: (20 + 10) / 2 = 15.
  EXPECT_EQ(d.SNR, 15);
  EXPECT_EQ(d.SNR1, 20);
  EXPECT_EQ(d.SNR2, 10);
  EXPECT_EQ(d.RSSI1, -60);
  // 65535 in the RSSI field stands for no measurement and is stored as 0.
  EXPECT_EQ(d.RSSI2, 0);
  EXPECT_EQ(d.RSRP1, -80);
  EXPECT_EQ(d.RSRP2, -90);
  EXPECT_EQ(d.NoiseLevel1, "Yellow");
  EXPECT_EQ(d.NoiseLevel2, "Orange");
  // The distance comes from port 2; port 1's zero does not replace it.
  EXPECT_EQ(d.Distance, 150);
  EXPECT_EQ(d.Airtime, 6);

  // TryPop does not wait, so the event has to be published before the webhook answers.
  auto event = events->TryPop();
  ASSERT_TRUE(event);
  const Value json = core::json::Parse((*event)->json).value();
  EXPECT_EQ(json["device_id"], id);
  EXPECT_EQ(json["rsrp1"], -80);
  EXPECT_EQ(json["rsrp2"], -90);
  EXPECT_EQ(json["snr1"], 20);
  EXPECT_EQ(json["snr2"], 10);
  EXPECT_EQ(json["distance"], 150);
  // The event describes the device and not a single link, so the link fields must be left out
  // altogether, not sent as zero or null.
  for (const char* absent : {"direction", "link_type", "source_id", "target_id", "distance1", "distance2", "port1",
                             "port2"}) {
    EXPECT_FALSE(json.contains(absent)) << absent;
  }
  // Two lines still make one event, sent for the batch and not for each line.
  EXPECT_FALSE(events->TryPop());
  Monitor().UnsubscribeTopologyUpdates(events);
}

TEST_F(DeviceReportsTest, NoMeasurementMarkersAndIndexZeroTexts) {
  const uint32_t id = AddDevice("w2");
  // "+32767" marks a missing SNR on port 1, while port 2 reports a usable 12.
  ASSERT_EQ(Webhook(id, Line(1, "-60", "-80", "+32767", 10) + "\n" + Line(2, "-61", "-81", "12", 20)).status, 200);
  model::Device d = Device(id);
  EXPECT_EQ(d.SNR1, 0);
  EXPECT_EQ(d.NoiseLevel1, "");
  // The mean takes in measured ports only: 12, not (0 + 12) / 2 = 6. The missing value also leaves
  // port 1's noise level empty.
  EXPECT_EQ(d.SNR, 12);

  const uint32_t zero = AddDevice("w3");
  auto events = Monitor().SubscribeTopologyUpdates();
  // A line whose port is 0 belongs to neither port 1 nor port 2. It is stored as a row, but the
  // batch step finds nothing to put into the device.
  ASSERT_EQ(Webhook(zero, Line(0, "-60", "-80", "25", 300)).status, 200);
  EXPECT_EQ(Rows(zero).size(), 1u);
  d = Device(zero);
  EXPECT_EQ(d.Airtime, 6);  // the per-line step ran
  EXPECT_EQ(d.SNR1, 0);
  EXPECT_EQ(d.SNR2, 0);
  EXPECT_EQ(d.NoiseLevel1, "");
  // The line's 300 is not taken over either, so the distance depends on a numbered port as the
  // port fields do.
  EXPECT_EQ(d.Distance, 0);
  auto event = events->TryPop();
  ASSERT_TRUE(event);
  // The event is still published, with zeros for what the batch could not supply.
  EXPECT_EQ((*event)->event.Distance, 0);
  EXPECT_EQ((*event)->event.SNR1, 0);
  Monitor().UnsubscribeTopologyUpdates(events);
}

TEST_F(DeviceReportsTest, AnIdWithoutADeviceIsProcessedAllTheSame) {
  auto events = Monitor().SubscribeTopologyUpdates();
  // The webhook does not check that the device exists: the row is stored under the bare id and the
  // event goes out.
  Reply r = Webhook(4242, Line(1, "-60", "-80", "20", 5));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Rows(4242).size(), 1u);
  EXPECT_TRUE(events->TryPop());
  Monitor().UnsubscribeTopologyUpdates(events);
}

// The links at either end of the reporting device end with its metrics and
// the batch's mean SNR; replaced links, other devices' links and the links
// of an id without a device keep theirs. Each line and the batch write the
// links once, in one statement for both ends.
TEST_F(DeviceReportsTest, AReportCopiesTheDeviceMetricsToItsLiveLinks) {
  const uint32_t id = AddDevice("l1");
  const uint32_t other = AddDevice("l2");
  const uint32_t third = AddDevice("l3");
  // SNR starts at 1, a value none of the reports produces, so a link that still has 1 was not
  // written. A set DeletedAt turns the link into a replaced one.
  const auto link = [&](uint32_t from, uint32_t to, bool replaced) {
    model::DeviceLink l{.SourceDeviceID = from, .TargetDeviceID = to, .SNR = 1, .Status = "active"};
    if (replaced) l.DeletedAt = core::Time::Now();
    EXPECT_TRUE(db::Create(DB(), l));
    return l.ID;
  };
  const uint32_t out = link(id, other, false);
  const uint32_t in = link(third, id, false);
  // This link has the device at both ends and must still be updated like the others.
  const uint32_t self = link(id, id, false);
  const uint32_t replaced = link(id, third, true);
  const uint32_t unrelated = link(other, third, false);
  // The source id has no device. A report for that id is posted below, and the link must still
  // keep its values.
  const uint32_t orphan = link(4343, other, false);

  // Created after the links, so that the count covers the report alone.
  testsupport::StatementCounter link_writes("UPDATE `device_links`");
  const std::string text = Line(1, "-60", "-80", "20", 0) + "\r\n" + Line(2, "65535", "-90", "10", 150);
  ASSERT_EQ(Webhook(id, text).status, 200);
  // One write for each of the two lines and one for the batch make three. Separate statements for
  // the source and target ends would give six.
  EXPECT_EQ(link_writes.Count(), 3);
  // Posted after the count has been checked, so its statements do not disturb it.
  ASSERT_EQ(Webhook(4343, text).status, 200);

  // The unscoped query is needed to get the replaced link back as well; a normal one leaves
  // deleted rows out.
  auto links = db::Find<model::DeviceLink>(DB(), db::Query{.order = "id", .unscoped = true});
  ASSERT_TRUE(links);
  for (const model::DeviceLink& l : *links) {
    SCOPED_TRACE(l.ID);
    // The three live links of the device carry the values the device itself gets from this report,
    // with 15 as the mean SNR.
    if (l.ID == out || l.ID == in || l.ID == self) {
      EXPECT_EQ(l.SNR, 15);
      EXPECT_EQ(l.SNR1, 20);
      EXPECT_EQ(l.SNR2, 10);
      EXPECT_EQ(l.RSSI1, -60);
      EXPECT_EQ(l.RSSI2, 0);
      EXPECT_EQ(l.NoiseLevel1, "Yellow");
      EXPECT_EQ(l.NoiseLevel2, "Orange");
      EXPECT_EQ(l.Airtime, 6);
      EXPECT_EQ(l.Distance, 150);
    } else {
      // Names the three links that may end up here, so an unexpected row fails and is not taken
      // for an untouched one.
      EXPECT_TRUE(l.ID == replaced || l.ID == unrelated || l.ID == orphan);
      EXPECT_EQ(l.SNR, 1);
      EXPECT_EQ(l.SNR1, 0);
      EXPECT_EQ(l.Airtime, 0);
      EXPECT_EQ(l.NoiseLevel1, "");
    }
  }
}

// A statement of a report that fails undoes only itself: the other line
// is stored, and the device, its links and the event carry the whole batch.
TEST_F(DeviceReportsTest, AFailedRowLeavesTheRestOfTheReport) {
  const uint32_t id = AddDevice("f1");
  const uint32_t other = AddDevice("f2");
  model::DeviceLink link{.SourceDeviceID = id, .TargetDeviceID = other, .Status = "active"};
  ASSERT_TRUE(db::Create(DB(), link));
  // The trigger refuses the row for port 2 alone. In SQLite, ABORT undoes the failing statement
  // but leaves an open transaction usable, so the other writes can still go through.
  ASSERT_TRUE(DB().ExecScript("CREATE TRIGGER refuse_port_two BEFORE INSERT ON drpr_messages "
                              "WHEN NEW.port_index = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  auto events = Monitor().SubscribeTopologyUpdates();
  const std::string text = Line(1, "-60", "-80", "20", 0) + "\r\n" + Line(2, "-70", "-90", "10", 150);
  // The lost row is not passed on to the sender: the answer stays 200.
  ASSERT_EQ(Webhook(id, text).status, 200);

  const auto rows = Rows(id);
  // Only port 1's row was stored, yet the device below has both ports' values. The batch is
  // therefore worked out from the parsed lines and not from the rows read back.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Index, 1);
  const model::Device d = Device(id);
  // Still (20 + 10) / 2; with port 1 alone it would be 20.
  EXPECT_EQ(d.SNR, 15);
  EXPECT_EQ(d.SNR1, 20);
  EXPECT_EQ(d.SNR2, 10);
  EXPECT_EQ(d.RSSI2, -70);
  EXPECT_EQ(d.Airtime, 6);
  EXPECT_EQ(d.Distance, 150);
  auto stored = db::First<model::DeviceLink>(DB(), "id = ?", {link.ID});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->SNR, 15);
  EXPECT_EQ(stored->RSSI2, -70);
  EXPECT_EQ(stored->Airtime, 6);
  auto event = events->TryPop();
  ASSERT_TRUE(event);
  // Port 2's SNR reaches the subscribers although its row was refused.
  EXPECT_EQ((*event)->event.SNR2, 10);
  Monitor().UnsubscribeTopologyUpdates(events);
  // Removes the trigger again so that later inserts into the table are not refused.
  ASSERT_TRUE(DB().ExecScript("DROP TRIGGER refuse_port_two;"));
}

TEST_F(DeviceReportsTest, WebhookErrorTexts) {
  const uint32_t id = AddDevice("w4");
  // Contains no report line at all, which is a different error from having lines that cannot be
  // read.
  Reply none = Webhook(id, "OK\r\n");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.Error(),
            "Failed to process DRPR message: failed to parse DRPR messages: no DRPR/DRPRI/DAPR/DAPRI lines found in "
            "message");
  // Both lines have the right prefix. The first has too few fields; the second has twelve, as many
  // as Line() writes, but starts with a letter where a number belongs.
  Reply unparsed = Webhook(id, "^DRPR: 0,1,2\n^DRPR: x,1,2,3,4,5,6,7,8,9,10,11");
  EXPECT_EQ(unparsed.status, 500);
  EXPECT_EQ(unparsed.Error(), "Failed to process DRPR message: no DRPR messages found in response");
  // Neither failed report may leave rows behind.
  EXPECT_TRUE(Rows(id).empty());
  EXPECT_EQ(Call("POST", "/api/devices/abc/drpr-webhook", "x").Error(), "Invalid device ID");
}

// Rows of two batches stored `apart`; the messages route answers the
// latest batch.
TEST_F(DeviceReportsTest, LatestBatchWindow) {
  const core::Time base = core::Time::Now();
  // Writes rows straight to the table, because a report sent over HTTP would not let the test
  // choose its time stamp.
  const auto store = [&](uint32_t device, core::Time at, int64_t port) {
    model::DRPRMessage row{.DeviceID = device, .Timestamp = at, .Index = port, .Snr = "7"};
    ASSERT_TRUE(db::Create(DB(), row));
  };
  // Device 1's rows are 800 ms apart and count as one batch. Device 2's first row is 1500 ms older
  // than the other two and must drop out, so the window ends somewhere between the two gaps.
  store(1, base, 1);
  store(1, base.Add(800ms), 2);
  store(2, base, 1);
  store(2, base.Add(1500ms), 2);
  store(2, base.Add(1500ms), 1);

  Reply together = Get("/api/devices/1/debug/drpr/messages");
  ASSERT_EQ(together.status, 200) << together.body;
  ASSERT_EQ(together.json["messages"].size(), 2u);
  EXPECT_EQ(together.json["messages"][0]["index"], 2);  // newest first
  EXPECT_FALSE(together.json["messages"][0].contains("id"));
  EXPECT_EQ(together.json["messages"][0]["data_rate"], 0);

  // A limit of 1 still returns two rows: the batch is answered whole, whatever the query says.
  for (const char* query : {"", "?limit=1", "?limit=abc"}) {
    Reply apart = Get(std::string("/api/devices/2/debug/drpr/messages") + query);
    ASSERT_EQ(apart.status, 200);
    ASSERT_EQ(apart.json["messages"].size(), 2u) << query;
    // Both rows have the same time, so the one stored later comes first: port 1 was written after
    // port 2.
    EXPECT_EQ(apart.json["messages"][0]["index"], 1);
    EXPECT_EQ(apart.json["messages"][1]["index"], 2);
  }
  // A device without rows gets an empty list and not an error.
  EXPECT_EQ(Get("/api/devices/3/debug/drpr/messages").body, R"({"messages":[]})");
  EXPECT_EQ(Get("/api/devices/x/debug/drpr/messages").Error(), "Invalid device ID");
}

// Adds fake boards, since switching reporting on makes the server send commands to the device's
// address.
class DeviceReportPollingTest : public DeviceReportsTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function. The wrapper ends this
    // one too, so the boards are not set up on a broken server.
    ASSERT_NO_FATAL_FAILURE(DeviceReportsTest::SetUp());
    boards_ = fake::FakeBoards::OnFreeAddresses(2);
  }
  int64_t LogRows(uint32_t id) {
    // -1 stands for a failed count, which no real count can equal.
    return db::Count<model::DeviceLog>(DB(), db::Query{.where = "device_id = ?", .args = {id}}).value_or(-1);
  }
  std::unique_ptr<fake::FakeBoards> boards_;
};

TEST_F(DeviceReportPollingTest, SwitchTextsAndRefusedSwitchesWriteNothing) {
  // The board answers the poll command with one report line, so that a successful poll can be seen
  // as a stored row.
  boards_->Script("", "/atservice.fcgi", "AT^DRPR=2",
                  fake::BoardReply::Json(1, Line(1, "-60", "-80", "20", 0) + "\r\nOK"));
  const uint32_t id = AddDevice("p1", R"(,"ip":")" + boards_->Address(0) + R"(")");
  const std::string path = Path(id, "/debug/drpr");

  Reply on = Call("POST", path, R"({"enabled":true})");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.body, R"({"message":"DRPR reporting active successfully","result":""})");
  // Switching on sends exactly one command; the next poll is not due yet.
  EXPECT_EQ(boards_->Commands(boards_->Address(0)), std::vector<std::string>{"AT^DRPR=2"});
  EXPECT_EQ(Rows(id).size(), 1u);  // the first poll ran before the answer
  EXPECT_EQ(Get(Path(id, "/debug/drpr/status")).body, R"({"is_active":true})");

  // Taken after the successful switch, so the comparison below shows whether the refused one wrote
  // a log row.
  const int64_t logs = LogRows(id);
  // Starting twice is an error, even with another interval: the running monitoring is neither
  // restarted nor adjusted.
  Reply again = Call("POST", path, R"({"enabled":true,"interval":120})");
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.Error(), "Failed to start DRPR monitoring: DRPR monitoring already active for device " +
                               std::to_string(id));
  EXPECT_EQ(LogRows(id), logs);

  Reply off = Call("POST", path, R"({"enabled":false})");
  ASSERT_EQ(off.status, 200);
  EXPECT_EQ(off.Text("message"), "DRPR reporting inactive successfully");
  // Ordering by id downwards picks the newest row, the one for switching off, and not the one from
  // switching on.
  auto log = db::First<model::DeviceLog>(
      DB(), db::Query{.where = "device_id = ? AND type = ?", .args = {id, "drpr_reporting"}, .order = "id DESC"});
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Message, "DRPR reporting inactive, DdtcType: 0, Result: ");

  const int64_t after_off = LogRows(id);
  auto settings_before = db::Count<model::DeviceConfig>(DB(), db::Query{.where = "device_id = ?", .args = {id}});
  // An absent "enabled" counts as false, so an empty object is a second attempt to switch off.
  Reply off_again = Call("POST", path, R"({})");
  EXPECT_EQ(off_again.status, 500);
  EXPECT_EQ(off_again.Error(),
            "Failed to stop DRPR monitoring: DRPR monitoring not active for device " + std::to_string(id));
  EXPECT_EQ(LogRows(id), after_off);
  // The fallbacks differ, -1 against -2, so two failed counts cannot pass as equal.
  EXPECT_EQ(db::Count<model::DeviceConfig>(DB(), db::Query{.where = "device_id = ?", .args = {id}}).value_or(-1),
            settings_before.value_or(-2));
  // The interval must be a whole number. The request fails on binding, before any monitoring is
  // started.
  EXPECT_EQ(Call("POST", path, R"({"enabled":true,"interval":2.5})").status, 400);
  EXPECT_EQ(Call("POST", Path(9999, "/debug/drpr"), R"({"enabled":true})").status, 404);
}

TEST_F(DeviceReportPollingTest, AStarMasterIsPolledWithDAPRAndItsRawReplyIsRead) {
  // An IPv6 address written as sixteen decimal bytes: ten zeros, 255.255 and then the IPv4
  // address. It is the mapped form, so the stored row has to show the plain 10.0.0.7.
  const std::string address = "0.0.0.0.0.0.0.0.0.0.255.255.10.0.0.7";
  boards_->Script("", "/atservice.fcgi", "AT^DAPR=2",
                  fake::BoardReply::StarJson(1, "^DAPR: " + address + ",1,0,-70,38950,-90,39000,15,300,23,10,20\r\n"
                                                "^DAPR: " + address + ",2,0,-71,38950,-91,39000,13,310,23,10,20\r\nOK"));
  // Board type and role together lead to the DAPR command; the device at the start of the previous
  // test was polled with AT^DRPR=2.
  const uint32_t id = AddDevice(
      "p2", R"(,"ip":")" + boards_->Address(1) + R"(","board_type":"board_2.0_star","type":"master")");
  ASSERT_EQ(Call("POST", Path(id, "/debug/drpr"), R"({"enabled":true,"interval":60})").status, 200);
  EXPECT_EQ(boards_->Commands(boards_->Address(1)), std::vector<std::string>{"AT^DAPR=2"});
  const auto rows = Rows(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].IPAddress, "10.0.0.7");
  // The SNR fields are 15 and 13, which gives a mean of 14.
  EXPECT_EQ(Device(id).SNR, 14);
  // Ends the monitoring so that it does not go on polling while the fixture is taken down.
  ASSERT_EQ(Call("POST", Path(id, "/debug/drpr"), R"({"enabled":false})").status, 200);
}

TEST_F(DeviceReportsTest, DebugSwitch) {
  const uint32_t id = AddDevice("s1");
  // An empty object is accepted and means off, as with the reporting switch.
  Reply r = Call("POST", Path(id, "/debug/switch"), "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"message":"Debug switch inactive successfully"})");
  EXPECT_EQ(Call("POST", Path(id, "/debug/switch"), R"({"enabled":true})").Text("message"),
            "Debug switch active successfully");
  // The number 1 is not taken for true: the field has to be a JSON boolean.
  EXPECT_EQ(Call("POST", Path(id, "/debug/switch"), R"({"enabled":1})").status, 400);
  EXPECT_EQ(Call("POST", Path(9999, "/debug/switch"), "{}").status, 404);
}

// Links: [A, B, A, X] from S.
class DeviceLinksTest : public DeviceReportsTest {
 protected:
  // Creates A, B and S but no X, so the name X in the reports has no device behind it.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DeviceReportsTest::SetUp());
    a_ = AddDevice("A");
    b_ = AddDevice("B");
    s_ = AddDevice("S");
    // The metrics are written straight into S's row and not sent as a report, so the links can
    // only have got them from the device. 14.5 also shows that the fraction survives.
    ASSERT_TRUE(db::UpdateColumns<model::Device>(
        DB(), db::Query{.where = "id = ?", .args = {s_}},
        {{"snr", 14.5}, {"rssi1", -61.0}, {"noise_level1", "Yellow"}, {"airtime", 6}, {"distance", 420}}));
  }
  // A normal query leaves deleted rows out, so this counts the links in force.
  int64_t Live() {
    return db::Count<model::DeviceLink>(DB(), db::Query{.where = "source_device_id = ?", .args = {s_}}).value();
  }
  int64_t Replaced() {
    // Without the unscoped flag the deleted rows would be filtered out before the condition is
    // applied, and the count would be 0.
    return db::Count<model::DeviceLink>(DB(), db::Query{.where = "source_device_id = ? AND deleted_at IS NOT NULL",
                                                        .args = {s_},
                                                        .unscoped = true})
        .value();
  }
  Reply Report(const std::string& body) { return Call("POST", Path(s_, "/links"), body); }

  uint32_t a_ = 0, b_ = 0, s_ = 0;
};

TEST_F(DeviceLinksTest, ListedDevicesGetOneLinkEachWithTheReportersMetrics) {
  // Four names make two links: the second A is a repetition and X has no device. Neither turns the
  // answer into an error.
  Reply r = Report(R"({"neighbors":["A","B","A","X"]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"message":"Device links updated successfully"})");
  auto links = db::Find<model::DeviceLink>(DB(), "source_device_id = ?", {s_}, "id");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 2u);
  // The links are stored in the order in which the names first appear.
  EXPECT_EQ((*links)[0].TargetDeviceID, a_);
  EXPECT_EQ((*links)[1].TargetDeviceID, b_);
  for (const model::DeviceLink& l : *links) {
    EXPECT_EQ(l.SNR, 14.5);
    EXPECT_EQ(l.RSSI1, -61);
    EXPECT_EQ(l.NoiseLevel1, "Yellow");
    EXPECT_EQ(l.Airtime, 6);
    EXPECT_EQ(l.Distance, 420);
    // Signal strength is not among the values set on S, and the new link leaves it at 0.
    EXPECT_EQ(l.SignalStrength, 0);
    EXPECT_EQ(l.Status, "active");
  }
}

TEST_F(DeviceLinksTest, RepeatedReportsKeepOneReplacedGeneration) {
  // The first report creates two links. The second marks them as replaced and creates two more.
  // The third removes the old pair for good before replacing the second.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Report(R"({"neighbors":["A","B","A","X"]})").status, 200);
  EXPECT_EQ(Live(), 2);
  EXPECT_EQ(Replaced(), 2);  // only the previous generation

  // An empty list is a valid report and removes the links in force.
  ASSERT_EQ(Report(R"({"neighbors":[]})").status, 200);
  EXPECT_EQ(Live(), 0);
  // Puts a link back first, so that the null list has something to remove.
  ASSERT_EQ(Report(R"({"neighbors":["A"]})").status, 200);
  ASSERT_EQ(Report(R"({"neighbors":null})").status, 200);
  EXPECT_EQ(Live(), 0);
  ASSERT_EQ(Report(R"({})").status, 200);
  // A report that names only unknown devices adds nothing, so the number of live links stays at 0.
  ASSERT_EQ(Report(R"({"neighbors":["X"]})").status, 200);
  EXPECT_EQ(Live(), 0);
}

TEST_F(DeviceLinksTest, AnIdWithoutADeviceAndTheBadRequests) {
  Reply r = Call("POST", "/api/devices/777/links", R"({"neighbors":["A"]})");
  EXPECT_EQ(r.status, 200) << r.body;
  // Unscoped, so that it also rules out a link that was stored and deleted again.
  EXPECT_EQ(db::Count<model::DeviceLink>(DB(), db::Query{.where = "source_device_id = 777", .unscoped = true}).value(),
            0);
  // This route names the source device in its error, unlike the "Invalid device ID" of the others.
  EXPECT_EQ(Call("POST", "/api/devices/x/links", "{}").Error(), "Invalid source device ID");
  // A single string is not accepted as a list of one.
  Reply bad = Report(R"({"neighbors":"A"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.Error().starts_with("Invalid request body: ")) << bad.Error();
  EXPECT_TRUE(Report("[").Error().starts_with("Invalid request body: "));
}

// Status checks with a stub ping: per address, what it prints and exits.
class DeviceStatusTest : public DeviceReportsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DeviceReportsTest::SetUp());
    // "$6" relies on the server passing the address as ping's sixth argument. The stub gives one
    // good reply, one message without a reply, one reply with a failing exit code and one that
    // hangs for 8 s; other addresses answer normally.
    ping_.Script(R"(case "$6" in
  127.0.0.11) echo "64 bytes from $6: icmp_seq=1 ttl=64 time=0.03 ms" ;;
  127.0.0.12) echo "From 127.0.0.12 icmp_seq=1 Destination Host Unreachable" ;;
  127.0.0.13) echo "64 bytes from $6: time=0.03 ms"; exit 1 ;;
  127.0.0.14) sleep 8 ;;
  *) echo "64 bytes from $6: ttl=64 time=0.01 ms" ;;
esac)");
  }
  // The extra fields are appended to the create body and also set the board type, so that a test
  // can store a device the monitoring refuses.
  uint32_t AddAt(const std::string& node, const std::string& ip, const std::string& board = "board_2.0_mesh") {
    return AddDevice(node, R"(,"ip":")" + ip + R"(","board_type":")" + board + R"(")");
  }
  // Counts the stub's calls for one address, so probes of other devices do not disturb the number.
  std::size_t Pings(const std::string& ip) { return ping_.Calls(ip); }

  // Has to be declared before ping_: members are initialised in this order, and the stub is placed
  // inside this directory.
  testsupport::TempDir dir_;
  testsupport::StubPing ping_{dir_.path() / "bin"};
};

TEST_F(DeviceStatusTest, CheckStatusAndTheAllDevicesCheck) {
  // The only one of the four whose ping both prints a reply and exits with 0.
  const uint32_t online = AddAt("o", "127.0.0.11");
  AddAt("u", "127.0.0.12");
  AddAt("e", "127.0.0.13");
  AddAt("t", "127.0.0.14");
  Reply one = Get(Path(online, "/check-status"));
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.Text("status"), "Online");
  EXPECT_EQ(one.json["device_id"], online);
  EXPECT_EQ(one.Text("ip"), "127.0.0.11");
  // The check also stores its result; it does not merely report it.
  EXPECT_EQ(Device(online).Status, "Online");
  EXPECT_EQ(Get(Path(9999, "/check-status")).status, 404);

  const auto start = std::chrono::steady_clock::now();
  Reply all = Get("/api/devices/check-all-status");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_LT(took, 9s);  // the slowest probe, not the sum
  EXPECT_EQ(all.json["total"], 4);
  // Both signs are needed for "Online": .12 exits with 0 but prints no reply, and .13 prints a
  // reply but exits with 1. Together with the hanging .14 they make three offline.
  EXPECT_EQ(all.json["online"], 1);
  EXPECT_EQ(all.json["offline"], 3);
  EXPECT_EQ(all.json["unknown"], 0);
  ASSERT_EQ(all.json["devices"].size(), 4u);
  // The probe killed at its limit finishes last.
  EXPECT_EQ(all.json["devices"][3]["ip"], "127.0.0.14");
  EXPECT_EQ(all.json["devices"][3]["status"], "Offline");
  // The error member is left out for a device that was probed normally and not sent empty.
  EXPECT_FALSE(all.json["devices"][0].contains("error"));
}

// A device deleted after the list was read but before its probe answers
// "Unknown" with the look-up's error. The first device's ping deletes the
// last device and then opens a gate that every other ping waits at; with
// more devices than the pool runs at once, the last device's probe cannot
// begin before the gate opens.
TEST_F(DeviceStatusTest, DeviceDeletedDuringTheAllDevicesCheck) {
  constexpr int kDevices = 300;  // above the pool's threads plus its blocking bound
  std::vector<uint32_t> ids;
  for (int i = 0; i < kDevices; ++i) {
    // Stored straight in the database, which spares 300 create requests.
    model::Device d;
    d.NodeID = "g" + std::to_string(i);
    d.Name = "n";
    d.Type = "master";
    d.BoardType = "board_2.0_mesh";
    d.IP = i == 0 ? "127.0.2.1" : "127.0.1." + std::to_string(i % 250 + 1);
    ASSERT_TRUE(db::Create(DB(), d));
    ids.push_back(d.ID);
  }
  // A file serves as the gate because the pings are separate processes and share no memory with
  // the test.
  const std::string gate = (dir_.path() / "gate").string();
  // The script changes the server's own database file from outside, between the reading of the
  // list and the last probe.
  const std::string db = (server_.base_dir() / "trelvia.db").string();
  // The 5 s time-out lets sqlite3 wait for a lock held by the server. The gate is opened only if
  // the update succeeded. The update sets the deletion time and keeps the row, which is enough for
  // the look-up to miss it.
  ping_.Script("if [ \"$6\" = 127.0.2.1 ]; then\n"
               "  sqlite3 -cmd '.timeout 5000' " + db + " \"UPDATE devices SET deleted_at = "
               "'2026-01-01 00:00:00+00:00' WHERE id = " + std::to_string(ids.back()) + "\" && touch " + gate + "\n"
               "fi\n"
               "while [ ! -e " + gate + " ]; do sleep 0.05; done\n"
               "echo \"64 bytes from $6: time=1 ms\"");

  Reply all = Get("/api/devices/check-all-status");
  ASSERT_EQ(all.status, 200) << all.body;
  // The deleted device still counts in the total, since the list was read before it went.
  EXPECT_EQ(all.json["total"], kDevices);
  EXPECT_EQ(all.json["online"], kDevices - 1);
  EXPECT_EQ(all.json["unknown"], 1);
  // Counted separately, because the checks inside the loop would pass silently if no such row
  // came.
  int unknown_rows = 0;
  for (const auto& row : all.json["devices"]) {
    if (row["status"] != "Unknown") continue;
    ++unknown_rows;
    EXPECT_EQ(row["device_id"], ids.back());
    EXPECT_EQ(row["error"], "record not found");
  }
  EXPECT_EQ(unknown_rows, 1);
}

TEST_F(DeviceStatusTest, MonitoringRoutes) {
  // The stub has no special case for this address, so it gets the ordinary reply.
  const uint32_t mesh = AddAt("m", "127.0.0.21");
  const uint32_t star = AddAt("s", "127.0.0.22", "board_2.0_star");
  Reply started = Call("POST", Path(mesh, "/status-monitoring/start"));
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.body, R"({"device_id":)" + std::to_string(mesh) +
                              R"(,"device_name":"n","message":"Device status monitoring started successfully"})");
  // The probe runs beside the request and may come after the answer, so the count is waited for
  // and not read once.
  EXPECT_TRUE(Eventually([&] { return Pings("127.0.0.21") == 1; }, 10s));  // a probe at once
  EXPECT_EQ(Get(Path(mesh, "/status-monitoring/status")).body,
            R"({"device_id":)" + std::to_string(mesh) + R"(,"is_active":true})");

  // A second start is refused and does not probe, which keeps the count at 1 for the last check.
  Reply again = Call("POST", Path(mesh, "/status-monitoring/start"));
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.Error(), "Failed to start device status monitoring: device status monitoring already active for "
                           "device " + std::to_string(mesh));
  // The board type is refused with a 400, as a request that can never work, while a repeated start
  // is a 500.
  Reply refused = Call("POST", Path(star, "/status-monitoring/start"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Error(), "Device status monitoring is only supported for 2.0 mesh devices");

  Reply stopped = Call("POST", Path(mesh, "/status-monitoring/stop"));
  ASSERT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, R"({"device_id":)" + std::to_string(mesh) +
                              R"(,"message":"Device status monitoring stopped successfully"})");
  // The device is not looked up: an unknown id gets the same "not active" error as a device that
  // is not being monitored.
  Reply unknown = Call("POST", "/api/devices/9999/status-monitoring/stop");
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.Error(),
            "Failed to stop device status monitoring: device status monitoring not active for device 9999");

  // Every start probes at once.
  ASSERT_EQ(Call("POST", Path(mesh, "/status-monitoring/start")).status, 200);
  // One probe for each of the two successful starts; the refused start and the stop added none.
  EXPECT_TRUE(Eventually([&] { return Pings("127.0.0.21") == 2; }, 10s));
  EXPECT_EQ(Device(mesh).Status, "Online");
}

}  // namespace
