// The shipped board definition files offer every named command the server
// sends, with the parameters it passes.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "service/board_config/board_config.h"
#include "support/repository_root.h"

namespace {

using core::json::Value;

// The names are also the file names without their extension, and the tests that loop over every
// board take them from here. A new board file is covered only once it is listed.
const std::vector<std::string> kBoards = {"board_1.0_star", "board_1.0_mesh",
                                          "board_2.0_star", "board_2.0_star_2w_600",
                                          "board_2.0_mesh", "board_fpga"};
// The boards that share most of the 2.0 commands. The two star types also have commands that the
// mesh board is not sent, such as set_powerctl.
const std::vector<std::string> k20 = {"board_2.0_star", "board_2.0_star_2w_600", "board_2.0_mesh"};

// One command as the server sends it, with every board type that receives it. A null params stands
// for a command sent without parameters.
struct Sent {
  std::vector<std::string> boards;
  std::string name;
  Value params;
};

// Written out by hand, so a command is covered only when it has a row here. Where a parameter
// changes the form of a command, as cellid does for set_radio_params, both forms are listed.
std::vector<Sent> SentCommands() {
  std::vector<Sent> s = {
      // Device reboot route.
      {{"board_1.0_star"}, "device_restart", {{"value", 1}}},
      {{"board_1.0_mesh", "board_2.0_mesh"}, "reboot_device", nullptr},
      {{"board_2.0_star", "board_2.0_star_2w_600"}, "set_powerctl", {{"value", 1}}},
      // Adapter flight mode and reboot.
      {k20, "set_phone_functionality", {{"fun", 0}}},
      {k20, "set_phone_functionality", {{"fun", 1}}},
      {{"board_1.0_mesh"}, "set_system_config", {{"mode", "flight_mode"}}},
      {{"board_1.0_mesh"}, "set_system_config", {{"mode", "normal"}}},
      {{"board_1.0_star"}, "set_flight_mode", {{"enabled", true}}},
      {{"board_1.0_star"}, "set_flight_mode", {{"enabled", false}}},
      {{"board_1.0_mesh", "board_1.0_star", "board_2.0_star", "board_2.0_star_2w_600", "board_2.0_mesh"},
       "reboot_device", Value::object()},
      // Adapter band, bandwidth and power on 1.0 boards.
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "600MHz"}, {"channel", 60}, {"power", 20}}},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "1400MHz"}, {"channel", 140}, {"power", 20}}},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "1400MHz"}, {"channel", 140}, {"bandwidth", 3}}},
      {{"board_1.0_star"}, "set_radio_params", {{"freq", 6000}, {"bandwidth", 5}, {"power", "20"}}},
      {{"board_1.0_star"}, "set_radio_params", {{"freq", 14000}, {"bandwidth", 2}, {"power", "20"}}},
      {{"board_1.0_star"}, "set_radio_params", {{"freq", 14000}, {"bandwidth", 5}, {"power", "33"}}},
      // Radio parameters on 2.0 star boards, with and without the cell.
      {{"board_2.0_star", "board_2.0_star_2w_600"}, "set_radio_params",
       {{"freq", 5660}, {"bandwidth", 5}, {"power", "20"}}},
      {{"board_2.0_star", "board_2.0_star_2w_600"}, "set_radio_params",
       {{"freq", 5660}, {"bandwidth", 5}, {"power", "20"}, {"cellid", 1}}},
      // Adapter hopping, algorithm and key.
      {k20, "set_frequency_hopping", {{"n", 1}}},
      {k20, "set_frequency_hopping", {{"n", 0}}},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "hopping"}, {"channel", 140}, {"power", 20}}},
      {{"board_1.0_mesh"}, "set_network_config", {{"mode", "fixed"}, {"channel", 140}, {"power", 20}}},
      {{"board_1.0_star"}, "set_frequency_hopping", {{"enabled", true}}},
      {{"board_1.0_mesh"}, "set_security_config", {{"encryption", "AES256"}, {"key", "0123456789abcdef"}}},
      {{"board_1.0_star"}, "set_access_password", {{"password_id", "0123456789abcdef"}}},
      {k20, "set_encryption_key", {{"key", "0123456789abcdef"}}},
      // Adapter queries.
      {k20, "get_frequency_hopping", nullptr},
      {{"board_1.0_mesh", "board_1.0_star"}, "get_network_config", {{"type", "hopping"}}},
      {k20, "get_encryption_algorithm", nullptr},
      {{"board_1.0_mesh", "board_1.0_star"}, "get_security_config", {{"type", "encryption"}}},
      {k20, "get_access_password", nullptr},
      {{"board_1.0_mesh", "board_1.0_star"}, "get_security_config", {{"type", "key"}, {"mask", true}}},
  };
  // Four numbered algorithms, 0 to 3. The 1.0 mesh board is left out because it takes the
  // algorithm by name, in the loop that follows.
  for (int a = 0; a <= 3; ++a) {
    s.push_back({{"board_2.0_mesh", "board_1.0_star", "board_2.0_star", "board_2.0_star_2w_600"},
                 "set_encryption_algorithm", {{"algorithm", a}}});
  }
  for (const char* e : {"none", "SNOW", "AES", "ZUC"}) {
    // This command carries algorithm and key together, so a key has to be passed even when only
    // the algorithm is of interest.
    s.push_back({{"board_1.0_mesh"}, "set_security_config", {{"encryption", e}, {"key", "preset-key"}}});
  }
  // Read commands of the synchronisation and the adapter queries.
  for (const char* g : {"get_band_config", "get_radio_params", "get_radio_params_current",
                        "get_radio_params_store", "get_ca_mimo_capability", "get_tdd_config",
                        "get_device_type", "get_access_state", "get_fixed_tx_power", "get_sub_band_range"}) {
    s.push_back({k20, g, nullptr});
  }
  return s;
}

