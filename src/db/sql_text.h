// SQL texts generated from the schema declaration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/schema.h"

namespace db {

// `name` with inner backticks doubled: the only way a name reaches SQL text.
std::string QuoteIdentifier(std::string_view name);
// The same, appended to `out`.
void AppendQuotedIdentifier(std::string& out, std::string_view name);

// "`name` type [PRIMARY KEY AUTOINCREMENT] [NOT NULL] [DEFAULT x]".
std::string ColumnDefinition(const schema::Column& column);
// CREATE TABLE with the columns in order, then the foreign keys.
std::string CreateTableSQL(const schema::Table& table);
// CREATE [UNIQUE] INDEX IF NOT EXISTS `idx_...` ON `table`(`column`).
std::string CreateIndexSQL(std::string_view table, const schema::IndexDef& index);

// The zero value of a declared type as an SQL literal (0, '' or the zero time).
std::string ZeroLiteral(std::string_view declared_type);
// A DEFAULT text or a table_info dflt_value reduced for comparison: outer
// quotes removed, lower case, false/true as 0/1.
std::string NormalizeDefault(std::string_view text);
// Declared types compare without regard to letter case or outer blanks.
bool SameDeclaredType(std::string_view a, std::string_view b);

}  // namespace db
