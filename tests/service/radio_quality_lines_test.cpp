// Radio-quality report lines, the target filter and the alert rules: tables
// of lines, target lists and RSRP/SNR values at the rules' bounds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "radio_quality_fixture.h"
#include "support/log_capture.h"
#include "support/statements/statement_counter.h"

namespace {

using model::RadioQualityReport;
using rqtest::Line;
using namespace std::chrono_literals;

// Checks the path from a board's report text to stored rows, first step by step and then as one
// poll. The early tests hand lines, reports and RSRP/SNR texts straight to the parser, the target
// filter and the rule check, with no board involved. The later ones script a fake board, run
// fetchAndProcessRadioQuality and read reports, alarms and command-log rows back from the
// database. A DevicesByIP object carries device lookups from one step to the next within a run.
// Devices and scripted replies must be in place before the call under test, and a LogCapture
// before the lines it is to see.
class RadioQualityLinesTest : public rqtest::RadioQualityTest {
 protected:
  // Runs a whole reply through the parser for monitor node 7. The lookup is new for each call
  // because it remembers its answers, so a device added between two calls is still found.
  core::Result<std::vector<RadioQualityReport>> Parse(const std::string& reply) {
    service::DevicesByIP devices(*services_.device);
    return service_->parseDRPRToRadioQualityReports(7, reply, {}, devices);
  }
  // Parses one line by itself. The raw text is the literal "reply", not the line, so a test can
  // tell that RawMessage comes from that argument and not from the line being parsed.
  core::Result<RadioQualityReport> ParseLine(const std::string& line) {
    service::DevicesByIP devices(*services_.device);
    return service_->parseSingleDRPRLine(7, line, "reply", core::Time::Now(), {}, devices);
  }
};

TEST_F(RadioQualityLinesTest, ThirteenFieldsFillEveryMandatoryField) {
  // The device has to exist before the line is parsed: TargetNodeID is not in the line but is
  // looked up by the address in field 5.
  const uint32_t target = AddDevice("t1", "192.168.1.20");
  // Counting from 0, the fields checked below are 0 to 2 and 4 to 12. Field 3 holds "x", which
  // shows that the line parses without a number there.
  auto r = ParseLine("^DRPR: 0,100,5,x,SN1,192.168.1.20,1,-60,90,-85,20,120,23");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->MonitorNodeID, 7u);
  EXPECT_EQ(r->CellIndex, 0);
  EXPECT_EQ(r->Earfcn, 100);
  EXPECT_EQ(r->CellID, 5);
  EXPECT_EQ(r->TargetNodeSN, "SN1");
  EXPECT_EQ(r->TargetNodeIP, "192.168.1.20");
  EXPECT_EQ(r->TargetNodeID, target);
  EXPECT_EQ(r->ChannelIndex, 1);
  EXPECT_EQ(r->Rssi, "-60");
  EXPECT_EQ(r->Pathloss, 90);
  EXPECT_EQ(r->Rsrp, "-85");
  EXPECT_EQ(r->Snr, "20");
  EXPECT_EQ(r->Distance, 120);
  EXPECT_EQ(r->TxPower, "23");
  // No field of the line supplies this value; a parsed report carries the text "0", not an empty
  // string.
  EXPECT_EQ(r->Rsrq, "0");
  EXPECT_EQ(r->RawMessage, "reply");
  // Optional values come from field 13 onwards. With 13 fields there are none, so numbers stay 0
  // and texts stay empty.
  EXPECT_EQ(r->RxThroughput, 0);
  EXPECT_EQ(r->TxThroughput, 0);
  EXPECT_EQ(r->MaxSnr, "");
  EXPECT_EQ(r->MinSnr, "");
}

