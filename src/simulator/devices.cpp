/*
 * Turns the device table into the neighbour lists that one simulator pass reports. Rows are read
 * in ascending id, sorted into groups by a keyword in the board type, and each group is linked up
 * by the rule of its own name. The read order survives grouping, so it decides which star device
 * becomes the hub.
 */
#include "simulator/devices.h"

#include <fmt/format.h>

#include "core/ascii.h"
#include "db/executor.h"
#include "db/read_value.h"

namespace simulator {

const GroupingRules& DefaultGroupingRules() {
  static const GroupingRules rules{{"mesh", "mesh"}, {"star", "star"}};
  return rules;
}

core::Result<std::vector<Device>> ReadDevices(db::Executor& db) {
  std::vector<Device> devices;
  const std::string sql = fmt::format("SELECT id, node_id, board_type FROM {} ORDER BY id", Device::TableName());
  auto read = db.QueryEach(sql, {}, [&](const std::vector<std::string>&, const std::vector<db::Value>& row) -> core::Status {
    auto id = db::ReadUint32(row[0]);
    if (!id) return core::Fail(id.error());
    devices.push_back(Device{*id, db::ReadText(row[1]), db::ReadText(row[2])});
    return {};
  });
  if (!read) return core::Fail(read.error());
  return devices;
}

Groups groupDevices(const std::vector<Device>& devices, const GroupingRules& rules) {
  Groups groups;
  for (const Device& device : devices) {
    const std::string board = core::ToLowerAscii(device.BoardType);
    // The rules are a std::map and so are tried in key order, and the break stops at the first
    // hit: a board type "Star-Mesh" matches both keywords but joins "mesh" alone.
    for (const auto& [name, keyword] : rules) {
      if (board.contains(core::ToLowerAscii(keyword))) {
        groups[name].push_back(device);
        break;
      }
    }
  }
  return groups;
}

Neighbors Neighbors::AllBut(const std::vector<Device>& group, std::size_t self) {
  Neighbors n;
  n.group_ = &group;
  n.self_ = self;
  return n;
}

// A set group_ marks an entry made by AllBut. The group then holds the device itself, hence the -
// 1, and own_ is not read.
std::size_t Neighbors::Size() const { return group_ != nullptr ? group_->size() - 1 : own_.size(); }

std::vector<std::string> Neighbors::NodeIDs() const {
  if (group_ == nullptr) return own_;
  std::vector<std::string> ids;
  ids.reserve(Size());
  for (std::size_t i = 0; i < group_->size(); ++i) {
    if (i != self_) ids.push_back((*group_)[i].NodeID);
  }
  return ids;
}

namespace {

void MeshNeighbors(const std::vector<Device>& mesh, NeighborMap& neighbors) {
  if (mesh.size() < 2) return;
  for (std::size_t i = 0; i < mesh.size(); ++i) neighbors[mesh[i].ID] = Neighbors::AllBut(mesh, i);
}

// With star ids 3, 5 and 9, device 3 is the hub and collects the nodes of 5 and 9, while 5 and 9
// each get only the node of 3.
void StarNeighbors(const std::vector<Device>& star, NeighborMap& neighbors) {
  if (star.size() < 2) return;
  const Device& hub = star.front();
  for (std::size_t i = 1; i < star.size(); ++i) {
    neighbors[hub.ID].Add(star[i].NodeID);
    Neighbors one;
    one.Add(hub.NodeID);
    neighbors[star[i].ID] = std::move(one);
  }
}

}  // namespace

NeighborMap calculateAllNeighbors(const Groups& groups) {
  NeighborMap neighbors;
  for (const auto& [name, devices] : groups) {
    if (name == "mesh") {
      MeshNeighbors(devices, neighbors);
    } else if (name == "star") {
      StarNeighbors(devices, neighbors);
    }
  }
  return neighbors;
}

}  // namespace simulator
