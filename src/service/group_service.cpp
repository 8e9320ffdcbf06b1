#include "service/group_service.h"

#include <fmt/format.h>

#include <limits>
#include <unordered_map>

#include "core/time.h"

namespace service {
namespace {

// The member's insertion time as the local wall clock it was stored in,
// to the second and without a zone.
std::string MemberTime(const core::Time& t) {
  const core::Time::Civil c = t.ToCivil();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// group id -> member rows, for every group, in one statement. A failed
// count leaves every group at 0.
std::unordered_map<int64_t, int64_t> MemberCounts(db::Database& db) {
  std::unordered_map<int64_t, int64_t> counts;
  auto rows = db.Query("SELECT group_id, count(*) FROM group_members GROUP BY group_id");
  if (!rows) return counts;
  for (const auto& row : rows->rows) {
    if (row.size() == 2) counts[row[0].int_value()] = row[1].int_value();
  }
  return counts;
}

}  // namespace

GroupService::GroupService(std::shared_ptr<db::Database> db) : db_(std::move(db)) {}

std::shared_ptr<GroupService> NewGroupService(std::shared_ptr<db::Database> db) {
  return std::make_shared<GroupService>(std::move(db));
}

core::Status GroupService::CreateGroup(model::Group& group) {
  // A failed look-up lets the insert go on; no index guards the code.
  if (db::First<model::Group>(*db_, "group_id = ?", {group.GroupID})) {
    return core::Fail(fmt::format("分组ID {} 已存在", group.GroupID));
  }
  return db::Create(*db_, group);
}

core::Result<std::vector<model::Group>> GroupService::GetGroups() { return db::Find<model::Group>(*db_); }

core::Result<std::vector<GroupWithDeviceCount>> GroupService::GetGroupsWithDeviceCount() {
  auto groups = GetGroups();
  if (!groups) return core::Fail(groups.error());
  const auto counts = MemberCounts(*db_);
  std::vector<GroupWithDeviceCount> out;
  out.reserve(groups->size());
  for (model::Group& g : *groups) {
    auto it = counts.find(g.ID);
    out.push_back({std::move(g), it == counts.end() ? 0 : it->second});
  }
  return out;
}

core::Result<model::Group> GroupService::GetGroupByID(uint32_t id) {
  return db::First<model::Group>(*db_, "id = ?", {id});
}

core::Status GroupService::UpdateGroup(uint32_t id, const db::Assignments& updates) {
  auto r = db::UpdateColumns<model::Group>(*db_, db::Query{.where = "id = ?", .args = {id}}, updates);
  if (!r) return core::Fail(r.error());
  return {};
}

core::Status GroupService::DeleteGroup(uint32_t id) {
  if (auto r = db::Delete<model::GroupMember>(*db_, "group_id = ?", {id}); !r) return core::Fail(r.error());
  auto r = db::Delete<model::Group>(*db_, db::Query{.where = "id = ?", .args = {id}, .unscoped = true});
  if (!r) return core::Fail(r.error());
  return {};
}

core::Status GroupService::AddGroupMember(uint32_t group_id, uint64_t device_id) {
  if (device_id > std::numeric_limits<uint32_t>::max()) return core::Fail("设备不存在");
  const auto device = static_cast<uint32_t>(device_id);
  if (db::First<model::GroupMember>(*db_, "group_id = ? AND device_id = ?", {group_id, device})) {
    return core::Fail("设备已在该分组中");
  }
  if (!db::First<model::Device>(*db_, "id = ?", {device})) return core::Fail("设备不存在");
  model::GroupMember member{.GroupID = group_id, .DeviceID = device};
  return db::Create(*db_, member);
}

core::Status GroupService::RemoveGroupMember(uint32_t group_id, uint32_t device_id) {
  auto r = db::Delete<model::GroupMember>(*db_, "group_id = ? AND device_id = ?", {group_id, device_id});
  if (!r) return core::Fail(r.error());
  return {};
}

core::Result<std::vector<GroupMemberWithDevice>> GroupService::GetGroupMembers(uint32_t group_id) {
  auto members = db::Find<model::GroupMember>(*db_, "group_id = ?", {group_id});
  if (!members) return core::Fail(members.error());
  if (members->empty()) return std::vector<GroupMemberWithDevice>{};
  // Every member's device in one statement; a failed read leaves them all out.
  std::unordered_map<uint32_t, model::Device> devices;
  if (auto found = db::Find<model::Device>(
          *db_, "id IN (SELECT device_id FROM group_members WHERE group_id = ?)", {group_id})) {
    for (model::Device& d : *found) devices.emplace(d.ID, std::move(d));
  }
  std::vector<GroupMemberWithDevice> out;
  out.reserve(members->size());
  for (const model::GroupMember& m : *members) {
    auto it = devices.find(m.DeviceID);
    if (it == devices.end()) continue;
    out.push_back({m.ID, m.GroupID, m.DeviceID, MemberTime(m.CreatedAt), it->second});
  }
  return out;
}

core::Result<GroupWithMembers> GroupService::GetGroupWithMembers(uint32_t id) {
  auto group = GetGroupByID(id);
  if (!group) return core::Fail(group.error());
  auto members = GetGroupMembers(id);
  if (!members) return core::Fail(members.error());
  return GroupWithMembers{std::move(*group), std::move(*members)};
}

core::Result<std::vector<model::Device>> GroupService::GetAvailableDevices(uint32_t group_id) {
  return db::Find<model::Device>(*db_, "id NOT IN (SELECT device_id FROM group_members WHERE group_id = ?)",
                                 {group_id});
}

core::json::Value ToJSON(const GroupWithDeviceCount& g) {
  core::json::Value out = core::json::Value::object();
  out["group"] = model::ToJSON(g.Group);
  out["device_count"] = g.DeviceCount;
  return out;
}

core::json::Value ToJSON(const GroupMemberWithDevice& m) {
  core::json::Value out = core::json::Value::object();
  out["id"] = m.ID;
  out["group_id"] = m.GroupID;
  out["device_id"] = m.DeviceID;
  out["created_at"] = m.CreatedAt;
  out["device"] = model::ToJSON(m.Device);
  return out;
}

core::json::Value ToJSON(const GroupWithMembers& g) {
  core::json::Value out = core::json::Value::object();
  out["group"] = model::ToJSON(g.Group);
  if (g.Members.empty()) {
    out["members"] = nullptr;
  } else {
    core::json::Value members = core::json::Value::array();
    for (const GroupMemberWithDevice& m : g.Members) members.push_back(ToJSON(m));
    out["members"] = std::move(members);
  }
  return out;
}

}  // namespace service