TEST_F(RadioQualityLinesTest, LineCases) {
  // Fields 0 to 12, the shortest line that parses. Cases that need a bad first field cut off "0,"
  // with substr(2) and put their own value in front.
  const std::string base = "0,100,5,x,SN1,10.1.1.1,1,-60,90,-85,20,120,23";
  // 13 more fields: 13..25, then field 26.
  const std::string tail14 = ",11,12,x,14,x,16,x,18,19,x,+30,-2";  // fields 13..24
  // One line with its expected outcome. A row either names an error prefix or parses; check is
  // null in the failing rows, so it is tested before it is called.
  struct Case {
    std::string name;
    std::string line;
    std::string error;  // prefix of the failure; empty: parses
    std::function<void(const RadioQualityReport&)> check;
  };
  // Cell, earfcn, cell id and channel must be numbers or the whole line fails, with the field
  // named in the error. Pathloss, distance and the optional numbers fall back to 0 and the line is
  // kept.
  const std::vector<Case> cases = {
      {"long prefix", "^DRPRI: " + base, "", [](const RadioQualityReport& r) { EXPECT_EQ(r.Earfcn, 100); }},
      {"quoted fields", "^DRPR: \"0\",100,5,x,\"SN1\",\"10.1.1.1\",1,-60,90,\"-85\",20,120,23", "",
       [](const RadioQualityReport& r) {
         // The quotes around a field are removed before its value is used, for texts as well as
         // for numbers such as the cell "0".
         EXPECT_EQ(r.TargetNodeSN, "SN1");
         EXPECT_EQ(r.TargetNodeIP, "10.1.1.1");
         EXPECT_EQ(r.Rsrp, "-85");
       }},
      {"twelve fields", "^DRPR: 0,100,5,x,SN1,10.1.1.1,1,-60,90,-85,20,120",
       "invalid DRPR format: expected at least 13 fields, got 12", nullptr},
      {"cell not a number", "^DRPR: a," + base.substr(2), "failed to parse cell_index: ", nullptr},
      {"earfcn not a number", "^DRPR: 0,e,5,x,SN1,10.1.1.1,1,-60,90,-85,20,120,23", "failed to parse earfcn: ",
       nullptr},
      {"cell id not a number", "^DRPR: 0,100,c,x,SN1,10.1.1.1,1,-60,90,-85,20,120,23", "failed to parse cell_id: ",
       nullptr},
      {"channel not a number", "^DRPR: 0,100,5,x,SN1,10.1.1.1,ch,-60,90,-85,20,120,23", "failed to parse index: ",
       nullptr},
      {"pathloss not a number", "^DRPR: 0,100,5,x,SN1,10.1.1.1,1,-60,pl,-85,20,120,23", "",
       [](const RadioQualityReport& r) { EXPECT_EQ(r.Pathloss, 0); }},
      {"distance not a number", "^DRPR: 0,100,5,x,SN1,10.1.1.1,1,-60,90,-85,20,far,23", "",
       [](const RadioQualityReport& r) { EXPECT_EQ(r.Distance, 0); }},
      {"25 fields", "^DRPR: " + base + tail14, "",
       [](const RadioQualityReport& r) {
         // The values lie at fields 13, 14, 16, 18, 20, 21, 23 and 24; the "x" fields between them
         // are passed over. TxThroughput is field 26, so it stays 0 with 25 or 26 fields and
         // becomes 777 with 27.
         EXPECT_EQ(r.RxThroughput, 11);
         EXPECT_EQ(r.RxErrorRate, 12);
         EXPECT_EQ(r.TxMcs, 14);
         EXPECT_EQ(r.RxMcs, 16);
         EXPECT_EQ(r.WideCqi, 18);
         EXPECT_EQ(r.Ri, 19);
         EXPECT_EQ(r.MaxSnr, "+30");
         EXPECT_EQ(r.MinSnr, "-2");
         EXPECT_EQ(r.TxThroughput, 0);
       }},
      {"26 fields", "^DRPR: " + base + tail14 + ",x", "",
       [](const RadioQualityReport& r) { EXPECT_EQ(r.TxThroughput, 0); }},
      {"27 fields", "^DRPR: " + base + tail14 + ",x,777", "",
       [](const RadioQualityReport& r) { EXPECT_EQ(r.TxThroughput, 777); }},
      {"empty optional fields", "^DRPR: " + base + ",,,x,,x,,x,,,x,,", "",
       [](const RadioQualityReport& r) {
         // The tail adds twelve fields, 25 in total, so the optional positions exist but are
         // blank. A blank number reads as 0 and a blank text stays empty, the same as when the
         // fields are absent.
         EXPECT_EQ(r.RxThroughput, 0);
         EXPECT_EQ(r.Ri, 0);
         EXPECT_EQ(r.MaxSnr, "");
         EXPECT_EQ(r.MinSnr, "");
       }},
      {"optional number not a number", "^DRPR: " + base + ",lots", "",
       [](const RadioQualityReport& r) { EXPECT_EQ(r.RxThroughput, 0); }},
  };
  for (const Case& c : cases) {
    auto r = ParseLine(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      if (c.check) c.check(*r);
    } else {
      ASSERT_FALSE(r) << c.name;
      // A prefix is enough because the conversion failures go on with a detail of their own after
      // the field's name.
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name << ": " << r.error().message();
    }
  }
}

