/*
 * Controls radio quality monitoring per node and reads back its reports. Two things are kept apart
 * throughout: the stored config with its Enabled flag, and whether monitoring is running, which
 * the service is asked for separately. Saving, starting and stopping each touch one of them here,
 * while enable and disable change both in a set order. Service errors answer 500 with a prefix
 * naming the failed step. Report queries by target share the window parsing.
 */
#include "handler/radio_quality_handler.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/text.h"
#include "core/time.h"
#include "handler/binding.h"
#include "handler/reply.h"
#include "model/json_form.h"

namespace handler {
namespace {

using core::json::Value;

// The path key here is "node_id"; on an empty result callers return without replying.
std::optional<uint32_t> NodeID(http::Context& c) { return PathUint32(c, "node_id", "Invalid node_id"); }

// An absent report flag reads as true, the column's default; a flag sent as
// false stays false.
core::Status BindConfig(std::string_view body, model::RadioQualityMonitorConfig& cfg) {
  // Both defaults must be set before BindJSON, which overwrites only what the body holds. With
  // {"report_channel1_only":false} the first flag stays true and the second becomes false.
  cfg.ReportPrimaryCellOnly = true;
  cfg.ReportChannel1Only = true;
  // No member is marked required; CreateOrUpdateMonitorConfig checks the node ID and interval
  // itself, with its own texts.
  return BindJSON(body, "RadioQualityMonitorConfig",
                  {Uint32Member("id", "ID", cfg.ID),
                   Uint32Member("monitor_node_id", "MonitorNodeID", cfg.MonitorNodeID),
                   BoolMember("enabled", "Enabled", cfg.Enabled),
                   IntMember("monitor_interval", "MonitorInterval", cfg.MonitorInterval),
                   TextMember("target_node_ids", "TargetNodeIDs", cfg.TargetNodeIDs),
                   BoolMember("report_primary_cell_only", "ReportPrimaryCellOnly", cfg.ReportPrimaryCellOnly),
                   BoolMember("report_channel1_only", "ReportChannel1Only", cfg.ReportChannel1Only),
                   TimeMember("created_at", "CreatedAt", cfg.CreatedAt),
                   TimeMember("updated_at", "UpdatedAt", cfg.UpdatedAt)});
}

// {"config", "message"}: a map, keys in byte order.
void ReplyWithConfig(http::Context& c, const std::string& message, const model::RadioQualityMonitorConfig& cfg) {
  // Saving, enabling and disabling all answer through this, so clients get the resulting config
  // each time.
  c.JSON(200, Value{{"config", model::ToJSON(cfg)}, {"message", message}});
}

// Holds the range in effect, whether given or defaulted, so replies can echo it.
struct Window {
  core::Time start;
  core::Time end;
};

// start_time and end_time, RFC 3339 with a zone; by default 24 hours ago and
// now, to the second. A parameter present but unreadable answers 400 here.
std::optional<Window> ParseWindow(http::Context& c) {
  // One reading serves both ends, so the default window is exactly 24 hours long. These are
  // elapsed hours: across a daylight-saving change the start shows a clock time one hour off from
  // the end.
  const core::Time now = core::Time::Now().TruncateToSecond();
  Window w{now.Add(-std::chrono::hours(24)), now};
  // Pairs each query name with the field it replaces; a name missing from the query leaves the
  // default in place.
  const std::pair<const char*, core::Time*> params[] = {{"start_time", &w.start}, {"end_time", &w.end}};
  for (const auto& [name, out] : params) {
    auto text = c.GetQuery(name);
    if (!text) continue;
    auto t = core::ParseRFC3339(*text);
    if (!t) {
      // Comparing addresses picks the text for the failing parameter; start_time is tried first
      // and hides a bad end_time.
      ReplyError(c, 400, out == &w.start ? "Invalid start_time format" : "Invalid end_time format");
      return std::nullopt;
    }
    *out = *t;
  }
  return w;
}

}  // namespace

std::shared_ptr<RadioQualityHandler> NewRadioQualityHandler(
    std::shared_ptr<service::RadioQualityMonitorService> radioQualityService) {
  auto h = std::make_shared<RadioQualityHandler>();
  h->radioQualityService = std::move(radioQualityService);
  return h;
}

// The node is named by the body alone, as no path ID is read. This method only saves: it makes no
// call to start or stop monitoring, even when "enabled" is in the body.
void RadioQualityHandler::CreateOrUpdateMonitorConfig(http::Context& c) {
  model::RadioQualityMonitorConfig cfg;
  if (auto bound = BindConfig(c.Body(), cfg); !bound) {
    return ReplyError(c, 400, "Invalid request: " + bound.error().message());
  }
  // After binding, a missing ID and an explicit 0 look the same, and this one test refuses both.
  if (cfg.MonitorNodeID == 0) return ReplyError(c, 400, "monitor_node_id is required");
  // Both bounds are allowed: 1 and 60 pass, 0 and 61 are refused before anything is saved.
  if (cfg.MonitorInterval < 1 || cfg.MonitorInterval > 60) {
    return ReplyError(c, 400, "monitor_interval must be between 1 and 60 seconds");
  }
  if (auto saved = radioQualityService->CreateOrUpdateMonitorConfig(cfg); !saved) {
    return ReplyError(c, 500, "Failed to save config: " + saved.error().message());
  }
  ReplyWithConfig(c, "Monitor config saved successfully", cfg);
}

void RadioQualityHandler::GetMonitorConfig(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  auto cfg = radioQualityService->GetMonitorConfig(*id);
  if (!cfg) return ReplyError(c, 500, "Failed to get config: " + cfg.error().message());
  c.JSON(200, Value{{"config", model::ToJSON(*cfg)}});
}

void RadioQualityHandler::StartMonitoring(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // The Enabled flag is not changed by this method; EnableMonitoring is the one that sets it as
  // well.
  if (auto s = radioQualityService->StartMonitoring(*id); !s) {
    return ReplyError(c, 500, "Failed to start monitoring: " + s.error().message());
  }
  ReplyMessage(c, 200, fmt::format("Monitoring started for node {}", *id));
}

void RadioQualityHandler::StopMonitoring(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // Like the start, this leaves the Enabled flag alone; DisableMonitoring also clears it.
  if (auto s = radioQualityService->StopMonitoring(*id); !s) {
    return ReplyError(c, 500, "Failed to stop monitoring: " + s.error().message());
  }
  ReplyMessage(c, 200, fmt::format("Monitoring stopped for node {}", *id));
}

void RadioQualityHandler::EnableMonitoring(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // The whole stored config is read, changed in one field and saved back, so the interval, targets
  // and report flags survive.
  auto cfg = radioQualityService->GetMonitorConfig(*id);
  if (!cfg) return ReplyError(c, 500, "Failed to get config: " + cfg.error().message());
  cfg->Enabled = true;
  // Saved before the start, so the service already has the enabled config when monitoring begins.
  if (auto saved = radioQualityService->CreateOrUpdateMonitorConfig(*cfg); !saved) {
    return ReplyError(c, 500, "Failed to update config: " + saved.error().message());
  }
  // The saved flag stays when the start fails.
  if (auto s = radioQualityService->StartMonitoring(*id); !s) {
    return ReplyError(c, 500, "Failed to start monitoring: " + s.error().message());
  }
  ReplyWithConfig(c, fmt::format("Monitoring enabled and started for node {}", *id), *cfg);
}

void RadioQualityHandler::DisableMonitoring(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // Stopping comes first, the reverse of enabling: if it fails, the stored flag is still
  // untouched. An idle node skips the stop, so disabling it twice does not depend on how the
  // service treats a needless stop.
  if (radioQualityService->IsMonitoringActive(*id)) {
    if (auto s = radioQualityService->StopMonitoring(*id); !s) {
      return ReplyError(c, 500, "Failed to stop monitoring: " + s.error().message());
    }
  }
  auto cfg = radioQualityService->GetMonitorConfig(*id);
  if (!cfg) return ReplyError(c, 500, "Failed to get config: " + cfg.error().message());
  // Only the flag changes; the other settings are saved back as read, ready for a later enable.
  cfg->Enabled = false;
  if (auto saved = radioQualityService->CreateOrUpdateMonitorConfig(*cfg); !saved) {
    return ReplyError(c, 500, "Failed to update config: " + saved.error().message());
  }
  ReplyWithConfig(c, fmt::format("Monitoring disabled for node {}", *id), *cfg);
}

void RadioQualityHandler::GetMonitoringStatus(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // "active" tells whether monitoring runs now, "enabled" what the config says. The two can
  // differ, for instance when enabling saved the flag but the start failed.
  const bool active = radioQualityService->IsMonitoringActive(*id);
  auto cfg = radioQualityService->GetMonitorConfig(*id);
  if (!cfg) return ReplyError(c, 500, "Failed to get config: " + cfg.error().message());
  c.JSON(200, Value{{"active", active},
                    {"config", model::ToJSON(*cfg)},
                    {"enabled", cfg->Enabled},
                    {"interval", cfg->MonitorInterval},
                    {"node_id", *id}});
}

void RadioQualityHandler::GetRecentReports(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // Stands unless the query gives a usable number.
  int64_t limit = service::kDefaultRecentReports;
  if (auto text = c.GetQuery("limit")) {
    // A bad limit is ignored, not refused: "abc", "0" and "-5" keep the default, while "20" gives
    // 20.
    if (auto n = core::text::ParseInt(*text); n && *n > 0) limit = *n;
  }
  auto reports = radioQualityService->GetRecentReports(*id, limit);
  if (!reports) return ReplyError(c, 500, "Failed to get reports: " + reports.error().message());
  // "count" is the number of reports in this reply, not of those stored.
  c.JSON(200, Value{{"count", reports->size()}, {"reports", JSONList(*reports)}});
}

void RadioQualityHandler::GetReportsByTargetNode(http::Context& c) {
  auto id = NodeID(c);
  if (!id) return;
  // Checks run in the order node, target, window, and the first bad one is the only one reported.
  auto target = PathUint32(c, "target_id", "Invalid target_id");
  if (!target) return;
  auto window = ParseWindow(c);
  if (!window) return;
  auto reports = radioQualityService->GetReportsByTargetNode(*id, *target, window->start, window->end);
  if (!reports) return ReplyError(c, 500, "Failed to get reports: " + reports.error().message());
  // The window in effect is echoed, so a client that sent no times can see which range the
  // defaults gave.
  c.JSON(200, Value{{"count", reports->size()},
                    {"end_time", model::TimeJSON(window->end)},
                    {"monitor_node_id", *id},
                    {"reports", JSONList(*reports)},
                    {"start_time", model::TimeJSON(window->start)},
                    {"target_node_id", *target}});
}

void RadioQualityHandler::GetAllMonitorConfigs(http::Context& c) {
  // Without any config the reply is {"configs":null,"count":0}.
  auto configs = radioQualityService->GetAllMonitorConfigs();
  if (!configs) return ReplyError(c, 500, "Failed to get configs: " + configs.error().message());
  // No rows: a null list.
  Value list;
  for (const model::RadioQualityMonitorConfig& cfg : *configs) {
    Value item = model::ToJSON(cfg);
    // Running state is not part of the config record, so it is added to each item here. It is
    // looked up by MonitorNodeID, the node's ID, not by the config's own ID.
    item["active"] = radioQualityService->IsMonitoringActive(cfg.MonitorNodeID);
    list.push_back(std::move(item));
  }
  c.JSON(200, Value{{"configs", std::move(list)}, {"count", configs->size()}});
}

}  // namespace handler
