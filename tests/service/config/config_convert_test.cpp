// mapToStruct, toString and the switch numbers on generic maps as decoded
// request bodies hold them (numbers as doubles) and as code builds them
// (integers).
#include "service/config/config_convert.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json.h"

namespace {

using core::json::Value;
using service::mapToStruct;

// Checks how generic JSON maps become configuration records, and how single values become stored
// text or switch numbers. Most cases run JSON text through Generic, which gives doubles for
// numbers, and then through Fill, which reduces the result to an error text, empty on success.
// Conversion also rewrites the map it is given, so cases that look at the map afterwards, or need
// integers or non-finite numbers, call mapToStruct themselves.
Value Generic(const std::string& json) {
  auto v = core::json::ParseGeneric(json);
  EXPECT_TRUE(v) << json;
  return *v;
}

// The parsed map is local, so whatever the conversion changes in it is lost on return; only the
// record and the error text reach the caller.
template <class T>
std::string Fill(const std::string& json, T& record) {
  Value m = Generic(json);
  auto s = mapToStruct(m, record);
  return s ? "" : s.error().message();
}

TEST(MapToStruct, FillsByJSONNamesWithoutRegardToCase) {
  model::SystemConfig c;
  // Set beforehand so that a field left alone can be told from one reset to its default.
  c.Language = "kept";
  // "TimeZone" and "LED_brightness" differ in case from their fields' names and still match. A key
  // with no field is skipped whatever it holds, here an array.
  ASSERT_EQ(Fill(R"({"TimeZone":"UTC","log_retention":30.0,"LED_brightness":-5,"auto_update":true,
                     "unknown":[1,2],"snmp_community":null,"led_control":false})",
                 c),
            "");
  EXPECT_EQ(c.Timezone, "UTC");
  EXPECT_EQ(c.LogRetention, 30);  // a whole double fills an integer
  // Negative values pass: the conversion checks the kind and the integer range, not whether a
  // brightness makes sense.
  EXPECT_EQ(c.LEDBrightness, -5);
  EXPECT_TRUE(c.AutoUpdate);
  EXPECT_EQ(c.Language, "kept");   // not named: unchanged
  EXPECT_EQ(c.SNMPCommunity, "");  // null: unchanged
  EXPECT_FALSE(c.LEDControl);
}

// An exact match takes its key; several keys of one field: the last in byte
// order wins.
TEST(MapToStruct, KeysOfOneFieldLastInByteOrderWins) {
  model::NetworkConfig c;
  ASSERT_EQ(Fill(R"({"IP":"10.0.0.1","ip":"10.0.0.2","Gateway":"10.0.0.9"})", c), "");
  // 'I' is 0x49 and 'i' is 0x69, so "IP" is applied first and "ip" then overwrites it.
  EXPECT_EQ(c.IP, "10.0.0.2");
  EXPECT_EQ(c.Gateway, "10.0.0.9");
}

// The message quotes the number only when a numeric field cannot hold it: 30.5 is not whole, 1e21
// is beyond the int64 limit of about 9.2e18, and -1 does not fit an unsigned field. When the kind
// itself is wrong, as with 8 for a string or 1 for a bool, only the kind is named.
TEST(MapToStruct, WrongKindsFail) {
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"log_retention":30.5})", "failed to unmarshal JSON to struct: json: cannot unmarshal number 30.5 into field log_retention of type int64"},
      {R"({"log_retention":1e21})", "failed to unmarshal JSON to struct: json: cannot unmarshal number 1e+21 into field log_retention of type int64"},
      {R"({"log_retention":"30"})", "failed to unmarshal JSON to struct: json: cannot unmarshal string into field log_retention of type int64"},
      {R"({"timezone":8})", "failed to unmarshal JSON to struct: json: cannot unmarshal number into field timezone of type string"},
      {R"({"auto_update":"yes"})", "failed to unmarshal JSON to struct: json: cannot unmarshal string into field auto_update of type bool"},
      {R"({"auto_update":1})", "failed to unmarshal JSON to struct: json: cannot unmarshal number into field auto_update of type bool"},
      {R"({"language":["en"]})", "failed to unmarshal JSON to struct: json: cannot unmarshal array into field language of type string"},
      {R"({"device_id":-1})", "failed to unmarshal JSON to struct: json: cannot unmarshal number -1 into field device_id of type uint"},
  };
  for (const Case& c : cases) {
    model::SystemConfig record;
    EXPECT_EQ(Fill(c.json, record), c.error) << c.json;
  }
}