TEST_F(RadioQualityLinesTest, ABadLineIsLoggedAndSkippedWhileTheOthersShareOneTimestamp) {
  testsupport::LogCapture log;
  // Four lines, two reports. The first is one field short; the third gives no report although a
  // full ^DRPR: line follows its lower-case prefix; the second and fourth are good, one with each
  // accepted prefix.
  const std::string reply = rqtest::Reply({"^DRPR: 0,100,5,x,SN1,10.1.1.1,1,-60,90,-85,20,120",
                                           Line(0, "10.1.1.2", 1, "-80", "10"), "^drpr: " + Line(0, "x", 1, "1", "1"),
                                           "^DRPRI: 1,100,5,x,SN1,10.1.1.3,2,-60,90,-85,20,120,23"});
  auto reports = Parse(reply);
  ASSERT_TRUE(reports) << reports.error().message();
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ((*reports)[0].TargetNodeIP, "10.1.1.2");
  EXPECT_EQ((*reports)[1].TargetNodeIP, "10.1.1.3");
  // The time is taken for the reply as a whole, not line by line, so reports of one poll can be
  // matched by it.
  EXPECT_TRUE((*reports)[0].Timestamp.Equal((*reports)[1].Timestamp));
  // Each report keeps the complete reply, including the echo and the lines that failed, rather
  // than its own line.
  EXPECT_EQ((*reports)[0].RawMessage, reply);
  EXPECT_EQ((*reports)[1].RawMessage, reply);
  EXPECT_TRUE(log.Contains("Failed to parse DRPR line: invalid DRPR format: expected at least 13 fields, got 12"));
  // An address without a device is only a warning at this step: the report is still returned, as
  // the size of 2 above shows.
  EXPECT_TRUE(log.Contains("Warning: Could not find device with IP 10.1.1.2"));

  // The prefix is matched in upper case, so this reply counts as having no report lines. That is
  // an error, unlike a reply whose lines are present but all fail, which gives an empty list.
  auto none = Parse("AT^DRPR=2\r\nOK\r\n^drpr: 0,1\r\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no DRPR/DRPRI lines found");
  // Every line failing is no error.
  auto failed = Parse("^DRPR: 0,1,2\r\nOK");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->empty());
}

// Runs the filter on hand-made reports, so what it keeps depends on the settings and the devices
// alone, not on parsing.
class RadioQualityFilterTest : public rqtest::RadioQualityTest {
 protected:
  // Returns the kept addresses in report order. Duplicates stay, since one target can be reported
  // for several cells or channels and the tests count those separately.
  std::vector<std::string> Kept(const std::vector<RadioQualityReport>& reports, const std::string& targets,
                                bool primary, bool channel1) {
    model::RadioQualityMonitorConfig settings{
        .TargetNodeIDs = targets, .ReportPrimaryCellOnly = primary, .ReportChannel1Only = channel1};
    service::DevicesByIP devices(*services_.device);
    std::vector<std::string> out;
    for (const RadioQualityReport& r : service_->filterTargetNodes(reports, settings, devices)) {
      out.push_back(r.TargetNodeIP);
    }
    return out;
  }
};