TEST(BoardFiles, EveryBoardTypeLoads) {
  service::BoardConfigManager mgr(testsupport::ShippedBoards());
  for (const auto& b : kBoards) {
    auto cfg = mgr.LoadBoardConfig(b);
    ASSERT_TRUE(cfg) << cfg.error().message();
    // The type written inside the file must match the name it was asked for. Loading alone doesn't
    // ensure that, since the manager accepts a file whose board_type differs.
    EXPECT_EQ((*cfg)->board_type, b);
  }
}

// Walks each command over each of its boards and stops at the first that can't be formatted. It
// checks the form of the text only; exact lines are compared in
// NamedCommandsGiveTheBoardsOwnCommandLines.
TEST(BoardFiles, SentCommandsFormatForTheirBoards) {
  service::BoardConfigManager mgr(testsupport::ShippedBoards());
  for (const auto& s : SentCommands()) {
    for (const auto& b : s.boards) {
      auto text = mgr.FormatATCommand(b, s.name, s.params);
      ASSERT_TRUE(text) << b << " " << s.name << ": " << text.error().message();
      // A template that doesn't fit its values still formats successfully and leaves a marker in
      // the text, such as %!d(<nil>) for a null under %d. Success alone would therefore hide a
      // mismatch between file and server.
      EXPECT_EQ(text->find("%!"), std::string::npos) << b << " " << s.name << ": " << *text;
      EXPECT_TRUE(text->starts_with("AT")) << *text;
    }
  }
}

// Two rules on command names that hold for every board file: a get_ command can be sent bare, and
// a set_ command has a get_ command of the same name to read the setting back. The second rule
// runs one way only, so a get_ command may stand alone.
TEST(BoardFiles, GetCommandsNeedNoParametersAndSetCommandsHaveTwins) {
  service::BoardConfigManager mgr(testsupport::ShippedBoards());
  for (const auto& b : kBoards) {
    // Holds a shared pointer for the length of the loop, which keeps the commands alive while they
    // are walked.
    auto cfg = mgr.LoadBoardConfig(b).value();
    for (const auto& [name, def] : cfg->commands) {
      if (name.starts_with("get_")) {
        auto text = mgr.FormatATCommand(b, name, nullptr);
        ASSERT_TRUE(text) << b << " " << name << ": " << text.error().message();
        // Stricter than the search for "%!" above. A command without parameters keeps its template
        // as written, so an unfilled %d would remain as plain text.
        EXPECT_EQ(text->find('%'), std::string::npos) << b << " " << name << ": " << *text;
      }
      // The key of 2.0 boards is sent in flight mode, which has no read-back.
      if (name.starts_with("set_") && name != "set_encryption_key") {
        // Cuts the four characters of "set_" and puts "get_" in front, so set_frequency_hopping
        // asks for get_frequency_hopping.
        EXPECT_TRUE(cfg->commands.contains("get_" + name.substr(4))) << b << " " << name;
      }
    }
  }
}

