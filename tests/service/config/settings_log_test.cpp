// Settings maps as log lines print them, and the generic map a save merges
// into, taken apart or copied.
#include "service/config/settings_log.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "service/config/category_settings.h"

namespace {

using core::json::Value;

// Expects the layout in which Go prints a map. Keys come in byte order, capitals first:
// Guest_Password, PASSWORD, z.
TEST(SettingsForLog, MasksTopLevelPasswordsInKeyOrder) {
  struct Case {
    Value settings;
    std::string text;
  };
  // "Guest_Password" shows that a key need only contain the word. Masking goes by key and not by
  // value, so the array element "password" is printed.
  const std::vector<Case> cases = {
      {Value::object(), "map[]"},
      {Value{{"ssid", "net"}, {"password", "secret"}, {"bandwidth", "1.4M"}},
       "map[bandwidth:1.4M password:***masked*** ssid:net]"},
      // Any letter case, any kind of value; nested maps keep theirs.
      {Value{{"Guest_Password", 1234}, {"PASSWORD", Value::array({"a"})}, {"z", Value{{"password", "inner"}, {"b", 2.5}}}},
       "map[Guest_Password:***masked*** PASSWORD:***masked*** z:map[b:2.5 password:inner]]"},
      {Value{{"primary_frequency_band", Value::array({"1.4G", "600M"})}, {"frequency_hopping", true}, {"n", nullptr}},
       "map[frequency_hopping:true n:<nil> primary_frequency_band:[1.4G 600M]]"},
      {Value::array({"password", 1}), "[password 1]"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(service::SettingsForLog(c.settings), c.text) << core::json::Write(c.settings);
}

TEST(ToGenericMap, TakenApartGivesWhatACopyGives) {
  const Value map = {{"z", 1}, {"a", Value{{"y", Value::array({2, Value{{"q", 3}, {"b", "x"}}})}, {"c", true}}}, {"m", 4.5}};
  // A const object picks the copying overload; std::move below picks the one that takes its
  // argument apart. Both start from the same map.
  const service::CategorySettings kept(map);
  const service::SettingsMap copied = service::ToGenericMap(kept);
  service::CategorySettings owned(map);
  const service::SettingsMap taken = service::ToGenericMap(std::move(owned));
  // The written text is compared, which settles keys, nesting and values but not the number types.
  EXPECT_EQ(core::json::Write(taken), core::json::Write(copied));
  EXPECT_EQ(core::json::Write(taken), R"({"a":{"c":true,"y":[2,{"b":"x","q":3}]},"m":4.5,"z":1})");
  // The integers 1 and 3 have become floating point but are still written without a decimal part,
  // so the text above cannot show the change. The nested one proves the conversion goes down
  // through objects and arrays.
  EXPECT_TRUE(taken["z"].is_number_float());
  EXPECT_TRUE(taken["a"]["y"][1]["q"].is_number_float());

  // A record is read through its JSON form either way.
  model::WirelessConfig record;
  record.Bandwidth = "5M";
  record.Channel = 6;
  service::CategorySettings as_record(record);
  const service::CategorySettings record_kept(record);
  EXPECT_EQ(core::json::Write(service::ToGenericMap(std::move(as_record))),
            core::json::Write(service::ToGenericMap(record_kept)));
}

}  // namespace