TEST_F(RadioQualityFilterTest, FlagsThenTheExactCaseTargetList) {
  // The list names NodeIDs while reports carry addresses, so the filter needs these devices to get
  // from one to the other.
  AddDevice("node-A", "10.2.0.1");
  AddDevice("node-B", "10.2.0.2");
  AddDevice("Node-B", "10.2.0.3");
  AddDevice("node-C", "10.2.0.4");
  auto report = [](const std::string& ip, int cell, int channel) {
    return RadioQualityReport{.TargetNodeIP = ip, .CellIndex = cell, .ChannelIndex = channel};
  };
  const std::vector<RadioQualityReport> reports = {
      report("10.2.0.1", 0, 1), report("10.2.0.2", 0, 1), report("10.2.0.3", 0, 1), report("10.2.0.4", 0, 1),
      report("10.2.0.9", 0, 1), report("10.2.0.2", 1, 1), report("10.2.0.2", 0, 2)};
  using V = std::vector<std::string>;
  struct Case {
    std::string targets;
    bool primary, channel1;
    V want;
  };
  // With no targets, both flags leave 5 of the 7 reports, the primary flag alone leaves 6 and no
  // flag leaves 7. A list of blanks and commas counts as no list, and blanks around a name are
  // trimmed. A list that matches no device, such as "NODE-A", keeps nothing rather than
  // everything.
  const std::vector<Case> cases = {
      {"", true, true, V{"10.2.0.1", "10.2.0.2", "10.2.0.3", "10.2.0.4", "10.2.0.9"}},
      {"", false, false,
       V{"10.2.0.1", "10.2.0.2", "10.2.0.3", "10.2.0.4", "10.2.0.9", "10.2.0.2", "10.2.0.2"}},
      {"", true, false, V{"10.2.0.1", "10.2.0.2", "10.2.0.3", "10.2.0.4", "10.2.0.9", "10.2.0.2"}},
      {" , ,, ", true, true, V{"10.2.0.1", "10.2.0.2", "10.2.0.3", "10.2.0.4", "10.2.0.9"}},
      // Node-B differs in case only; 10.2.0.9 has no device.
      {"node-A, node-B", true, true, V{"10.2.0.1", "10.2.0.2"}},
      {"node-A,node-B", false, false, V{"10.2.0.1", "10.2.0.2", "10.2.0.2", "10.2.0.2"}},
      {"NODE-A", true, true, V{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kept(reports, c.targets, c.primary, c.channel1), c.want)
        << "'" << c.targets << "' " << c.primary << c.channel1;
  }
}

TEST_F(RadioQualityFilterTest, TargetListLogLines) {
  AddDevice("node-B", "10.2.0.2");
  AddDevice("Node-B", "10.2.0.3");
  testsupport::LogCapture log;
  // Channel 1 is set because both flags are on in the calls below; otherwise the reports would be
  // dropped before the target list is looked at.
  const std::vector<RadioQualityReport> reports = {{.TargetNodeIP = "10.2.0.2", .ChannelIndex = 1},
                                                   {.TargetNodeIP = "10.2.0.3", .ChannelIndex = 1},
                                                   {.TargetNodeIP = "10.2.0.9", .ChannelIndex = 1}};
  EXPECT_EQ(Kept(reports, "node-A, node-B", true, true), std::vector<std::string>{"10.2.0.2"});
  // The first line shows the setting as stored, the second the list after splitting and trimming,
  // where the comma is gone. The remaining ones give the fate of each report: kept, device not
  // listed, or no device for the address.
  EXPECT_TRUE(log.Contains("配置的被监控节点列表(NodeID): node-A, node-B"));
  EXPECT_TRUE(log.Contains("解析后的被监控NodeID列表: [node-A node-B]"));
  EXPECT_TRUE(log.Contains("✅ 节点 node-B (IP:10.2.0.2) 在被监控列表中，将处理告警"));
  EXPECT_TRUE(log.Contains("跳过节点 Node-B (IP:10.2.0.3)：不在被监控列表 [node-A node-B] 中"));
  EXPECT_TRUE(log.Contains("跳过节点 IP:10.2.0.9：无法查找到设备记录"));
  // Called for its log line alone; an empty list is announced instead of being printed as an empty
  // set.
  Kept(reports, "", true, true);
  EXPECT_TRUE(log.Contains("未设置被监控节点列表，将处理所有节点的告警"));
}

// The reasons of every rule that matches, in rule order.
std::vector<std::string> Reasons(const std::string& rsrp, const std::string& snr) {
  std::vector<std::string> out;
  // Only the two texts the rules read are filled in. They stay strings up to the rule check, which
  // is where the table's odd spellings are converted.
  const RadioQualityReport r{.Rsrp = rsrp, .Snr = snr};
  // Goes through the whole rule list without stopping at the first match, because one report can
  // raise several alarms.
  for (const model::AlertRule& rule : model::GetDefaultAlertRules()) {
    if (service::checkAlertCondition(r, rule)) out.push_back(rule.AlarmReason);
  }
  return out;
}

// Bounds are probed from both sides. RSRP -85 and -103 are weak, -104 and -124 very weak, but
// -103.5 falls between the two ranges and matches neither. SNR 0 to 6 is moderate and below 0 very
// poor.
TEST(AlertRules, EachRuleAtItsBounds) {
  using V = std::vector<std::string>;
  // The interference reason needs both values: RSRP above -64 and SNR below 5. So -63.9 with 4.9
  // raises it, while -64 with 3 or -60 with 5 leaves just the moderate one.
  const std::string close = "Distance too close", weak = "Signal relatively weak",
                    very_weak = "Signal extremely weak", moderate = "Signal quality moderate",
                    poor = "Signal quality very poor", interference = "Wireless environment interference";
  // The expected reasons are listed in rule order, so a row such as " -44 " with "\t3 " also
  // checks that RSRP, SNR and combined rules come in that sequence.
  struct Case {
    std::string rsrp, snr;
    V want;
  };
  // SNR 20 matches no SNR rule; RSRP -70 no RSRP rule and no combined one.
  const std::vector<Case> cases = {
      {"-44", "20", V{close}},
      {"-45", "20", V{}},
      {"-85", "20", V{weak}},
      {"-84.5", "20", V{}},
      {"-103", "20", V{weak}},
      {"-103.5", "20", V{}},
      {"-104", "20", V{very_weak}},
      {"-124", "20", V{very_weak}},
      {"-124.5", "20", V{}},
      {"-70", "0", V{moderate}},
      {"-70", "6", V{moderate}},
      {"-70", "6.5", V{}},
      {"-70", "-0.5", V{poor}},
      {"-60", "3", V{moderate, interference}},
      {"-64", "3", V{moderate}},
      {"-63.9", "4.9", V{moderate, interference}},
      {"-60", "5", V{moderate}},
      {"", "3", V{moderate}},
      {"abc", "3", V{moderate}},
      {"abc", "-1", V{poor}},
      {"-60", "", V{}},
      {"+32767", "20", V{close}},
      {" -44 ", "\t3 ", V{close, moderate, interference}},
      {"-4.4e1", "20", V{close}},
      {"NaN", "NaN", V{}},
      {"Inf", "3", V{moderate}},
      {"-1e400", "20", V{}},
      {"0x10", "20", V{}},
  };
  // Blanks around a number, a plus sign and an exponent are accepted: "-4.4e1" is -44 and too
  // close. Empty text, "abc", "NaN", "Inf", "-1e400" and "0x10" match no rule on that value, yet a
  // rule on the other value still applies, so "abc" with "3" is moderate.
  for (const Case& c : cases) EXPECT_EQ(Reasons(c.rsrp, c.snr), c.want) << c.rsrp << " / " << c.snr;
}

TEST(AlertRules, OtherConditionsAndNames) {
  const RadioQualityReport r{.Rsrp = "-50", .Snr = "5"};
  // Builds a rule with one comparison, for operators and names the default rules need not contain.
  auto rule = [](std::string name, std::string cond, double threshold) {
    return model::AlertRule{.ParameterName = std::move(name), .ConditionType = std::move(cond),
                            .ThresholdValue = threshold};
  };
  // The report's value stands on the left of the operator: -50 < -40 holds, and so does -50 > -60
  // below.
  EXPECT_TRUE(service::checkAlertCondition(r, rule("rsrp", "<", -40)));
  EXPECT_TRUE(service::checkAlertCondition(r, rule("rsrp", ">", -60)));
  EXPECT_TRUE(service::checkAlertCondition(r, rule("rsrp", "<=", -50)));
  EXPECT_TRUE(service::checkAlertCondition(r, rule("snr", "==", 5)));
  EXPECT_FALSE(service::checkAlertCondition(r, rule("snr", "!=", 5)));
  // No match is also the answer for a rule on another parameter name, for an unknown operator and
  // for "combined" under the name rsrp. Such a rule raises no alarm and no error.
  EXPECT_FALSE(service::checkAlertCondition(r, rule("rssi", "<", 100)));
  EXPECT_FALSE(service::checkAlertCondition(r, rule("snr", "~", 5)));
  EXPECT_FALSE(service::checkAlertCondition(r, rule("rsrp", "combined", 0)));
}

// Alarm creation and whole polls, judged by the rows they leave and the lines they log.
class RadioQualityAlarmRowsTest : public rqtest::RadioQualityTest {
 protected:
  // Starts at the alarm step with default settings: nothing is filtered and the report itself is
  // not stored, so what appears in the alarm table comes from this call.
  void Check(const RadioQualityReport& r) {
    service::DevicesByIP devices(*services_.device);
    service_->checkAndCreateAlerts({}, r, devices);
  }
};

TEST_F(RadioQualityAlarmRowsTest, OnlyCellZeroWithAnAddressRaisesRowsOfTheirOwnTime) {
  AddDevice("t1", "10.3.0.1");
  testsupport::LogCapture log;
  // RSRP -100 and SNR 3 would match two rules, so the absence of rows here and in the next call is
  // due to the cell and to the missing address, not to the values.
  Check({.MonitorNodeID = 9, .TargetNodeIP = "10.3.0.1", .CellIndex = 1, .Rsrp = "-100", .Snr = "3"});
  EXPECT_TRUE(log.Contains("Skipping alarm check: cell_index=1 (only process cell_index=0)"));
  Check({.MonitorNodeID = 9, .TargetNodeIP = "", .Rsrp = "-100", .Snr = "3"});
  EXPECT_TRUE(log.Contains("Warning: No target IP in report, skipping alarm creation"));
  EXPECT_TRUE(Alarms().empty());

  // -60 with 3 raises two alarms, moderate and interference. The next report, at +32767 with 20,
  // raises one for being too close, which makes the three rows below.
  Check({.MonitorNodeID = 9, .TargetNodeIP = "10.3.0.1", .Rsrp = "-60", .Snr = "3"});
  Check({.MonitorNodeID = 9, .TargetNodeIP = "10.3.0.9", .Rsrp = "+32767", .Snr = "20"});
  const auto alarms = Alarms();
  ASSERT_EQ(alarms.size(), 3u);
  EXPECT_EQ(alarms[0].AlarmReason, "Signal quality moderate");
  EXPECT_EQ(alarms[0].AlarmLevel, 3);
  EXPECT_EQ(alarms[1].AlarmReason, "Wireless environment interference");
  EXPECT_EQ(alarms[1].AlarmLevel, 1);
  // Covers the two rows of the known device. The third belongs to an address without a device and
  // is checked separately after the loop.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(alarms[i].MonitorNodeID, 9u);
    EXPECT_EQ(alarms[i].TargetNodeID, "t1");
    EXPECT_EQ(alarms[i].TargetNodeIP, "10.3.0.1");
    EXPECT_EQ(alarms[i].Status, "active");
    EXPECT_FALSE(alarms[i].IsPushed);
    EXPECT_FALSE(alarms[i].PushedAt.has_value());
  }
  // Two alarms of one report still differ in time, since the time is taken per alarm and not per
  // report.
  EXPECT_FALSE(alarms[0].AlarmTime.Equal(alarms[1].AlarmTime));
  EXPECT_EQ(alarms[2].AlarmReason, "Distance too close");
  // An unknown address does not suppress the alarm; the row is stored without a target node, which
  // reads back as an empty string and is logged as NULL.
  EXPECT_EQ(alarms[2].TargetNodeID, "");
  EXPECT_TRUE(log.Contains("Found device for IP 10.3.0.1, NodeID=t1"));
  EXPECT_TRUE(log.Contains("Warning: Could not find device with IP 10.3.0.9, target_node_id will be NULL"));
  EXPECT_TRUE(log.Contains(fmt::format("🚨 创建告警 #{}: 时间=", alarms[0].ID)));
  EXPECT_TRUE(log.Contains("级别=3, 目标节点ID=t1, IP=10.3.0.1, 原因=Signal quality moderate"));
  EXPECT_TRUE(log.Contains("级别=1, 目标节点ID=NULL, IP=10.3.0.9, 原因=Distance too close"));
}

