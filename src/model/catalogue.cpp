/*
 * Describes how the configuration records are stored and how they are turned into JSON. Each
 * Mapping() pairs the column names of one table with the members of one record type, in a static
 * object built on the first call, and hands out a reference to it. Each ToJSON overload passes its
 * record to ColumnsJSON together with key rules. One rule set serves every overload except that of
 * ConfigTemplate, which has its own because it also writes a list of fields that has no column
 * behind it.
 */
#include "model/catalogue.h"

#include "model/json_form.h"

namespace model {
namespace {

// Catalogue records keep their deletion time to themselves.
const ColumnKeys kCatalogueKeys{.hide = {"deleted_at"}};

}  // namespace

// The local static is built by the first call, even if several threads make it at once, and later
// calls return the same object, so callers may keep the reference. Being built on demand, it can
// also be used while the static objects of other files are still being set up. R names the record
// type for the pairs and the mapping, so a copy of this body for a new type changes the alias, the
// table name and the pairs.
const db::Mapping<Config>& Config::Mapping() {
  using R = Config;
  // The left side of a pair is plain text that the compiler cannot check, while the right side is
  // a member pointer that it can: a renamed member stops the build, a misspelt column does not.
  // The table name is text too, so renaming the C++ type leaves it unchanged.
  static const db::Mapping<R> m("configs", {{"id", &R::ID},
                                            {"device_id", &R::DeviceID},
                                            {"category", &R::Category},
                                            {"key", &R::Key},
                                            {"value", &R::Value},
                                            {"created_at", &R::CreatedAt},
                                            {"updated_at", &R::UpdatedAt},
                                            {"deleted_at", &R::DeletedAt}});
  return m;
}

// "default" is a reserved word in SQL, so a hand-written statement that names this column has to
// quote it. These records are also nested in the JSON of a ConfigTemplate, so a column added here
// may show up there as well.
const db::Mapping<ConfigField>& ConfigField::Mapping() {
  using R = ConfigField;
  static const db::Mapping<R> m("config_fields", {{"id", &R::ID},
                                                  {"template_id", &R::TemplateID},
                                                  {"name", &R::Name},
                                                  {"key", &R::Key},
                                                  {"type", &R::Type},
                                                  {"description", &R::Description},
                                                  {"required", &R::Required},
                                                  {"default", &R::Default},
                                                  {"options", &R::Options},
                                                  {"created_at", &R::CreatedAt},
                                                  {"updated_at", &R::UpdatedAt},
                                                  {"deleted_at", &R::DeletedAt}});
  return m;
}

// The Fields member that ToJSON reads has no pair here. The mapping knows nothing of it, so the
// list has to be set on the record by other means before the JSON is built.
const db::Mapping<ConfigTemplate>& ConfigTemplate::Mapping() {
  using R = ConfigTemplate;
  static const db::Mapping<R> m("config_templates", {{"id", &R::ID},
                                                     {"category", &R::Category},
                                                     {"name", &R::Name},
                                                     {"description", &R::Description},
                                                     {"created_at", &R::CreatedAt},
                                                     {"updated_at", &R::UpdatedAt},
                                                     {"deleted_at", &R::DeletedAt}});
  return m;
}

// The table name is written in full and not derived from the type, which matters for a plural such
// as this one: adding an "s" to the singular would miss "config_categories". No mapping in this
// file has a category_id column; records that belong to a category carry a plain category column
// instead.
const db::Mapping<ConfigCategory>& ConfigCategory::Mapping() {
  using R = ConfigCategory;
  static const db::Mapping<R> m("config_categories", {{"id", &R::ID},
                                                      {"name", &R::Name},
                                                      {"description", &R::Description},
                                                      {"created_at", &R::CreatedAt},
                                                      {"updated_at", &R::UpdatedAt},
                                                      {"deleted_at", &R::DeletedAt}});
  return m;
}

// A history row has config_id but no device_id, category or key, so these have to be looked up
// from the config. It has a single value column, and nothing in the columns tells whether that is
// the value before or after a change.
const db::Mapping<ConfigHistory>& ConfigHistory::Mapping() {
  using R = ConfigHistory;
  static const db::Mapping<R> m("config_histories", {{"id", &R::ID},
                                                     {"config_id", &R::ConfigID},
                                                     {"value", &R::Value},
                                                     {"user_id", &R::UserID},
                                                     {"created_at", &R::CreatedAt},
                                                     {"updated_at", &R::UpdatedAt},
                                                     {"deleted_at", &R::DeletedAt}});
  return m;
}

// Unlike a history row, a backup is tied to a device and a category and not to a single config.
// Its settings sit together in the one column configs, which is not to be confused with the table
// of the same name used by Config.
const db::Mapping<ConfigBackup>& ConfigBackup::Mapping() {
  using R = ConfigBackup;
  static const db::Mapping<R> m("config_backups", {{"id", &R::ID},
                                                   {"device_id", &R::DeviceID},
                                                   {"category", &R::Category},
                                                   {"configs", &R::Configs},
                                                   {"description", &R::Description},
                                                   {"created_at", &R::CreatedAt},
                                                   {"updated_at", &R::UpdatedAt},
                                                   {"deleted_at", &R::DeletedAt}});
  return m;
}

// Lists the same columns as ConfigExport in the same order, but over a table and a type of its
// own. Neither list is built from the other, so a column that both need has to be added twice.
const db::Mapping<ConfigImport>& ConfigImport::Mapping() {
  using R = ConfigImport;
  static const db::Mapping<R> m("config_imports", {{"id", &R::ID},
                                                   {"device_id", &R::DeviceID},
                                                   {"category", &R::Category},
                                                   {"file", &R::File},
                                                   {"status", &R::Status},
                                                   {"message", &R::Message},
                                                   {"created_at", &R::CreatedAt},
                                                   {"updated_at", &R::UpdatedAt},
                                                   {"deleted_at", &R::DeletedAt}});
  return m;
}

// The pairs point at the members of ConfigExport itself, so this mapping cannot stand in for that
// of ConfigImport, although the column names match.
const db::Mapping<ConfigExport>& ConfigExport::Mapping() {
  using R = ConfigExport;
  static const db::Mapping<R> m("config_exports", {{"id", &R::ID},
                                                   {"device_id", &R::DeviceID},
                                                   {"category", &R::Category},
                                                   {"file", &R::File},
                                                   {"status", &R::Status},
                                                   {"message", &R::Message},
                                                   {"created_at", &R::CreatedAt},
                                                   {"updated_at", &R::UpdatedAt},
                                                   {"deleted_at", &R::DeletedAt}});
  return m;
}

// An audit row is placed by device_id and category and has no config_id, so it cannot be joined to
// one particular config through an id. What happened is left to action and details.
const db::Mapping<ConfigAudit>& ConfigAudit::Mapping() {
  using R = ConfigAudit;
  static const db::Mapping<R> m("config_audits", {{"id", &R::ID},
                                                  {"device_id", &R::DeviceID},
                                                  {"category", &R::Category},
                                                  {"action", &R::Action},
                                                  {"user_id", &R::UserID},
                                                  {"details", &R::Details},
                                                  {"created_at", &R::CreatedAt},
                                                  {"updated_at", &R::UpdatedAt},
                                                  {"deleted_at", &R::DeletedAt}});
  return m;
}

// The cron and configs columns are mapped like the others; their content is neither parsed nor
// checked here. The status belongs to the schedule itself, while each ConfigScheduleLog row has a
// status of its own.
const db::Mapping<ConfigSchedule>& ConfigSchedule::Mapping() {
  using R = ConfigSchedule;
  static const db::Mapping<R> m("config_schedules", {{"id", &R::ID},
                                                     {"device_id", &R::DeviceID},
                                                     {"category", &R::Category},
                                                     {"name", &R::Name},
                                                     {"description", &R::Description},
                                                     {"cron", &R::Cron},
                                                     {"configs", &R::Configs},
                                                     {"status", &R::Status},
                                                     {"created_at", &R::CreatedAt},
                                                     {"updated_at", &R::UpdatedAt},
                                                     {"deleted_at", &R::DeletedAt}});
  return m;
}

// A log row has schedule_id but no device_id or category, so finding the device behind an entry
// means going through its schedule.
const db::Mapping<ConfigScheduleLog>& ConfigScheduleLog::Mapping() {
  using R = ConfigScheduleLog;
  static const db::Mapping<R> m("config_schedule_logs", {{"id", &R::ID},
                                                         {"schedule_id", &R::ScheduleID},
                                                         {"status", &R::Status},
                                                         {"message", &R::Message},
                                                         {"created_at", &R::CreatedAt},
                                                         {"updated_at", &R::UpdatedAt},
                                                         {"deleted_at", &R::DeletedAt}});
  return m;
}

// The group row holds no template ids. Membership is kept in ConfigTemplateGroupRelation, which
// lets a group have many templates and a template belong to many groups.
const db::Mapping<ConfigTemplateGroup>& ConfigTemplateGroup::Mapping() {
  using R = ConfigTemplateGroup;
  static const db::Mapping<R> m("config_template_groups", {{"id", &R::ID},
                                                           {"name", &R::Name},
                                                           {"description", &R::Description},
                                                           {"created_at", &R::CreatedAt},
                                                           {"updated_at", &R::UpdatedAt},
                                                           {"deleted_at", &R::DeletedAt}});
  return m;
}

// Each row joins one group to one template: template 5 in groups 1 and 2 takes two rows, (1, 5)
// and (2, 5). The relation also has an id of its own, which by itself does not keep the same pair
// from occurring twice.
const db::Mapping<ConfigTemplateGroupRelation>& ConfigTemplateGroupRelation::Mapping() {
  using R = ConfigTemplateGroupRelation;
  static const db::Mapping<R> m("config_template_group_relations", {{"id", &R::ID},
                                                                    {"group_id", &R::GroupID},
                                                                    {"template_id", &R::TemplateID},
                                                                    {"created_at", &R::CreatedAt},
                                                                    {"updated_at", &R::UpdatedAt},
                                                                    {"deleted_at", &R::DeletedAt}});
  return m;
}

// The content is stored with the version, but there is no user_id, so these rows alone do not tell
// who made one.
const db::Mapping<ConfigTemplateVersion>& ConfigTemplateVersion::Mapping() {
  using R = ConfigTemplateVersion;
  static const db::Mapping<R> m("config_template_versions", {{"id", &R::ID},
                                                             {"template_id", &R::TemplateID},
                                                             {"version", &R::Version},
                                                             {"content", &R::Content},
                                                             {"created_at", &R::CreatedAt},
                                                             {"updated_at", &R::UpdatedAt},
                                                             {"deleted_at", &R::DeletedAt}});
  return m;
}

// The tag name is stored in the row next to template_id, with no shared table of names in this
// file. The same tag on three templates is three rows, and renaming it everywhere means changing
// all three.
const db::Mapping<ConfigTemplateTag>& ConfigTemplateTag::Mapping() {
  using R = ConfigTemplateTag;
  static const db::Mapping<R> m("config_template_tags", {{"id", &R::ID},
                                                         {"template_id", &R::TemplateID},
                                                         {"name", &R::Name},
                                                         {"created_at", &R::CreatedAt},
                                                         {"updated_at", &R::UpdatedAt},
                                                         {"deleted_at", &R::DeletedAt}});
  return m;
}

// The text of a comment is in content. The comment column of ratings, approvals and reviews is a
// text in their own rows and not a reference to this table.
const db::Mapping<ConfigTemplateComment>& ConfigTemplateComment::Mapping() {
  using R = ConfigTemplateComment;
  static const db::Mapping<R> m("config_template_comments", {{"id", &R::ID},
                                                             {"template_id", &R::TemplateID},
                                                             {"user_id", &R::UserID},
                                                             {"content", &R::Content},
                                                             {"created_at", &R::CreatedAt},
                                                             {"updated_at", &R::UpdatedAt},
                                                             {"deleted_at", &R::DeletedAt}});
  return m;
}

// Apart from ids and times the row has no columns, so its existence is the whole statement. There
// is no flag to switch off: a favorite ends when its row is removed or marked as deleted.
const db::Mapping<ConfigTemplateFavorite>& ConfigTemplateFavorite::Mapping() {
  using R = ConfigTemplateFavorite;
  static const db::Mapping<R> m("config_template_favorites", {{"id", &R::ID},
                                                              {"template_id", &R::TemplateID},
                                                              {"user_id", &R::UserID},
                                                              {"created_at", &R::CreatedAt},
                                                              {"updated_at", &R::UpdatedAt},
                                                              {"deleted_at", &R::DeletedAt}});
  return m;
}

// This is the only mapping here with a time besides the three shared ones. Nothing in it leaves
// out expired rows, so comparing expire_time with the current time is up to the code that reads
// them.
const db::Mapping<ConfigTemplateShare>& ConfigTemplateShare::Mapping() {
  using R = ConfigTemplateShare;
  static const db::Mapping<R> m("config_template_shares", {{"id", &R::ID},
                                                           {"template_id", &R::TemplateID},
                                                           {"user_id", &R::UserID},
                                                           {"share_type", &R::ShareType},
                                                           {"share_code", &R::ShareCode},
                                                           {"expire_time", &R::ExpireTime},
                                                           {"created_at", &R::CreatedAt},
                                                           {"updated_at", &R::UpdatedAt},
                                                           {"deleted_at", &R::DeletedAt}});
  return m;
}

// Of the records that hold a template_id, this is the only one that also has a device_id. There is
// no counter column, so the number of uses is found by counting rows.
const db::Mapping<ConfigTemplateUsage>& ConfigTemplateUsage::Mapping() {
  using R = ConfigTemplateUsage;
  static const db::Mapping<R> m("config_template_usages", {{"id", &R::ID},
                                                           {"template_id", &R::TemplateID},
                                                           {"device_id", &R::DeviceID},
                                                           {"user_id", &R::UserID},
                                                           {"created_at", &R::CreatedAt},
                                                           {"updated_at", &R::UpdatedAt},
                                                           {"deleted_at", &R::DeletedAt}});
  return m;
}

// Each row holds one user's rating, and ConfigTemplate has no column for a total or an average.
// Ratings of 3 and 5 stay two rows, and their average of 4 has to be worked out from them.
const db::Mapping<ConfigTemplateRating>& ConfigTemplateRating::Mapping() {
  using R = ConfigTemplateRating;
  static const db::Mapping<R> m("config_template_ratings", {{"id", &R::ID},
                                                            {"template_id", &R::TemplateID},
                                                            {"user_id", &R::UserID},
                                                            {"rating", &R::Rating},
                                                            {"comment", &R::Comment},
                                                            {"created_at", &R::CreatedAt},
                                                            {"updated_at", &R::UpdatedAt},
                                                            {"deleted_at", &R::DeletedAt}});
  return m;
}

// Has the columns of ConfigTemplateChange plus status, so a report can move from one state to
// another after it is filed, while a change record has no such state.
const db::Mapping<ConfigTemplateReport>& ConfigTemplateReport::Mapping() {
  using R = ConfigTemplateReport;
  static const db::Mapping<R> m("config_template_reports", {{"id", &R::ID},
                                                            {"template_id", &R::TemplateID},
                                                            {"user_id", &R::UserID},
                                                            {"type", &R::Type},
                                                            {"content", &R::Content},
                                                            {"status", &R::Status},
                                                            {"created_at", &R::CreatedAt},
                                                            {"updated_at", &R::UpdatedAt},
                                                            {"deleted_at", &R::DeletedAt}});
  return m;
}

// The read mark is stored in the row along with one user_id, so telling two users about the same
// template takes two rows, each with its own mark.
const db::Mapping<ConfigTemplateNotification>& ConfigTemplateNotification::Mapping() {
  using R = ConfigTemplateNotification;
  static const db::Mapping<R> m("config_template_notifications", {{"id", &R::ID},
                                                                  {"template_id", &R::TemplateID},
                                                                  {"user_id", &R::UserID},
                                                                  {"type", &R::Type},
                                                                  {"content", &R::Content},
                                                                  {"read", &R::Read},
                                                                  {"created_at", &R::CreatedAt},
                                                                  {"updated_at", &R::UpdatedAt},
                                                                  {"deleted_at", &R::DeletedAt}});
  return m;
}

// Since type stands beside template_id and user_id, a lookup by those two ids alone may match more
// than one row. Nothing in the mapping itself makes the pair unique.
const db::Mapping<ConfigTemplateSubscription>& ConfigTemplateSubscription::Mapping() {
  using R = ConfigTemplateSubscription;
  static const db::Mapping<R> m("config_template_subscriptions", {{"id", &R::ID},
                                                                  {"template_id", &R::TemplateID},
                                                                  {"user_id", &R::UserID},
                                                                  {"type", &R::Type},
                                                                  {"created_at", &R::CreatedAt},
                                                                  {"updated_at", &R::UpdatedAt},
                                                                  {"deleted_at", &R::DeletedAt}});
  return m;
}

// The role is stored with the pair of user and template, not with the user, so the same user can
// have a different role on another template.
const db::Mapping<ConfigTemplateCollaboration>& ConfigTemplateCollaboration::Mapping() {
  using R = ConfigTemplateCollaboration;
  static const db::Mapping<R> m("config_template_collaborations", {{"id", &R::ID},
                                                                   {"template_id", &R::TemplateID},
                                                                   {"user_id", &R::UserID},
                                                                   {"role", &R::Role},
                                                                   {"created_at", &R::CreatedAt},
                                                                   {"updated_at", &R::UpdatedAt},
                                                                   {"deleted_at", &R::DeletedAt}});
  return m;
}

// There is no version column, so a change cannot be matched directly to a ConfigTemplateVersion
// row; template_id and the times are what the two have in common.
const db::Mapping<ConfigTemplateChange>& ConfigTemplateChange::Mapping() {
  using R = ConfigTemplateChange;
  static const db::Mapping<R> m("config_template_changes", {{"id", &R::ID},
                                                            {"template_id", &R::TemplateID},
                                                            {"user_id", &R::UserID},
                                                            {"type", &R::Type},
                                                            {"content", &R::Content},
                                                            {"created_at", &R::CreatedAt},
                                                            {"updated_at", &R::UpdatedAt},
                                                            {"deleted_at", &R::DeletedAt}});
  return m;
}

// ConfigTemplate has no status column, so whether a template counts as approved has to be worked
// out from these rows.
const db::Mapping<ConfigTemplateApproval>& ConfigTemplateApproval::Mapping() {
  using R = ConfigTemplateApproval;
  static const db::Mapping<R> m("config_template_approvals", {{"id", &R::ID},
                                                              {"template_id", &R::TemplateID},
                                                              {"user_id", &R::UserID},
                                                              {"status", &R::Status},
                                                              {"comment", &R::Comment},
                                                              {"created_at", &R::CreatedAt},
                                                              {"updated_at", &R::UpdatedAt},
                                                              {"deleted_at", &R::DeletedAt}});
  return m;
}

// Uses the same columns as ConfigTemplateApproval over a separate table. Each record keeps its own
// status, so changing an approval leaves a review as it was.
const db::Mapping<ConfigTemplateReview>& ConfigTemplateReview::Mapping() {
  using R = ConfigTemplateReview;
  static const db::Mapping<R> m("config_template_reviews", {{"id", &R::ID},
                                                            {"template_id", &R::TemplateID},
                                                            {"user_id", &R::UserID},
                                                            {"status", &R::Status},
                                                            {"comment", &R::Comment},
                                                            {"created_at", &R::CreatedAt},
                                                            {"updated_at", &R::UpdatedAt},
                                                            {"deleted_at", &R::DeletedAt}});
  return m;
}

// The row has a version but no id of a ConfigTemplateVersion row, so matching the two goes by
// template_id and version together. The content itself is not copied into this record.
const db::Mapping<ConfigTemplatePublish>& ConfigTemplatePublish::Mapping() {
  using R = ConfigTemplatePublish;
  static const db::Mapping<R> m("config_template_publishes", {{"id", &R::ID},
                                                              {"template_id", &R::TemplateID},
                                                              {"user_id", &R::UserID},
                                                              {"version", &R::Version},
                                                              {"status", &R::Status},
                                                              {"created_at", &R::CreatedAt},
                                                              {"updated_at", &R::UpdatedAt},
                                                              {"deleted_at", &R::DeletedAt}});
  return m;
}

// Archive, restore and delete records have the same columns, each in a table of its own. Following
// one template through all three means gathering rows from three tables and ordering them, for
// example by created_at.
const db::Mapping<ConfigTemplateArchive>& ConfigTemplateArchive::Mapping() {
  using R = ConfigTemplateArchive;
  static const db::Mapping<R> m("config_template_archives", {{"id", &R::ID},
                                                             {"template_id", &R::TemplateID},
                                                             {"user_id", &R::UserID},
                                                             {"reason", &R::Reason},
                                                             {"created_at", &R::CreatedAt},
                                                             {"updated_at", &R::UpdatedAt},
                                                             {"deleted_at", &R::DeletedAt}});
  return m;
}

// No column points at the archive or delete record that a restore undoes; template_id is the only
// link between them.
const db::Mapping<ConfigTemplateRestore>& ConfigTemplateRestore::Mapping() {
  using R = ConfigTemplateRestore;
  static const db::Mapping<R> m("config_template_restores", {{"id", &R::ID},
                                                             {"template_id", &R::TemplateID},
                                                             {"user_id", &R::UserID},
                                                             {"reason", &R::Reason},
                                                             {"created_at", &R::CreatedAt},
                                                             {"updated_at", &R::UpdatedAt},
                                                             {"deleted_at", &R::DeletedAt}});
  return m;
}

// The deleted_at mapped here is that of this row. The deletion of the template is described by
// template_id, user_id and reason, while the template's own deleted_at is in config_templates.
const db::Mapping<ConfigTemplateDelete>& ConfigTemplateDelete::Mapping() {
  using R = ConfigTemplateDelete;
  static const db::Mapping<R> m("config_template_deletes", {{"id", &R::ID},
                                                            {"template_id", &R::TemplateID},
                                                            {"user_id", &R::UserID},
                                                            {"reason", &R::Reason},
                                                            {"created_at", &R::CreatedAt},
                                                            {"updated_at", &R::UpdatedAt},
                                                            {"deleted_at", &R::DeletedAt}});
  return m;
}

// Only the record and the key rules are passed on, so the stored columns are not listed a second
// time. The rules are shared with the other overloads except that of ConfigTemplate: a name added
// to the shared hide list applies to all of them at once, and a key to be hidden for one type
// needs a ColumnKeys of its own.
core::json::Value ToJSON(const Config& r) { return ColumnsJSON(r, kCatalogueKeys); }
// The ConfigTemplate overload calls this one for each of its fields, so a change here alters both
// a field sent by itself and the fields nested in a template.
core::json::Value ToJSON(const ConfigField& r) { return ColumnsJSON(r, kCatalogueKeys); }
// Works in three steps to control the order of the keys: first the columns without their times,
// then fields, then created_at and updated_at. The deletion time is hidden in the first step and
// not put back.
core::json::Value ToJSON(const ConfigTemplate& r) {
  // The unstored field list sits before the times.
  static const ColumnKeys own{.hide = {"created_at", "updated_at", "deleted_at"}};
  // The rules in own have to hide both times that are appended below. One left visible would come
  // out here, ahead of fields, and then be handed to Append a second time.
  core::json::Value out = ColumnsJSON(r, own);
  // Null stays in place when the record has no field list at all, which keeps that case apart from
  // a list with no entries.
  core::json::Value fields = nullptr;
  if (r.Fields) {
    // Creating the array before the loop is what makes an empty list come out as []. Without it
    // the value would still be null, as if no list had been set. Two fields give an array of two
    // objects, in the order of the list.
    fields = core::json::Value::array();
    for (const ConfigField& f : *r.Fields) fields.push_back(ToJSON(f));
  }
  // The key is added even when the value is null, so a reader finds it in every template. The move
  // lets Append take over the array, and fields is not read afterwards.
  Append(out, "fields", std::move(fields));
  // The two times did not go through ColumnsJSON, so they are converted here by hand. Another time
  // column added to the mapping would need the same treatment to stay behind fields.
  Append(out, "created_at", TimeJSON(r.CreatedAt));
  Append(out, "updated_at", TimeJSON(r.UpdatedAt));
  return out;
}
core::json::Value ToJSON(const ConfigCategory& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigHistory& r) { return ColumnsJSON(r, kCatalogueKeys); }
// The configs column gets no special handling here: unlike the fields of a template, it is not
// built up entry by entry in this overload.
core::json::Value ToJSON(const ConfigBackup& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigImport& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigExport& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigAudit& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigSchedule& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigScheduleLog& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateGroup& r) { return ColumnsJSON(r, kCatalogueKeys); }
// Only the relation itself is passed on. The group and the template behind the ids are not looked
// up, so their names have to come from elsewhere.
core::json::Value ToJSON(const ConfigTemplateGroupRelation& r) {
  return ColumnsJSON(r, kCatalogueKeys);
}
// The shared hide list does not name content. A listing of versions without their content would
// need its own key rules.
core::json::Value ToJSON(const ConfigTemplateVersion& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateTag& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateComment& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateFavorite& r) { return ColumnsJSON(r, kCatalogueKeys); }
// Neither share_code nor expire_time is on the shared hide list, and an expired share is handled
// no differently from a current one.
core::json::Value ToJSON(const ConfigTemplateShare& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateUsage& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateRating& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateReport& r) { return ColumnsJSON(r, kCatalogueKeys); }
// The record is taken by const reference, so building the JSON does not mark a notification as
// read; that takes a separate update.
core::json::Value ToJSON(const ConfigTemplateNotification& r) {
  return ColumnsJSON(r, kCatalogueKeys);
}
core::json::Value ToJSON(const ConfigTemplateSubscription& r) {
  return ColumnsJSON(r, kCatalogueKeys);
}
core::json::Value ToJSON(const ConfigTemplateCollaboration& r) {
  return ColumnsJSON(r, kCatalogueKeys);
}
core::json::Value ToJSON(const ConfigTemplateChange& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateApproval& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateReview& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplatePublish& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateArchive& r) { return ColumnsJSON(r, kCatalogueKeys); }
core::json::Value ToJSON(const ConfigTemplateRestore& r) { return ColumnsJSON(r, kCatalogueKeys); }
// The key hidden here is the deletion time of the delete record itself. The reason, the two ids
// and created_at, which tell about the template's deletion, are not on the hide list.
core::json::Value ToJSON(const ConfigTemplateDelete& r) { return ColumnsJSON(r, kCatalogueKeys); }

}  // namespace model
