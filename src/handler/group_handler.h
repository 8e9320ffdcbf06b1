// GroupHandler: the ten routes under /api/groups.
#pragma once

#include <memory>

#include "http/context.h"
#include "service/group_service.h"

namespace handler {

// Methods keep nothing between requests; whatever they read or bind is local to the call.
struct GroupHandler {
  // Must be set before the first request, since every method uses it without a null test;
  // NewGroupHandler fills it in.
  std::shared_ptr<service::GroupService> groupService;

  void CreateGroup(http::Context& c);
  void GetGroups(http::Context& c);
  void GetGroupsWithDeviceCount(http::Context& c);
  void GetGroup(http::Context& c);
  void GetGroupWithMembers(http::Context& c);
  void UpdateGroup(http::Context& c);
  void DeleteGroup(http::Context& c);
  void AddGroupMember(http::Context& c);
  void RemoveGroupMember(http::Context& c);
  void GetAvailableDevices(http::Context& c);
};

std::shared_ptr<GroupHandler> NewGroupHandler(std::shared_ptr<service::GroupService> groupService);

}  // namespace handler
