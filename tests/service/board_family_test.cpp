// One board type, every rule that reads it: the shared family tests and the
// exact names disagree on short and re-cased texts, and each caller must get
// the rule its operation defines.
#include "service/board_family.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using service::BoardFamily;
using service::WireVariant;

TEST(BoardFamily, SharedTestsAndExactNamesSideBySide) {
  struct Case {
    const char* board_type;
    BoardFamily shared;  // FamilyOf
    BoardFamily exact;   // ExactFamilyOf
    WireVariant wire;
  } cases[] = {
      {"board_1.0_star", BoardFamily::k1_0Star, BoardFamily::k1_0Star, WireVariant::kRawTcpForm},
      {"BOARD_1.0_STAR", BoardFamily::k1_0Star, BoardFamily::kOther, WireVariant::kRawTcpForm},
      {"1.0", BoardFamily::kOther, BoardFamily::kOther, WireVariant::kRawTcpForm},
      {"board_1.0_mesh", BoardFamily::kOther, BoardFamily::k1_0Mesh, WireVariant::kStandardForm},
      {"board_2.0_star", BoardFamily::k2_0Star, BoardFamily::k2_0Star, WireVariant::kJson},
      {"2.0_star", BoardFamily::k2_0Star, BoardFamily::kOther, WireVariant::kJson},
      {"board_2.0_star_2w_600", BoardFamily::k2_0Star2W600, BoardFamily::k2_0Star2W600, WireVariant::kJson},
      {"2.0_star_2w_600", BoardFamily::k2_0Star2W600, BoardFamily::kOther, WireVariant::kJson},
      {"Board_2.0_star", BoardFamily::kOther, BoardFamily::kOther, WireVariant::kStandardForm},
      {"board_2.0_mesh", BoardFamily::k2_0Mesh, BoardFamily::k2_0Mesh, WireVariant::kJson},
      {"2.0_MESH", BoardFamily::k2_0Mesh, BoardFamily::kOther, WireVariant::kJson},
      // Passes the 1.0 star and the 2.0 mesh test: the 1.0 star test wins.
      {"board_1.0_star+2.0_mesh", BoardFamily::k1_0Star, BoardFamily::kOther, WireVariant::kRawTcpForm},
      {"board_fpga", BoardFamily::kOther, BoardFamily::kFpga, WireVariant::kStandardForm},
      {"", BoardFamily::kOther, BoardFamily::kOther, WireVariant::kStandardForm},
  };
  // All three lookups are asked for every row, so a change to one test shows at once which of the
  // others it moved.
  for (const Case& c : cases) {
    EXPECT_EQ(service::FamilyOf(c.board_type), c.shared) << c.board_type;
    EXPECT_EQ(service::ExactFamilyOf(c.board_type), c.exact) << c.board_type;
    EXPECT_EQ(service::WireVariantOf(c.board_type), c.wire) << c.board_type;
  }
}

// The device control API's 2.0-star test refuses the short forms that the
// shared test takes.
TEST(BoardFamily, ExactTwoPointZeroStarTestRefusesTheShortForms) {
  // The row with a trailing blank fails both tests, so neither trims its input. Callers have to
  // pass the type text as it is stored.
  struct Case {
    const char* board_type;
    bool shared;
    bool exact;
  } cases[] = {
      {"board_2.0_star", true, true},    {"board_2.0_star_2w_600", true, true},
      {"2.0_star", true, false},         {"2.0_star_2w_600", true, false},
      {"board_2.0_star ", false, false}, {"board_2.0_mesh", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::is2_0StarAnyDevice(c.board_type), c.shared) << c.board_type;
    EXPECT_EQ(service::IsExact2_0StarBoard(c.board_type), c.exact) << c.board_type;
  }
}

