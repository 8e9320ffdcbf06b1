// The radio report line layouts, the derived values and the report record's
// JSON form.
#include "service/drpr_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using service::calculateDataRate;
using service::calculateNoiseLevel;
using service::extractIPv4FromIPv6;
using service::parseSingleDRPRLine;

// The fields are counted from 0. The values at 3 and 4, "x" and "SN1", are not numbers, so the
// parser must not try to read them as such.
const std::string kStandard12 = "^DRPR: 0,100,1,x,SN1,10.0.0.2,1,-60,90,-85,25,120";

// A standard line of `count` fields: the twelve above, then field i holds i.
std::string StandardLine(std::size_t count) {
  // Because field i holds the text i, a parsed value tells which field it came from. A count of 12
  // or less returns the base line unchanged, so a shorter line has to be written out by hand.
  std::string line = kStandard12;
  for (std::size_t i = 12; i < count; ++i) line += "," + std::to_string(i);
  return line;
}

TEST(DRPRLineTest, StandardLayoutOfTwelveFields) {
  // The blanks in front and the carriage return behind are part of the test: left in place, the
  // return would stick to the last field, the distance.
  auto m = parseSingleDRPRLine("  " + kStandard12 + "\r", false);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->CellIndex, 0);
  EXPECT_EQ(m->Earfcn, 100);
  EXPECT_EQ(m->CellID, 1);
  EXPECT_EQ(m->IPAddress, "10.0.0.2");
  EXPECT_EQ(m->Index, 1);
  EXPECT_EQ(m->Rssi, "-60");
  EXPECT_EQ(m->Pathloss, 90);
  EXPECT_EQ(m->Rsrp, "-85");
  EXPECT_EQ(m->Snr, "25");
  EXPECT_EQ(m->Distance, 120);
  // Fields beyond the twelfth are absent here, and their defaults differ: the transmit power is
  // empty, while Rsrq and UlEarfcn hold the text "0".
  EXPECT_EQ(m->TxPower, "");
  EXPECT_EQ(m->Rsrq, "0");
  EXPECT_EQ(m->UlEarfcn, "0");
  EXPECT_EQ(m->DataRate, 0);
}

// The thirteenth field alone is enough for the transmit power. The rest is read only from 25
// fields on: with 24 the throughput stays 0, although its field 13 is present; with 25 it is 13
// and MinSnr is 24.
TEST(DRPRLineTest, FieldCountsDecideWhatIsRead) {
  struct Case {
    std::size_t fields;
    std::string tx_power;
    int64_t rx_tput;
    std::string min_snr;
  };
  const std::vector<Case> cases = {
      {12, "", 0, ""}, {13, "12", 0, ""}, {20, "12", 0, ""}, {24, "12", 0, ""}, {25, "12", 13, "24"},
  };
  for (const Case& c : cases) {
    auto m = parseSingleDRPRLine(StandardLine(c.fields), false);
    ASSERT_TRUE(m) << c.fields;
    EXPECT_EQ(m->TxPower, c.tx_power) << c.fields;
    EXPECT_EQ(m->RxThroughputTotalTbs, c.rx_tput) << c.fields;
    EXPECT_EQ(m->MinSnr, c.min_snr) << c.fields;
  }
  auto eleven = parseSingleDRPRLine("^DRPR: 0,100,1,x,SN1,10.0.0.2,1,-60,90,-85,25", false);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message(), "invalid DRPR/DAPR message format: expected at least 12 fields, got 11");
}

// Fields 16 and 17 hold 27 and 100, the inputs of the rate. The expected 0.2352 is 100 × 14 × 168
// / 1e6.
TEST(DRPRLineTest, TwentyFiveFieldsGiveTheDataRate) {
  std::string line = kStandard12 + ",5,1,2,3,27,100,7,8,9,2,11,30,-1";
  auto m = parseSingleDRPRLine(line, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->TxMcs, 27);
  EXPECT_EQ(m->TxRbNum, 100);
  EXPECT_DOUBLE_EQ(m->DataRate, 0.2352);
  EXPECT_EQ(m->Ri, 2);
  EXPECT_EQ(m->MaxSnr, "30");
  EXPECT_EQ(m->MinSnr, "-1");
}

