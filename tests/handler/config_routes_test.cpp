// The configuration API over HTTP: each route's success answer and its
// failures, the literal category routes against the generic pair, the
// network address check, the wireless default answer byte for byte,
// validation, templates and the overview.
#include <gtest/gtest.h>

#include "db/orm.h"
#include "model/catalogue.h"
#include "model/inventory.h"
#include "model/settings.h"
#include "support/board/fake_board.h"
#include "support/log_capture.h"
#include "support/server/boards_api_test.h"

namespace {

using fake::FakeBoards;
using Reply = testsupport::ApiReply;
using core::json::Value;

// Drives the configuration routes over HTTP and checks three things side by side: the answer, the
// rows left in the database and the commands that reached the fake board. A test stores a device,
// builds a path with Configs, sends it through Call or Get and then reads Sent() to see what the
// board received. Refused requests are expected to leave Sent() empty. Database rows and board
// history last through a test, so the order of requests inside one matters.
class ConfigRoutesTest : public testsupport::BoardsApiTest<1> {
 protected:
  uint32_t Device(const std::string& board_type = "board_2.0_mesh") { return StoreDevice("cfg", board_type); }
  // Takes the id as text so that tests can put malformed ids such as "abc" or "+7" in the path;
  // the numeric overload below forwards here.
  static std::string Configs(const std::string& id, std::string_view tail) {
    return "/api/devices/" + id + "/configs/" + std::string(tail);
  }
  static std::string Configs(uint32_t id, std::string_view tail) { return Configs(std::to_string(id), tail); }
};

// One method and category with a body to send. The tail is what follows /configs/ in the path. The
// body matters for the missing-device check; the test of non-object bodies reads just the method
// and tail and supplies its own bodies.
struct Route {
  const char* method;
  const char* tail;
  const char* body;
  // The answer for a device that does not exist.
  const char* missing;
};

// The wording for a missing device depends on the route, so it is spelled out per row. Wireless
// and debug writes have texts of their own, and a uart write is refused for its category: the same
// error comes back for a device that exists, as the generic pair test shows.
const Route kRoutes[] = {
    {"GET", "system", "", "failed to get device: record not found"},
    {"GET", "security", "", "failed to get device: record not found"},
    {"GET", "wireless", "", "failed to get device: record not found"},
    {"GET", "up_down", "", "failed to get device: record not found"},
    {"GET", "debug", "", "failed to get device: record not found"},
    {"GET", "device_type", "", "failed to get device: record not found"},
    {"GET", "net_state", "", "failed to get device: record not found"},
    {"GET", "net_setting", "", "failed to get device: record not found"},
    {"GET", "uart", "", "failed to get device: record not found"},
    {"PUT", "system", "{}", "failed to get device info: device not found"},
    {"PUT", "security", R"({"encryption_algorithm":2})", "failed to get device info: device not found"},
    {"PUT", "wireless", R"({"bandwidth":"5M"})", "failed to get device info: record not found"},
    {"PUT", "up_down", "{}", "failed to get device info: device not found"},
    {"PUT", "debug", "{}", "failed to get old debug config: failed to get device: record not found"},
    {"PUT", "device_type", "{}", "failed to get device info: device not found"},
    {"PUT", "net_state", "{}", "failed to get device info: device not found"},
    {"PUT", "net_setting", "{}", "failed to get device info: device not found"},
    {"PUT", "uart", "{}", "unsupported config category: uart"},
};

TEST_F(ConfigRoutesTest, BadIdsAndMissingDevices) {
  // One device is stored, so an id 1000 above it belongs to no row.
  const std::string missing = std::to_string(Device() + 1000);
  for (const Route& r : kRoutes) {
    // 4294967296 is 2^32, one past the largest uint32_t, so it must be refused rather than wrap to
    // 0. "+7" would read as 7 to a lenient parser; a leading sign is refused as well.
    for (const char* id : {"abc", "4294967296", "-1", "+7"}) {
      Reply reply = Call(r.method, Configs(id, r.tail), r.body);
      EXPECT_EQ(reply.status, 400) << r.method << " " << r.tail << " " << id;
      EXPECT_EQ(reply.body, R"({"error":"Invalid device ID"})") << r.method << " " << r.tail << " " << id;
    }
    Reply reply = Call(r.method, Configs(missing, r.tail), r.body);
    EXPECT_EQ(reply.status, 500) << r.method << " " << r.tail;
    EXPECT_EQ(reply.Error(), r.missing) << r.method << " " << r.tail;
  }
  // The overview lives under /config/, not /configs/, so the table does not cover it and its id
  // check is tested here.
  EXPECT_EQ(Get("/api/devices/abc/config/overview").body, R"({"error":"Invalid device ID"})");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ConfigRoutesTest, WriteBodiesThatAreNoObject) {
  const uint32_t id = Device();
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"[]", "json: cannot unmarshal array into value of type map[string]interface {}"},
      {R"("text")", "json: cannot unmarshal string into value of type map[string]interface {}"},
      {"", "EOF"},
  };
  for (const Route& r : kRoutes) {
    // The body errors concern writes, so the GET rows of the shared table are skipped.
    if (std::string_view(r.method) != "PUT") continue;
    for (const Case& c : cases) {
      Reply reply = Call("PUT", Configs(id, r.tail), c.body);
      EXPECT_EQ(reply.status, 400) << r.tail << " " << c.body;
      EXPECT_EQ(reply.Error(), c.error) << r.tail << " " << c.body;
    }
    // For truncated JSON the status alone is pinned, not the wording of the parse error.
    Reply malformed = Call("PUT", Configs(id, r.tail), "{");
    EXPECT_EQ(malformed.status, 400) << r.tail;
  }
  // Id first, then the body.
  EXPECT_EQ(Call("PUT", Configs("abc", "system"), "[]").Error(), "Invalid device ID");
  // The device exists here, so it is the refused body, not a failed lookup, that keeps the board
  // from receiving a command.
  EXPECT_TRUE(Sent().empty());
}