TEST(MapToStruct, TimesReadAsRFC3339Texts) {
  model::DebugConfig c;
  ASSERT_EQ(Fill(R"({"created_at":"2025-01-31T08:05:09.5+08:00","id":7})", c), "");
  // The fraction and the +08:00 offset both survive; the time is not turned into UTC.
  EXPECT_EQ(core::FormatRFC3339(c.CreatedAt), "2025-01-31T08:05:09.5+08:00");
  EXPECT_EQ(c.ID, 7u);
  // Only the failure is checked here, not its wording.
  EXPECT_NE(Fill(R"({"updated_at":"yesterday"})", c), "");
  EXPECT_NE(Fill(R"({"updated_at":5})", c), "");
}

TEST(MapToStruct, EncryptionAlgorithmByNumberTextOrName) {
  struct Case {
    std::string json;
    int64_t algorithm;
    std::string error;
  } cases[] = {
      {R"({"encryption_algorithm":2.9})", 2, ""},
      {R"({"encryption_algorithm":-1.5})", -1, ""},
      {R"({"encryption_algorithm":"3"})", 3, ""},
      {R"({"encryption_algorithm":"AES"})", 2, ""},
      {R"({"encryption_algorithm":"Snow3G"})", 1, ""},
      {R"({"encryption_algorithm":"snow"})", 1, ""},
      {R"({"encryption_algorithm":"ZUC"})", 3, ""},
      {R"({"encryption_algorithm":"none"})", 0, ""},
      {R"({"encryption_algorithm":"DES"})", 0, "invalid encryption_algorithm value: DES"},
      {R"({"encryption_algorithm":true})", 0, "invalid type for encryption_algorithm: bool"},
      {R"({"encryption_algorithm":null})", 0, "invalid type for encryption_algorithm: <nil>"},
      {R"({"encryption_algorithm":[2]})", 0, "invalid type for encryption_algorithm: []interface {}"},
  };
  for (const Case& c : cases) {
    model::SecurityConfig record;
    Value m = Generic(c.json);
    auto s = mapToStruct(m, record);
    EXPECT_EQ(s ? "" : s.error().message(), c.error) << c.json;
    // After an error neither the record nor the map is checked, so nothing may be assumed about
    // their contents.
    if (!c.error.empty()) continue;
    EXPECT_EQ(record.EncryptionAlgorithm, c.algorithm) << c.json;
    // The map holds the number now, as the security write reads it back.
    EXPECT_TRUE(m["encryption_algorithm"].is_number_integer()) << c.json;
    EXPECT_EQ(m["encryption_algorithm"].get<int64_t>(), c.algorithm) << c.json;
  }
  // Code's integers stay integers.
  model::SecurityConfig record;
  // Built in code, 3 is an integer value; the same number parsed by Generic would be a double.
  Value m{{"encryption_algorithm", 3}};
  ASSERT_TRUE(mapToStruct(m, record));
  EXPECT_EQ(record.EncryptionAlgorithm, 3);
}

// Band lists are stored as JSON text in a string field, and flags are brought to a bool before the
// decoder sees them, since the decoder refuses a number or string for a bool.
TEST(MapToStruct, WirelessBandListsAndFlags) {
  model::WirelessConfig c;
  Value m = Generic(R"({"frequency_band":["1.4G",5,null,"600M"],"primary_frequency_band":[],
                        "secondary_frequency_band":"[\"B1\"]","frequency_hopping":"True",
                        "fixed_power_enabled":2,"bandwidth":"5M"})");
  ASSERT_TRUE(mapToStruct(m, c));
  // Entries that are not strings, here 5 and null, are dropped and the rest keep their order.
  EXPECT_EQ(c.FrequencyBand, R"(["1.4G","600M"])");
  // An empty list is stored as "[]", which keeps it apart from the empty text left by a value that
  // is not a list.
  EXPECT_EQ(c.PrimaryFrequencyBand, "[]");
  EXPECT_EQ(c.SecondaryFrequencyBand, "");  // not a list: dropped
  EXPECT_TRUE(c.FrequencyHopping);
  EXPECT_TRUE(c.FixedPowerEnabled);
  EXPECT_EQ(c.Bandwidth, "5M");
  // Band keys leave the map once handled, because a list left there would fail against a string
  // field. Flags stay, rewritten as real bools.
  EXPECT_FALSE(m.contains("frequency_band"));
  EXPECT_FALSE(m.contains("secondary_frequency_band"));
  EXPECT_EQ(m["frequency_hopping"], true);

  // Numbers count as true when they are not zero, without truncation, so 0.5 is true. The text
  // "yes" is false and gives no error.
  struct FlagCase {
    std::string json;
    bool hopping;
  } flags[] = {{R"({"frequency_hopping":"true"})", true},  {R"({"frequency_hopping":"1"})", true},
               {R"({"frequency_hopping":"yes"})", false},  {R"({"frequency_hopping":0})", false},
               {R"({"frequency_hopping":0.5})", true},     {R"({"frequency_hopping":false})", false}};
  for (const auto& f : flags) {
    model::WirelessConfig w;
    EXPECT_EQ(Fill(f.json, w), "") << f.json;
    EXPECT_EQ(w.FrequencyHopping, f.hopping) << f.json;
  }
  model::WirelessConfig w;
  EXPECT_NE(Fill(R"({"fixed_power_enabled":[1]})", w), "");  // other kinds are left to the decoder
}

