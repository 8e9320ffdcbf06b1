// The wireless views: an FPGA board's stored configuration document in the
// wireless screen's names, and the standard record with rows added.
#include <gtest/gtest.h>

#include <functional>

#include "config_fixture.h"

namespace {

using configtest::ConfigServiceTest;
using WirelessViewTest = ConfigServiceTest;

// Unlike the security read, this one creates no row: the table counts stay the same.
TEST_F(WirelessViewTest, FPGADefaultsAreThe32KeysWithIntegers) {
  const uint32_t id = AddDevice("board_fpga");
  const auto before = TableCounts();
  // Compared as one text, so key order and value types are fixed too. Numbers such as
  // linkSnrThreshold are bare integers here, while a stored row gives "-5" as a string in the next
  // test.
  EXPECT_EQ(Read(id, "wireless"),
            R"({"adaptiveFreqHopping":false,"advancedFeatures":{},"bandwidth":"","enableBeamForming":false,)"
            R"("enableBurstAggregation":false,"enableFEC":false,"enableHeterogeneousNetwork":false,)"
            R"("enableLowDelay":false,"enableRangeAdaptive":false,"enableRssiCtrl":false,"freq":"","freqDefault":"",)"
            R"("freqMode":"","frequencyHopping":false,"hopInterval":0,"hopMode":"","hopPattern":"","linkQuality":0,)"
            R"("linkSnrThreshold":-10,"noiseLevel":0,"operatingFreq":0,"power":"","primaryFrequencyBand":[],"pwAtten1":"",)"
            R"("pwAtten2":"","rfDisable":0,"secondaryFrequencyBand":[],"signalStrength":0,"smartFreqModeSwitchSpeedLevel":"",)"
            R"("snr":0,"span":"","stdmaMode":0})");
  EXPECT_EQ(TableCounts(), before);
}

// One stored row replaces the whole default view: the answer holds what that row yields and none
// of the defaults.
TEST_F(WirelessViewTest, FPGARowsTranslated) {
  struct Case {
    // The key's spelling decides which words mean true. "Enable FEC" and "Low Delay" accept "Yes",
    // but enable_low_delay and frequency_hopping do not; the case matters, so "yes" is false.
    std::string key, value;
    // One row may fill two names: bandwidth also sets span, and frequency also sets freq. Band
    // texts are read as a JSON list or split at commas and trimmed, so "a,,b" keeps its empty
    // middle entry while an empty text yields no key at all.
    std::string json;  // the whole view of that one row
  } cases[] = {
      {"Enable FEC", "Yes", R"({"enableFEC":true})"},
      {"Enable FEC", "yes", R"({"enableFEC":false})"},
      {"Enable FEC", "1", R"({"enableFEC":true})"},
      {"enable_low_delay", "Yes", R"({"enableLowDelay":false})"},
      {"enable_low_delay", "true", R"({"enableLowDelay":true})"},
      {"Low Delay", "Yes", R"({"enableLowDelay":true})"},
      {"Adaptive Freq Hopping", "true", R"({"adaptiveFreqHopping":true})"},
      {"bandwidth", "10M", R"({"bandwidth":"10M","span":"10M"})"},
      {"frequency", "5660", R"({"freq":"5660","frequency":"5660"})"},
      {"frequency_hopping", "1", R"({"frequencyHopping":true,"frequency_hopping":"1"})"},
      {"frequency_hopping", "Yes", R"({"frequencyHopping":false,"frequency_hopping":"Yes"})"},
      {"signal_strength", "-70", R"({"signalStrength":"-70"})"},
      {"Link SNR Threshold", "-5", R"({"linkSnrThreshold":"-5"})"},
      {"Power Attenuation 2", "3", R"({"pwAtten2":"3"})"},
      {"Smart Freq Switch Speed", "2", R"({"smartFreqModeSwitchSpeedLevel":"2"})"},
      {"frequency_band", "1.4G, 600M", R"({"frequency_band":["1.4G","600M"]})"},
      {"frequency_band", "[\"1.4G\"]", R"({"frequency_band":["1.4G"]})"},
      {"frequency_band", " 600M ", R"({"frequency_band":["600M"]})"},
      {"frequency_band", "a,,b", R"({"frequency_band":["a","","b"]})"},
      {"frequency_band", "", R"({})"},
      {"primary_frequency_bands", "1.4G", R"({"primaryFrequencyBand":["1.4G"],"primary_frequency_bands":["1.4G"]})"},
      {"secondary_frequency_bands", "[\"600M\",\"1.4G\"]",
       R"({"secondaryFrequencyBand":["600M","1.4G"],"secondary_frequency_bands":["600M","1.4G"]})"},
      {"Custom Key", "v", R"({"Custom Key":"v"})"},
  };
  for (const Case& c : cases) {
    // A new device for each case, so that its view is built from a single row.
    const uint32_t id = AddDevice("board_fpga");
    AddRow("device_configs_fpga", id, "net_setting", c.key, c.value);
    EXPECT_EQ(Read(id, "wireless"), c.json) << c.key << "=" << c.value;
  }
}

// Other categories of the FPGA table are not the view's.
TEST_F(WirelessViewTest, FPGAViewReadsOnlyNetSettingRows) {
  const uint32_t id = AddDevice("board_fpga");
  // The category is "wireless", not net_setting, so the row is passed over and the default view
  // with its empty bandwidth is answered.
  AddRow("device_configs_fpga", id, "wireless", "bandwidth", "5M");
  EXPECT_TRUE(Read(id, "wireless").contains(R"("bandwidth":"")"));
}

TEST_F(WirelessViewTest, StandardViewWithNothingStoredIsTheDefaultRecord) {
  const uint32_t id = AddDevice("board_2.0_star");
  const auto before = TableCounts();
  // Called directly and not through Read, because the check is on the type the variant holds,
  // which the JSON text would not show.
  auto view = svc_->GetDeviceConfigs(id, "wireless");
  ASSERT_TRUE(view);
  // With nothing stored the answer is the typed record; once a record is stored, the view is a
  // map.
  const auto* record = std::get_if<model::WirelessConfig>(&*view);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->DeviceID, id);
  EXPECT_EQ(record->Bandwidth, "1.4M");
  // The defaults differ between the band fields: "[]" here, but an empty string for the primary
  // band.
  EXPECT_EQ(record->FrequencyBand, "[]");
  EXPECT_EQ(record->PrimaryFrequencyBand, "");
  // The default bandwidth is not copied here, although a stored record's view fills an empty
  // secondary bandwidth from it.
  EXPECT_EQ(record->SecondaryBandwidth, "");
  EXPECT_FALSE(record->FrequencyHopping);
  EXPECT_EQ(TableCounts(), before);
}

