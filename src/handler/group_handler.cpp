/*
 * Turns a path ID and, where needed, a JSON body into calls on the group service, and the outcome
 * into a JSON reply. The steps run in a fixed order: path, body, service, reply; a step that fails
 * is answered at once and ends the method. The service pointer is the only state shared between
 * calls. Listings go through ListReply, which holds back the body until the read is over, so the
 * status can still depend on how it ended.
 */
#include "handler/group_handler.h"

#include <optional>

#include "handler/binding.h"
#include "handler/list_reply.h"
#include "handler/reply.h"

namespace handler {
namespace {

using core::json::Value;

// Callers return on an empty result without replying, as PathUint32 is given the context and the
// error text to answer with.
std::optional<uint32_t> GroupID(http::Context& c) { return PathUint32(c, "id", "无效的分组ID"); }

// The empty listing is a 404 that still says "message".
void NoGroups(http::Context& c) { ReplyMessage(c, 404, "No groups found"); }

}  // namespace

// The handler shares ownership, so the service lives at least as long as the handler does.
std::shared_ptr<GroupHandler> NewGroupHandler(std::shared_ptr<service::GroupService> groupService) {
  auto h = std::make_shared<GroupHandler>();
  h->groupService = std::move(groupService);
  return h;
}

void GroupHandler::CreateGroup(http::Context& c) {
  model::Group group;
  // Binding writes through references straight into group; description is not required, so a body
  // may leave it out.
  auto bound = BindJSON(c.Body(), "CreateGroupRequest",
                        {TextMember("group_id", "GroupID", group.GroupID, kRequired),
                         TextMember("name", "Name", group.Name, kRequired),
                         TextMember("description", "Description", group.Description)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  // Any service failure here counts as a bad request, while the listings answer 500 for theirs.
  if (auto created = groupService->CreateGroup(group); !created) return ReplyError(c, 400, created.error().message());
  c.JSON(201, core::json::SortedMap(Value{{"message", "分组创建成功"}, {"group", model::ToJSON(group)}}));
}

void GroupHandler::GetGroups(http::Context& c) {
  ListReply list;
  // The adder keeps a pointer to list, so list must stay in place until the read returns.
  if (auto read = groupService->ForEachGroup(list.Adder<model::Group>()); !read) {
    return ReplyError(c, 500, read.error().message());
  }
  // This test must follow the failure check: a read that fails before its first row also leaves
  // the count at 0 and would pass for an empty listing.
  if (list.count() == 0) return NoGroups(c);
  list.Send(c, 200, R"({"groups":)", "}");
}

// Uses the same "groups" key and the same 404 as GetGroups; only the record type differs.
void GroupHandler::GetGroupsWithDeviceCount(http::Context& c) {
  ListReply list;
  if (auto read = groupService->ForEachGroupWithDeviceCount(list.Adder<service::GroupWithDeviceCount>()); !read) {
    return ReplyError(c, 500, read.error().message());
  }
  if (list.count() == 0) return NoGroups(c);
  list.Send(c, 200, R"({"groups":)", "}");
}

void GroupHandler::GetGroup(http::Context& c) {
  auto id = GroupID(c);
  if (!id) return;
  auto group = groupService->GetGroupByID(*id);
  // The error's own text is dropped: any failed look-up is told to the client as a missing group.
  if (!group) return ReplyError(c, 404, "分组不存在");
  c.JSON(200, Value{{"group", model::ToJSON(*group)}});
}

void GroupHandler::GetGroupWithMembers(http::Context& c) {
  auto id = GroupID(c);
  if (!id) return;
  // Any failed read, of the group or of its members, answers as a missing group.
  auto group = groupService->GetGroupByID(*id);
  if (!group) return ReplyError(c, 404, "分组不存在");
  // A group without members answers "members":null, where the other lists of this handler would
  // write [].
  ListReply members(ListReply::Empty::kNull);
  if (!groupService->ForEachGroupMember(*id, members.Adder<service::GroupMemberWithDevice>())) {
    return ReplyError(c, 404, "分组不存在");
  }
  // The group is written into the head only after the member read has passed, giving
  // {"group":{...},"members":[...]}.
  std::string head = R"({"group":)";
  model::WriteJSON(head, *group);
  head += R"(,"members":)";
  members.Send(c, 200, head, "}");
}

void GroupHandler::UpdateGroup(http::Context& c) {
  auto id = GroupID(c);
  if (!id) return;
  std::string name;
  std::string description;
  auto bound = BindJSON(c.Body(), "UpdateGroupRequest",
                        {TextMember("name", "Name", name), TextMember("description", "Description", description)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  // An empty value never clears a field.
  db::Assignments updates;
  // A body of {"name":"A","description":""} gives one assignment, name; a body of {} gives none,
  // and the service is still called with the empty set.
  if (!name.empty()) updates.emplace_back("name", name);
  if (!description.empty()) updates.emplace_back("description", description);
  if (auto updated = groupService->UpdateGroup(*id, updates); !updated) {
    return ReplyError(c, 500, updated.error().message());
  }
  ReplyMessage(c, 200, "分组更新成功");
}

void GroupHandler::DeleteGroup(http::Context& c) {
  auto id = GroupID(c);
  if (!id) return;
  // The group is not looked up first, so the answer for an unknown ID rests on what the service
  // returns.
  if (auto deleted = groupService->DeleteGroup(*id); !deleted) return ReplyError(c, 500, deleted.error().message());
  ReplyMessage(c, 200, "分组删除成功");
}

void GroupHandler::AddGroupMember(http::Context& c) {
  auto id = GroupID(c);
  if (!id) return;
  uint64_t device_id = 0;
  auto bound = BindJSON(c.Body(), "AddMemberRequest", {UintMember("device_id", "DeviceID", device_id, kRequired)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  // A refused addition answers 400, whereas a failed removal answers 500.
  if (auto added = groupService->AddGroupMember(*id, device_id); !added) {
    return ReplyError(c, 400, added.error().message());
  }
  ReplyMessage(c, 200, "成员添加成功");
}

void GroupHandler::RemoveGroupMember(http::Context& c) {
  auto id = GroupID(c);
  if (!id) return;
  // The group ID is read first, so when both IDs are bad the reply names the group.
  auto device_id = PathUint32(c, "deviceId", "无效的设备ID");
  if (!device_id) return;
  if (auto removed = groupService->RemoveGroupMember(*id, *device_id); !removed) {
    return ReplyError(c, 500, removed.error().message());
  }
  ReplyMessage(c, 200, "成员移除成功");
}

void GroupHandler::GetAvailableDevices(http::Context& c) {
  auto id = GroupID(c);
  if (!id) return;
  ListReply list;
  if (auto read = groupService->ForEachAvailableDevice(*id, list.Adder<model::Device>()); !read) {
    return ReplyError(c, 500, read.error().message());
  }
  // There is no count test here: no available device is a normal 200 with {"devices":[]}.
  list.Send(c, 200, R"({"devices":)", "}");
}

}  // namespace handler
