// The readings of device replies behind the adapter's setting operations,
// form by form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/adapter/adapter_replies.h"

namespace service {
namespace {

using Cells = std::vector<CellParams>;

// The brackets choose the reading. A bracketed cell needs its power in quotes, so "(14300,3,20)"
// gives nothing, while a plain cell accepts the power without them.
TEST(AdapterReplies, CellParameters) {
  struct Case {
    std::string reply;
    Cells want;
    // Set only when two bracketed cells stand side by side and cannot both be read. A single
    // unreadable bracket gives no cells and leaves this false.
    bool pair_unreadable = false;
  };
  // In the mixed form the two cells fail separately. An unreadable second bracket is dropped and
  // the first cell kept; an incomplete first cell stays as three empty strings, so the secondary
  // cell remains at index 1.
  const Case cases[] = {
      // Two bracketed cells.
      {"^DRPS: (14300,5,\"23\"),(14500,5,\"23\")\r\nOK", {{"14300", "5", "23"}, {"14500", "5", "23"}}},
      {"\r\n^DRPS:(14300,3,\"20\"),(14500,2,\"-5\")\r\n\r\nOK\r\n", {{"14300", "3", "20"}, {"14500", "2", "-5"}}},
      // Two brackets that are no two triples: nothing, and said so.
      {"^DRPS: (14300,5,\"23\"),(abc)", {}, true},
      {"^DRPS: (14300,5,23),(14500,5,23)", {}, true},
      // One bracketed cell.
      {"^DRPS: (14300,3,\"20\")\r\nOK", {{"14300", "3", "20"}}},
      {"^DRPS: (14300,3,20)", {}},
      // Mixed: a plain first cell, then a bracketed secondary.
      {"^DRPS: 14300,3,\"20\",(14500,3,\"20\")", {{"14300", "3", "20"}, {"14500", "3", "20"}}},
      {"^DRPS: 14300, 3 , \"20\" ,(x)", {{"14300", "3", "20"}}},
      {"^DRPS: 14300,3,(14500,3,\"20\")", {{"", "", ""}, {"14500", "3", "20"}}},
      // Plain.
      {"^DRPS: 14300,3,\"20\"\r\nOK", {{"14300", "3", "20"}}},
      {"^DRPS: 14300, 3, \"\"20\"\"", {{"14300", "3", "20"}}},
      {"^DRPS: 14300,3", {}},
      // A lower-case "ok" is not taken off.
      {"^DRPS: 14300,3,20 ok", {{"14300", "3", "20 ok"}}},
      // Only the text up to the next marker counts.
      {"^DRPS: 1,2,\"3\"^DRPS: (4,5,\"6\")", {{"1", "2", "3"}}},
      {"OK", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const CellReading got = ReadCellParams(c.reply);
    EXPECT_EQ(got.cells, c.want) << c.reply;
    // Checked beside the cells because an empty list alone does not tell an unreadable pair from a
    // reply without cells.
    EXPECT_EQ(got.pair_unreadable, c.pair_unreadable) << c.reply;
  }
}

TEST(AdapterReplies, CellNumbers) {
  EXPECT_EQ(CellBandwidth({"14300", "5", "23"}), 5);
  // The whole text must be a number: "5M" gives 0, not 5. An empty field gives 0 as well, so 0
  // stands for no usable value.
  EXPECT_EQ(CellBandwidth({"14300", "5M", "23"}), 0);
  EXPECT_EQ(CellFrequency({"14300", "5", "23"}), 14300);
  EXPECT_EQ(CellFrequency({"", "5", "23"}), 0);
}

// A mesh reads the field before the comma and wants exactly 1, so "1,0" is on and "11,0" is off.
// The stars read the whole value and accept 1 or 3, so the same "1,0" is off for them.
TEST(AdapterReplies, CarrierAggregationAsTheBandwidthOperationReadsIt) {
  struct Case {
    std::string board;
    std::string reply;
    bool want;
  };
  const Case cases[] = {
      {"board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK", true},
      {"board_2.0_mesh", "^DSONSCAP: 2,0\r\nOK", false},
      {"board_2.0_mesh", "^DSONSCAP: 11,0", false},
      {"board_2.0_mesh", "^DSONSCAP:\r\n 1\r\nOK", true},
      {"board_2.0_mesh", "^dsonscap: 1,0", false},
      {"board_2.0_star", "^DSONSCAP: 1\r\nOK", true},
      {"board_2.0_star", "^DSONSCAP: 3", true},
      {"board_2.0_star", "^DSONSCAP: 2", false},
      {"board_2.0_star", "^DSONSCAP: 1,0", false},
      {"board_2.0_star_2w_600", "^DSONSCAP: 3\r\nOK", true},
      // The star names are exact: a short form reads as a mesh does.
      {"2.0_star", "^DSONSCAP: 1,0", true},
      {"board_2.0_star", "OK", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadCarrierAggregation(c.reply, c.board), c.want) << c.board << " " << c.reply;
}

TEST(AdapterReplies, NodeRole) {
  struct Case {
    std::string reply;
    // No value means the marker was not found, which keeps that case apart from the role "0".
    std::optional<std::string> want;
  };
  // The role ends at the comma, the line break or the OK, whichever comes first: "2OK" gives 2,
  // and "1\r\n2,2" gives 1.
  const Case cases[] = {
      {"^DDTC: 2,1\r\nOK", "2"},
      {"^DDTC:1\r\nOK", "1"},
      {"^DDTC: 2OK", "2"},
      {"^DDTC:  0 , 1", "0"},
      {"^DDTC: 1\r\n2,2", "1"},
      {"OK", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadNodeRole(c.reply), c.want) << c.reply;
}

// On a star 3 counts as carrier aggregation like 1, and 0 is no mode; on the mesh 0 is normal mode
// and 3 is none. The field is compared whole, so "10,0" is not taken for 1.
TEST(AdapterReplies, WorkModeAsTheTransmitPowerOperationReadsIt) {
  struct Case {
    std::string board;
    std::string reply;
    WorkMode want;
  };
  const Case cases[] = {
      {"board_2.0_mesh", "^DSONSCAP: 0,0\r\nOK", WorkMode::kNormal},
      {"board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK", WorkMode::kCarrierAggregation},
      {"board_2.0_mesh", "^DSONSCAP: 2,0", WorkMode::kMimo},
      {"board_2.0_mesh", "^DSONSCAP: 10,0", WorkMode::kNone},
      {"board_2.0_mesh", "^DSONSCAP: 3", WorkMode::kNone},
      // Normal mode only for the exact mesh name.
      {"mesh_device_v2", "^DSONSCAP: 0,0", WorkMode::kNone},
      {"2.0_mesh", "^DSONSCAP: 0,0", WorkMode::kNone},
      {"mesh_device_v2", "^DSONSCAP: 2,0", WorkMode::kMimo},
      {"board_2.0_star", "^DSONSCAP: 1\r\nOK", WorkMode::kCarrierAggregation},
      {"board_2.0_star", "^DSONSCAP: 3", WorkMode::kCarrierAggregation},
      {"board_2.0_star", "^DSONSCAP: 2", WorkMode::kMimo},
      {"board_2.0_star", "^DSONSCAP: 0", WorkMode::kNone},
      {"board_2.0_star", "^DSONSCAP: 1,0", WorkMode::kNone},
      {"board_2.0_star_2w_600", "^DSONSCAP: 2\r\nOK", WorkMode::kMimo},
      {"board_2.0_star", "OK", WorkMode::kNone},
  };
  for (const Case& c : cases) {
    // The casts let a mismatch print as plain numbers.
    EXPECT_EQ(static_cast<int>(ReadWorkMode(c.reply, c.board)), static_cast<int>(c.want)) << c.board << " " << c.reply;
  }
}

// The state is the number right after the comma, so "12,1" gives 1. A blank there breaks the form
// and "0, 1" gives 0. A marker without numbers is passed over and the search goes on to the next
// one.
TEST(AdapterReplies, AttachState) {
  struct Case {
    std::string reply;
    // 0 is both a reported state, as in "1,0", and the answer when nothing can be read.
    int64_t want;
  };
  const Case cases[] = {
      {"^DACS: 0,1\r\nOK", 1},   {"^DACS:1,0", 0},          {"^DACS: 1", 0},
      {"^DACS: 0,2", 2},         {"^DACS: x ^DACS: 3,1", 1}, {"OK", 0},
      {"^DACS: 0, 1", 0},        {"^DACS:\r\n12,1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAttachState(c.reply), c.want) << c.reply;
}

// Only the shape is tested, two brackets joined by a comma, so "(x),(y)" passes although it holds
// no readable cell. A true result does not promise that ReadCellParams returns two cells.
TEST(AdapterReplies, TwoCellsAsTheTransmitPowerOperationTestsIt) {
  EXPECT_TRUE(HasTwoCells("^DRPS: (14300,5,\"23\"),(14500,5,\"23\")\r\nOK"));
  EXPECT_TRUE(HasTwoCells("^DRPS: (x),(y)"));
  EXPECT_FALSE(HasTwoCells("^DRPS: (14300,5,\"23\")\r\nOK"));
  // The pair stands behind a second marker, and only the text of the first one counts.
  EXPECT_FALSE(HasTwoCells("^DRPS: (1,2,\"3\") ^DRPS: (14300,5,\"23\"),(14500,5,\"23\")"));
  EXPECT_FALSE(HasTwoCells("(14300,5,\"23\"),(14500,5,\"23\")"));
}

}  // namespace
}  // namespace service
