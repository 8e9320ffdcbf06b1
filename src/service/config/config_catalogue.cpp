// Setting templates and the generic settings overview: plain reads of the
// config_templates and configs tables, whose rows come from outside the
// server.
#include <map>

#include "db/orm.h"
#include "service/config/config_service.h"

namespace service {

core::Result<std::vector<std::string>> ConfigService::GetConfigCategories() {
  // Without an ORDER BY the categories come in whatever order the database gives them. An empty
  // table gives an empty list, not a failure.
  auto rows = db_->Query("SELECT DISTINCT category FROM config_templates WHERE deleted_at IS NULL");
  if (!rows) return core::Fail(rows.error());
  std::vector<std::string> categories;
  categories.reserve(rows->rows.size());
  for (const auto& row : rows->rows) categories.push_back(row[0].text_value());
  return categories;
}

core::Result<model::ConfigTemplate> ConfigService::GetConfigTemplate(const std::string& category) {
  return db::First<model::ConfigTemplate>(*db_, "category = ?", {category});
}

// Rows are gathered in ordered maps first, so categories and their keys enter the answer in byte
// order whatever order the rows were read in. A device without rows gets an empty object.
core::Result<core::json::Value> ConfigService::GetDeviceConfigOverview(uint32_t deviceID) {
  std::map<std::string, std::map<std::string, std::string>> overview;
  auto read = db::ForEach<model::Config>(*db_, db::Query{.where = "device_id = ?", .args = {deviceID}},
                                         [&](const model::Config& row) -> core::Status {
                                           // When two rows share category and key, the one read
                                           // later wins: "a" and then "b" leaves "b".
                                           overview[row.Category].insert_or_assign(row.Key, row.Value);
                                           return {};
                                         });
  // A read that fails part way drops the groups gathered so far, so no partial overview is
  // answered.
  if (!read) return core::Fail(read.error());
  core::json::Value out = core::json::Value::object();
  for (const auto& [category, settings] : overview) {
    core::json::Value& inner = out[category] = core::json::Value::object();
    for (const auto& [key, value] : settings) inner[key] = value;
  }
  return out;
}

}  // namespace service
