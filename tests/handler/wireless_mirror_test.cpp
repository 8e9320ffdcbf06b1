// The wireless mirror over values the reply parser never yields: decoded
// numbers, other texts, nulls, entries of the wrong shape.
#include "handler/wireless_mirror.h"

#include <gtest/gtest.h>

namespace {

using core::json::Value;

// A synchronisation result whose one entry `command` has `config`.
Value ResultWith(const char* command, Value config) {
  // With "get_radio_params" and {"bandwidth": 5.0} this gives
  // {"sync_results":{"get_radio_params":{"success":true,"config":{"bandwidth":5.0}}}}.
  return Value{{"sync_results", Value{{command, Value{{"success", true}, {"config", std::move(config)}}}}}};
}

// Keys are sorted before writing, so the expected strings list them alphabetically whatever order
// the mirror was filled in. The default board type is a mesh one, so a mode is kept unless a test
// passes another board.
std::string Mirror(const Value& result, std::string_view board_type = "board_2.0_mesh") {
  return core::json::Write(core::json::SortedMap(handler::BuildWirelessMirror(result, board_type)));
}

TEST(WirelessMirrorTest, ValuesBecomeWhatTheWirelessRecordTakes) {
  // Bandwidth codes become labels: 0 is 1.4M, 1 is 3M, 2 is 5M, 3 is 10M, 5 is 20M. Fractions are
  // cut, so 3.9 counts as 3, while values outside the mapping, such as "4" or -1, pass through as
  // text; a boolean or empty text drops the key. Frequencies keep even a null. Hopping always ends
  // as a boolean, and a null or array mode becomes "0".
  const struct {
    const char* command;
    Value config;
    const char* mirror;
  } cases[] = {
      {"get_radio_params", Value{{"bandwidth", 5.0}}, R"({"bandwidth":"20M"})"},
      {"get_radio_params", Value{{"bandwidth", 3.9}}, R"({"bandwidth":"10M"})"},
      {"get_radio_params", Value{{"bandwidth", "20M"}}, R"({"bandwidth":"20M"})"},
      {"get_radio_params", Value{{"bandwidth", 0}}, R"({"bandwidth":"1.4M"})"},
      {"get_radio_params", Value{{"bandwidth", "4"}}, R"({"bandwidth":"4"})"},
      {"get_radio_params", Value{{"bandwidth", -1}}, R"({"bandwidth":"-1"})"},
      {"get_radio_params", Value{{"bandwidth", true}}, R"({})"},
      {"get_radio_params", Value{{"bandwidth", ""}, {"secondary_bandwidth", "1"}}, R"({"secondary_bandwidth":"3M"})"},
      {"get_radio_params_current", Value{{"frequency", 5800}, {"secondary_frequency", nullptr}},
       R"({"frequency":5800,"secondary_frequency":null})"},
      {"get_frequency_hopping", Value{{"frequency_hopping", "yes"}}, R"({"frequency_hopping":false})"},
      {"get_frequency_hopping", Value{{"frequency_hopping", 2}}, R"({"frequency_hopping":true})"},
      {"get_frequency_hopping", Value{{"frequency_hopping", 0.0}}, R"({"frequency_hopping":false})"},
      {"get_frequency_hopping", Value{{"frequency_hopping", "True"}}, R"({"frequency_hopping":true})"},
      {"get_frequency_hopping", Value{{"frequency_hopping", "1"}}, R"({"frequency_hopping":true})"},
      {"get_frequency_hopping", Value{{"frequency_hopping", nullptr}}, R"({"frequency_hopping":false})"},
      {"get_ca_mimo_capability", Value{{"mode", nullptr}}, R"({"mode":"0"})"},
      {"get_ca_mimo_capability", Value{{"mode", 2.7}}, R"({"mode":"2"})"},
      {"get_ca_mimo_capability", Value{{"mode", 1}}, R"({"mode":"1"})"},
      {"get_ca_mimo_capability", Value{{"mode", Value::array()}}, R"({"mode":"0"})"},
      {"get_band_config", Value{{"primary_frequency_band", nullptr}, {"other", 1}}, R"({"primary_frequency_band":null})"},
  };
  for (const auto& c : cases) {
    // The config is printed with the command because several rows share a command and could not be
    // told apart otherwise.
    EXPECT_EQ(Mirror(ResultWith(c.command, c.config)), c.mirror) << c.command << " " << c.config.dump();
  }
}

TEST(WirelessMirrorTest, TheCurrentParametersWinAndTheModeIsForMeshBoardsOnly) {
  // Bandwidth stands in both radio entries, frequency only in this one. The current "2" wins over
  // "1", giving 5M and not 3M, yet "580" survives: the entries are merged key by key, not replaced
  // whole.
  Value result = ResultWith("get_radio_params", Value{{"bandwidth", "1"}, {"frequency", "580"}});
  // Neither this entry nor the next has a "success" key, so a config is mirrored without one.
  result["sync_results"]["get_radio_params_current"] = Value{{"config", Value{{"bandwidth", "2"}}}};
  result["sync_results"]["get_ca_mimo_capability"] = Value{{"config", Value{{"mode", "2"}}}};
  // The "board_" prefix is not needed for the mode to appear, but the case of "mesh" matters, as
  // the MESH line below shows.
  EXPECT_EQ(Mirror(result, "2.0_mesh"), R"({"bandwidth":"5M","frequency":"580","mode":"2"})");
  EXPECT_EQ(Mirror(result, "board_2.0_star"), R"({"bandwidth":"5M","frequency":"580"})");
  EXPECT_EQ(Mirror(result, "board_2.0_MESH"), R"({"bandwidth":"5M","frequency":"580"})");
}

// The bad shape moves one level inwards at a time: sync_results as text, sync_results absent, an
// entry that is a number, a config that is text, and an entry with no config. Each must give an
// empty object rather than throw.
TEST(WirelessMirrorTest, EntriesOfTheWrongShapeGiveNothing) {
  EXPECT_EQ(Mirror(Value{{"sync_results", "x"}}), "{}");
  EXPECT_EQ(Mirror(Value::object()), "{}");
  EXPECT_EQ(Mirror(Value{{"sync_results", Value{{"get_radio_params", 1}}}}), "{}");
  EXPECT_EQ(Mirror(Value{{"sync_results", Value{{"get_radio_params", Value{{"config", "x"}}}}}}), "{}");
  EXPECT_EQ(Mirror(Value{{"sync_results", Value{{"get_radio_params", Value{{"success", false}}}}}}), "{}");
}

}  // namespace
