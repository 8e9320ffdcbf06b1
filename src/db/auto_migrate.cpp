#include "db/auto_migrate.h"

#include <fmt/format.h>

#include <optional>

#include "core/ascii.h"
#include "db/sql_text.h"

namespace db {
namespace {

// One row of PRAGMA table_info.
struct ExistingColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
  bool primary_key = false;
};

core::Result<bool> TableExists(Executor& ex, std::string_view table) {
  auto rows = ex.Query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                       {Value(table)});
  if (!rows) return core::Fail(rows.error());
  return !rows->empty() && rows->rows[0][0].int_value() > 0;
}

core::Result<std::vector<ExistingColumn>> ExistingColumns(Executor& ex, std::string_view table) {
  auto rows = ex.Query("PRAGMA table_info(" + QuoteIdentifier(table) + ")");
  if (!rows) return core::Fail(rows.error());
  std::vector<ExistingColumn> out;
  for (const auto& row : rows->rows) {
    ExistingColumn c;
    c.name = row[1].text_value();
    c.type = row[2].text_value();
    c.not_null = row[3].int_value() != 0;
    if (!row[4].is_null()) c.default_value = row[4].text_value();
    c.primary_key = row[5].int_value() != 0;
    out.push_back(std::move(c));
  }
  return out;
}

const ExistingColumn* FindExisting(const std::vector<ExistingColumn>& existing,
                                   std::string_view name) {
  for (const ExistingColumn& c : existing) {
    if (core::EqualsIgnoreCase(c.name, name)) return &c;
  }
  return nullptr;
}

bool SameDefinition(const schema::Column& want, const ExistingColumn& have) {
  return SameDeclaredType(want.type, have.type) && want.not_null == have.not_null &&
         want.primary_key == have.primary_key &&
         NormalizeDefault(want.default_value) == NormalizeDefault(have.default_value.value_or(""));
}

// ALTER TABLE ADD COLUMN cannot add a key, nor a NOT NULL column without a
// default; those take a rebuild.
bool Addable(const schema::Column& c) {
  return !c.primary_key && (!c.not_null || !c.default_value.empty());
}

// A column the declaration does not know, kept as it was declared.
std::string KeptDefinition(const ExistingColumn& c) {
  std::string out = QuoteIdentifier(c.name);
  if (!c.type.empty()) out += " " + c.type;
  if (c.not_null) out += " NOT NULL";
  if (c.default_value) out += " DEFAULT " + *c.default_value;
  return out;
}

bool Declared(const schema::Table& table, std::string_view column) {
  for (const schema::Column& c : table.columns) {
    if (core::EqualsIgnoreCase(c.name, column)) return true;
  }
  return false;
}

// The rebuilt table's CREATE text: the declaration plus the kept columns.
std::string RebuildTableSQL(const schema::Table& table, std::string_view name,
                            const std::vector<ExistingColumn>& existing) {
  schema::Table renamed = table;
  renamed.name = name;
  std::string sql = CreateTableSQL(renamed);
  std::string extra;
  for (const ExistingColumn& c : existing) {
    if (Declared(table, c.name)) continue;
    extra += ',';
    extra += KeptDefinition(c);
  }
  if (extra.empty()) return sql;
  // Kept columns go before the table constraints.
  const std::size_t at = table.foreign_keys.empty() ? sql.size() - 1 : sql.find(",CONSTRAINT ");
  sql.insert(at, extra);
  return sql;
}

// The INSERT ... SELECT lists that copy the old rows into the rebuilt
// table: declared columns the old table has (NULLs in a column now NOT NULL
// take its default or zero value), declared NOT NULL columns it lacks
// (their zero value), then the columns the declaration does not know.
struct CopyLists {
  std::string columns;
  std::string values;

  void Add(std::string_view column, const std::string& expr) {
    if (!columns.empty()) {
      columns += ',';
      values += ',';
    }
    columns += QuoteIdentifier(column);
    values += expr;
  }
};

CopyLists RowCopy(const schema::Table& table, const std::vector<ExistingColumn>& existing) {
  CopyLists copy;
  for (const schema::Column& c : table.columns) {
    const std::string fill = c.default_value.empty() ? ZeroLiteral(c.type) : c.default_value;
    if (const ExistingColumn* old = FindExisting(existing, c.name)) {
      const std::string q = QuoteIdentifier(old->name);
      copy.Add(c.name, c.not_null ? "COALESCE(" + q + "," + fill + ")" : q);
    } else if (c.not_null && c.default_value.empty()) {
      copy.Add(c.name, fill);
    }
  }
  for (const ExistingColumn& old : existing) {
    if (!Declared(table, old.name)) copy.Add(old.name, QuoteIdentifier(old.name));
  }
  return copy;
}