// The full lower-case name is required; short, re-cased and unlisted types get no command at all
// and not some default. The mesh boards get null params and the star boards an object, and the two
// must stay distinct because the dumped text is compared.
TEST(BoardFamily, RebootCommandByExactBoardType) {
  struct Case {
    const char* board_type;
    std::optional<std::string> name;
    std::string params;  // JSON text
  } cases[] = {
      {"board_1.0_star", "device_restart", R"({"value":1})"},
      {"board_1.0_mesh", "reboot_device", "null"},
      {"board_2.0_mesh", "reboot_device", "null"},
      {"board_2.0_star", "set_powerctl", R"({"value":1})"},
      {"board_2.0_star_2w_600", "set_powerctl", R"({"value":1})"},
      {"2.0_star", std::nullopt, ""},
      {"BOARD_1.0_STAR", std::nullopt, ""},
      {"board_1.0", std::nullopt, ""},
      {"board_fpga", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto reboot = service::RebootCommandOf(c.board_type);
    // Stops on a mismatch, so that after the next line both the result and the expected name are
    // known to be present.
    ASSERT_EQ(reboot.has_value(), c.name.has_value()) << c.board_type;
    if (!reboot) continue;
    EXPECT_EQ(reboot->name, *c.name) << c.board_type;
    EXPECT_EQ(reboot->params.dump(), c.params) << c.board_type;
    // The mesh commands carry null, which has no "value" to look up.
    if (reboot->params.is_object()) {
      // The number has to be an integer and not 1.0, since an int parameter can refuse a float
      // with "expected int, got float64".
      EXPECT_TRUE(reboot->params.at("value").is_number_integer()) << c.board_type;
    }
  }
}

// There are two forms, the quoted AT^DAPI for star boards and the bare AT^KEY for the rest. The
// loose 1.0 star test and the exact 2.0 star test meet here: BOARD_1.0_STAR still gets the quoted
// form, while the short 2.0_star falls to the bare one.
TEST(BoardFamily, KeyCommandOfTheDeviceControlApi) {
  struct Case {
    const char* board_type;
    const char* command;
  } cases[] = {
      {"board_1.0_star", "AT^DAPI=\"00ff\""},
      {"BOARD_1.0_STAR", "AT^DAPI=\"00ff\""},  // the 1.0-star test lower-cases
      {"board_2.0_star", "AT^DAPI=\"00ff\""},
      {"board_2.0_star_2w_600", "AT^DAPI=\"00ff\""},
      {"2.0_star", "AT^KEY=00ff"},  // the exact 2.0-star test
      {"board_2.0_mesh", "AT^KEY=00ff"},
      {"board_1.0_mesh", "AT^KEY=00ff"},
      {"board_fpga", "AT^KEY=00ff"},
  };
  for (const Case& c : cases) EXPECT_EQ(service::KeyCommandOf(c.board_type, "00ff"), c.command) << c.board_type;
  // An empty key still gives a complete command, with the quotes kept in the star form. Nothing
  // here turns it into an error.
  EXPECT_EQ(service::KeyCommandOf("board_1.0_star", ""), "AT^DAPI=\"\"");
  EXPECT_EQ(service::KeyCommandOf("board_1.0_mesh", ""), "AT^KEY=");
}

// Two separate rules decide whether the radio has to be off around a command. For raw lines, the
// 1.0 star brackets five commands, and even the query AT^DDTC? counts. The exact 2.0 star types
// bracket only the write AT^DDTC=, so the query with a question mark runs without it. Letter case
// in the command makes no difference.
TEST(BoardFamily, FlightModeRulesOfRawAndNamedCommands) {
  struct RawCase {
    const char* board_type;
    const char* command;
    bool bracket;
  } raw[] = {
      {"board_1.0_star", "AT^DDTC?", true},
      {"board_1.0_star", "at^drpc=1", true},
      {"board_1.0_star", "AT^DAPI=\"00\"", true},
      {"board_1.0_star", "AT^DFHC=1", true},
      {"board_1.0_star", "AT^DSTC=1", true},
      {"board_1.0_star", "AT^DACS?", false},
      {"board_2.0_star", "AT^DDTC=1", true},
      {"board_2.0_star_2w_600", "at^ddtc=1", true},
      {"board_2.0_star", "AT^DDTC?", false},
      {"board_2.0_star", "AT^DRPC=1", false},
      {"2.0_star", "AT^DDTC=1", false},  // the exact 2.0-star test
      {"board_2.0_mesh", "AT^DDTC=1", false},
      {"board_fpga", "AT^DAPI=\"00\"", false},
  };
  for (const RawCase& c : raw) {
    EXPECT_EQ(service::RawCommandNeedsFlightMode(c.board_type, c.command), c.bracket)
        << c.board_type << " " << c.command;
  }

  // A named command needs three things at once: a 2.0 board by the shared test, the name
  // set_encryption_key, and a text that is an AT^DAPI line. The rows that expect false each break
  // one of them. The short 2.0_star passes here although the raw rule above refuses it.
  struct NamedCase {
    const char* board_type;
    const char* name;
    const char* command;
    bool bracket;
  } named[] = {
      {"board_2.0_star", "set_encryption_key", "AT^DAPI=\"00\"", true},
      {"2.0_star", "set_encryption_key", "AT^DAPI=\"00\"", true},  // the shared test
      {"2.0_star_2w_600", "set_encryption_key", "AT^DAPI=\"00\"", true},
      {"board_2.0_mesh", "set_encryption_key", "AT^DAPI=\"00\"", true},
      {"board_1.0_star", "set_encryption_key", "AT^DAPI=\"00\"", false},
      {"board_1.0_mesh", "set_encryption_key", "AT^DAPI=\"00\"", false},
      {"board_2.0_star", "set_encryption_key", "AT^KEY=00", false},
      {"board_2.0_star", "set_key", "AT^DAPI=\"00\"", false},
      {"board_2.0_star", "set_device_type", "AT^DDTC=1", false},
  };
  for (const NamedCase& c : named) {
    EXPECT_EQ(service::NamedCommandNeedsFlightMode(c.board_type, c.name, c.command), c.bracket)
        << c.board_type << " " << c.name << " " << c.command;
  }
}

// The settings service reads the 2.0 texts loosely, and sends a device type
// with the radio off wherever its star test or the 1.0 star test holds.
TEST(BoardFamily, SettingsWritesTestsAgainstTheSharedOnes) {
  // The last column follows from the star column or the 1.0 star test. BOARD_1.0_STAR has no 2.0
  // text and still needs the bracket, while board_2.0_mesh has the text but is no star and goes
  // without. The row board_20_star shows that the dot in 2.0 is required.
  struct Case {
    const char* board_type;
    bool has_2_0;
    bool has_2_0_star;
    bool device_type_bracket;
  } cases[] = {
      {"board_2.0_star", true, true, true},
      {"board_2.0_star_2w_600", true, true, true},
      {"Board_2.0_STAR", true, true, true},  // the shared 2.0 star test refuses it
      {"my 2.0 star board", true, true, true},
      {"board_2.0_mesh", true, false, false},
      {"board_1.0_star", false, false, true},
      {"BOARD_1.0_STAR", false, false, true},
      {"board_1.0_mesh", false, false, false},
      {"board_fpga", false, false, false},
      {"board_20_star", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::Has2_0Text(c.board_type), c.has_2_0) << c.board_type;
    EXPECT_EQ(service::Has2_0StarText(c.board_type), c.has_2_0_star) << c.board_type;
    EXPECT_EQ(service::DeviceTypeNeedsFlightMode(c.board_type), c.device_type_bracket) << c.board_type;
  }
  // The contrast to the third row: the settings tests accept this spelling and the shared one
  // refuses it, so swapping one for the other would change which boards are reached.
  EXPECT_FALSE(service::is2_0StarAnyDevice("Board_2.0_STAR"));
}

// The tables follow model's own matching: blanks dropped, lower-cased,
// contained; FPGA boards have a key/value table only.
TEST(BoardFamily, SettingsTablesFollowTheRecordMapping) {
  // The name of the 2w_600 board contains that of the plain star, so the longer one has to win or
  // its settings would go to the wrong tables. The short 2.0_star matches neither and falls back
  // to the general pair, although the shared family test knows it. For board_fpga only the device
  // table is its own; the wireless one is the general table.
  struct Case {
    const char* board_type;
    const char* wireless;
    const char* device;
  } cases[] = {
      {"board_2.0_star", "wireless_configs_2_0_star", "device_configs_2_0_star"},
      {"Board 2.0 Star 2W 600", "wireless_configs_2_0_star_2w_600", "device_configs_2_0_star_2w_600"},
      {"2.0_star", "wireless_configs", "device_configs"},
      {"board_fpga", "wireless_configs", "device_configs_fpga"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::WirelessConfigTableOf(c.board_type), c.wireless) << c.board_type;
    EXPECT_EQ(service::DeviceConfigTableOf(c.board_type), c.device) << c.board_type;
  }
}

}  // namespace
