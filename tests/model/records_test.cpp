// Record mappings against the schema, table naming, band lists and the
// built-in alert rules.
#include <gtest/gtest.h>

#include <set>

#include "db/schema.h"
#include "model/catalogue.h"
#include "model/inventory.h"
#include "model/monitoring.h"
#include "model/settings.h"
#include "model/topology.h"
#include "stored_records.h"

namespace {

// The argument is there only to deduce T. The braces expand the pack from left to right, so the
// names come out in the order of the Records list, which the comparison below depends on.
template <class... T>
std::vector<std::string> MappedTables(modeltest::Records<T...>) {
  // Building a mapping aborts when it does not match its table's declaration.
  return {T::Mapping().table().name...};
}

TEST(Records, EveryRecordTableHasExactlyOneMappedRecord) {
  const auto tables = MappedTables(modeltest::StoredRecords{});
  // A new table needs this count raised and its record added to the list. The fixed number also
  // catches the case where both lists lose the same entry and would still be equal.
  ASSERT_EQ(tables.size(), 58u);
  std::vector<std::string> declared;
  for (const auto& t : db::schema::AllTables()) declared.push_back(t.name);
  // Listed in migration order, so the lists match one to one.
  EXPECT_EQ(tables, declared);
}

TEST(Records, TableNamesByBoardType) {
  struct Case {
    const char* board_type;
    const char* wireless;
    const char* device_configs;
  };
  // Case, spaces and dashes in the board type are evened out before the match, but not every
  // variant gets through: "board_2.0_star 2w_600" ends up at the plain star tables. The fpga board
  // has its own device table yet shares the general wireless one, and types that are not
  // recognised, or empty, get the general tables.
  const Case cases[] = {
      {"board_2.0_mesh", "wireless_configs_2_0_mesh", "device_configs_2_0_mesh"},
      {"board_2.0_star_2w_600", "wireless_configs_2_0_star_2w_600",
       "device_configs_2_0_star_2w_600"},
      {"BOARD_2.0_STAR_2W_600", "wireless_configs_2_0_star_2w_600",
       "device_configs_2_0_star_2w_600"},
      {" board _2.0_star_2w _600 ", "wireless_configs_2_0_star_2w_600",
       "device_configs_2_0_star_2w_600"},
      {"board 2.0 star 2w 600", "wireless_configs_2_0_star_2w_600",
       "device_configs_2_0_star_2w_600"},
      {"board_2.0_star 2w_600", "wireless_configs_2_0_star", "device_configs_2_0_star"},
      {"board_2.0_star", "wireless_configs_2_0_star", "device_configs_2_0_star"},
      {"board_1.0_mesh", "wireless_configs_1_0_mesh", "device_configs_1_0_mesh"},
      {"Board_1.0_Star", "wireless_configs_1_0_star", "device_configs_1_0_star"},
      {"board_fpga", "wireless_configs", "device_configs_fpga"},
      {"board-fpga", "wireless_configs", "device_configs_fpga"},
      {"2.0_mesh", "wireless_configs", "device_configs"},
      {"", "wireless_configs", "device_configs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model::GetWirelessConfigTableName(c.board_type), c.wireless) << c.board_type;
    EXPECT_EQ(model::GetDeviceConfigTableName(c.board_type), c.device_configs) << c.board_type;
    // Whatever the input, the name returned must be a table of the schema, the general fallback
    // included.
    EXPECT_TRUE(db::schema::IsKnownTable(model::GetWirelessConfigTableName(c.board_type)));
    EXPECT_TRUE(db::schema::IsKnownTable(model::GetDeviceConfigTableName(c.board_type)));
  }
}

TEST(Records, BandLists) {
  model::WirelessConfig w;
  // The setters keep a list as JSON text in a plain string field, so the expected values are that
  // text, quotes escaped.
  w.SetFrequencyBandArray({"B40"});
  EXPECT_EQ(w.FrequencyBand, R"(["B40"])");
  w.SetPrimaryFrequencyBandArray({});
  // An empty list is stored as "[]" and not as an empty string.
  EXPECT_EQ(w.PrimaryFrequencyBand, "[]");
  w.SetSecondaryFrequencyBandArray({"1.4G", "600M", "a\"b"});
  EXPECT_EQ(w.SecondaryFrequencyBand, R"(["1.4G","600M","a\"b"])");
  EXPECT_EQ(w.GetSecondaryFrequencyBandArray(), (std::vector<std::string>{"1.4G", "600M", "a\"b"}));
  EXPECT_TRUE(w.GetPrimaryFrequencyBandArray().empty());

  // Text that is not a JSON list of strings reads as an empty list instead of an error. One wrong
  // element rejects it all: for ["B1", 3] the valid "B1" is dropped as well.
  for (const char* stored : {"", "B40", "[\"B1\", 3]", "{\"a\":1}", "null", "[\"B1\""}) {
    w.FrequencyBand = stored;
    EXPECT_TRUE(w.GetFrequencyBandArray().empty()) << stored;
  }
}

TEST(Records, DefaultAlertRulesAreFreshCopies) {
  // Not const, because the first rule is changed further down to see whether the change leaks into
  // later calls.
  auto first = model::GetDefaultAlertRules();
  const auto second = model::GetDefaultAlertRules();
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first, second);
  // Rules are checked by position, so their order is fixed along with their values.
  EXPECT_EQ(first[0].ParameterName, "rsrp");
  EXPECT_EQ(first[0].ConditionType, ">=");
  EXPECT_EQ(first[0].ThresholdValue, -44);
  // This rule works with a range, -124 to -104, where the first one has a single threshold.
  EXPECT_EQ(first[2].MinValue, -124);
  EXPECT_EQ(first[2].MaxValue, -104);
  EXPECT_EQ(first[5].AlertType, "wireless_interference");
  EXPECT_EQ(first[5].AlarmReason, "Wireless environment interference");
  first[0].ThresholdValue = 0;
  // After the change to 0 above, a new call must still give -44; a shared list handed out by
  // reference would show 0.
  EXPECT_EQ(model::GetDefaultAlertRules()[0].ThresholdValue, -44);
}

}  // namespace
