// The simulator's grouping by board family, the neighbour lists it reports
// and the strength and SNR values it derives from the clock.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "simulator/devices.h"
#include "simulator/simulator.h"

namespace {

using simulator::Device;
using List = std::vector<std::string>;

// Comparing ids as a list checks the order inside a group as well as its members.
std::vector<std::string> NodeIDs(const std::vector<Device>& devices) {
  std::vector<std::string> ids;
  for (const Device& d : devices) ids.push_back(d.NodeID);
  return ids;
}

using Lists = std::map<uint32_t, List>;

// Chains grouping and neighbour calculation under the default rules. A device without neighbours
// has no key in the result, rather than a key with an empty list.
Lists Neighbors(const std::vector<Device>& devices) {
  const simulator::Groups groups = simulator::groupDevices(devices, simulator::DefaultGroupingRules());
  Lists lists;
  for (const auto& [id, neighbors] : simulator::calculateAllNeighbors(groups)) {
    EXPECT_EQ(neighbors.Size(), neighbors.NodeIDs().size()) << id;
    lists[id] = neighbors.NodeIDs();
  }
  return lists;
}

TEST(SimulatorGroups, BoardFamiliesByKeywordInAnyCase) {
  const std::vector<Device> devices{
      {1, "a", "board_2.0_mesh"}, {2, "b", "board_1.0_star"},        {3, "c", "BOARD_1.0_MESH"},
      {4, "d", "board_fpga"},     {5, "e", "board_2.0_star_2w_600"}, {6, "f", ""},
      {7, "g", "Board_2.0_Star"}, {8, "h", "2.0_mesh"},
  };
  const auto groups = simulator::groupDevices(devices, simulator::DefaultGroupingRules());
  // The fpga board and the empty board type match no rule. They are left out altogether, with no
  // third group to catch them.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(NodeIDs(groups.at("mesh")), (List{"a", "c", "h"}));
  EXPECT_EQ(NodeIDs(groups.at("star")), (List{"b", "e", "g"}));
}

TEST(SimulatorGroups, TheFirstMatchingRuleDecides) {
  // "mesh-star" contains both keywords but lands only in mesh, whose rule comes first. Swapping
  // the rules would move it to star.
  const std::vector<Device> devices{{1, "x", "mesh-star"}, {2, "y", "star"}};
  const auto groups = simulator::groupDevices(devices, {{"mesh", "mesh"}, {"star", "star"}});
  EXPECT_EQ(NodeIDs(groups.at("mesh")), (List{"x"}));
  EXPECT_EQ(NodeIDs(groups.at("star")), (List{"y"}));
}

// In a mesh each device lists all the others. In a star the hub lists the rest and each of those
// lists only the hub, so the hub depends on the order in which the devices are handed in.
TEST(SimulatorNeighbors, Table) {
  struct Case {
    const char* name;
    std::vector<Device> devices;
    Lists want;
  };
  // Neighbours never cross groups, even when ids interleave: in the side-by-side case mesh device
  // 1 sees only B (id 3), and hub 2 sees only S (id 4). A group of one yields no entry at all.
  const std::vector<Case> cases{
      {"three mesh devices see each other in id order",
       {{1, "A", "board_2.0_mesh"}, {2, "B", "board_1.0_mesh"}, {3, "C", "BOARD_2.0_MESH"}},
       {{1, {"B", "C"}}, {2, {"A", "C"}}, {3, {"A", "B"}}}},
      {"the first star device is the hub",
       {{4, "H", "board_1.0_star"}, {5, "S1", "board_2.0_star"}, {9, "S2", "board_2.0_star"}},
       {{4, {"S1", "S2"}}, {5, {"H"}}, {9, {"H"}}}},
      {"one device of a group has no entry",
       {{1, "M", "board_2.0_mesh"}, {2, "S", "board_2.0_star"}},
       {}},
      {"FPGA boards join no group",
       {{1, "F", "board_fpga"}, {2, "A", "board_2.0_mesh"}, {3, "B", "board_2.0_mesh"}},
       {{2, {"B"}}, {3, {"A"}}}},
      {"both groups side by side",
       {{1, "A", "board_2.0_mesh"}, {2, "H", "board_2.0_star_2w_600"}, {3, "B", "board_1.0_mesh"},
        {4, "S", "board_1.0_star"}},
       {{1, {"B"}}, {3, {"A"}}, {2, {"S"}}, {4, {"H"}}}},
      {"an empty table", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Neighbors(c.devices), c.want) << c.name;
}

// Two devices would be enough for entries in a known group, so the empty result comes from the
// name "ring" alone.
TEST(SimulatorNeighbors, OtherGroupNamesAreIgnored) {
  simulator::Groups groups{{"ring", {{1, "A", "x"}, {2, "B", "x"}}}};
  EXPECT_TRUE(simulator::calculateAllNeighbors(groups).empty());
}

TEST(SimulatorSignal, StrengthAndSNRFromTheLastTwoDigitsOfTheClock) {
  struct Case {
    int64_t nanos;
    double strength;
    double snr;
  };
  // 1765000000000000000 ns is a multiple of 100.
  const int64_t base = 1765000000000000000;
  // The last two digits, divided by 100, give a fraction f; strength is f * 0.9 + 0.1 and SNR is f
  // * 20 + 10. For base + 237, f is 0.37, giving 0.433 and 17.4. At base + 100 the digits wrap to
  // 00 and both values drop back to their minimum.
  const std::vector<Case> cases{
      {base, 0.1, 10},
      {base + 1, 0.01 * 0.9 + 0.1, 0.01 * 20 + 10},
      {base + 50, 0.5 * 0.9 + 0.1, 20},
      {base + 99, 0.99 * 0.9 + 0.1, 0.99 * 20 + 10},
      {base + 100, 0.1, 10},
      {base + 237, 0.37 * 0.9 + 0.1, 0.37 * 20 + 10},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(simulator::StrengthAt(c.nanos), c.strength) << c.nanos;
    EXPECT_DOUBLE_EQ(simulator::SNRAt(c.nanos), c.snr) << c.nanos;
  }
  // The whole grid stays inside the ranges the topology routes accept.
  for (int64_t t = base; t < base + 100; ++t) {
    EXPECT_GE(simulator::StrengthAt(t), 0.1);
    // The top of the grid is f = 0.99, hence 0.991 and 29.8. The small margin absorbs
    // floating-point rounding.
    EXPECT_LE(simulator::StrengthAt(t), 0.991 + 1e-12);
    EXPECT_GE(simulator::SNRAt(t), 10);
    EXPECT_LE(simulator::SNRAt(t), 29.8 + 1e-12);
  }
}

TEST(SimulatorSignal, TheWallClockCountsNanosecondsSince1970) {
  const int64_t now = simulator::WallClockNanos();
  // A count in microseconds would be a thousand times too small and fail here. The upper bound,
  // 4e18, still fits in int64_t.
  EXPECT_GT(now, int64_t{1'700'000'000} * 1'000'000'000);
  EXPECT_LT(now, int64_t{4'000'000'000} * 1'000'000'000);
}

}  // namespace
