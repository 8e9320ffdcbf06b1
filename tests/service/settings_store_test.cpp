// The settings store of synchronised replies and the command lists by
// configuration type.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "db/orm.h"
#include "model/settings.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/settings_store.h"
#include "support/service/service_test.h"

namespace {

using namespace std::chrono_literals;
using core::json::Value;
using service::DeviceCommService;
using Names = std::vector<std::string>;

// The category is decided from the command name alone. Many names could fit several rules, so the
// table fixes which one wins: get_auto_org_net_device_info is system rather than net_setting,
// get_access_state is system while get_access_password is security, and get_master_node is debug
// while get_master_node_info is excluded. A rule added or moved in the wrong place shows up as a
// changed category here.
TEST(SettingsCategoryTest, FirstMatchingRuleWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"get_band_config", "wireless"},           {"get_radio_params_store", "wireless"},
      {"get_building_chain", "wireless"},        {"get_all_radio_param_report", "wireless"},
      {"get_frequency_hopping", "wireless"},     {"get_ca_mimo_capability", "wireless"},
      {"get_fixed_tx_power", "wireless"},        {"get_access_password", "security"},
      {"get_encryption_algorithm", "security"},  {"get_security_config", "security"},
      {"get_device_type", "device_type"},        {"get_device_info", "system"},
      {"get_auto_org_net_device_info", "system"}, {"get_access_state", "system"},
      {"get_network_config", "net_setting"},     {"get_net_setting", "net_setting"},
      {"get_ip_address", "net_setting"},         {"get_tdd_config", "up_down"},
      {"test_tdd_config", "up_down"},            {"reboot_device", "system"},
      {"get_elog_function", "debug"},            {"get_master_node", "debug"},
      {"get_sub_band_range", "debug"},           {"check_device_status", "debug"},
      {"get_status", "debug"},                   {"get_noise_spectrum", "debug"},
      {"get_accessible_nodes", "excluded"},      {"get_ue_type", "excluded"},
      {"get_uart_baud_rate", "excluded"},        {"get_aplog_function", "excluded"},
      {"get_network_nodes_ip", "excluded"},      {"get_phone_functionality", "excluded"},
      {"get_slave_max_tx_power", "excluded"},    {"get_master_node_info", "excluded"},
  };
  // The command name is streamed into the message because all cases share this one expectation.
  for (const auto& [name, category] : cases) EXPECT_EQ(service::SettingsCategoryOf(name), category) << name;
}

// Only an array at the top level gets the type "array"; scalars, null and objects are all stored
// as "string". Top-level elements are joined with a comma and a space, but a nested array is
// bracketed and split by spaces alone, so [1, "a", [2, "b"]] begins "1, a, [2 b]". Objects print
// as map[...] with their keys sorted: {"b": [1, 2], "a": "x"} gives "map[a:x b:[1 2]]".
TEST(SettingTextTest, EachValueKindHasItsTextAndType) {
  const std::tuple<Value, const char*, const char*> cases[] = {
      {Value::array(), "", "array"},
      {Value{"600M", "1.4G"}, "600M, 1.4G", "array"},
      {*core::json::ParseGeneric(R"([1, "a", [2, "b"], null, {"k": 1.5}])"), "1, a, [2 b], <nil>, map[k:1.5]", "array"},
      {Value("text"), "text", "string"},
      {Value(2), "2", "string"},
      {Value(-7), "-7", "string"},
      {Value(true), "true", "string"},
      {Value(5.8e6), "5.8e+06", "string"},
      {Value(1e-5), "1e-05", "string"},
      {Value(3.0), "3", "string"},
      {Value(nullptr), "<nil>", "string"},
      {*core::json::ParseGeneric(R"({"b": [1, 2], "a": "x"})"), "map[a:x b:[1 2]]", "string"},
  };
  for (const auto& [value, text, type] : cases) {
    const auto got = service::SettingTextOf(value);
    EXPECT_EQ(got.value, text) << value.dump();
    EXPECT_EQ(got.type, type) << value.dump();
  }
}

