// The radio-mode, attach and band readings of the wireless endpoints.
#include "service/wireless/radio_readings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using service::RadioMode;

// The two probes are independent. MimoFromCapability picks its pattern by board name: the exact
// star names want a lone 2 or 3, the other names tried here want the pair 2,0. CaFromCapability is
// given no board, so it wants a lone 1 or 3 even in a mesh reply, and the mesh reply "1,0" is
// false for both.
TEST(RadioReadingsTest, ProbesReadTheirOwnPatterns) {
  struct Case {
    std::string board, reply;
    bool mimo, ca;
  };
  // The same text can flip with the board: "^DSONSCAP: 2" is MIMO on board_2.0_star_2w_600 but not
  // on board_2.0_mesh, which needs "2,0". A comma after the number breaks the lone form, so a star
  // board answering "2,1" gets neither.
  const std::vector<Case> cases = {
      {"board_2.0_star", "^DSONSCAP: 3\r\nOK", true, true},
      {"board_2.0_star", "^DSONSCAP: 3", true, true},  // end of the reply
      {"board_2.0_star", "^DSONSCAP: 2,1", false, false},
      {"board_2.0_star", "^DSONSCAP: 1", false, true},
      {"board_2.0_star", "^DSONSCAP:2 OK", true, false},
      {"board_2.0_star", "ERROR", false, false},
      {"board_2.0_star_2w_600", "^DSONSCAP: 2\r\nOK", true, false},
      {"board_2.0_mesh", "^DSONSCAP: 2,0\r\nOK", true, false},
      {"board_2.0_mesh", "^DSONSCAP: 2", false, false},
      {"board_2.0_mesh", "^DSONSCAP: 1,0", false, false},
      {"2.0_star", "^DSONSCAP: 2,0", true, false},  // not an exact star name: the mesh form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::MimoFromCapability(c.board, c.reply), c.mimo) << c.board << " " << c.reply;
    EXPECT_EQ(service::CaFromCapability(c.reply), c.ca) << c.reply;
  }
}

// Only the number before the comma counts, so "0" and "0,0" agree. A value that is no number, or a
// reply without the prefix, is false and is not read as zero.
TEST(RadioReadingsTest, NormalModeIsAFirstNumberOfZero) {
  EXPECT_TRUE(service::NormalModeFromCapability("^DSONSCAP: 0,0\r\nOK"));
  EXPECT_TRUE(service::NormalModeFromCapability("^DSONSCAP: 0"));
  EXPECT_FALSE(service::NormalModeFromCapability("^DSONSCAP: 1,0"));
  EXPECT_FALSE(service::NormalModeFromCapability("^DSONSCAP: x"));
  EXPECT_FALSE(service::NormalModeFromCapability("OK"));
}

// The value runs from the first prefix to the OK or to the next prefix, with line breaks dropped:
// "1,\r\n0 OK" becomes "1,0", and text ahead of the prefix is ignored.
TEST(RadioReadingsTest, CapabilityValueText) {
  EXPECT_EQ(service::CapabilityValueText("^DSONSCAP: 1\r\nOK"), "1");
  EXPECT_EQ(service::CapabilityValueText("x^DSONSCAP: 1,\r\n0 OK\r\n"), "1,0");
  EXPECT_EQ(service::CapabilityValueText("^DSONSCAP: 3^DSONSCAP: 1"), "3");
  // A prefix with nothing behind it yields an empty string, while a reply without the prefix
  // yields nullopt, so callers can tell the two apart.
  EXPECT_EQ(service::CapabilityValueText("^DSONSCAP:"), "");
  EXPECT_EQ(service::CapabilityValueText("OK"), std::nullopt);
}