// Parsing, filtering and the alarms all need the target's device; a poll
// asks the store once per address.
TEST_F(RadioQualityAlarmRowsTest, APollLooksEachAddressUpOnce) {
  AddDevice("t1", "10.4.0.1");
  AddDevice("t2", "10.4.0.2");
  // The first two lines match weak and moderate, the third very weak alone. The third repeats the
  // first address, and the fourth has no device, so a remembered miss is covered as well as a
  // remembered hit.
  const uint32_t node = AddMonitor(rqtest::Reply({Line(0, "10.4.0.1", 1, "-100", "3"),
                                                  Line(0, "10.4.0.2", 1, "-100", "3"),
                                                  Line(0, "10.4.0.1", 1, "-110", "20"),
                                                  Line(0, "10.4.0.9", 1, "-110", "20")}));
  const model::RadioQualityMonitorConfig settings{.MonitorNodeID = node, .TargetNodeIDs = "t1,t2"};
  testsupport::LogCapture log;
  // Created after the devices, so that statements from the setup are not counted.
  testsupport::StatementCounter lookups("ip = ?");
  service_->fetchAndProcessRadioQuality(node, settings);
  EXPECT_EQ(lookups.Count(), 3);  // three addresses, four lines, three steps
  EXPECT_EQ(Alarms().size(), 5u);  // 2 + 2 + 1; the unknown address is filtered out
  EXPECT_TRUE(log.Contains("Monitor node " + std::to_string(node) + ": Found 4 reports, filtered to 3 target reports"));
  EXPECT_TRUE(log.Contains("跳过节点 IP:10.4.0.9：无法查找到设备记录"));
}

