// Device groups: the groups and group_members tables. Groups are named by
// their numeric id everywhere; group_id is the user's own code. Member rows
// and groups are removed for good.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/database.h"
#include "db/orm.h"
#include "model/inventory.h"

namespace service {

struct GroupWithDeviceCount {
  model::Group Group;
  int64_t DeviceCount = 0;
};

struct GroupMemberWithDevice {
  uint32_t ID = 0;
  uint32_t GroupID = 0;
  uint32_t DeviceID = 0;
  std::string CreatedAt;  // local "2025-01-31 08:05:09"
  model::Device Device;
};

struct GroupWithMembers {
  model::Group Group;
  std::vector<GroupMemberWithDevice> Members;  // empty is written as null
};

class GroupService {
 public:
  explicit GroupService(std::shared_ptr<db::Database> db);

  // Refuses a code that a live group already has ("分组ID %s 已存在").
  core::Status CreateGroup(model::Group& group);
  core::Result<std::vector<model::Group>> GetGroups();
  core::Status ForEachGroup(const db::RecordFunction<model::Group>& fn);
  // Every group with its number of member rows, devices gone or not.
  core::Result<std::vector<GroupWithDeviceCount>> GetGroupsWithDeviceCount();
  core::Status ForEachGroupWithDeviceCount(const db::RecordFunction<GroupWithDeviceCount>& fn);
  core::Result<model::Group> GetGroupByID(uint32_t id);
  // Writes exactly the given columns and updated_at; no row is no error.
  core::Status UpdateGroup(uint32_t id, const db::Assignments& updates);
  // Members first, then the group; not one transaction.
  core::Status DeleteGroup(uint32_t id);
  // `device_id` is any unsigned number a caller sent; one beyond 32 bits
  // names no device.
  core::Status AddGroupMember(uint32_t group_id, uint64_t device_id);
  core::Status RemoveGroupMember(uint32_t group_id, uint32_t device_id);
  // Members in the order they were added; those whose device is gone are
  // left out.
  core::Result<std::vector<GroupMemberWithDevice>> GetGroupMembers(uint32_t group_id);
  core::Status ForEachGroupMember(uint32_t group_id, const db::RecordFunction<GroupMemberWithDevice>& fn);
  core::Result<GroupWithMembers> GetGroupWithMembers(uint32_t id);
  // Live devices that are not members of the group.
  core::Result<std::vector<model::Device>> GetAvailableDevices(uint32_t group_id);
  core::Status ForEachAvailableDevice(uint32_t group_id, const db::RecordFunction<model::Device>& fn);

 private:
  std::shared_ptr<db::Database> db_;
};

std::shared_ptr<GroupService> NewGroupService(std::shared_ptr<db::Database> db);

core::json::Value ToJSON(const GroupWithDeviceCount& g);
core::json::Value ToJSON(const GroupMemberWithDevice& m);
core::json::Value ToJSON(const GroupWithMembers& g);
// The same forms appended to `out` as text, for lists written row by row.
void WriteJSON(std::string& out, const GroupWithDeviceCount& g);
void WriteJSON(std::string& out, const GroupMemberWithDevice& m);

}  // namespace service