// A JSON null body is taken as an empty object and succeeds, unlike the array, string and empty
// bodies refused in the test before. The rows run in order against the same device.
TEST_F(ConfigRoutesTest, WriteSuccessMessagesAndNullAsEmptyObject) {
  const uint32_t id = Device();
  struct Case {
    const char* tail;
    const char* body;
    const char* message;
  } cases[] = {
      {"system", "null", "System configuration updated successfully"},
      {"system", R"({"timezone":"UTC"})", "System configuration updated successfully"},
      {"security", R"({"encryption_algorithm":"aes"})", "Security configuration updated successfully"},
      {"wireless", R"({"bandwidth":"5M"})", "Wireless configuration updated successfully"},
      {"up_down", "null", "UP-DOWN configuration updated successfully"},
      {"debug", "null", "Debug configuration updated successfully"},
      {"device_type", R"({"working_type":"relay"})", "Device type configuration updated successfully"},
      {"net_state", R"({"gateway":"10.0.0.254"})", "Network configuration updated successfully"},
      {"net_setting", "null", "Network configuration updated successfully"},
  };
  for (const Case& c : cases) {
    Reply reply = Call("PUT", Configs(id, c.tail), c.body);
    EXPECT_EQ(reply.status, 200) << c.tail << " " << reply.body;
    EXPECT_EQ(reply.body, std::string(R"({"message":")") + c.message + R"("})") << c.tail;
  }
  // The timezone came from the second row. It must still be there after the other categories were
  // written to the same device.
  EXPECT_EQ(Get(Configs(id, "system")).json["config"]["timezone"], "UTC");
}

// The literal routes answer {"config": ...}; the generic pair answers bare
// results and the service's refusals.
TEST_F(ConfigRoutesTest, LiteralRoutesAgainstTheGenericPair) {
  const uint32_t id = Device();
  Reply system = Get(Configs(id, "system"));
  EXPECT_EQ(system.status, 200);
  ASSERT_TRUE(system.json.is_object());
  // Exactly one key, so nothing is answered next to "config".
  EXPECT_EQ(system.json.size(), 1u);
  EXPECT_EQ(system.json["config"]["device_id"], id);

  // uart can be read but not written. Its answer is a non-empty object without the "config"
  // wrapper, which tells the generic route from a literal one.
  Reply uart = Get(Configs(id, "uart"));
  EXPECT_EQ(uart.status, 200);
  EXPECT_FALSE(uart.json.contains("config")) << uart.body;
  EXPECT_TRUE(uart.json.is_object() && !uart.json.empty()) << uart.body;

  // Category names match by exact case: "Security" and "SYSTEM" are refused although their
  // lower-case forms work. Reads say "unknown" and writes say "unsupported", so the two halves of
  // the generic pair can be told apart by the text.
  struct Case {
    const char* method;
    const char* tail;
    const char* error;
  } refusals[] = {
      {"GET", "Security", "unknown config category: Security"},
      {"GET", "wifi", "unknown config category: wifi"},
      {"PUT", "uart", "unsupported config category: uart"},
      {"PUT", "SYSTEM", "unsupported config category: SYSTEM"},
  };
  for (const Case& c : refusals) {
    Reply reply = Call(c.method, Configs(id, c.tail), "{}");
    EXPECT_EQ(reply.status, 500) << c.tail;
    EXPECT_EQ(reply.body, std::string(R"({"error":")") + c.error + R"("})") << c.tail;
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ConfigRoutesTest, NetStateServesTheNetworkSetting) {
  const uint32_t id = Device();
  // Written through net_state but read through both names. The address and mask reach the board
  // quoted, after the 3, in a single command.
  ASSERT_EQ(Call("PUT", Configs(id, "net_state"), R"({"ip":"10.1.2.3","subnet_mask":"255.0.0.0"})").status, 200);
  EXPECT_EQ(Sent(), (std::vector<std::string>{R"(AT^NETIFCFG=3,"10.1.2.3","255.0.0.0")"}));
  Reply state = Get(Configs(id, "net_state"));
  Reply setting = Get(Configs(id, "net_setting"));
  EXPECT_EQ(state.status, 200);
  // Equal bytes from both routes show that they serve the same setting. The gateway was not in the
  // write and comes back as an empty string, not as a missing key.
  EXPECT_EQ(state.body, setting.body);
  EXPECT_EQ(state.body, R"({"config":{"gateway":"","ip":"10.1.2.3","subnet_mask":"255.0.0.0"}})");
}

TEST_F(ConfigRoutesTest, NetworkAddressCheckedBeforeAnythingIsSent) {
  const uint32_t id = Device();
  // An octet above 255, too few parts, too many parts, an empty string and letters. The empty
  // string counts as a bad address, not as an address left out.
  for (const char* ip : {"10.0.0.300", "10.0.0", "10.0.0.1.1", "", "a.b.c.d"}) {
    const std::string body = std::string(R"({"ip":")") + ip + R"("})";
    for (const char* tail : {"net_state", "net_setting"}) {
      Reply reply = Call("PUT", Configs(id, tail), body);
      EXPECT_EQ(reply.status, 400) << ip;
      EXPECT_EQ(reply.body, R"({"error":"Invalid IP address format"})") << ip;
    }
  }
  EXPECT_TRUE(Sent().empty());
  // No row either: the check comes before the setting is stored as well as before it is sent.
  EXPECT_FALSE(db::First<model::NetworkConfig>(DB(), "device_id = ?", {id}));

  // Another kind of "ip" is the service's to judge.
  Reply numeric = Call("PUT", Configs(id, "net_state"), R"({"ip":5})");
  // 500 instead of 400 shows that the address check let the number through and that the conversion
  // to the typed setting refused it.
  EXPECT_EQ(numeric.status, 500);
  EXPECT_EQ(numeric.Error(),
            "invalid network setting configuration: failed to unmarshal JSON to struct: json: cannot unmarshal number "
            "into field ip of type string");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ConfigRoutesTest, DefaultWirelessAnswerFieldByField) {
  const uint32_t id = Device();
  // Must be in place before the request, or the log lines checked below would be missed.
  testsupport::LogCapture log;
  // The query string must not affect the route or the answer; the plain request at the end has to
  // return the same bytes.
  Reply reply = Get(Configs(id, "wireless") + "?t=1734400000000");
  EXPECT_EQ(reply.status, 200);
  // Compared as text because key order and empty forms are part of the answer: frequency_band is
  // [] while the primary and secondary bands are null, and bandwidth is "1.4M" where the other
  // strings are empty.
  EXPECT_EQ(reply.body,
            R"({"config":{"device_id":)" + std::to_string(id) +
                R"(,"ssid":"","password":"","security_type":"","channel":0,"channel_width":0,"transmit_power":0,)"
                R"("hidden_ssid":false,"mac_filtering":false,"mac_filter_list":"","wps_enabled":false,)"
                R"("guest_network":false,"guest_ssid":"","guest_password":"","guest_isolation":false,)"
                R"("band_steering":false,"auto_channel":false,"roaming_enabled":false,"roaming_threshold":0,)"
                R"("frequency_band":[],"primary_frequency_band":null,"secondary_frequency_band":null,"frequency":"",)"
                R"("bandwidth":"1.4M","secondary_frequency":"","secondary_bandwidth":"","building_chain":"",)"
                R"("frequency_hopping":false,"fixed_power":"","fixed_power_enabled":false,"fixed_power_scell":"",)"
                R"("ca_enable":"","ca_mimo_enable":""}})");
  EXPECT_TRUE(log.Contains("Original FrequencyBand string: []"));
  EXPECT_TRUE(log.Contains("Parsed frequency_band array: []"));
  EXPECT_TRUE(log.Contains("Original PrimaryFrequencyBand string: "));
  EXPECT_TRUE(log.Contains("Response config: map[auto_channel:false band_steering:false bandwidth:1.4M"));
  EXPECT_EQ(Get(Configs(id, "wireless")).body, reply.body);
}

// A stored record comes back as the service's map, keys in byte order.
TEST_F(ConfigRoutesTest, StoredWirelessRecordAnsweredAsAMap) {
  const uint32_t id = Device();
  ASSERT_EQ(Call("PUT", Configs(id, "wireless"), R"({"bandwidth":"5M","mode":"mesh"})").status, 200);
  Reply reply = Get(Configs(id, "wireless"));
  EXPECT_EQ(reply.status, 200);
  ASSERT_TRUE(reply.json["config"].is_object()) << reply.body;
  const Value& config = reply.json["config"];
  EXPECT_EQ(config["bandwidth"], "5M");
  std::vector<std::string> keys;
  for (const auto& [key, value] : config.items()) keys.push_back(key);
  // The default answer starts device_id, ssid, password, which is not sorted, so sorted keys mark
  // the stored form of the answer.
  EXPECT_TRUE(std::ranges::is_sorted(keys)) << reply.body;
}

TEST_F(ConfigRoutesTest, Validation) {
  // Null passes as an object here too but fails for want of a category. A category alone is enough
  // for up_down, and an ssh_port of 65535.9 is accepted although it lies above 65535.
  struct Case {
    const char* body;
    int status;
    const char* answer;
  } cases[] = {
      {"[]", 400, R"({"error":"json: cannot unmarshal array into value of type map[string]interface {}"})"},
      {"null", 400, R"({"error":"missing required field: category"})"},
      {R"({"category":"system","auto_update":"yes"})", 400,
       R"({"error":"invalid type for auto_update: expected boolean"})"},
      {R"({"category":"security","device_id":1,"ssh_port":65535.9})", 200, R"({"message":"Configuration is valid"})"},
      {R"({"category":"net_setting","ip":"1.2.3.300"})", 400, R"({"error":"invalid IP address format: 1.2.3.300"})"},
      {R"({"category":"up_down"})", 200, R"({"message":"Configuration is valid"})"},
  };
  // Counted before and after, since validating a configuration must not add or remove a device,
  // even when the body names a device_id.
  const int64_t devices_before = db::Count<model::Device>(DB()).value();
  for (const Case& c : cases) {
    Reply reply = Call("POST", "/api/config/validate", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.answer) << c.body;
  }
  EXPECT_EQ(db::Count<model::Device>(DB()).value(), devices_before);
}

TEST_F(ConfigRoutesTest, TemplatesCategoriesAndOverview) {
  // Asked before a template exists: the category list is an empty array with status 200, while a
  // single template is a failure.
  Reply categories = Get("/api/config/categories");
  EXPECT_EQ(categories.status, 200);
  EXPECT_EQ(categories.body, "[]");
  Reply none = Get("/api/config/templates/network");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.body, R"({"error":"record not found"})");

  // "network" appears twice so that the category list has to drop duplicates and the template
  // lookup has to choose between two. The counter yields network-1, network-2 and radio-3, and the
  // first of the pair is expected below.
  for (const char* category : {"network", "network", "radio"}) {
    model::ConfigTemplate t;
    t.Category = category;
    t.Name = std::string(category) + "-" + std::to_string(++nodes_);
    ASSERT_TRUE(db::Create(DB(), t));
  }
  categories = Get("/api/config/categories");
  ASSERT_TRUE(categories.json.is_array()) << categories.body;
  std::vector<std::string> names = categories.json.get<std::vector<std::string>>();
  // Sorted here so that the test does not depend on the order in which categories are answered.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"network", "radio"}));

  Reply found = Get("/api/config/templates/network");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.json["name"], "network-1") << found.body;
  EXPECT_TRUE(found.json.contains("fields") && found.json["fields"].is_null()) << found.body;

  // The rows are stored for device 42 without storing a device. The overview is built from
  // configuration rows, grouped by category and then key, so it answers 200 for an id that the
  // other read routes would report as not found; 43 has no rows and gives an empty object.
  for (const auto& [key, value] : {std::pair{"ip", "10.0.0.1"}, std::pair{"mask", "255.255.255.0"}}) {
    model::Config row;
    row.DeviceID = 42;
    row.Category = "network";
    row.Key = key;
    row.Value = value;
    ASSERT_TRUE(db::Create(DB(), row));
  }
  Reply overview = Get("/api/devices/42/config/overview");
  EXPECT_EQ(overview.status, 200);
  EXPECT_EQ(overview.body, R"({"network":{"ip":"10.0.0.1","mask":"255.255.255.0"}})");
  EXPECT_EQ(Get("/api/devices/43/config/overview").body, "{}");
}

}  // namespace