TEST(DRPRLineTest, QuotesAndBlanksAreStrippedButNotTabs) {
  auto quoted = parseSingleDRPRLine(R"(^DRPRI: "0" , "100",1,x,SN1,"10.0.0.2", 1 ,-60,90,-85,25,120)", false);
  ASSERT_TRUE(quoted) << quoted.error().message();
  EXPECT_EQ(quoted->Earfcn, 100);
  EXPECT_EQ(quoted->IPAddress, "10.0.0.2");
  EXPECT_EQ(quoted->Index, 1);

  // The tab stays attached to "100", so the number does not parse and the error names the field.
  auto tab = parseSingleDRPRLine("^DRPR: 0,100\t,1,x,SN1,10.0.0.2,1,-60,90,-85,25,120", false);
  ASSERT_FALSE(tab);
  EXPECT_TRUE(tab.error().message().starts_with("failed to parse earfcn: ")) << tab.error().message();
}

TEST(DRPRLineTest, DRPRIIsNotReadAsDRPR) {
  // Were "^DRPR" removed first, "I:" would stay on the first field.
  auto m = parseSingleDRPRLine("^DRPRI:0,100,1,x,SN1,10.0.0.2,2,-60,90,-85,25,120", false);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Index, 2);
}

// The second argument selects this layout. It starts with the index, has the frequency at field 2
// and Ri at field 21, and carries no address, so IPAddress stays empty.
TEST(DRPRLineTest, SlaveLayout) {
  auto m = parseSingleDRPRLine("^DRPR: 1,0,38950,7,-61,95,-88,39000,18,250,23,1000,2000,3,20,50,12,4,30,5,77,2",
                               true);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Index, 1);
  EXPECT_EQ(m->Earfcn, 38950);
  EXPECT_EQ(m->CellID, 7);
  EXPECT_EQ(m->Rssi, "-61");
  EXPECT_EQ(m->UlEarfcn, "39000");
  EXPECT_EQ(m->Snr, "18");
  EXPECT_EQ(m->Distance, 250);
  EXPECT_EQ(m->UlThroughput, 2000);
  EXPECT_EQ(m->Mcs, 20);
  EXPECT_EQ(m->RbNum, 50);
  EXPECT_EQ(m->Ri, 2);
  EXPECT_EQ(m->IPAddress, "");
  // Compared with the function itself, so this checks which fields are passed, 20 and 50;
  // DataRateBounds checks the formula.
  EXPECT_DOUBLE_EQ(m->DataRate, calculateDataRate(20, 50));
  auto bad = parseSingleDRPRLine("^DRPR: x,0,38950,7,-61,95,-88,39000,18,250,23,1000", true);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("failed to parse index in slave DRPR: "));
}

TEST(DRPRLineTest, DAPRLayout) {
  // Sixteen dotted parts, of which the last four form the IPv4 address.
  const std::string address = "0.0.0.0.0.0.0.0.0.0.255.255.192.168.1.20";
  auto m = parseSingleDRPRLine("^DAPR: \"" + address + "\",2,0,-70,38950,-90,39000,15,300,23,10,20,1,10,50", false);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->IPAddress, "192.168.1.20");
  EXPECT_EQ(m->Index, 2);
  EXPECT_EQ(m->Earfcn, 38950);
  EXPECT_EQ(m->Snr, "15");
  EXPECT_EQ(m->Mcs, 10);
  EXPECT_EQ(m->RbNum, 50);
  EXPECT_DOUBLE_EQ(m->DataRate, 0.0462);

  // The slave flag is set, yet the line is still read in the DAPR layout, so the prefix outranks
  // the flag. The last part, 300, is no address byte; that empties the address but does not reject
  // the line.
  auto bad_address = parseSingleDRPRLine("^DAPRI: 0.0.10.1.1.300,1,0,-70,38950,-90,39000,15,300,23,10,20", true);
  ASSERT_TRUE(bad_address);
  EXPECT_EQ(bad_address->IPAddress, "");

  // The message gives the field's position and its raw text, so a bad report can be traced from
  // the log alone.
  auto bad_index = parseSingleDRPRLine("^DAPR: 0.0.0.0,x,0,-70,38950,-90,39000,15,300,23,10,20", false);
  ASSERT_FALSE(bad_index);
  EXPECT_TRUE(bad_index.error().message().starts_with("failed to parse index in DAPR (field[1]=x): "))
      << bad_index.error().message();
}