// Where the same setting is also sent as a raw command line, the named
// command must give the board that very line.
TEST(BoardFiles, NamedCommandsGiveTheBoardsOwnCommandLines) {
  const std::vector<std::string> k10star = {"board_1.0_star"};
  // Every listed board except board_fpga.
  const std::vector<std::string> all_radio = {"board_1.0_star", "board_1.0_mesh", "board_2.0_star",
                                              "board_2.0_star_2w_600", "board_2.0_mesh"};
  // A command with the complete line it must produce, compared character by character and
  // including the quotes around keys.
  struct Case {
    std::vector<std::string> boards;
    std::string name;
    Value params;
    std::string want;
  };
  // Some rows also pin how a value is printed: true and false become 1 and 0 under the 1.0 star's
  // hopping command, and an n of 1.0 on the 2.0 boards becomes a plain 1.
  const std::vector<Case> cases = {
      {k10star, "set_frequency_hopping", {{"enabled", true}}, "AT^DFHC=1"},
      {k10star, "set_frequency_hopping", {{"enabled", false}}, "AT^DFHC=0"},
      {k20, "set_frequency_hopping", {{"n", 1.0}}, "AT^DFHC=1"},
      {k20, "get_frequency_hopping", nullptr, "AT^DFHC?"},
      {k10star, "set_access_password", {{"password_id", "00ff"}}, "AT^DAPI=\"00ff\""},
      {k20, "get_access_password", nullptr, "AT^DAPI?"},
      {{"board_1.0_star", "board_2.0_star", "board_2.0_star_2w_600", "board_2.0_mesh"},
       "set_encryption_algorithm", {{"algorithm", 2}}, "AT^DCIAC=2"},
      {k20, "get_encryption_algorithm", nullptr, "AT^DCIAC?"},
      {{"board_1.0_mesh"}, "set_security_config", {{"encryption", "AES"}, {"key", "k1"}},
       "AT+CONFIG=0,0,0,0,AES,k1"},
      {k20, "set_phone_functionality", {{"fun", 0}}, "AT+CFUN=0"},
      {k20, "set_phone_functionality", {{"fun", 1}}, "AT+CFUN=1"},
      {all_radio, "get_band_config", nullptr, "AT^DAOCNDI?"},
      {{"board_1.0_star", "board_2.0_star", "board_2.0_star_2w_600", "board_2.0_mesh"},
       "get_radio_params_store", nullptr, "AT^DRPS?"},
      {k20, "get_ca_mimo_capability", nullptr, "AT^DSONSCAP?"},
      {{"board_1.0_star", "board_2.0_star", "board_2.0_star_2w_600", "board_2.0_mesh"},
       "get_device_type", nullptr, "AT^DDTC?"},
  };
  service::BoardConfigManager mgr(testsupport::ShippedBoards());
  for (const auto& c : cases) {
    for (const auto& b : c.boards) {
      auto text = mgr.FormatATCommand(b, c.name, c.params);
      // An error is turned into text with "ERR:" in front. It can't equal any expected line, since
      // those start with AT, and the failure then shows the reason.
      EXPECT_EQ(text ? *text : "ERR:" + text.error().message(), c.want) << b << " " << c.name;
    }
  }
}

// The prefix matters beyond the text itself: NamedCommandNeedsFlightMode asks for flight mode on
// set_encryption_key only when the command is an AT^DAPI line. A file that moved to another key
// command would lose that step.
TEST(BoardFiles, KeyCommandsOfTwoPointZeroBoardsAreFlightModeKeyCommands) {
  service::BoardConfigManager mgr(testsupport::ShippedBoards());
  for (const auto& b : k20) {
    auto text = mgr.FormatATCommand(b, "set_encryption_key", Value{{"key", "00ff"}});
    EXPECT_EQ(text.value(), "AT^DAPI=\"00ff\"");
    // Two characters, so the length is even and only the "g", which is no hex digit, can be the
    // reason for the refusal.
    EXPECT_FALSE(mgr.FormatATCommand(b, "set_encryption_key", Value{{"key", "0g"}}));
  }
}

}  // namespace