// The tests write through the service but read the tables back directly with Rows, so they check
// what was stored and in which table, not what the service would report.
class SettingsStoreTest : public testsupport::ServiceTest {
 protected:
  // The board type given here later decides which configuration table the device's rows go to. The
  // ID is read after Create, which fills it in. The check is an EXPECT because a fatal assertion
  // can't be used in a function that returns a value.
  uint32_t AddDevice(const std::string& board_type) {
    model::Device d;
    d.NodeID = "node-" + std::to_string(++nodes_);
    d.Name = d.NodeID;
    d.BoardType = board_type;
    d.IP = "127.0.0.1";
    EXPECT_TRUE(db::Create(*db_, d));
    return d.ID;
  }
  // The table is named in the query because the same row type lives in several tables, one per
  // board kind. Ordering by id makes the result follow the order of insertion, which the test of a
  // failing key relies on.
  std::vector<model::DeviceConfig> Rows(const std::string& table, uint32_t id) {
    return db::Find<model::DeviceConfig>(*db_, db::Query{.where = "device_id = ?", .args = {id}, .order = "id",
                                                         .table = table})
        .value();
  }
  // Keeps node ids distinct within one test. A new fixture is built for each test, so numbering
  // starts at node-1 each time.
  int nodes_ = 0;
};

// Each key of a reply becomes a row of its own, filed under the category of the command that
// produced it. Five of the six commands store something, and the first has two keys, so six rows
// are expected.
TEST_F(SettingsStoreTest, StoresEachKeyUnderTheCommandsCategory) {
  const uint32_t id = AddDevice("board_2.0_star");
  auto& comm = *services_.device_comm;
  // The empty array is not dropped: it is stored as a row with empty text and the type "array".
  ASSERT_TRUE(comm.saveConfigToDatabase(
      id, "get_band_config",
      Value{{"primary_frequency_band", Value{"600M", "1.4G"}}, {"secondary_frequency_band", Value::array()}}));
  ASSERT_TRUE(comm.saveConfigToDatabase(id, "get_fixed_tx_power", Value{{"fixed_power_enabled", true}}));
  ASSERT_TRUE(comm.saveConfigToDatabase(id, "get_tdd_config", Value{{"tdd_config", 2}}));
  ASSERT_TRUE(comm.saveConfigToDatabase(id, "get_security_config", Value{{"raw_response", "^X: 1"}}));
  // An excluded command succeeds but stores nothing, so node_count must not appear among the
  // expected rows.
  ASSERT_TRUE(comm.saveConfigToDatabase(id, "get_accessible_nodes", Value{{"node_count", "2"}}));
  ASSERT_TRUE(comm.saveConfigToDatabase(id, "get_access_password", Value{{"access_password", "k3y"}}));

  // Each row is flattened to "category|key|value|type" so that the whole set can be compared at
  // once, and an extra or missing row fails the test too.
  std::vector<std::string> got;
  for (const auto& r : Rows("device_configs_2_0_star", id)) {
    got.push_back(r.Category + "|" + r.Key + "|" + r.Value + "|" + r.Type);
    EXPECT_FALSE(r.Required);
    // The joined text is empty only if all three columns are empty.
    EXPECT_EQ(r.Default + r.Options + r.Hint, "");
  }
  // Sorting keeps the comparison free of the order in which the keys were written.
  std::ranges::sort(got);
  EXPECT_EQ(got, (Names{"security|access_password|k3y|string", "security|raw_response|^X: 1|string",
                        "up_down|tdd_config|2|string", "wireless|fixed_power_enabled|true|string",
                        "wireless|primary_frequency_band|600M, 1.4G|array",
                        "wireless|secondary_frequency_band||array"}));
  // The rows went to the star board's own table alone; no copy may land in the plain one.
  EXPECT_TRUE(Rows("device_configs", id).empty());
}