// Rows alone are answered as they are. No default is added, and the band list stays a string with
// its quotes escaped, since decoding applies to a record's band texts. The security row is left
// out.
TEST_F(WirelessViewTest, StandardViewWithRowsOnlyAnswersTheRows) {
  const uint32_t id = AddDevice("board_2.0_mesh");
  AddRow("device_configs_2_0_mesh", id, "wireless", "bandwidth", "5M");
  AddRow("device_configs_2_0_mesh", id, "wireless", "primary_frequency_band", "[\"1.4G\"]");
  AddRow("device_configs_2_0_mesh", id, "security", "encryption_key", "k");
  EXPECT_EQ(Read(id, "wireless"), R"({"bandwidth":"5M","primary_frequency_band":"[\"1.4G\"]"})");
}

TEST_F(WirelessViewTest, StandardViewFromARecord) {
  struct Case {
    std::string name;
    // Sets the fields of the record before it is stored; what a case does not touch keeps the
    // struct's own initial value.
    std::function<void(model::WirelessConfig&)> record;
    // Setting rows stored beside the record. They can add a key the record does not have but not
    // replace one: the record's empty frequency wins over the row's "1420".
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<std::string> contains;  // fragments of the answer
  } cases[] = {
      {"secondary bandwidth falls back to the bandwidth",
       [](auto& w) { w.Bandwidth = "5M"; },
       {},
       {R"("bandwidth":"5M")", R"("secondary_bandwidth":"5M")"}},
      {"no fall-back without a bandwidth", [](auto&) {}, {}, {R"("bandwidth":"",)", R"("secondary_bandwidth":"",)"}},
      {"the record wins even when empty",
       [](auto& w) { w.Bandwidth = "3M"; },
       {{"frequency", "1420"}, {"bandwidth", "20M"}},
       {R"("frequency":"")", R"("bandwidth":"3M")"}},
      {"rows add keys the record lacks",
       [](auto&) {},
       {{"primary_frequency_bands", "0002"}},
       {R"("primary_frequency_bands":"0002")"}},
      {"band texts that decode become lists",
       [](auto& w) {
         // The column holds JSON text, and the view turns it into a real list.
         w.FrequencyBand = R"(["1.4G","600M"])";
         w.PrimaryFrequencyBand = R"(["B1"])";
         w.SecondaryFrequencyBand = "[]";
       },
       {},
       {R"("frequency_band":["1.4G","600M"])", R"("primary_frequency_band":["B1"])",
        R"("secondary_frequency_band":[])"}},
      {"band texts that do not decode stay",
       [](auto& w) {
         w.FrequencyBand = "1.4G";
         w.PrimaryFrequencyBand = "1.4G";
         // Valid JSON, but a list of numbers and not of strings, so the text is passed on
         // unchanged.
         w.SecondaryFrequencyBand = "[1,2]";
       },
       {},
       {R"("frequency_band":"1.4G")", R"("primary_frequency_band":"1.4G")", R"("secondary_frequency_band":"[1,2]")"}},
      {"an emptied list reads as null", [](auto& w) { w.FrequencyBand = "null"; }, {}, {R"("frequency_band":null)"}},
      {"numbers and flags keep their kinds",
       [](auto& w) {
         w.Channel = 6;
         w.FrequencyHopping = true;
         // Looks like a range or list but is plain text in the view too; only the band fields are
         // decoded.
         w.SubBandRange = "1-3";
       },
       {},
       {R"("channel":6)", R"("frequency_hopping":true)", R"("sub_band_range":"1-3")"}},
  };
  // The per-board table lacks sub_band_range until a write repairs it.
  ASSERT_TRUE(db_->Exec("ALTER TABLE wireless_configs_2_0_star ADD COLUMN sub_band_range TEXT"));
  for (const Case& c : cases) {
    const uint32_t id = AddDevice("board_2.0_star");
    // Built anew for each case, so no field set by an earlier case carries over.
    model::WirelessConfig w;
    w.DeviceID = id;
    c.record(w);
    // Stored directly in the board's own table. This insert does not add missing columns as the
    // service's save does, which is why sub_band_range was added before the loop.
    ASSERT_TRUE(db::Create(*db_, w, "wireless_configs_2_0_star")) << c.name;
    for (const auto& [key, value] : c.rows) AddRow("device_configs_2_0_star", id, "wireless", key, value);
    const std::string view = Read(id, "wireless");
    for (const std::string& fragment : c.contains) EXPECT_TRUE(view.contains(fragment)) << c.name << ": " << view;
    // A map: every record key, in byte order.
    EXPECT_TRUE(view.starts_with(R"({"auto_channel":false,"band_steering":false,)")) << c.name << ": " << view;
  }
}

TEST_F(WirelessViewTest, ViewsCalledDirectlyWordAMissingDevice) {
  // The views word the failed lookup as "record not found", whereas a save for a missing device
  // says "device not found"; callers see the difference.
  EXPECT_EQ(svc_->getStandardWirelessConfig(999, "wireless").error().message(),
            "failed to get device info: record not found");
  EXPECT_EQ(svc_->getFPGAWirelessConfig(999, "wireless").error().message(),
            "failed to get device info: record not found");
  const uint32_t id = AddDevice("board_fpga");
  AddRow("device_configs_fpga", id, "net_setting", "snr", "12");
  // The category argument has no effect on the FPGA view: the net_setting row is answered although
  // "ignored" is passed.
  auto view = svc_->getFPGAWirelessConfig(id, "ignored");
  ASSERT_TRUE(view);
  EXPECT_EQ(core::json::Write(service::ToJSON(*view)), R"({"snr":"12"})");
}

}  // namespace