// Star boards read the whole value as an integer; every other board the
// first comma field.
TEST(RadioReadingsTest, StarAndMeshReadingsAreApart) {
  struct Case {
    std::string board, reply;
    RadioMode mode;
  };
  // "1,1" is no integer as a whole, so a star board falls to single channel, while a mesh board
  // cuts "1,0" to 1 and reports carrier aggregation. A 3 means aggregation on star but single
  // channel on mesh. Zero is normal mode for board_2.0_mesh, yet single channel for the bare name
  // 2.0_mesh and for star boards.
  const std::vector<Case> cases = {
      {"board_2.0_star", "^DSONSCAP: 1\r\nOK", RadioMode::kCarrierAggregation},
      {"board_2.0_star", "^DSONSCAP: 3", RadioMode::kCarrierAggregation},
      {"board_2.0_star", "^DSONSCAP: 2", RadioMode::kMimo},
      {"board_2.0_star", "^DSONSCAP: 1,1", RadioMode::kSingleChannel},
      {"board_2.0_star", "^DSONSCAP: 0", RadioMode::kSingleChannel},
      {"board_2.0_STAR_x", "^DSONSCAP: 1", RadioMode::kCarrierAggregation},  // "star" in any case
      {"board_2.0_star", "OK", RadioMode::kSingleChannel},
      {"board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK", RadioMode::kCarrierAggregation},
      {"board_2.0_mesh", "^DSONSCAP: 1", RadioMode::kCarrierAggregation},
      {"board_2.0_mesh", "^DSONSCAP: 2,0", RadioMode::kMimo},
      {"board_2.0_mesh", "^DSONSCAP: 0,0", RadioMode::kNormal},
      {"2.0_mesh", "^DSONSCAP: 0,0", RadioMode::kSingleChannel},
      {"board_2.0_mesh", "^DSONSCAP: 3,0", RadioMode::kSingleChannel},
      {"board_2.0_mesh", "^DSONSCAP:  1 ,0", RadioMode::kCarrierAggregation},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::RadioModeFromCapability(c.board, c.reply), c.mode) << c.board << " " << c.reply;
  }
}