TEST(MapToStruct, NonFiniteNumbersCannotBeEncoded) {
  model::SystemConfig c;
  // JSON text has no way to write infinity, so the map is built directly.
  Value m{{"log_retention", std::numeric_limits<double>::infinity()}};
  auto s = mapToStruct(m, c);
  ASSERT_FALSE(s);
  // The prefix shows that encoding the map failed, before any field was decoded; wrong kinds fail
  // later with the "unmarshal" prefix.
  EXPECT_EQ(s.error().message(), "failed to marshal map to JSON: json: unsupported value: +Inf");
}

TEST(MapToStruct, NonFiniteNumbersAtAnyDepthCannotBeEncoded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value map;
    std::string error;  // empty: the map converts
  };
  // The whole map is encoded first, so a NaN fails even under a key that no field takes. In the
  // third case "z" stands before "a" and its NaN is the one named, not the infinity under the key
  // that sorts first. The last case shows that a large but finite 1e308 passes.
  const std::vector<Case> cases = {
      {Value{{"unknown", Value::array({1.5, "x", Value::array({nan})})}}, "json: unsupported value: NaN"},
      {Value{{"a", Value{{"b", Value{{"c", -inf}}}}}}, "json: unsupported value: -Inf"},
      // The first the encoder meets, in the map's own order, is the one named.
      {Value{{"z", nan}, {"a", Value::array({inf})}}, "json: unsupported value: NaN"},
      {Value{{"unknown", Value::array({1.5, -2.0, Value{{"d", 1e308}}})}, {"log_retention", 7.0}}, ""},
  };
  for (const Case& c : cases) {
    model::SystemConfig record;
    // Converted from a copy, because the conversion may change its map and the case's own is
    // printed on failure.
    Value m = c.map;
    auto s = mapToStruct(m, record);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << core::json::Write(c.map) << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.error;
      EXPECT_EQ(s.error().message(), "failed to marshal map to JSON: " + c.error);
    }
  }
}

// Doubles get six decimals, so a 115200 from a decoded request body becomes "115200.000000", while
// an integer 7 built in code stays "7". Unsigned values keep their full range, up to 2^64-1. Null,
// arrays and objects give an empty text rather than an error, so the caller cannot tell them from
// an empty string.
TEST(ToString, StoredTextForms) {
  struct Case {
    Value v;
    std::string text;
  } cases[] = {
      {Value(1.0), "1.000000"},
      {Value(115200.0), "115200.000000"},
      {Value(-2.5), "-2.500000"},
      {Value(7), "7"},
      {Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value("1"), "1"},
      {Value(nullptr), ""},
      {Value::array({1, 2}), ""},
      {Value::object(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(service::toString(c.v), c.text) << c.v.dump();
}

// The result is not limited to 0 and 1: numbers are cut toward zero and passed on, so 2.7 gives 2,
// -2.7 gives -2 and 5 stays 5. Texts are compared without regard to case, and one that is not
// recognised, such as "yes", gives 0, as do null and arrays.
TEST(SwitchNumber, SentForms) {
  struct Case {
    Value v;
    int64_t n;
  } cases[] = {
      {Value(true), 1},        {Value(false), 0},     {Value("1"), 1},       {Value("TRUE"), 1},
      {Value("Enabled"), 1},   {Value("yes"), 0},     {Value("0"), 0},       {Value(2.7), 2},
      {Value(-2.7), -2},       {Value(5), 5},         {Value(nullptr), 0},   {Value::array({1}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(service::SwitchNumber(c.v), c.n) << c.v.dump();
}

}  // namespace