// A key that is already stored for the device is overwritten, even when a different command
// delivers it. The second reply carries only "power", so the count stays at two and "bandwidth"
// keeps its row.
TEST_F(SettingsStoreTest, ARerunUpdatesTheRowsInPlace) {
  const uint32_t id = AddDevice("board_2.0_mesh");
  auto& comm = *services_.device_comm;
  ASSERT_TRUE(comm.saveConfigToDatabase(id, "get_radio_params", Value{{"power", "23"}, {"bandwidth", "3"}}));
  const auto first = Rows("device_configs_2_0_mesh", id);
  ASSERT_EQ(first.size(), 2u);
  std::this_thread::sleep_for(5ms);  // a later clock reading
  ASSERT_TRUE(comm.saveConfigToDatabase(id, "get_fixed_tx_power", Value{{"power", Value{"1", "2"}}}));
  const auto second = Rows("device_configs_2_0_mesh", id);
  ASSERT_EQ(second.size(), 2u);
  // Rows are looked up by key, so the test does not depend on which of the two keys was inserted
  // first.
  const auto power = std::ranges::find(second, std::string("power"), &model::DeviceConfig::Key);
  const auto before = std::ranges::find(first, std::string("power"), &model::DeviceConfig::Key);
  ASSERT_NE(power, second.end());
  // The same ID, together with the unchanged CreatedAt below, shows an update and not a delete
  // followed by a new insert.
  EXPECT_EQ(power->ID, before->ID);
  EXPECT_EQ(power->Value, "1, 2");
  // The type is rewritten along with the value: "23" was a string, while the new value is an
  // array.
  EXPECT_EQ(power->Type, "array");
  // After is a strict comparison, so two stores within one clock tick would fail here; the pause
  // above prevents that.
  EXPECT_TRUE(power->UpdatedAt.After(before->UpdatedAt));
  EXPECT_TRUE(power->CreatedAt.Equal(before->CreatedAt));
}

// The device is looked up before the command's category is considered. If the order were swapped,
// get_ue_type, which is excluded, would return success for a device that does not exist.
TEST_F(SettingsStoreTest, AMissingDeviceFailsEvenForAnExcludedCommand) {
  auto& comm = *services_.device_comm;
  for (const char* name : {"get_ue_type", "get_radio_params"}) {
    auto saved = comm.saveConfigToDatabase(999, name, Value{{"a", "1"}});
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.error().message(), "failed to get device info: record not found");
  }
}