// The last four parts count, and each must be a number from 0 to 255. Too few parts, a stray
// letter or a value such as 300 or -1 gives an empty string instead of an error.
TEST(DRPRDerivedTest, IPv4FromDottedAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.0.0.0.0.0.0.0.0.0.255.255.192.168.1.20", "192.168.1.20"},
      {"10.0.0.2", "10.0.0.2"},
      {"\" 10.0.0.2 \"", "10.0.0.2"},
      {"10.1.1.300", ""},
      {"10.1.1.-1", ""},
      {"1.2.3", ""},
      {"1.2.x.4", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(extractIPv4FromIPv6(in), want) << in;
}

// The expected values fit resource blocks × factor × 168 / 1e6, with a factor of 14 for index 27,
// 5.5 for 10 and 1 for 1: 50 × 5.5 × 168 = 46200 gives 0.0462. An index or block count of zero, or
// a negative index, gives 0.
TEST(DRPRDerivedTest, DataRateBounds) {
  EXPECT_DOUBLE_EQ(calculateDataRate(27, 100), 0.2352);
  EXPECT_DOUBLE_EQ(calculateDataRate(10, 50), 0.0462);
  EXPECT_EQ(calculateDataRate(0, 100), 0);
  EXPECT_EQ(calculateDataRate(27, 0), 0);
  EXPECT_EQ(calculateDataRate(-1, 100), 0);
  EXPECT_DOUBLE_EQ(calculateDataRate(1, 1), 1 * 168 / 1e6);
}

// Each bound belongs to the worse level: exactly 20 is Yellow, 10 is Orange and 0 is Red.
TEST(DRPRDerivedTest, NoiseLevelBoundsAreStrict) {
  const std::vector<std::pair<double, std::string>> cases = {
      {20.5, "Green"}, {20, "Yellow"}, {10.5, "Yellow"}, {10, "Orange"}, {0.5, "Orange"}, {0, "Red"}, {-3, "Red"},
  };
  for (const auto& [snr, want] : cases) EXPECT_EQ(calculateNoiseLevel(snr), want) << snr;
}

// A marker, unreadable text and NaN all become 0, so the caller cannot tell them from a measured
// 0. The text 65535 is a marker only when the second argument is true; otherwise it is an ordinary
// number.
TEST(DRPRDerivedTest, ReportNumbersTreatMarkersAsNoValue) {
  EXPECT_EQ(service::ReportNumber("+32767", false), 0);
  EXPECT_EQ(service::ReportNumber("65535", true), 0);
  EXPECT_EQ(service::ReportNumber("65535", false), 65535);
  EXPECT_EQ(service::ReportNumber("abc", true), 0);
  EXPECT_EQ(service::ReportNumber(" -80 ", true), -80);
  EXPECT_EQ(service::ReportNumber("NaN", true), 0);
}

// A default record still writes all its keys, so readers can rely on them being there. The order
// is part of the check: sorted by name, "data_rate" would stand before "device_id" and the first
// key would differ.
TEST(DRPRRecordTest, JSONHasEveryKeyInOrder) {
  const core::json::Value v = ToJSON(service::DRPRMessage{});
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // Fatal, because the fixed positions 24 and 34 below are valid only if the list is long enough.
  ASSERT_EQ(keys.size(), 36u);
  EXPECT_EQ(keys.front(), "device_id");
  EXPECT_EQ(keys[24], "raw_message");
  EXPECT_EQ(keys[34], "data_rate");
  EXPECT_EQ(keys.back(), "ip_address");
}

}  // namespace