// A poll's reports are stored as few statements of many rows, in line
// order, every row whole: 150 lines make two inserts.
TEST_F(RadioQualityAlarmRowsTest, ManyReportsAreStoredInLineOrder) {
  AddDevice("t1", "10.9.0.1");
  std::vector<std::string> lines;
  // SNR runs from 10 to 159, a different value per line, so a swapped or lost row shows up. With
  // RSRP -70 none of these values matches a rule, so no alarms are written.
  for (int i = 0; i < 150; ++i) lines.push_back(Line(0, "10.9.0.1", 1, "-70", std::to_string(10 + i)));
  const std::string reply = rqtest::Reply(lines);
  const uint32_t node = AddMonitor(reply);
  testsupport::StatementCounter inserts("INSERT INTO `radio_quality_reports`");
  service_->fetchAndProcessRadioQuality(node, {.MonitorNodeID = node});
  EXPECT_EQ(inserts.Count(), 2);
  // Ids grow in the order of insertion, so sorting by id shows the order across both statements.
  auto reports = db::Find<RadioQualityReport>(*db_, db::Query{.order = "id"});
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 150u);
  for (std::size_t i = 0; i < reports->size(); ++i) {
    const RadioQualityReport& r = (*reports)[i];
    EXPECT_EQ(r.Snr, std::to_string(10 + i)) << i;
    EXPECT_EQ(r.MonitorNodeID, node) << i;
    EXPECT_EQ(r.Rsrp, "-70") << i;
    EXPECT_EQ(r.TxPower, "23") << i;
    EXPECT_EQ(r.RawMessage, reply) << i;
    EXPECT_TRUE(r.Timestamp.Equal((*reports)[0].Timestamp)) << i;
    // The creation time is filled in for rows written in bulk too, not just for the first row of a
    // statement.
    EXPECT_FALSE(r.CreatedAt.IsZero()) << i;
  }
}

