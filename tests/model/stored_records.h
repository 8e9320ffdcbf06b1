// Every record type with a table of its own, in migration order, for tests
// that must visit each one.
#pragma once

#include "model/catalogue.h"
#include "model/inventory.h"
#include "model/monitoring.h"
#include "model/settings.h"
#include "model/topology.h"

namespace modeltest {

// An empty variadic template that carries a list of record types purely as template arguments, so
// a test can deduce the pack and expand it to run the same check on one type after another. Naming
// the list stores nothing and constructs no record. The pack keeps the order written in the alias,
// so an expansion in sequence visits User first and AlarmRetentionConfig last. The list is kept by
// hand: a new record with a table goes in at the place its migration has, or tests that expand the
// list pass it by.
template <class... T>
struct Records {};

using StoredRecords = Records<
    model::User, model::Device, model::DeviceLink, model::DeviceLog, model::CommandLog,
    model::ATCommandMapping, model::Node, model::Config, model::DeviceConfig,
    model::ConfigTemplate, model::ConfigField, model::ConfigCategory, model::ConfigHistory,
    model::ConfigBackup, model::ConfigImport, model::ConfigExport, model::ConfigAudit,
    model::ConfigSchedule, model::ConfigScheduleLog, model::ConfigTemplateGroup,
    model::ConfigTemplateGroupRelation, model::ConfigTemplateVersion, model::ConfigTemplateTag,
    model::ConfigTemplateComment, model::ConfigTemplateFavorite, model::ConfigTemplateShare,
    model::ConfigTemplateUsage, model::ConfigTemplateRating, model::ConfigTemplateReport,
    model::ConfigTemplateNotification, model::ConfigTemplateSubscription,
    model::ConfigTemplateCollaboration, model::ConfigTemplateChange, model::ConfigTemplateApproval,
    model::ConfigTemplateReview, model::ConfigTemplatePublish, model::ConfigTemplateArchive,
    model::ConfigTemplateRestore, model::ConfigTemplateDelete, model::Topology,
    model::TopologyNode, model::TopologyLink, model::MonitorData, model::MonitorAlert,
    model::MonitorConfig, model::SecurityConfig, model::NetworkConfig, model::WirelessConfig,
    model::SystemConfig, model::UpDownConfig, model::DebugConfig, model::DRPRMessage, model::Group,
    model::GroupMember, model::RadioQualityMonitorConfig, model::RadioQualityReport,
    model::RadioQualityAlarm, model::AlarmRetentionConfig>;

}  // namespace modeltest
