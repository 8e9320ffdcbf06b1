// The generic settings table and the configuration template catalogue.
#include "db/schema.h"

namespace db::schema {
namespace {

// Every catalogue table: id, its own fields, then the three times with the
// soft-delete index.
Table Catalogue(std::string_view name, std::vector<Column> fields) {
  // foreign_keys stays empty, so columns such as template_id and device_id are plain integers and
  // the schema declares no reference for them.
  Table t;
  t.name = name;
  t.columns.push_back(Int("id").PrimaryKey());
  // The own fields go between id and the times, unlike WithBase, which puts them after all four
  // base columns. config_template_tags comes out as id, template_id, name, created_at, updated_at,
  // deleted_at.
  t.columns.insert(t.columns.end(), fields.begin(), fields.end());
  t.columns.push_back(DateTime("created_at"));
  t.columns.push_back(DateTime("updated_at"));
  // This column makes SoftDelete() true, so every table built here hides deleted rows instead of
  // losing them.
  t.columns.push_back(DateTime("deleted_at").Index());
  return t;
}

// Most catalogue records hang off a template and a user.
Column TemplateID() { return Int("template_id").Index(); }
// Nullable, so a record can exist without a user.
Column UserID() { return Int("user_id").Index(); }

}  // namespace

// The order of these calls does not matter, as BuildAll sorts the tables. A table added here must
// also be named in kMigrationOrder, or the first use of the schema aborts.
void AddCatalogueTables(std::vector<Table>& out) {
  // Each setting is a row of its own, with its value as text. The three indexes are separate and
  // not unique, so the schema itself allows several rows for one device, category and key.
  out.push_back(Catalogue("configs", {Int("device_id").Index(), Text("category").Index(),
                                      Text("key").Index(), Text("value")}));
  out.push_back(
      Catalogue("config_templates", {Text("category").Index(), Text("name"), Text("description")}));
  out.push_back(Catalogue(
      "config_fields", {TemplateID(), Text("name"), Text("key"), Text("type"), Text("description"),
                        Flag("required"), Text("default"), Text("options")}));
  // The unique index covers name alone and takes no account of deleted_at, so a softly deleted
  // category still occupies its name.
  out.push_back(Catalogue("config_categories", {Text("name").Unique(), Text("description")}));
  out.push_back(Catalogue("config_histories", {Int("config_id").Index(), Text("value"), UserID()}));
  // Here configs is a text column inside the backup row, not a link to rows of the configs table.
  out.push_back(Catalogue("config_backups", {Int("device_id").Index(), Text("category").Index(),
                                             Text("configs"), Text("description")}));
  // Both tables have the same columns; a field added in this loop reaches both.
  for (std::string_view name : {"config_imports", "config_exports"}) {
    out.push_back(Catalogue(name, {Int("device_id").Index(), Text("category").Index(), Text("file"),
                                   Text("status"), Text("message")}));
  }
  out.push_back(Catalogue("config_audits", {Int("device_id").Index(), Text("category").Index(),
                                            Text("action"), UserID(), Text("details")}));
  out.push_back(Catalogue("config_schedules",
                          {Int("device_id").Index(), Text("category").Index(), Text("name"),
                           Text("description"), Text("cron"), Text("configs"), Text("status")}));
  out.push_back(Catalogue("config_schedule_logs",
                          {Int("schedule_id").Index(), Text("status"), Text("message")}));
  out.push_back(Catalogue("config_template_groups", {Text("name").Unique(), Text("description")}));
  // Joins groups and templates many to many. Each side has its own index, so the rows can be found
  // from a group or from a template.
  out.push_back(
      Catalogue("config_template_group_relations", {Int("group_id").Index(), TemplateID()}));
  out.push_back(
      Catalogue("config_template_versions", {TemplateID(), Text("version"), Text("content")}));
  out.push_back(Catalogue("config_template_tags", {TemplateID(), Text("name").Index()}));
  out.push_back(Catalogue("config_template_comments", {TemplateID(), UserID(), Text("content")}));
  // The row itself is the whole record: there is no further field, and the pair of template and
  // user is not declared unique.
  out.push_back(Catalogue("config_template_favorites", {TemplateID(), UserID()}));
  // expire_time may be NULL, which ReadTime turns into the zero time.
  out.push_back(Catalogue("config_template_shares", {TemplateID(), UserID(), Text("share_type"),
                                                     Text("share_code"), DateTime("expire_time")}));
  out.push_back(
      Catalogue("config_template_usages", {TemplateID(), Int("device_id").Index(), UserID()}));
  out.push_back(Catalogue("config_template_ratings",
                          {TemplateID(), UserID(), Int("rating"), Text("comment")}));
  out.push_back(Catalogue("config_template_reports",
                          {TemplateID(), UserID(), Text("type"), Text("content"), Text("status")}));
  // The read flag has no default; a row inserted without it holds NULL, which ReadBool takes as
  // false.
  out.push_back(Catalogue("config_template_notifications",
                          {TemplateID(), UserID(), Text("type"), Text("content"), Flag("read")}));
  out.push_back(Catalogue("config_template_subscriptions", {TemplateID(), UserID(), Text("type")}));
  out.push_back(
      Catalogue("config_template_collaborations", {TemplateID(), UserID(), Text("role")}));
  out.push_back(Catalogue("config_template_changes",
                          {TemplateID(), UserID(), Text("type"), Text("content")}));
  for (std::string_view name : {"config_template_approvals", "config_template_reviews"}) {
    out.push_back(Catalogue(name, {TemplateID(), UserID(), Text("status"), Text("comment")}));
  }
  out.push_back(Catalogue("config_template_publishes",
                          {TemplateID(), UserID(), Text("version"), Text("status")}));
  // The three tables differ in name only, so a column needed by just one of them means taking it
  // out of the loop.
  for (std::string_view name :
       {"config_template_archives", "config_template_restores", "config_template_deletes"}) {
    out.push_back(Catalogue(name, {TemplateID(), UserID(), Text("reason")}));
  }
}

}  // namespace db::schema
