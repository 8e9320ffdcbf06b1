/*
 * Answers the topology routes by turning each request into one call on topologyService and its
 * result into a reply. A route with a path id parses that first, then binds the JSON body if it
 * takes one, then calls the service. The first step that fails answers and ends the request, so
 * the service is not called with an id or body that failed to parse. Bad input gives 400, and a
 * service failure gives 500 with the service's own message. The one-number updates share
 * UpdateOne, and the graph routes share ReplyGraph.
 */
#include "handler/topology_handler.h"

#include <optional>
#include <string>

#include "core/text_blocks.h"
#include "handler/binding.h"
#include "handler/reply.h"

namespace handler {
namespace {

constexpr std::string_view kInvalidNode = "Invalid node ID";
constexpr std::string_view kInvalidLink = "Invalid link ID";

// Encodes the graph straight into text blocks and moves them into the reply, so no JSON value of
// the whole graph is built here. The error check comes first because a failed result holds no
// graph to encode.
void ReplyGraph(http::Context& c, const core::Result<service::GraphData>& graph) {
  if (!graph) return ReplyError(c, 500, graph.error().message());
  core::TextBlocks body;
  service::WriteJSON(body, *graph);
  // The head is empty because the blocks already hold the whole document.
  c.JSONText(200, "", std::move(body));
}

// A route with a path id and a one-number body: the id first (nothing of
// the body is read when it is invalid), then the body, then the update.
template <class Update>
void UpdateOne(http::Context& c, std::string_view invalid, std::string_view record, std::string_view key,
               std::string_view field, Update update, std::string_view done) {
  auto id = PathUint32(c, "id", invalid);
  if (!id) return;
  double value = 0;
  // The bound number lands in the local value; a failed bind returns here, so update never runs
  // with the initial 0.
  if (auto bound = BindJSON(c.Body(), record, {FloatMember(key, field, value, kRequired)}); !bound) {
    return ReplyError(c, 400, bound.error().message());
  }
  if (auto s = update(*id, value); !s) return ReplyError(c, 500, s.error().message());
  ReplyMessage(c, 200, done);
}

}  // namespace

// drprMonitorService may be null, in which case SubscribeTopologyUpdates answers 500.
// topologyService is used without a check by the other routes, so it must be set.
std::shared_ptr<TopologyHandler> NewTopologyHandler(std::shared_ptr<service::TopologyService> topologyService,
                                                    std::shared_ptr<service::DRPRMonitorService> drprMonitorService) {
  auto h = std::make_shared<TopologyHandler>();
  h->topologyService = std::move(topologyService);
  h->drprMonitorService = std::move(drprMonitorService);
  return h;
}

void TopologyHandler::GetTopology(http::Context& c) {
  auto data = topologyService->GetTopologyData();
  if (!data) return ReplyError(c, 500, data.error().message());
  c.JSON(200, model::ToJSON(*data));
}

void TopologyHandler::GetTopologyGraph(http::Context& c) {
  // A request without board_type_category passes an empty text to the service, the same as one
  // with an empty value, because Query does not tell the two apart.
  ReplyGraph(c, topologyService->GetTopologyGraphByBoardType(c.Query("board_type_category")));
}

void TopologyHandler::GetTopologyGraphByGroup(http::Context& c) {
  // The name must match the parameter in the route's pattern, groupId here and id in the other
  // routes: Param gives an empty text for a name it does not find.
  auto id = PathUint32(c, "groupId", "Invalid group ID");
  if (!id) return;
  ReplyGraph(c, topologyService->GetTopologyGraphByGroup(*id));
}

// Binds both coordinates in one step and saves them in one call, so a body with a bad y leaves x
// unchanged too. UpdateOne carries a single number and does not fit here.
void TopologyHandler::UpdateNodePosition(http::Context& c) {
  auto id = PathUint32(c, "id", kInvalidNode);
  if (!id) return;
  double x = 0, y = 0;
  auto bound = BindJSON(c.Body(), "PositionRequest",
                        {FloatMember("x", "X", x, kRequired), FloatMember("y", "Y", y, kRequired)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  if (auto s = topologyService->UpdateNodePosition(*id, x, y); !s) return ReplyError(c, 500, s.error().message());
  ReplyMessage(c, 200, "Node position updated successfully");
}

void TopologyHandler::UpdateNodeSignalStrength(http::Context& c) {
  // The lambda can capture this because UpdateOne calls it before returning and does not keep it.
  UpdateOne(
      c, kInvalidNode, "SignalStrengthRequest", "strength", "Strength",
      [this](uint32_t id, double v) { return topologyService->UpdateNodeSignalStrength(id, v); },
      "Node signal strength updated successfully");
}

void TopologyHandler::UpdateNodeSNR(http::Context& c) {
  UpdateOne(
      c, kInvalidNode, "SNRRequest", "snr", "SNR",
      [this](uint32_t id, double v) { return topologyService->UpdateNodeSNR(id, v); }, "Node SNR updated successfully");
}

void TopologyHandler::UpdateLinkSignalStrength(http::Context& c) {
  UpdateOne(
      c, kInvalidLink, "SignalStrengthRequest", "strength", "Strength",
      [this](uint32_t id, double v) { return topologyService->UpdateLinkSignalStrength(id, v); },
      "Link signal strength updated successfully");
}

void TopologyHandler::UpdateLinkSNR(http::Context& c) {
  UpdateOne(
      c, kInvalidLink, "SNRRequest", "snr", "SNR",
      [this](uint32_t id, double v) { return topologyService->UpdateLinkSNR(id, v); }, "Link SNR updated successfully");
}

void TopologyHandler::AddNode(http::Context& c) {
  model::TopologyNode node;
  // No member is marked kRequired, unlike in the update routes. The id and both times are also
  // taken from the body when it carries them.
  auto bound = BindJSON(c.Body(), "TopologyNode",
                        {Uint32Member("id", "ID", node.ID), Uint32Member("device_id", "DeviceID", node.DeviceID),
                         TextMember("name", "Name", node.Name), TextMember("type", "Type", node.Type),
                         TextMember("status", "Status", node.Status),
                         FloatMember("signal_strength", "SignalStrength", node.SignalStrength),
                         FloatMember("snr", "SNR", node.SNR), FloatMember("x", "X", node.X),
                         FloatMember("y", "Y", node.Y), TimeMember("created_at", "CreatedAt", node.CreatedAt),
                         TimeMember("updated_at", "UpdatedAt", node.UpdatedAt)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  if (auto s = topologyService->AddNode(node); !s) return ReplyError(c, 500, s.error().message());
  // Answers from the same object that was handed to the service; the node is not read back.
  c.JSON(201, model::ToJSON(node));
}

void TopologyHandler::AddLink(http::Context& c) {
  model::TopologyLink link;
  // The two end nodes are passed on by id as bound; this handler does not look them up.
  auto bound = BindJSON(c.Body(), "TopologyLink",
                        {Uint32Member("id", "ID", link.ID), Uint32Member("source_id", "SourceID", link.SourceID),
                         Uint32Member("target_id", "TargetID", link.TargetID),
                         FloatMember("signal_strength", "SignalStrength", link.SignalStrength),
                         FloatMember("snr", "SNR", link.SNR), TimeMember("created_at", "CreatedAt", link.CreatedAt),
                         TimeMember("updated_at", "UpdatedAt", link.UpdatedAt)});
  if (!bound) return ReplyError(c, 400, bound.error().message());
  if (auto s = topologyService->AddLink(link); !s) return ReplyError(c, 500, s.error().message());
  c.JSON(201, model::ToJSON(link));
}

void TopologyHandler::RemoveNode(http::Context& c) {
  auto id = PathUint32(c, "id", kInvalidNode);
  if (!id) return;
  if (auto s = topologyService->RemoveNode(*id); !s) return ReplyError(c, 500, s.error().message());
  ReplyMessage(c, 200, "Node removed successfully");
}

void TopologyHandler::RemoveLink(http::Context& c) {
  auto id = PathUint32(c, "id", kInvalidLink);
  if (!id) return;
  if (auto s = topologyService->RemoveLink(*id); !s) return ReplyError(c, 500, s.error().message());
  ReplyMessage(c, 200, "Link removed successfully");
}

}  // namespace handler
