// Every named command the adapter's setting operations send, with the
// parameters they pass, gives its board the expected command line from the
// shipped definition files; a command that goes missing fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "service/board_config/board_config.h"
#include "support/repository_root.h"

namespace {

using core::json::Value;

// These three 2.0 boards stand together in the rows where one command line suits them all: flight
// mode, hopping and the key. Restart rows can't use the list, because the 2.0 mesh is restarted
// through reboot_device and the two stars through set_powerctl.
const std::vector<std::string> k20 = {"board_2.0_star", "board_2.0_star_2w_600", "board_2.0_mesh"};

// A row is run once for every name in boards and expects the same text from each, so a board whose
// line differs needs a row of its own.
struct Case {
  std::vector<std::string> boards;
  std::string name;
  // The JSON type alone does not decide the quoting in want: the string power "20" of the 1.0 star
  // comes out in quotes, while the string mode "600MHz" of the 1.0 mesh comes out bare. A command
  // without parameters is given either an empty object or null.
  Value params;
  std::string want;
};

TEST(AdapterCommands, EachSentCommandFormatsForItsBoards) {
  // For set_network_config, power and bandwidth fill the same last place of the line: power 20
  // gives "network,1400MHz,140,20" and bandwidth 3 gives "network,1400MHz,140,3". A row therefore
  // passes one of the two, not both.
  const std::vector<Case> cases = {
      // Flight mode.
      {k20, "set_phone_functionality", {{"fun", 0}}, "AT+CFUN=0"},
      {k20, "set_phone_functionality", {{"fun", 1}}, "AT+CFUN=1"},
      {{"board_1.0_mesh"}, "set_system_config", {{"mode", "flight_mode"}}, "AT+CONFIG=system,flight_mode"},
      {{"board_1.0_mesh"}, "set_system_config", {{"mode", "normal"}}, "AT+CONFIG=system,normal"},
      {{"board_1.0_star"}, "set_flight_mode", {{"enabled", true}}, "AT^FLIGHTMODE=true"},
      {{"board_1.0_star"}, "set_flight_mode", {{"enabled", false}}, "AT^FLIGHTMODE=false"},
      // Restart.
      {{"board_1.0_mesh"}, "reboot_device", Value::object(), "AT+REBOOT"},
      {{"board_1.0_star"}, "reboot_device", Value::object(), "AT^POWERCTL=1"},
      {{"board_2.0_mesh"}, "reboot_device", nullptr, "AT^POWERCTL=1"},
      {{"board_2.0_star", "board_2.0_star_2w_600"}, "set_powerctl", {{"value", 1}}, "AT^POWERCTL=1"},
      // Band, bandwidth and power of 1.0 boards.
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "600MHz"}, {"channel", 60}, {"power", 20}},
       "AT+CONFIG=network,600MHz,60,20"},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "1400MHz"}, {"channel", 140}, {"power", 20}},
       "AT+CONFIG=network,1400MHz,140,20"},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "1400MHz"}, {"channel", 140}, {"bandwidth", 3}},
       "AT+CONFIG=network,1400MHz,140,3"},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "1400MHz"}, {"channel", 140}, {"power", -17}},
       "AT+CONFIG=network,1400MHz,140,-17"},
      {{"board_1.0_star"}, "set_radio_params", {{"freq", 6000}, {"bandwidth", 5}, {"power", "20"}},
       "AT^DRPC=6000,5,\"20\""},
      {{"board_1.0_star"}, "set_radio_params", {{"freq", 14000}, {"bandwidth", 5}, {"power", "20"}},
       "AT^DRPC=14000,5,\"20\""},
      {{"board_1.0_star"}, "set_radio_params", {{"freq", 14000}, {"bandwidth", 2}, {"power", "20"}},
       "AT^DRPC=14000,2,\"20\""},
      {{"board_1.0_star"}, "set_radio_params", {{"freq", 14000}, {"bandwidth", 5}, {"power", "7"}},
       "AT^DRPC=14000,5,\"7\""},
      // Hopping.
      {k20, "set_frequency_hopping", {{"n", 1}}, "AT^DFHC=1"},
      {k20, "set_frequency_hopping", {{"n", 0}}, "AT^DFHC=0"},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "hopping"}, {"channel", 140}, {"power", 20}},
       "AT+CONFIG=network,hopping,140,20"},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "fixed"}, {"channel", 140}, {"power", 20}},
       "AT+CONFIG=network,fixed,140,20"},
      {{"board_1.0_star"}, "set_frequency_hopping", {{"enabled", true}}, "AT^DFHC=1"},
      {{"board_1.0_star"}, "set_frequency_hopping", {{"enabled", false}}, "AT^DFHC=0"},
      // Algorithm.
      {{"board_2.0_mesh", "board_1.0_star", "board_2.0_star", "board_2.0_star_2w_600"},
       "set_encryption_algorithm", {{"algorithm", 0}}, "AT^DCIAC=0"},
      {{"board_2.0_mesh", "board_1.0_star", "board_2.0_star", "board_2.0_star_2w_600"},
       "set_encryption_algorithm", {{"algorithm", 3}}, "AT^DCIAC=3"},
      {{"board_1.0_mesh"}, "set_security_config", {{"encryption", "none"}, {"key", "preset_word"}},
       "AT+CONFIG=0,0,0,0,none,preset_word"},
      {{"board_1.0_mesh"}, "set_security_config", {{"encryption", "SNOW"}, {"key", "preset_word"}},
       "AT+CONFIG=0,0,0,0,SNOW,preset_word"},
      {{"board_1.0_mesh"}, "set_security_config", {{"encryption", "ZUC"}, {"key", "preset_word"}},
       "AT+CONFIG=0,0,0,0,ZUC,preset_word"},
      // Key.
      {k20, "set_encryption_key", {{"key", "0123456789abcdef"}}, "AT^DAPI=\"0123456789abcdef\""},
      {{"board_1.0_mesh"}, "set_security_config", {{"encryption", "AES256"}, {"key", "secret-key"}},
       "AT+CONFIG=0,0,0,0,AES256,secret-key"},
      {{"board_1.0_star"}, "set_access_password", {{"password_id", "00112233"}}, "AT^DAPI=\"00112233\""},
  };
  service::BoardConfigManager mgr(testsupport::ShippedBoards());
  for (const Case& c : cases) {
    for (const std::string& b : c.boards) {
      auto text = mgr.FormatATCommand(b, c.name, c.params);
      // A refused command is turned into "ERR: " plus its message, which equals no expected line.
      // The row then fails with the reason in the output, the empty result is not dereferenced,
      // and the remaining rows still run.
      EXPECT_EQ(text ? *text : "ERR: " + text.error().message(), c.want) << b << " " << c.name;
    }
  }
}

// A key or link key that would start another field or command of the
// unquoted 1.0 mesh line is refused before anything is sent.
TEST(AdapterCommands, AMeshKeyThatWouldSplitTheLineIsRefused) {
  service::BoardConfigManager mgr(testsupport::ShippedBoards());
  // Each key carries a different separator. With the comma, "AES256,secret,key" would give the
  // line seven fields in place of six; the semicolon and the line break would begin further
  // command text.
  for (const char* key : {"secret,key", "secret;AT+REBOOT", "secret\r\nAT"}) {
    // The command and the encryption value are those of the accepted "secret-key" row above, so a
    // refusal here can come only from the characters in the key.
    auto text = mgr.FormatATCommand("board_1.0_mesh", "set_security_config",
                                    Value{{"encryption", "AES256"}, {"key", key}});
    // This has to be an ASSERT, because the next check reads the error, which exists only when
    // formatting failed. The line that was wrongly produced is printed.
    ASSERT_FALSE(text) << *text;
    // Only the start of the message is fixed: it must name the parameter key and the rule. The
    // list of characters that follows may change without breaking the test.
    EXPECT_TRUE(text.error().message().starts_with("invalid parameter key: value must not contain"))
        << text.error().message();
  }
}

}  // namespace