// A missing second field, a field that is no number and a reply without the prefix all come back
// as 0, so a caller cannot tell a reported 0 from an unreadable reply.
TEST(RadioReadingsTest, AttachStateIsTheSecondField) {
  struct Case {
    std::string reply;
    int64_t state;
  };
  // "^DACS: 1" gives 0 because its only number is the first field. In "0,2,1" the 2 is returned as
  // it stands: fields after the second are ignored and the state is not squeezed to 0 or 1.
  const std::vector<Case> cases = {
      {"^DACS: 0,1\r\nOK", 1}, {"^DACS: 0,0\r\nOK", 0}, {"^DACS: 1", 0},      {"^DACS: 0, 1 OK", 1},
      {"^DACS: 0,x", 0},       {"OK", 0},               {"^DACS:\r\n0,1", 1}, {"^DACS: 0,+1", 1},
      {"^DACS: 0,2,1", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(service::AttachStateFromReply(c.reply), c.state) << c.reply;
}

// 15M lies between 10M (3) and 20M (5) but has no code. Wrong case or a stray space also gives
// nullopt, never a default code.
TEST(RadioReadingsTest, BandwidthNamesAreExact) {
  EXPECT_EQ(service::BandwidthCode("1.4M"), 0);
  EXPECT_EQ(service::BandwidthCode("3M"), 1);
  EXPECT_EQ(service::BandwidthCode("5M"), 2);
  EXPECT_EQ(service::BandwidthCode("10M"), 3);
  EXPECT_EQ(service::BandwidthCode("20M"), 5);
  for (const char* name : {"15M", "10m", " 5M", "", "5M "}) EXPECT_EQ(service::BandwidthCode(name), std::nullopt);
}

TEST(RadioReadingsTest, BandLines) {
  using service::BandFamily;
  using service::BandLine;
  // One list gives three bitmaps because each family has its own bits. CellBitmaps below yields 2
  // for 600M and 4 for 1.4G, and the star result 0x6 is just their union: names a family does not
  // know add nothing and raise no error.
  const std::vector<std::string> all = {"800M", "600M", "1.4G", "2.4G", "1.4g"};
  EXPECT_EQ(service::BandBitmap(BandFamily::k2_0Star, all), 0x6u);
  EXPECT_EQ(service::BandBitmap(BandFamily::k2_0Mesh, all), 0x404u);
  EXPECT_EQ(service::BandBitmap(BandFamily::k1_0, all), 0xDu);
  // Text before or after the family mark does not matter, and a name with no such mark, like
  // board_fpga, lands in k1_0.
  EXPECT_EQ(service::BandFamilyOf("board_2.0_star_2w_600"), BandFamily::k2_0Star);
  EXPECT_EQ(service::BandFamilyOf("x2.0_mesh"), BandFamily::k2_0Mesh);
  EXPECT_EQ(service::BandFamilyOf("board_fpga"), BandFamily::k1_0);

  // k1_0 sends one field of two hex digits and no radio restart. The 2.0 families use four digits
  // and append CFUN=0 and CFUN=1, which switch the radio off and on again.
  EXPECT_EQ(service::BandCommand({.family = BandFamily::k1_0, .bitmap = 0xD}), "AT^DAOCNDI=0D");
  EXPECT_EQ(service::BandCommand({.family = BandFamily::k2_0Star, .bitmap = 6}), "AT^DAOCNDI=0006,0006;+CFUN=0;+CFUN=1");
  // With carrier aggregation the two cells fill the two fields and the bitmap, here 0, is left
  // out. Without it, the bitmap is written into both fields unless single_field is set.
  EXPECT_EQ(service::BandCommand({.family = BandFamily::k2_0Star, .bitmap = 0, .carrier_aggregation = true,
                                  .primary = 4, .secondary = 2}),
            "AT^DAOCNDI=0004,0002;+CFUN=0;+CFUN=1");
  EXPECT_EQ(service::BandCommand({.family = BandFamily::k2_0Mesh, .bitmap = 0x404, .single_field = true}),
            "AT^DAOCNDI=0404;+CFUN=0;+CFUN=1");
  EXPECT_EQ(service::BandCommand({.family = BandFamily::k2_0Mesh, .bitmap = 0x4}), "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1");
}

// Each cell takes the bits of its own band list and falls back when that leaves 0. In these cases
// the type text never alters the result.
TEST(RadioReadingsTest, CellBitmaps) {
  struct Case {
    unsigned device;
    std::string type;
    std::vector<std::string> primary, secondary;
    unsigned want_primary, want_secondary;
  };
  // With device 6 and the unknown name "bogus", the primary list adds up to 0, so both cells
  // become 6. With device 0 and only 600M as primary, the secondary has no device bits to fall
  // back on and takes the primary's 2.
  const std::vector<Case> cases = {
      {0, "", {"1.4G"}, {"600M"}, 4, 2},
      {4, "primary", {}, {}, 4, 4},
      {4, "secondary", {}, {}, 4, 4},
      {0, "", {}, {}, 0, 0},
      {6, "", {"bogus"}, {}, 6, 6},  // a cell left at 0 falls back
      {0, "", {"600M"}, {}, 2, 2},
  };
  for (const auto& c : cases) {
    const auto cells = service::CellBitmaps(c.device, c.type, c.primary, c.secondary);
    EXPECT_EQ(cells.primary, c.want_primary) << c.device << c.type;
    EXPECT_EQ(cells.secondary, c.want_secondary) << c.device << c.type;
  }
}

TEST(RadioReadingsTest, BuildingChain) {
  struct Case {
    std::string text, arguments, error;
  };
  // Each range becomes a leading number chosen by where it lies, then its start and end, joined in
  // input order. Both ends must fit: 17850-18049 passes and 17850-18050 does not. The order of the
  // ends is not checked, so 6000-5700 goes through. Blank pieces are skipped, and one leading plus
  // is allowed but not two.
  const std::vector<Case> cases = {
      {"5700-6700, 14200-15300", "71,5700,6700,66,14200,15300", ""},
      {"5000-5600", "71,5000,5600", ""},
      {"5660-6780", "71,5660,6780", ""},
      {"24015-24814", "64,24015,24814", ""},
      {"8060-8259,17850-18049,51500-58499", "65,8060,8259,67,17850,18049,69,51500,58499", ""},
      {"6000-5700", "71,6000,5700", ""},
      {" +5700 - +6000 ,", "71,5700,6000", ""},
      {"700-800", "", "Frequency range not supported"},
      {"14100-15000", "", "Frequency range not supported"},
      {"17850-18050", "", "Frequency range not supported"},
      {"5700", "", "Invalid frequency range format. Expected format: start-end"},
      {"5700-6000-6500", "", "Invalid frequency range format. Expected format: start-end"},
      {"a-6000", "", "Invalid start frequency"},
      {"++5700-6000", "", "Invalid start frequency"},
      {"5700-b", "", "Invalid end frequency"},
      {"5700-6700,abc", "", "Invalid frequency range format. Expected format: start-end"},
      {"  ,  ", "", "No valid frequency ranges provided"},
  };
  for (const auto& c : cases) {
    const auto chain = service::ParseBuildingChain(c.text);
    // Both fields are compared in each case: success leaves the error empty, and one bad piece, as
    // in "5700-6700,abc", discards the arguments of the good range before it.
    EXPECT_EQ(chain.arguments, c.arguments) << c.text;
    EXPECT_EQ(chain.error, c.error) << c.text;
  }
}

}  // namespace
