// The schema of every record table, declared once as data. CREATE TABLE and
// index texts and the automatic migration are generated from it, and the
// mapping of records to rows (db/orm.h) takes its table and column names
// from here only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace db::schema {

enum class IndexKind { kNone, kIndex, kUnique };

struct Column {
  std::string name;
  // Declared type as written in CREATE TABLE: integer, real, numeric (flags),
  // text, datetime, json.
  std::string type;
  bool primary_key = false;  // integer PRIMARY KEY AUTOINCREMENT
  bool not_null = false;
  // The DEFAULT clause's text as written: false, true, 5, "active". Empty: none.
  std::string default_value;
  IndexKind index = IndexKind::kNone;

  Column NotNull() const;
  Column Default(std::string_view text) const;
  Column Index() const;
  Column Unique() const;
  Column PrimaryKey() const;
};

// Column builders by declared type.
Column Int(std::string_view name);
Column Real(std::string_view name);
Column Flag(std::string_view name);
Column Text(std::string_view name);
Column DateTime(std::string_view name);
Column Json(std::string_view name);

struct ForeignKey {
  std::string name;  // fk_group_members_device
  std::string column;
  std::string ref_table;
  std::string ref_column;
};

struct IndexDef {
  std::string name;  // idx_<table>_<column>
  std::string column;
  bool unique = false;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<ForeignKey> foreign_keys;

  const Column* Find(std::string_view column) const;
  bool Has(std::string_view column) const { return Find(column) != nullptr; }
  // The primary key column (id, or device_id for the per-device records).
  const Column& PrimaryKey() const;
  // Tables with a deleted_at column delete softly and hide deleted rows.
  bool SoftDelete() const { return Has("deleted_at"); }
  std::vector<IndexDef> Indexes() const;
};

// The 58 record tables in the order the automatic migration makes them.
const std::vector<Table>& AllTables();
// A record table by name; aborts on a name that is not declared (a
// programming error, caught by the schema tests).
const Table& Get(std::string_view name);
const Table* Find(std::string_view name);

// The per-board settings tables (made from their own SQL definitions, not
// from the declaration above), in the order they are made.
const std::vector<std::string>& PerBoardWirelessTables();
const std::vector<std::string>& PerBoardDeviceConfigTables();
// True for a record table or a per-board table: the only names the mapping
// accepts as a table override.
bool IsKnownTable(std::string_view name);

// Groups of the declaration, one source file each; AllTables puts them in
// migration order.
void AddInventoryTables(std::vector<Table>& out);    // users, devices, nodes, groups, logs
void AddSettingsTables(std::vector<Table>& out);     // per-device settings, AT mappings
void AddCatalogueTables(std::vector<Table>& out);    // configs and the template catalogue
void AddMeasurementTables(std::vector<Table>& out);  // reports, links, topology, monitors

// The base record's columns: id, created_at, updated_at, deleted_at (indexed).
std::vector<Column> BaseColumns();
// The base record's columns followed by `own`.
std::vector<Column> WithBase(std::vector<Column> own);

}  // namespace db::schema