// Keys are stored one at a time with nothing to roll back the earlier ones. With "b" refused, "a"
// stays in the table and "c" is never tried.
TEST_F(SettingsStoreTest, TheFirstFailingKeyEndsTheStoreAndTheEarlierKeysStay) {
  const uint32_t id = AddDevice("board_2.0_star");
  // The trigger sits on the star table, so the device must have the matching board type to reach
  // it. In SQLite, RAISE(ABORT) fails the insert and undoes that statement only, leaving the row
  // of "a" alone.
  ASSERT_TRUE(db_->Exec("CREATE TRIGGER refuse_b BEFORE INSERT ON device_configs_2_0_star "
                        "WHEN NEW.key = 'b' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto saved = services_.device_comm->saveConfigToDatabase(id, "get_master_node",
                                                           Value{{"a", "1"}, {"b", "2"}, {"c", "3"}});
  ASSERT_FALSE(saved);
  // Only the prefix is compared, since the database's own error text follows it.
  EXPECT_TRUE(saved.error().message().starts_with("failed to create config b in table device_configs_2_0_star: "))
      << saved.error().message();
  std::vector<std::string> keys;
  for (const auto& r : Rows("device_configs_2_0_star", id)) keys.push_back(r.Key);
  // The trigger would have let "c" through, so its absence shows that the loop stopped and did not
  // merely skip "b".
  EXPECT_EQ(keys, Names{"a"});
}

// A board type that matches none of the known tables is no error: its rows go to device_configs.
TEST_F(SettingsStoreTest, ABoardWithoutATableOfItsOwnUsesThePlainTable) {
  const uint32_t id = AddDevice("custom");
  ASSERT_TRUE(services_.device_comm->saveConfigToDatabase(id, "get_master_node", Value{{"master_node", "3"}}));
  const auto rows = Rows("device_configs", id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Category, "debug");
  // A reply without keys succeeds and changes nothing, so the row stored just before is neither
  // removed nor doubled.
  ASSERT_TRUE(services_.device_comm->saveConfigToDatabase(id, "get_master_node", Value::object()));
  EXPECT_EQ(Rows("device_configs", id).size(), 1u);
}

// A board definition's command map with these names.
std::map<std::string, service::CommandDef> Commands(const Names& names) {
  // Only the names matter to these tests, so every definition stays at its default. The map
  // iterates in name order, so the order in which a test lists the names is lost.
  std::map<std::string, service::CommandDef> out;
  for (const auto& n : names) out[n] = service::CommandDef{};
  return out;
}

// Takes its argument by value, so it can sort a temporary list or a result without touching the
// caller's copy.
Names Sorted(Names n) {
  std::ranges::sort(n);
  return n;
}

// Results are compared unsorted here because the order belongs to the fixed list, not to the
// command map. Names the board does not define are left out, and nothing is added in their place.
TEST(CommandListTest, FixedListsKeepTheirOrder) {
  const auto both = Commands({"get_radio_params", "get_band_config", "get_tdd_config"});
  EXPECT_EQ(DeviceCommService::getCommandsForConfigType("wireless", both, "board_2.0_star"),
            (Names{"get_band_config", "get_radio_params"}));
  // A known type with none of its commands defined gives an empty list; it does not fall back to
  // the default selection.
  EXPECT_EQ(DeviceCommService::getCommandsForConfigType("tdd", Commands({"get_radio_params"}), "board_2.0_star"),
            Names{});
  EXPECT_EQ(DeviceCommService::getCommandsForConfigType("device_type", both, "board_2.0_star"), Names{});
  // The order shows where it comes from: test_tdd_config stands before get_tdd_config, whereas the
  // map would yield them the other way round.
  EXPECT_EQ(DeviceCommService::getCommandsForConfigType(
                "up_down", Commands({"get_tdd_config", "test_tdd_config", "check_device_status"}), "board_1.0_mesh"),
            (Names{"check_device_status", "test_tdd_config", "get_tdd_config"}));
  // get_encryption_key is defined but must not be selected. On this board "security" and
  // "encryption" share one list, again not in name order.
  const auto security = Commands({"get_access_password", "get_encryption_algorithm", "get_encryption_key"});
  EXPECT_EQ(DeviceCommService::getCommandsForConfigType("security", security, "board_2.0_mesh"),
            (Names{"get_encryption_algorithm", "get_access_password"}));
  EXPECT_EQ(DeviceCommService::getCommandsForConfigType("encryption", security, "board_2.0_mesh"),
            (Names{"get_encryption_algorithm", "get_access_password"}));
  EXPECT_EQ(DeviceCommService::getCommandsForConfigType("network_settings", Commands({"get_network_config"}),
                                                        "board_2.0_mesh"),
            Names{"get_network_config"});
}

// One large command map is run against many types and boards. Near misses are part of the data:
// reboot_device, get_temperature, get_ip_address, get_network_nodes_ip and set_radio_params are
// defined, yet no case selects them.
TEST(CommandListTest, PatternsSelectByName) {
  const auto all = Commands({"get_device_info", "get_device_type", "get_auto_org_net_device_info", "reboot_device",
                             "get_radio_params", "get_radio_params_store", "get_radio_params_current",
                             "get_band_config", "get_network_config", "get_net_setting", "get_network_nodes_ip",
                             "get_access_net_x", "get_access_state", "get_access_password", "get_encryption_algorithm",
                             "get_encryption_key", "get_elog_function", "get_route_info_report", "get_master_node",
                             "get_uart_baud_rate", "get_ca_mimo_capability", "get_ip_address", "get_temperature",
                             "set_radio_params"});
  // The board changes the outcome as well as the type. For "system", board_1.0_star adds
  // get_device_type to what board_2.0_star selects, while board_2.0_mesh is left with
  // get_device_info alone.
  const struct {
    const char* type;
    const char* board;
    Names expected;
  } cases[] = {
      {"system", "board_2.0_star", {"get_device_info", "get_auto_org_net_device_info"}},
      {"system", "board_1.0_star", {"get_device_info", "get_device_type", "get_auto_org_net_device_info"}},
      {"system", "board_2.0_mesh", {"get_device_info"}},
      {"radio", "board_2.0_star",
       {"get_radio_params", "get_radio_params_current", "get_band_config", "get_auto_org_net_device_info",
        "get_ca_mimo_capability"}},
      {"network", "board_2.0_star",
       {"get_network_config", "get_net_setting", "get_device_type", "get_access_state",
        "get_auto_org_net_device_info"}},
      {"security", "board_2.0_star", {"get_access_password", "get_encryption_algorithm"}},
      {"security", "2.0_mesh", {"get_access_password", "get_encryption_algorithm"}},
      {"encryption", "board_2.0_star", {"get_encryption_algorithm"}},
      {"routing", "board_2.0_star", {"get_route_info_report", "get_master_node"}},
      {"debug", "board_2.0_star", {"get_elog_function"}},
      {"uart", "board_2.0_star", {"get_uart_baud_rate"}},
      {"ca_mimo", "board_2.0_star", {"get_ca_mimo_capability"}},
      {"network_status", "board_2.0_star",
       {"get_access_state", "get_radio_params", "get_radio_params_store", "get_radio_params_current"}},
      {"network_settings", "board_2.0_star", {"get_network_config"}},
      {"basic", "board_2.0_star", {"get_network_config", "get_access_state", "get_access_password"}},
      // Anything else, a re-cased type included, takes the default selection.
      {"Wireless", "board_2.0_star",
       {"get_device_info", "get_device_type", "get_auto_org_net_device_info", "get_radio_params",
        "get_radio_params_current", "get_band_config", "get_network_config", "get_net_setting", "get_access_net_x",
        "get_access_state", "get_access_password", "get_encryption_algorithm", "get_encryption_key",
        "get_master_node"}},
      {"", "board_2.0_star",
       {"get_device_info", "get_device_type", "get_auto_org_net_device_info", "get_radio_params",
        "get_radio_params_current", "get_band_config", "get_network_config", "get_net_setting", "get_access_net_x",
        "get_access_state", "get_access_password", "get_encryption_algorithm", "get_encryption_key",
        "get_master_node"}},
  };
  for (const auto& c : cases) {
    // Both sides are sorted, so the order is left open, but a name selected twice would still
    // fail.
    EXPECT_EQ(Sorted(DeviceCommService::getCommandsForConfigType(c.type, all, c.board)), Sorted(c.expected))
        << c.type << " on " << c.board;
  }
}

TEST(CommandListTest, TheMeshFamilyAppendsASecondWalk) {
  const auto commands = Commands({"get_network_config", "get_device_info", "get_access_password",
                                  "get_encryption_algorithm", "get_auto_org_net_device_info"});
  // First walk, then the second walk's names after it; a name both select stands twice.
  const auto basic = DeviceCommService::getCommandsForConfigType("basic", commands, "2.0_mesh");
  // A fatal check, because the lines below index up to basic[3].
  ASSERT_EQ(basic.size(), 4u);
  // Each half is sorted by itself: the order within a walk is free, but a name may not move from
  // one walk to the other.
  EXPECT_EQ(Sorted({basic[0], basic[1]}), Sorted({"get_network_config", "get_access_password"}));
  EXPECT_EQ(Sorted({basic[2], basic[3]}), Sorted({"get_device_info", "get_auto_org_net_device_info"}));

  // The second name contains both "get_encryption_algorithm" and "access_password", so it is
  // selected by both walks.
  const auto twice = Commands({"get_encryption_algorithm", "get_encryption_algorithm_access_password"});
  // This board name only contains the mesh family's name. The exact board_2.0_mesh gets the fixed
  // list tested above, so it would not reach the two walks.
  const auto encryption = DeviceCommService::getCommandsForConfigType("encryption", twice, "board_2.0_mesh_x");
  ASSERT_EQ(encryption.size(), 3u);
  EXPECT_EQ(Sorted({encryption[0], encryption[1]}),
            Sorted({"get_encryption_algorithm", "get_encryption_algorithm_access_password"}));
  // The first walk gives two names and the second repeats one, which makes three; duplicates are
  // kept.
  EXPECT_EQ(encryption[2], "get_encryption_algorithm_access_password");
  // A star board has no second walk, so the same commands give two names.
  EXPECT_EQ(DeviceCommService::getCommandsForConfigType("encryption", twice, "board_2.0_star").size(), 2u);
}

}  // namespace
