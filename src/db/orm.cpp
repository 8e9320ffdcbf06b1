/*
 * Builds the SQL text for the typed helpers, and handles updates and insert batches that need no
 * record type. The builders write ? for each value, so callers must bind parameters in text order:
 * assignments first, then the condition's. SELECT, COUNT, UPDATE and DELETE share one WHERE
 * builder, which keeps the soft-delete rule the same in all four. Table names are checked by
 * TargetTable beforehand, since the builders only quote what they are given.
 */
#include "db/orm.h"

#include <fmt/format.h>

#include <iterator>

namespace db::detail {
namespace {

// " WHERE (where) AND `t`.`deleted_at` IS NULL", or whichever part applies,
// appended to `sql`.
void AppendWhereClause(std::string& sql, const schema::Table& table, std::string_view target, const Query& q) {
  const bool scoped = table.SoftDelete() && !q.unscoped;
  if (q.where.empty() && !scoped) return;
  sql += " WHERE ";
  if (!q.where.empty()) {
    // The parentheses keep an OR inside the caller's condition: without them, a = ? OR b = ? would
    // apply the deleted_at test to the second half only.
    sql += '(';
    sql += q.where;
    sql += ')';
    if (scoped) sql += " AND ";
  }
  if (scoped) {
    AppendQuotedIdentifier(sql, target);
    sql += ".`deleted_at` IS NULL";
  }
}

}  // namespace

core::Result<std::string> TargetTable(const schema::Table& table, std::string_view override_name) {
  if (override_name.empty() || override_name == table.name) return table.name;
  if (!schema::IsKnownTable(override_name)) {
    return core::Fail(fmt::format("unknown table {:?}", override_name));
  }
  return std::string(override_name);
}

std::string SelectSQL(const schema::Table& table, std::string_view target, const Query& q,
                      std::string_view default_order, int64_t limit) {
  // Built in one buffer: single-row look-ups run on every token check.
  std::string sql;
  sql.reserve(96 + q.where.size() + q.order.size());
  sql += "SELECT * FROM ";
  AppendQuotedIdentifier(sql, target);
  AppendWhereClause(sql, table, target, q);
  // A single-row look-up always ends its order with the key, so rows that
  // tie on the caller's order come lowest key first.
  if (!q.order.empty() || !default_order.empty()) {
    sql += " ORDER BY ";
    sql += q.order;
    if (!default_order.empty()) {
      if (!q.order.empty()) sql += ',';
      AppendQuotedIdentifier(sql, target);
      sql += '.';
      AppendQuotedIdentifier(sql, default_order);
    }
  }
  if (limit >= 0) fmt::format_to(std::back_inserter(sql), " LIMIT {}", limit);
  if (q.offset > 0) {
    // SQLite accepts OFFSET only after a LIMIT, and a negative one means no bound: offset 20
    // without a limit gives LIMIT -1 OFFSET 20.
    if (limit < 0) sql += " LIMIT -1";
    sql += fmt::format(" OFFSET {}", q.offset);
  }
  return sql;
}

std::string CountSQL(const schema::Table& table, std::string_view target, const Query& q) {
  std::string sql = "SELECT count(*) FROM " + QuoteIdentifier(target);
  AppendWhereClause(sql, table, target, q);
  return sql;
}

std::string InsertSQL(std::string_view target, const std::vector<std::string_view>& columns,
                      std::string_view upsert_key, const std::vector<std::string_view>& update) {
  std::string names;
  std::string marks;
  for (std::string_view c : columns) {
    if (!names.empty()) {
      names += ',';
      marks += ',';
    }
    names += QuoteIdentifier(c);
    marks += '?';
  }
  std::string sql =
      "INSERT INTO " + QuoteIdentifier(target) + " (" + names + ") VALUES (" + marks + ")";
  // An empty column list is a syntax error in SQLite; this form covers a record whose only column
  // is a key left for the store to choose.
  if (columns.empty()) sql = "INSERT INTO " + QuoteIdentifier(target) + " DEFAULT VALUES";
  if (!upsert_key.empty()) {
    sql += " ON CONFLICT (" + QuoteIdentifier(upsert_key) + ") DO ";
    if (update.empty()) return sql + "NOTHING";
    sql += "UPDATE SET ";
    bool first = true;
    for (std::string_view c : update) {
      if (!first) sql += ',';
      first = false;
      // excluded names the row that failed to insert, so the update needs no second set of
      // parameters. Columns left out of `update`, such as created_at, keep their stored value.
      sql += QuoteIdentifier(c) + "=excluded." + QuoteIdentifier(c);
    }
  }
  return sql;
}

// `columns` must not be empty. Soft-deleted rows do not match a scoped query, so Save sees zero
// rows affected for them and goes on to its upsert.
std::string UpdateSQL(const schema::Table& table, std::string_view target,
                      const std::vector<std::string>& columns, const Query& q) {
  std::string sql = "UPDATE " + QuoteIdentifier(target) + " SET ";
  bool first = true;
  for (const std::string& c : columns) {
    if (!first) sql += ',';
    first = false;
    sql += QuoteIdentifier(c) + "=?";
  }
  AppendWhereClause(sql, table, target, q);
  return sql;
}

// An empty q.where would leave no WHERE at all and remove every row, so Delete refuses it before
// calling this.
std::string DeleteSQL(const schema::Table& table, std::string_view target, const Query& q) {
  Query scoped = q;
  scoped.unscoped = true;  // a removing delete sees deleted rows too
  std::string sql = "DELETE FROM " + QuoteIdentifier(target);
  AppendWhereClause(sql, table, target, scoped);
  return sql;
}

Params Concat(Params head, const Params& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

void LogNotFound(std::string_view sql, std::chrono::nanoseconds elapsed) {
  LogStatement(sql, elapsed, 0, kRecordNotFound);
}

}  // namespace db::detail

namespace db {

core::Result<int64_t> UpdateTable(Executor& ex, std::string_view table, const Query& q,
                                  const Assignments& set) {
  if (q.where.empty()) return core::Fail(std::string(kMissingWhere));
  if (!schema::IsKnownTable(table)) return core::Fail(fmt::format("unknown table {:?}", table));
  if (set.empty()) return int64_t{0};
  std::string sql = "UPDATE " + QuoteIdentifier(table) + " SET ";
  Params values;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i > 0) sql += ',';
    sql += QuoteIdentifier(set[i].first) + "=?";
    values.push_back(set[i].second);
  }
  sql += " WHERE (" + q.where + ")";
  // The SET values come before the condition's, as their placeholders do in the text.
  auto r = ex.Exec(sql, detail::Concat(std::move(values), q.args));
  if (!r) return core::Fail(r.error());
  return r->rows_affected;
}