// A poll writes its reports and alarms together, yet rows and log lines
// come as report by report: the reports first in line order, then each
// report's check line followed by its alarms, each alarm with its own id.
TEST_F(RadioQualityAlarmRowsTest, APollsRowsAndLogLinesFollowTheReportOrder) {
  AddDevice("t1", "10.5.0.1");
  // A known target with a weak signal, the same target on cell 1, and an unknown address with a
  // very weak signal. With no target list all three are stored, but cell 1 raises no alarm.
  const uint32_t node = AddMonitor(rqtest::Reply({Line(0, "10.5.0.1", 1, "-100", "20"),
                                                  Line(1, "10.5.0.1", 1, "-110", "20"),
                                                  Line(0, "10.5.0.9", 1, "-110", "20")}));
  const model::RadioQualityMonitorConfig settings{.MonitorNodeID = node};  // every cell, every channel
  testsupport::LogCapture log;
  service_->fetchAndProcessRadioQuality(node, settings);
  auto reports = db::Find<RadioQualityReport>(*db_, db::Query{.order = "id"});
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 3u);
  EXPECT_EQ((*reports)[0].Rsrp, "-100");
  EXPECT_EQ((*reports)[1].CellIndex, 1);
  EXPECT_EQ((*reports)[2].TargetNodeIP, "10.5.0.9");
  const auto alarms = Alarms();
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(alarms[0].TargetNodeIP, "10.5.0.1");
  EXPECT_EQ(alarms[0].AlarmReason, "Signal relatively weak");
  EXPECT_EQ(alarms[1].TargetNodeIP, "10.5.0.9");
  EXPECT_EQ(alarms[1].AlarmReason, "Signal extremely weak");
  EXPECT_FALSE(alarms[1].AlarmTime.Before(alarms[0].AlarmTime));
  EXPECT_FALSE(alarms[0].AlarmTime.Before((*reports)[0].CreatedAt));

  // Built after the poll because the alarm lines contain ids that are known only from the stored
  // rows. The colon after the id keeps #1 from matching #10.
  const std::vector<std::string> expected{
      "Monitor node " + std::to_string(node) + ": Found 3 reports, filtered to 3 target reports",
      "Found device for IP 10.5.0.1, NodeID=t1",
      fmt::format("🚨 创建告警 #{}: 时间=", alarms[0].ID),
      "Skipping alarm check: cell_index=1 (only process cell_index=0)",
      "Warning: Could not find device with IP 10.5.0.9, target_node_id will be NULL",
      fmt::format("🚨 创建告警 #{}: 时间=", alarms[1].ID),
  };
  // Collects the expected texts in the order they were logged. A missing, repeated or swapped line
  // makes the two lists differ, which separate Contains checks would not notice.
  std::vector<std::string> seen;
  for (const std::string& line : log.Lines()) {
    for (const std::string& want : expected) {
      if (line.find(want) != std::string::npos) seen.push_back(want);
    }
  }
  EXPECT_EQ(seen, expected);
}

// The reports of a poll land together or not at all, but their failure
// takes no alarm with it.
TEST_F(RadioQualityAlarmRowsTest, AlarmsAreStoredWhenTheReportsCannotBe) {
  AddDevice("t1", "10.6.0.1");
  // The first line raises a weak alarm; the second, at -70, raises none but is the one the trigger
  // below refuses.
  const uint32_t node = AddMonitor(rqtest::Reply({Line(0, "10.6.0.1", 1, "-100", "20"),
                                                  Line(0, "10.6.0.1", 1, "-70", "20")}));
  // Refuses the second report, so the first has already been accepted when the insert aborts. The
  // count of 0 below shows that it is undone too.
  ASSERT_TRUE(db_->ExecScript("CREATE TRIGGER no_second_report BEFORE INSERT ON radio_quality_reports "
                              "WHEN NEW.rsrp = '-70' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  testsupport::LogCapture log;
  service_->fetchAndProcessRadioQuality(node, {.MonitorNodeID = node});
  // -1 stands for a failed query, so an error cannot pass for an empty table.
  EXPECT_EQ(db::Count<RadioQualityReport>(*db_).value_or(-1), 0);
  const auto alarms = Alarms();
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].AlarmReason, "Signal relatively weak");
  EXPECT_TRUE(log.Contains("Failed to save radio quality reports: refused"));
  EXPECT_TRUE(log.Contains(fmt::format("🚨 创建告警 #{}: 时间=", alarms[0].ID)));
}

