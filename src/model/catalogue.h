// The generic settings rows (configs) and the configuration template
// catalogue. Every table: id, the record's fields, created_at, updated_at
// and a soft-delete deleted_at that JSON does not show. Of these only
// configs and config_templates are read by the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "db/mapping.h"

namespace model {

// Table configs.
struct Config {
  // Every member has an initialiser, so a new Config starts with zero ids, empty strings and zero
  // times. The struct remains an aggregate that can be filled from a positional list, so a field
  // inserted in the middle shifts every value after it.
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Category{};
  std::string Key{};
  // Held as text whatever kind of setting it is: a number or a flag has to be parsed by its
  // reader, and an empty string cannot be told from a value that was not set.
  std::string Value{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  // No value means the row has not been soft-deleted. A zero time stored here would still count as
  // set, so clear it with reset or nullopt, not with core::Time().
  std::optional<core::Time> DeletedAt{};

  // Static, so templates can ask for T::Mapping() without a record in hand. A field reaches its
  // column only through this list; declaring the member alone is not enough.
  static const db::Mapping<Config>& Mapping();
};

// Table config_fields.
struct ConfigField {
  uint32_t ID = 0;
  // The link is a bare id. Nothing follows it to fill ConfigTemplate::Fields, so a caller who
  // wants that list has to select the fields by this id and set it.
  uint32_t TemplateID = 0;
  std::string Name{};
  std::string Key{};
  std::string Type{};
  std::string Description{};
  // Starts false, so a field built in memory is optional until the caller says otherwise.
  bool Required = false;
  // Text even when Type names something else, and the record does not check it against Options.
  std::string Default{};
  std::string Options{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigField>& Mapping();
};

// Table config_templates.
struct ConfigTemplate {
  uint32_t ID = 0;
  std::string Category{};
  std::string Name{};
  std::string Description{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  // Not stored and never loaded: null in JSON unless a caller fills it.
  std::optional<std::vector<ConfigField>> Fields{};

  // Fields has no column behind it and has to stay out of this mapping, which lists stored columns
  // only.
  static const db::Mapping<ConfigTemplate>& Mapping();
};

// Table config_categories.
struct ConfigCategory {
  // Config and ConfigTemplate carry Category as text, so they do not refer to a row of this table
  // by its ID.
  uint32_t ID = 0;
  std::string Name{};
  std::string Description{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigCategory>& Mapping();
};

// Table config_histories.
struct ConfigHistory {
  uint32_t ID = 0;
  // The row keeps the value but not the device, category or key; those have to be read from the
  // config with this id.
  uint32_t ConfigID = 0;
  std::string Value{};
  uint32_t UserID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigHistory>& Mapping();
};

// Table config_backups.
struct ConfigBackup {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Category{};
  // One text column for the whole set, not a vector of Config, so code that reads it has to parse
  // the text first.
  std::string Configs{};
  std::string Description{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigBackup>& Mapping();
};

// Table config_imports.
struct ConfigImport {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Category{};
  std::string File{};
  std::string Status{};
  std::string Message{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigImport>& Mapping();
};

// Table config_exports.
struct ConfigExport {
  // Same fields as ConfigImport but a type of its own: the type picks the table and the ToJSON
  // overload, and neither record converts to the other.
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Category{};
  std::string File{};
  std::string Status{};
  std::string Message{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigExport>& Mapping();
};

// Table config_audits.
struct ConfigAudit {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Category{};
  std::string Action{};
  uint32_t UserID = 0;
  std::string Details{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigAudit>& Mapping();
};

// Table config_schedules.
struct ConfigSchedule {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Category{};
  std::string Name{};
  std::string Description{};
  // The record does not parse this text, so a malformed expression shows up only where it is
  // evaluated.
  std::string Cron{};
  std::string Configs{};
  std::string Status{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigSchedule>& Mapping();
};

// Table config_schedule_logs.
struct ConfigScheduleLog {
  uint32_t ID = 0;
  // No device or category is kept here; both have to be looked up through the schedule with this
  // id.
  uint32_t ScheduleID = 0;
  std::string Status{};
  std::string Message{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigScheduleLog>& Mapping();
};

// Table config_template_groups.
struct ConfigTemplateGroup {
  uint32_t ID = 0;
  std::string Name{};
  std::string Description{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateGroup>& Mapping();
};

// Table config_template_group_relations.
struct ConfigTemplateGroupRelation {
  uint32_t ID = 0;
  // One row for each pair, so a template can be in several groups: template 7 in groups 1 and 2
  // takes two rows, (1, 7) and (2, 7). The group comes first, and as both ids are uint32_t a
  // swapped positional list still compiles.
  uint32_t GroupID = 0;
  uint32_t TemplateID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateGroupRelation>& Mapping();
};

// Table config_template_versions.
struct ConfigTemplateVersion {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  // Text, so plain comparison or sorting goes character by character: "10" comes before "9". Code
  // that needs the latest version has to parse this or order by another column.
  std::string Version{};
  std::string Content{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateVersion>& Mapping();
};

// Table config_template_tags.
struct ConfigTemplateTag {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  // Holds a single name, so a template with three tags takes three rows with the same TemplateID.
  std::string Name{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateTag>& Mapping();
};

// Table config_template_comments.
struct ConfigTemplateComment {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Content{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateComment>& Mapping();
};

// Table config_template_favorites.
struct ConfigTemplateFavorite {
  uint32_t ID = 0;
  // Both ids have the same type and the compiler cannot catch a swap: {1, 5, 9} means row 1,
  // template 5, user 9.
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateFavorite>& Mapping();
};

// Table config_template_shares.
struct ConfigTemplateShare {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string ShareType{};
  std::string ShareCode{};
  // Not optional, unlike DeletedAt, so "no expiry" has no null form. Left unset it is the zero
  // time in year 1, which a plain "before now" test takes as long expired.
  core::Time ExpireTime{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateShare>& Mapping();
};

// Table config_template_usages.
struct ConfigTemplateUsage {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  // Sits between the template and the user, whereas the other records that link those two put
  // UserID right after TemplateID. A positional list copied from one of them would put the user's
  // id here.
  uint32_t DeviceID = 0;
  uint32_t UserID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateUsage>& Mapping();
};

// Table config_template_ratings.
struct ConfigTemplateRating {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  // Signed and 64 bits wide, with no range enforced by the record: 0, negative and very large
  // ratings all fit, and 0 is also what an unset rating looks like.
  int64_t Rating = 0;
  std::string Comment{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateRating>& Mapping();
};

// Table config_template_reports.
struct ConfigTemplateReport {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Type{};
  std::string Content{};
  std::string Status{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateReport>& Mapping();
};

// Table config_template_notifications.
struct ConfigTemplateNotification {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Type{};
  std::string Content{};
  // A notification built in memory starts as unread.
  bool Read = false;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateNotification>& Mapping();
};

// Table config_template_subscriptions.
struct ConfigTemplateSubscription {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Type{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateSubscription>& Mapping();
};

// Table config_template_collaborations.
struct ConfigTemplateCollaboration {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Role{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateCollaboration>& Mapping();
};

// Table config_template_changes.
struct ConfigTemplateChange {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Type{};
  std::string Content{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateChange>& Mapping();
};

// Table config_template_approvals.
struct ConfigTemplateApproval {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Status{};
  std::string Comment{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateApproval>& Mapping();
};

// Table config_template_reviews.
struct ConfigTemplateReview {
  // Field for field the same as ConfigTemplateApproval; only the type keeps the two tables apart,
  // so a template function called with the wrong one still compiles.
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Status{};
  std::string Comment{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateReview>& Mapping();
};

// Table config_template_publishes.
struct ConfigTemplatePublish {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  // The version is named by its text, not by the id of a config_template_versions row, so matching
  // the two takes TemplateID together with this string.
  std::string Version{};
  std::string Status{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplatePublish>& Mapping();
};

// Table config_template_archives.
struct ConfigTemplateArchive {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Reason{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateArchive>& Mapping();
};

// Table config_template_restores.
struct ConfigTemplateRestore {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Reason{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateRestore>& Mapping();
};

// Table config_template_deletes.
struct ConfigTemplateDelete {
  uint32_t ID = 0;
  uint32_t TemplateID = 0;
  uint32_t UserID = 0;
  std::string Reason{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  // Marks this row itself as soft-deleted. It says nothing about the template named by TemplateID,
  // which has a DeletedAt of its own.
  std::optional<core::Time> DeletedAt{};

  static const db::Mapping<ConfigTemplateDelete>& Mapping();
};

// These overloads share the namespace of their records, so generic code can call ToJSON(r) and
// have the right one found through the argument's type. A bare ToJSON({}) is ambiguous, since
// every record here can be built from empty braces.
core::json::Value ToJSON(const Config& r);
core::json::Value ToJSON(const ConfigField& r);
// Fields is not a column, so walking the mapping does not reach it and this form has to add it
// separately. An unset optional shows as null, which differs from a vector that is set but empty.
core::json::Value ToJSON(const ConfigTemplate& r);
core::json::Value ToJSON(const ConfigCategory& r);
core::json::Value ToJSON(const ConfigHistory& r);
core::json::Value ToJSON(const ConfigBackup& r);
core::json::Value ToJSON(const ConfigImport& r);
core::json::Value ToJSON(const ConfigExport& r);
core::json::Value ToJSON(const ConfigAudit& r);
core::json::Value ToJSON(const ConfigSchedule& r);
core::json::Value ToJSON(const ConfigScheduleLog& r);
core::json::Value ToJSON(const ConfigTemplateGroup& r);
core::json::Value ToJSON(const ConfigTemplateGroupRelation& r);
core::json::Value ToJSON(const ConfigTemplateVersion& r);
core::json::Value ToJSON(const ConfigTemplateTag& r);
core::json::Value ToJSON(const ConfigTemplateComment& r);
core::json::Value ToJSON(const ConfigTemplateFavorite& r);
core::json::Value ToJSON(const ConfigTemplateShare& r);
core::json::Value ToJSON(const ConfigTemplateUsage& r);
core::json::Value ToJSON(const ConfigTemplateRating& r);
core::json::Value ToJSON(const ConfigTemplateReport& r);
core::json::Value ToJSON(const ConfigTemplateNotification& r);
core::json::Value ToJSON(const ConfigTemplateSubscription& r);
core::json::Value ToJSON(const ConfigTemplateCollaboration& r);
core::json::Value ToJSON(const ConfigTemplateChange& r);
core::json::Value ToJSON(const ConfigTemplateApproval& r);
core::json::Value ToJSON(const ConfigTemplateReview& r);
core::json::Value ToJSON(const ConfigTemplatePublish& r);
core::json::Value ToJSON(const ConfigTemplateArchive& r);
core::json::Value ToJSON(const ConfigTemplateRestore& r);
// A record type added above needs its own declaration here, as there is no generic overload to
// fall back on.
core::json::Value ToJSON(const ConfigTemplateDelete& r);

}  // namespace model
