/*
 * Turns the declared tables, columns and indexes into SQLite statements and reduces types and
 * defaults to forms that can be compared. CreateTableSQL builds on ColumnDefinition, and names
 * pass through AppendQuotedIdentifier on their way into the text. Types and default texts are
 * inserted as declared, so they must already be valid SQL. The functions share no state.
 */
#include "db/sql_text.h"

#include <cctype>

#include "core/ascii.h"

namespace db {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}


}  // namespace

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  AppendQuotedIdentifier(out, name);
  return out;
}

void AppendQuotedIdentifier(std::string& out, std::string_view name) {
  out += '`';
  for (char c : name) {
    // Doubling keeps a backtick inside the name from ending it: a`b becomes `a``b`.
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
}

std::string ColumnDefinition(const schema::Column& column) {
  std::string out = QuoteIdentifier(column.name) + " " + column.type;
  // SQLite accepts AUTOINCREMENT only on a column whose type is exactly INTEGER, so a primary key
  // of another type makes CREATE TABLE fail.
  if (column.primary_key) out += " PRIMARY KEY AUTOINCREMENT";
  if (column.not_null) out += " NOT NULL";
  if (!column.default_value.empty()) out += " DEFAULT " + column.default_value;
  return out;
}

std::string CreateTableSQL(const schema::Table& table) {
  std::string out = "CREATE TABLE " + QuoteIdentifier(table.name) + " (";
  bool first = true;
  for (const schema::Column& c : table.columns) {
    if (!first) out += ',';
    first = false;
    out += ColumnDefinition(c);
  }
  // Each constraint starts with its own comma, which relies on at least one column standing before
  // it.
  for (const schema::ForeignKey& fk : table.foreign_keys) {
    out += ",CONSTRAINT " + QuoteIdentifier(fk.name) + " FOREIGN KEY (" +
           QuoteIdentifier(fk.column) + ") REFERENCES " + QuoteIdentifier(fk.ref_table) + "(" +
           QuoteIdentifier(fk.ref_column) + ")";
  }
  out += ')';
  return out;
}

std::string CreateIndexSQL(std::string_view table, const schema::IndexDef& index) {
  return std::string(index.unique ? "CREATE UNIQUE INDEX IF NOT EXISTS "
                                  : "CREATE INDEX IF NOT EXISTS ") +
         QuoteIdentifier(index.name) + " ON " + QuoteIdentifier(table) + "(" +
         QuoteIdentifier(index.column) + ")";
}

std::string ZeroLiteral(std::string_view declared_type) {
  const std::string type = core::ToLowerAscii(Trim(declared_type));
  // The match on "char" is by substring, so varchar(64) gets '' too.
  if (type == "text" || type == "json" || type.find("char") != std::string::npos ||
      type.find("clob") != std::string::npos) {
    return "''";
  }
  if (type == "datetime" || type == "date" || type == "timestamp") {
    return "'0001-01-01 00:00:00+00:00'";
  }
  return "0";
}

std::string NormalizeDefault(std::string_view text) {
  std::string_view s = Trim(text);
  // One pair of quotes or brackets is removed, not more: 'TRUE' gives 1, but ('a') gives 'a' with
  // its quotes. The size check keeps a lone quote from counting as both ends.
  if (s.size() >= 2 &&
      ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'') ||
       (s.front() == '(' && s.back() == ')'))) {
    s = s.substr(1, s.size() - 2);
  }
  std::string out = core::ToLowerAscii(s);
  if (out == "false") return "0";
  if (out == "true") return "1";
  return out;
}

bool SameDeclaredType(std::string_view a, std::string_view b) {
  return core::ToLowerAscii(Trim(a)) == core::ToLowerAscii(Trim(b));
}

}  // namespace db
