#include "db/orm.h"

#include <fmt/format.h>

namespace db::detail {
namespace {

// "(where) AND `t`.`deleted_at` IS NULL", or whichever part applies.
std::string WhereClause(const schema::Table& table, std::string_view target, const Query& q) {
  std::string out;
  if (!q.where.empty()) out = "(" + q.where + ")";
  if (table.SoftDelete() && !q.unscoped) {
    if (!out.empty()) out += " AND ";
    out += QuoteIdentifier(target) + ".`deleted_at` IS NULL";
  }
  return out.empty() ? out : " WHERE " + out;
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
  std::string sql = "SELECT * FROM " + QuoteIdentifier(target) + WhereClause(table, target, q);
  // A single-row look-up always ends its order with the key, so rows that
  // tie on the caller's order come lowest key first.
  std::string order = q.order;
  if (!default_order.empty()) {
    if (!order.empty()) order += ",";
    order += QuoteIdentifier(target) + "." + QuoteIdentifier(default_order);
  }
  if (!order.empty()) sql += " ORDER BY " + order;
  if (limit >= 0) sql += fmt::format(" LIMIT {}", limit);
  if (q.offset > 0) {
    if (limit < 0) sql += " LIMIT -1";
    sql += fmt::format(" OFFSET {}", q.offset);
  }
  return sql;
}

std::string CountSQL(const schema::Table& table, std::string_view target, const Query& q) {
  return "SELECT count(*) FROM " + QuoteIdentifier(target) + WhereClause(table, target, q);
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
  if (columns.empty()) sql = "INSERT INTO " + QuoteIdentifier(target) + " DEFAULT VALUES";
  if (!upsert_key.empty()) {
    sql += " ON CONFLICT (" + QuoteIdentifier(upsert_key) + ") DO ";
    if (update.empty()) return sql + "NOTHING";
    sql += "UPDATE SET ";
    bool first = true;
    for (std::string_view c : update) {
      if (!first) sql += ',';
      first = false;
      sql += QuoteIdentifier(c) + "=excluded." + QuoteIdentifier(c);
    }
  }
  return sql;
}

std::string UpdateSQL(const schema::Table& table, std::string_view target,
                      const std::vector<std::string>& columns, const Query& q) {
  std::string sql = "UPDATE " + QuoteIdentifier(target) + " SET ";
  bool first = true;
  for (const std::string& c : columns) {
    if (!first) sql += ',';
    first = false;
    sql += QuoteIdentifier(c) + "=?";
  }
  return sql + WhereClause(table, target, q);
}

std::string DeleteSQL(const schema::Table& table, std::string_view target, const Query& q) {
  Query scoped = q;
  scoped.unscoped = true;  // a removing delete sees deleted rows too
  return "DELETE FROM " + QuoteIdentifier(target) + WhereClause(table, target, scoped);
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
  auto r = ex.Exec(sql, detail::Concat(std::move(values), q.args));
  if (!r) return core::Fail(r.error());
  return r->rows_affected;
}

}  // namespace db
