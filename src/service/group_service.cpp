/*
 * Manages device groups and their membership through one shared database handle, the service's
 * only state. Changes check their preconditions with separate look-ups and then write. Lists come
 * in two forms, a ForEach method that hands rows to a callback and a Get method that returns a
 * vector; for groups with counts and for members, the Get form collects from the ForEach form. The
 * functions at the end turn the results into JSON, either as a value or as text appended to a
 * string.
 */
#include "service/group_service.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <unordered_map>

#include "core/time.h"

namespace service {
namespace {

// The member's insertion time as the local wall clock it was stored in,
// to the second and without a zone.
std::string MemberTime(const core::Time& t) {
  const core::Time::Civil c = t.ToCivil();
  // Zero padding gives each part a fixed width, so for four-digit years the texts sort in time
  // order.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// group id -> member rows, for every group, in one statement. A failed
// count leaves every group at 0.
std::unordered_map<int64_t, int64_t> MemberCounts(db::Database& db) {
  std::unordered_map<int64_t, int64_t> counts;
  auto rows = db.Query("SELECT group_id, count(*) FROM group_members GROUP BY group_id");
  if (!rows) return counts;
  for (const auto& row : rows->rows) {
    // The size check guards the two index reads. Groups without members yield no row at all, so
    // they are missing from the map and the reader has to supply their 0.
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

core::Status GroupService::ForEachGroup(const db::RecordFunction<model::Group>& fn) {
  return db::ForEach<model::Group>(*db_, {}, fn);
}

core::Result<std::vector<GroupWithDeviceCount>> GroupService::GetGroupsWithDeviceCount() {
  std::vector<GroupWithDeviceCount> out;
  auto read = ForEachGroupWithDeviceCount([&](const GroupWithDeviceCount& g) -> core::Status {
    // Has to copy, since the callback sees one record that is overwritten for the next group.
    out.push_back(g);
    return {};
  });
  // A read that fails midway drops the groups collected so far and returns only the error.
  if (!read) return core::Fail(read.error());
  return out;
}

core::Status GroupService::ForEachGroupWithDeviceCount(const db::RecordFunction<GroupWithDeviceCount>& fn) {
  // Counted once before the groups are read, which saves a query for each group. A member added
  // during the walk does not show in the counts.
  const auto counts = MemberCounts(*db_);
  // One record serves all rows; `fn` must copy what it wants to keep after it returns.
  GroupWithDeviceCount item;
  return ForEachGroup([&](const model::Group& g) {
    auto it = counts.find(g.ID);
    item.Group = g;
    item.DeviceCount = it == counts.end() ? 0 : it->second;
    return fn(item);
  });
}

core::Result<model::Group> GroupService::GetGroupByID(uint32_t id) {
  return db::First<model::Group>(*db_, "id = ?", {id});
}

core::Status GroupService::UpdateGroup(uint32_t id, const db::Assignments& updates) {
  auto r = db::UpdateColumns<model::Group>(*db_, db::Query{.where = "id = ?", .args = {id}}, updates);
  if (!r) return core::Fail(r.error());
  // Only failure is passed on, so a caller that must know whether the group exists has to look it
  // up first.
  return {};
}

core::Status GroupService::DeleteGroup(uint32_t id) {
  // Members go first so that a failure in between leaves a group without members, which can be
  // deleted again. The other order could leave member rows that point to no group.
  if (auto r = db::Delete<model::GroupMember>(*db_, "group_id = ?", {id}); !r) return core::Fail(r.error());
  // `unscoped` makes this remove the row itself and not merely mark it as deleted.
  auto r = db::Delete<model::Group>(*db_, db::Query{.where = "id = ?", .args = {id}, .unscoped = true});
  if (!r) return core::Fail(r.error());
  return {};
}

core::Status GroupService::AddGroupMember(uint32_t group_id, uint64_t device_id) {
  // Must come before the cast: 4294967297 would be cut to 1 and add a different device.
  if (device_id > std::numeric_limits<uint32_t>::max()) return core::Fail("设备不存在");
  const auto device = static_cast<uint32_t>(device_id);
  // Checked before the device itself, so a device that is gone but still has its member row is
  // reported as already in the group, not as missing.
  if (db::First<model::GroupMember>(*db_, "group_id = ? AND device_id = ?", {group_id, device})) {
    return core::Fail("设备已在该分组中");
  }
  if (!db::First<model::Device>(*db_, "id = ?", {device})) return core::Fail("设备不存在");
  model::GroupMember member{.GroupID = group_id, .DeviceID = device};
  return db::Create(*db_, member);
}

// Matches on the pair of ids, so the caller need not know the member row's own id.
core::Status GroupService::RemoveGroupMember(uint32_t group_id, uint32_t device_id) {
  auto r = db::Delete<model::GroupMember>(*db_, "group_id = ? AND device_id = ?", {group_id, device_id});
  if (!r) return core::Fail(r.error());
  return {};
}

core::Result<std::vector<GroupMemberWithDevice>> GroupService::GetGroupMembers(uint32_t group_id) {
  std::vector<GroupMemberWithDevice> out;
  auto read = ForEachGroupMember(group_id, [&](const GroupMemberWithDevice& m) -> core::Status {
    // Copies for the same reason as the group list: ForEachGroupMember reuses its record.
    out.push_back(m);
    return {};
  });
  if (!read) return core::Fail(read.error());
  return out;
}

// Streams the joined rows through two record readers, one for each table. The record passed to
// `fn` is reused, so it is valid only during the call.
core::Status GroupService::ForEachGroupMember(uint32_t group_id,
                                              const db::RecordFunction<GroupMemberWithDevice>& fn) {
  // Each member row with its live device in one statement: the member's
  // columns first, then the device's.
  static constexpr std::size_t kMemberColumns = 4;
  // The four m. columns must stay in front and agree with kMemberColumns, because rows are divided
  // by position. The inner join is what drops members whose device is gone.
  static const std::string sql =
      "SELECT m.id, m.group_id, m.device_id, m.created_at, d.* FROM group_members m"
      " JOIN devices d ON d.id = m.device_id AND d.deleted_at IS NULL"
      " WHERE m.group_id = ? ORDER BY m.id";
  // Names and readers live outside the callback so that they last for the whole query and are set
  // up only once.
  std::vector<std::string> member_columns, device_columns;
  std::optional<db::RecordReader<model::GroupMember>> member_reader;
  std::optional<db::RecordReader<model::Device>> device_reader;
  GroupMemberWithDevice item;
  return db_->QueryEach(
      sql, {group_id}, [&](const std::vector<std::string>& columns, const std::vector<db::Value>& row) -> core::Status {
        // Column names arrive with the rows, so the readers are built on the first one; an empty
        // result builds none.
        if (!member_reader) {
          // Each reader sees only its own part of the row.
          member_columns = device_columns = columns;
          // Both tables have an id column, so a name alone would be ambiguous. Names of the other
          // part are blanked, not erased, to keep positions in line with the full row: index 3 is
          // cleared for the device reader, index 4 for the member reader.
          for (std::size_t i = 0; i < columns.size(); ++i) {
            (i < kMemberColumns ? device_columns : member_columns)[i].clear();
          }
          member_reader.emplace(member_columns);
          device_reader.emplace(device_columns);
        }
        auto member = member_reader->Read(row);
        if (!member) return core::Fail(member.error());
        // Starts from a fresh device, so nothing from the previous row can linger in a field that
        // Fill does not set.
        item.Device = model::Device{};
        if (auto s = device_reader->Fill(item.Device, row); !s) return s;
        item.ID = member->ID;
        item.GroupID = member->GroupID;
        item.DeviceID = member->DeviceID;
        item.CreatedAt = MemberTime(member->CreatedAt);
        return fn(item);
      });
}

core::Result<GroupWithMembers> GroupService::GetGroupWithMembers(uint32_t id) {
  // Looked up first so that an unknown id gives an error and not a group with an empty member
  // list.
  auto group = GetGroupByID(id);
  if (!group) return core::Fail(group.error());
  auto members = GetGroupMembers(id);
  if (!members) return core::Fail(members.error());
  return GroupWithMembers{std::move(*group), std::move(*members)};
}

namespace {

// Shared by the list and the streaming form, so both select the same devices. The subquery looks
// at this group alone, so a device in another group is still available. It relies on device_id not
// being NULL: a single NULL in the subquery would keep NOT IN from being true for any row.
db::Query AvailableDevicesQuery(uint32_t group_id) {
  return {.where = "id NOT IN (SELECT device_id FROM group_members WHERE group_id = ?)", .args = {group_id}};
}

}  // namespace

core::Result<std::vector<model::Device>> GroupService::GetAvailableDevices(uint32_t group_id) {
  return db::Find<model::Device>(*db_, AvailableDevicesQuery(group_id));
}

core::Status GroupService::ForEachAvailableDevice(uint32_t group_id, const db::RecordFunction<model::Device>& fn) {
  return db::ForEach<model::Device>(*db_, AvailableDevicesQuery(group_id), fn);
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
    // Consumers must accept null here as well as an array.
    out["members"] = nullptr;
  } else {
    core::json::Value members = core::json::Value::array();
    for (const GroupMemberWithDevice& m : g.Members) members.push_back(ToJSON(m));
    out["members"] = std::move(members);
  }
  return out;
}

// Written by hand with the same keys as ToJSON above, without building a value first; a key added
// to one form must be added to the other.
void WriteJSON(std::string& out, const GroupWithDeviceCount& g) {
  out += R"({"group":)";
  model::WriteJSON(out, g.Group);
  out += R"(,"device_count":)";
  core::json::AppendInt(out, g.DeviceCount);
  out += '}';
}

void WriteJSON(std::string& out, const GroupMemberWithDevice& m) {
  out += R"({"id":)";
  core::json::AppendUint(out, m.ID);
  out += R"(,"group_id":)";
  core::json::AppendUint(out, m.GroupID);
  out += R"(,"device_id":)";
  core::json::AppendUint(out, m.DeviceID);
  out += R"(,"created_at":)";
  // The time is text and goes through AppendString, which makes it a JSON string, while the ids
  // are appended as bare numbers.
  core::json::AppendString(out, m.CreatedAt);
  out += R"(,"device":)";
  model::WriteJSON(out, m.Device);
  out += '}';
}

}  // namespace service
