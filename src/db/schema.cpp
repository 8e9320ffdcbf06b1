/*
 * Holds the column builders, the table lookups and the fixed order of the record tables. The first
 * call to AllTables runs BuildAll, which collects what the four Add functions declare, puts it in
 * kMigrationOrder and aborts if the two disagree. Find, Get and IsKnownTable search that one list,
 * so the tables they hand out stay valid until static objects are destroyed at exit. Column
 * modifiers return changed copies, which lets a declaration chain them, as in
 * Text("ip").NotNull().Index().
 */
#include "db/schema.h"

#include <cstdio>
#include <cstdlib>

namespace db::schema {
namespace {

Column Make(std::string_view name, std::string_view type) {
  Column c;
  c.name = name;
  c.type = type;
  return c;
}

// The automatic migration's order; a table that another declares a foreign
// key to comes first (devices before group_members).
constexpr std::string_view kMigrationOrder[] = {
    "users",
    "devices",
    "device_links",
    "device_logs",
    "command_logs",
    "at_command_mappings",
    "nodes",
    "configs",
    "device_configs",
    "config_templates",
    "config_fields",
    "config_categories",
    "config_histories",
    "config_backups",
    "config_imports",
    "config_exports",
    "config_audits",
    "config_schedules",
    "config_schedule_logs",
    "config_template_groups",
    "config_template_group_relations",
    "config_template_versions",
    "config_template_tags",
    "config_template_comments",
    "config_template_favorites",
    "config_template_shares",
    "config_template_usages",
    "config_template_ratings",
    "config_template_reports",
    "config_template_notifications",
    "config_template_subscriptions",
    "config_template_collaborations",
    "config_template_changes",
    "config_template_approvals",
    "config_template_reviews",
    "config_template_publishes",
    "config_template_archives",
    "config_template_restores",
    "config_template_deletes",
    "topologies",
    "topology_nodes",
    "topology_links",
    "monitor_data",
    "monitor_alerts",
    "monitor_configs",
    "security_configs",
    "network_configs",
    "wireless_configs",
    "system_configs",
    "up_down_configs",
    "debug_configs",
    "drpr_messages",
    "groups",
    "group_members",
    "radio_quality_monitor_configs",
    "radio_quality_reports",
    "radio_quality_alarms",
    "alarm_retention_configs",
};

[[noreturn]] void Abort(std::string_view what, std::string_view name) {
  // The precision limits the read to the view's length, since a string_view need not end in a null
  // character.
  std::fprintf(stderr, "schema: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(name.size()), name.data());
  std::abort();
}

std::vector<Table> BuildAll() {
  std::vector<Table> declared;
  AddInventoryTables(declared);
  AddSettingsTables(declared);
  AddCatalogueTables(declared);
  AddMeasurementTables(declared);
  std::vector<Table> ordered;
  for (std::string_view name : kMigrationOrder) {
    const Table* found = nullptr;
    for (const Table& t : declared) {
      // The search does not stop at the first match, so of two tables with one name the last is
      // kept; the size check below then aborts, because declared holds one more than ordered.
      if (t.name == name) found = &t;
    }
    if (found == nullptr) Abort("table not declared", name);
    ordered.push_back(*found);
  }
  // Each listed name has found its table by now, so a difference means a declared table is absent
  // from the order or declared twice. A 59th declaration against 58 listed names aborts here
  // instead of being silently left out of the migration.
  if (ordered.size() != declared.size()) Abort("table declared but not migrated", "");
  return ordered;
}

}  // namespace

Column Column::NotNull() const {
  Column c = *this;
  c.not_null = true;
  return c;
}

Column Column::Default(std::string_view text) const {
  Column c = *this;
  c.default_value = text;
  return c;
}

Column Column::Index() const {
  Column c = *this;
  c.index = IndexKind::kIndex;
  return c;
}

// Shares the index field with Index(), so of the two the later call in a chain wins; a unique
// column needs no Index() as well.
Column Column::Unique() const {
  Column c = *this;
  c.index = IndexKind::kUnique;
  return c;
}

Column Column::PrimaryKey() const {
  Column c = *this;
  c.primary_key = true;
  return c;
}

Column Int(std::string_view name) { return Make(name, "integer"); }
Column Real(std::string_view name) { return Make(name, "real"); }
Column Flag(std::string_view name) { return Make(name, "numeric"); }
Column Text(std::string_view name) { return Make(name, "text"); }
Column DateTime(std::string_view name) { return Make(name, "datetime"); }
Column Json(std::string_view name) { return Make(name, "json"); }

std::vector<Column> BaseColumns() {
  return {Int("id").PrimaryKey(), DateTime("created_at"), DateTime("updated_at"),
          DateTime("deleted_at").Index()};
}

std::vector<Column> WithBase(std::vector<Column> own) {
  std::vector<Column> all = BaseColumns();
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

// The pointer leads into columns and is good only while that vector is neither changed nor
// destroyed.
const Column* Table::Find(std::string_view column) const {
  for (const Column& c : columns) {
    if (c.name == column) return &c;
  }
  return nullptr;
}

// Gives the first column marked as primary key. Abort never returns, so the end of the function
// needs no value.
const Column& Table::PrimaryKey() const {
  for (const Column& c : columns) {
    if (c.primary_key) return c;
  }
  Abort("table without primary key", name);
}

// Derives one single-column index for each marked column, in column order. In devices, ip gives
// idx_devices_ip, not unique, and node_id gives idx_devices_node_id, unique. Renaming a table or
// column therefore renames its index too.
std::vector<IndexDef> Table::Indexes() const {
  std::vector<IndexDef> out;
  for (const Column& c : columns) {
    if (c.index == IndexKind::kNone) continue;
    out.push_back({"idx_" + name + "_" + c.name, c.name, c.index == IndexKind::kUnique});
  }
  return out;
}

const std::vector<Table>& AllTables() {
  // Built once, on the first call, with the language making other threads wait for it. The Add
  // functions must not call AllTables, Find or Get, since entering this initialisation again from
  // within itself is undefined.
  static const std::vector<Table> tables = BuildAll();
  return tables;
}

const Table* Find(std::string_view name) {
  for (const Table& t : AllTables()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const Table& Get(std::string_view name) {
  const Table* t = Find(name);
  if (t == nullptr) Abort("unknown table", name);
  return *t;
}

// These names and the device config ones below are not in kMigrationOrder, so Find gives null and
// Get aborts for them; IsKnownTable is the lookup that accepts them.
const std::vector<std::string>& PerBoardWirelessTables() {
  static const std::vector<std::string> names = {
      "wireless_configs_2_0_mesh", "wireless_configs_2_0_star", "wireless_configs_2_0_star_2w_600",
      "wireless_configs_1_0_star", "wireless_configs_1_0_mesh"};
  return names;
}

const std::vector<std::string>& PerBoardDeviceConfigTables() {
  static const std::vector<std::string> names = {
      "device_configs_2_0_mesh", "device_configs_2_0_star", "device_configs_2_0_star_2w_600",
      "device_configs_1_0_star", "device_configs_1_0_mesh", "device_configs_fpga"};
  return names;
}

bool IsKnownTable(std::string_view name) {
  if (Find(name) != nullptr) return true;
  for (const auto& n : PerBoardWirelessTables()) {
    if (n == name) return true;
  }
  for (const auto& n : PerBoardDeviceConfigTables()) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace db::schema