// The exchange's log row and the poll's reports and alarms wait for the
// writer once, after the reply has been read: while the writer is busy the
// poll has done its work and nothing of it is stored; once free, all of it
// is. The log row is the one SendATCommand writes.
TEST_F(RadioQualityAlarmRowsTest, APollWaitsForTheWriterOnceWithItsLogRow) {
  AddDevice("t1", "10.7.0.1");
  // -100, -110 and -90 raise one alarm each and -70 raises none: four reports, three alarms.
  const std::string reply = rqtest::Reply({Line(0, "10.7.0.1", 1, "-100", "20"), Line(0, "10.7.0.1", 1, "-70", "20"),
                                           Line(0, "10.7.0.1", 1, "-110", "20"), Line(0, "10.7.0.1", 1, "-90", "20")});
  const uint32_t node = AddMonitor(reply);
  std::promise<void> holding;
  std::promise<void> release;
  // Occupies the writer from another thread: the transaction signals once it is running, then
  // stays open until the test lets it go.
  std::thread holder([&] {
    EXPECT_TRUE(db_->Transaction([&](db::Tx&) -> core::Status {
      holding.set_value();
      release.get_future().wait();
      return {};
    }));
  });
  // The poll may start only once the writer is held; otherwise its rows could be stored before the
  // checks below.
  ASSERT_EQ(holding.get_future().wait_for(10s), std::future_status::ready);
  testsupport::LogCapture log;
  std::thread poll([&] { service_->fetchAndProcessRadioQuality(node, {.MonitorNodeID = node}); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until the poll stands in line for the writer, with a deadline so that a poll that never
  // gets there fails the next check instead of hanging.
  while (db_->WritersWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(db_->WritersWaiting(), 1u);
  // This line is logged after parsing and filtering. Seeing it while the writer is still held
  // proves that the poll did not stop earlier to store its log row.
  EXPECT_TRUE(log.Contains("Monitor node " + std::to_string(node) + ": Found 4 reports, filtered to 4 target reports"));
  // Reads go through while the writer is held, so these counts show what is stored at this moment.
  EXPECT_EQ(db::Count<model::CommandLog>(*db_).value_or(-1), 0);
  EXPECT_EQ(db::Count<RadioQualityReport>(*db_).value_or(-1), 0);
  EXPECT_TRUE(Alarms().empty());
  // Must come before the joins: the holder waits for this signal and the poll waits for the
  // holder.
  release.set_value();
  holder.join();
  poll.join();
  EXPECT_EQ(db_->WritersWaiting(), 0u);
  EXPECT_EQ(db::Count<RadioQualityReport>(*db_).value_or(-1), 4);
  EXPECT_EQ(Alarms().size(), 3u);
  auto logs = db::Find<model::CommandLog>(*db_);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ((*logs)[0].DeviceID, node);
  EXPECT_EQ((*logs)[0].Command, "AT^DRPR=2");
  EXPECT_EQ((*logs)[0].ATCommand, "AT^DRPR=2");
  EXPECT_EQ((*logs)[0].Response, reply);
}

// Without reports to store, the log row is written alone: a failed
// exchange, a reply without report lines.
TEST_F(RadioQualityAlarmRowsTest, APollWithoutReportsStillWritesItsLogRow) {
  const uint32_t node = AddMonitor("AT^DRPR=2\r\nOK\r\n");
  // Return code 0 makes the exchange itself fail, whereas the first board answers properly but
  // with no report lines.
  boards_->Script(boards_->Address(1), "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(0, "ERROR"));
  const uint32_t failing = AddDevice("failing", boards_->Address(1));
  service_->fetchAndProcessRadioQuality(node, {.MonitorNodeID = node});
  service_->fetchAndProcessRadioQuality(failing, {.MonitorNodeID = failing});
  auto logs = db::Find<model::CommandLog>(*db_, db::Query{.order = "id"});
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 2u);
  EXPECT_EQ((*logs)[0].DeviceID, node);
  EXPECT_EQ((*logs)[0].Response, "AT^DRPR=2\r\nOK\r\n");
  EXPECT_EQ((*logs)[1].DeviceID, failing);
  // A failed exchange is logged as well, with the error text in place of a reply.
  EXPECT_EQ((*logs)[1].Response, "Error: device returned error retcode: 0");
  EXPECT_EQ(db::Count<RadioQualityReport>(*db_).value_or(-1), 0);
}

}  // namespace