// The table's AUTOINCREMENT counter, so that a rebuild never hands out a key
// again; empty when it has none.
core::Result<Rows> KeySequence(Tx& tx, const std::string& table) {
  auto has_sequence = TableExists(tx, "sqlite_sequence");
  if (!has_sequence) return core::Fail(has_sequence.error());
  if (!*has_sequence) return Rows{};
  return tx.Query("SELECT seq FROM sqlite_sequence WHERE name = ?", {Value(table)});
}

core::Status RestoreKeySequence(Tx& tx, const std::string& table, const Rows& seq) {
  if (seq.empty()) return {};
  auto r = tx.Exec("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?",
                   {seq.rows[0][0], Value(table)});
  if (r && r->rows_affected == 0) {
    r = tx.Exec("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)",
                {Value(table), seq.rows[0][0]});
  }
  if (!r) return core::Fail(r.error());
  return {};
}

// Rows are copied into a new table of the declared shape, which then takes
// the old one's place. Indexes the declaration does not know and the key
// sequence are carried over.
core::Status Rebuild(Executor& ex, const schema::Table& table,
                     const std::vector<ExistingColumn>& existing) {
  return ex.Transaction([&](Tx& tx) -> core::Status {
    const std::string temp = QuoteIdentifier(table.name + "__temp");
    const std::string quoted = QuoteIdentifier(table.name);
    auto kept_indexes = tx.Query(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT "
        "NULL",
        {Value(table.name)});
    if (!kept_indexes) return core::Fail(kept_indexes.error());
    auto seq = KeySequence(tx, table.name);
    if (!seq) return core::Fail(seq.error());

    const CopyLists copy = RowCopy(table, existing);
    const std::string steps[] = {
        "DROP TABLE IF EXISTS " + temp,
        RebuildTableSQL(table, table.name + "__temp", existing),
        "INSERT INTO " + temp + " (" + copy.columns + ") SELECT " + copy.values + " FROM " + quoted,
        "DROP TABLE " + quoted,
        "ALTER TABLE " + temp + " RENAME TO " + quoted,
    };
    for (const std::string& sql : steps) {
      if (auto r = tx.Exec(sql); !r) return core::Fail(r.error());
    }
    for (const auto& row : kept_indexes->rows) {
      if (auto r = tx.Exec(row[1].text_value()); !r) return core::Fail(r.error());
    }
    return RestoreKeySequence(tx, table.name, *seq);
  });
}

core::Status CreateIndexes(Executor& ex, const schema::Table& table) {
  auto rows = ex.Query("PRAGMA index_list(" + QuoteIdentifier(table.name) + ")");
  if (!rows) return core::Fail(rows.error());
  for (const schema::IndexDef& index : table.Indexes()) {
    bool present = false;
    for (const auto& row : rows->rows) present = present || row[1].text_value() == index.name;
    if (present) continue;
    if (auto r = ex.Exec(CreateIndexSQL(table.name, index)); !r) return core::Fail(r.error());
  }
  return {};
}

core::Status CreateWhole(Executor& ex, const schema::Table& table) {
  return ex.Transaction([&](Tx& tx) -> core::Status {
    if (auto r = tx.Exec(CreateTableSQL(table)); !r) return core::Fail(r.error());
    for (const schema::IndexDef& index : table.Indexes()) {
      if (auto r = tx.Exec(CreateIndexSQL(table.name, index)); !r) return core::Fail(r.error());
    }
    return {};
  });
}

}  // namespace

core::Status MigrateTable(Executor& ex, const schema::Table& table) {
  auto exists = TableExists(ex, table.name);
  if (!exists) return core::Fail(exists.error());
  if (!*exists) return CreateWhole(ex, table);

  auto existing = ExistingColumns(ex, table.name);
  if (!existing) return core::Fail(existing.error());
  bool rebuild = false;
  std::vector<const schema::Column*> missing;
  for (const schema::Column& c : table.columns) {
    const ExistingColumn* have = FindExisting(*existing, c.name);
    if (have == nullptr) {
      if (Addable(c)) {
        missing.push_back(&c);
      } else {
        rebuild = true;
      }
    } else if (!SameDefinition(c, *have)) {
      rebuild = true;
    }
  }
  for (const ExistingColumn& have : *existing) {
    // A key on a column the declaration does not key.
    if (have.primary_key && !Declared(table, have.name)) rebuild = true;
  }
  if (rebuild) {
    if (auto s = Rebuild(ex, table, *existing); !s) return s;
  } else {
    for (const schema::Column* c : missing) {
      auto r = ex.Exec("ALTER TABLE " + QuoteIdentifier(table.name) + " ADD COLUMN " +
                       ColumnDefinition(*c));
      if (!r) return core::Fail(r.error());
    }
  }
  return CreateIndexes(ex, table);
}

core::Status AutoMigrate(Executor& ex) {
  for (const schema::Table& table : schema::AllTables()) {
    if (auto s = MigrateTable(ex, table); !s) return s;
  }
  return {};
}

}  // namespace db
