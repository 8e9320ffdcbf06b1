// What one simulator pass works from: its own narrow view of the device
// table, the devices grouped by board family, and each device's neighbours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace db {
class Executor;
}

namespace simulator {

// The simulator's view of table devices. It carries no deletion mark, so
// it reads every row, soft-deleted ones included.
struct Device {
  uint32_t ID = 0;
  std::string NodeID;
  std::string BoardType;

  static constexpr std::string_view TableName() { return "devices"; }
};

// Group name to the keyword its board types contain.
using GroupingRules = std::map<std::string, std::string>;
// Group name to its devices, in read order.
using Groups = std::map<std::string, std::vector<Device>>;
// A device's neighbours, in group order. A mesh device's are every other
// member of its group, kept as the group and the device's place in it: a
// full mesh of n devices costs n entries instead of n * n node ids. Such an
// entry points into the groups it was made from, which must outlive it.
class Neighbors {
 public:
  Neighbors() = default;
  // Every member of `group` but the one at `self`.
  static Neighbors AllBut(const std::vector<Device>& group, std::size_t self);

  void Add(std::string nodeID) { own_.push_back(std::move(nodeID)); }
  std::size_t Size() const;
  std::vector<std::string> NodeIDs() const;

 private:
  const std::vector<Device>* group_ = nullptr;
  std::size_t self_ = 0;
  std::vector<std::string> own_;
};

// Device ID to its neighbours.
using NeighborMap = std::map<uint32_t, Neighbors>;

// "mesh" -> "mesh" and "star" -> "star".
const GroupingRules& DefaultGroupingRules();

// Every row of the table, in ascending ID.
core::Result<std::vector<Device>> ReadDevices(db::Executor& db);

// Each device joins the group of the first rule (in the rules' order)
// whose keyword occurs in its lower-cased board type; others join none.
Groups groupDevices(const std::vector<Device>& devices, const GroupingRules& rules);

// "mesh": every device sees every other one. "star": the first device is
// the hub, seeing all others, and each other sees the hub alone. A group
// of one gives no entry; other group names are ignored. The map points
// into `groups`.
NeighborMap calculateAllNeighbors(const Groups& groups);

}  // namespace simulator
