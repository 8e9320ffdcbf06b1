// Setting templates and the generic overview over rows the test inserts:
// empty tables, the lowest-id template, soft-deleted rows left out, and
// rows grouped by category with later rows winning.
#include <gtest/gtest.h>

#include "config_fixture.h"

namespace {

using configtest::ConfigServiceTest;

// Plants template and config rows through db::Create, then checks what the configuration service
// answers from them. The insert helpers can stamp a deletion time, and Overview flattens the
// service's nested result into one string that a test compares with a single literal. Rows have to
// go in before the service call, and their insertion order matters wherever the lowest id or a
// repeated key decides the answer.
class CatalogueTest : public ConfigServiceTest {
 protected:
  uint32_t AddTemplate(const std::string& category, const std::string& name, bool deleted = false) {
    model::ConfigTemplate t;
    t.Category = category;
    t.Name = name;
    t.Description = name + " settings";
    // The row is still inserted; the deletion time alone marks it, so leaving it out is up to the
    // service's reads.
    if (deleted) t.DeletedAt = core::Time::Now();
    auto created = db::Create(*db_, t);
    EXPECT_TRUE(created) << created.error().message();
    return t.ID;
  }
  void AddConfig(uint32_t device_id, const std::string& category, const std::string& key, const std::string& value,
                 bool deleted = false) {
    model::Config row;
    row.DeviceID = device_id;
    row.Category = category;
    row.Key = key;
    row.Value = value;
    if (deleted) row.DeletedAt = core::Time::Now();
    auto created = db::Create(*db_, row);
    ASSERT_TRUE(created) << created.error().message();
  }
  // A failed call comes back as "ERR:" and its message, which can never equal the expected JSON,
  // so a mismatch prints the cause.
  std::string Overview(uint32_t device_id) {
    auto r = svc_->GetDeviceConfigOverview(device_id);
    return r ? core::json::Write(*r) : "ERR:" + r.error().message();
  }
};

TEST_F(CatalogueTest, EmptyTables) {
  auto categories = svc_->GetConfigCategories();
  ASSERT_TRUE(categories) << categories.error().message();
  EXPECT_TRUE(categories->empty());
  // A category without a template is an error, not an empty template.
  auto found = svc_->GetConfigTemplate("network");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "record not found");
  EXPECT_EQ(Overview(1), "{}");
}

TEST_F(CatalogueTest, CategoriesAndTheLowestIdTemplate) {
  AddTemplate("network", "first");
  AddTemplate("wireless", "radio");
  AddTemplate("network", "second");
  AddTemplate("gone", "deleted", /*deleted=*/true);

  auto categories = svc_->GetConfigCategories();
  ASSERT_TRUE(categories) << categories.error().message();
  // The check does not depend on the order the service returns. "network" has two templates yet is
  // expected once.
  std::ranges::sort(*categories);
  EXPECT_EQ(*categories, (std::vector<std::string>{"network", "wireless"}));

  auto found = svc_->GetConfigTemplate("network");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Name, "first");
  EXPECT_FALSE(found->Fields.has_value());
  EXPECT_FALSE(svc_->GetConfigTemplate("gone"));
  // Categories match by exact case, so "Network" finds nothing.
  EXPECT_FALSE(svc_->GetConfigTemplate("Network"));
}

TEST_F(CatalogueTest, OverviewGroupsTheDevicesRowsByCategory) {
  AddConfig(7, "network", "ip", "10.0.0.1");
  AddConfig(7, "network", "mask", "255.255.255.0");
  AddConfig(7, "radio", "band", "b1");
  AddConfig(7, "radio", "band", "b2");  // a later row of the same key wins
  AddConfig(7, "radio", "old", "x", /*deleted=*/true);
  AddConfig(8, "network", "ip", "10.0.0.2");
  EXPECT_EQ(Overview(7), R"({"network":{"ip":"10.0.0.1","mask":"255.255.255.0"},"radio":{"band":"b2"}})");
  EXPECT_EQ(Overview(8), R"({"network":{"ip":"10.0.0.2"}})");
  EXPECT_EQ(Overview(9), "{}");
}

}  // namespace