StatementGroup JoinInserts(std::vector<Statement> statements, std::size_t max_rows) {
  constexpr std::string_view kValues = " VALUES (";
  StatementGroup out;
  std::string joined_text;  // the single-row text the last statement of `out` grows from
  std::size_t rows = 0;
  for (Statement& s : statements) {
    const std::size_t values = s.sql.rfind(kValues);
    // Upserts and DEFAULT VALUES inserts do not end in a parenthesis, so they are never joined.
    const bool row_insert = s.sql.starts_with("INSERT INTO ") && s.sql.ends_with(')') && values != std::string::npos;
    // Compares with the single-row text, as the statement in `out` has already grown. With
    // max_rows 100, 250 equal inserts become statements of 100, 100 and 50 rows.
    if (row_insert && rows > 0 && rows < max_rows && s.sql == joined_text) {
      Statement& last = out.back();
      last.sql += ',';
      last.sql.append(s.sql, values + kValues.size() - 1);  // "(?,...,?)"
      last.params.insert(last.params.end(), std::make_move_iterator(s.params.begin()),
                         std::make_move_iterator(s.params.end()));
      ++rows;
      continue;
    }
    // Copied before the move below empties `s`. Any other statement resets the run, so no insert
    // is carried back across it.
    joined_text = row_insert ? s.sql : std::string();
    rows = row_insert ? 1 : 0;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace db
