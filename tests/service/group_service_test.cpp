// Group listings: the statements one listing runs do not grow with the
// number of groups or members, and a failed member count leaves 0.
#include "service/group_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "db/orm.h"
#include "support/service/service_test.h"
#include "support/statements/statement_counter.h"

namespace {

class GroupServiceTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone; the wrapper makes this
    // one stop too, before services_ is used.
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    svc_ = services_.group;
  }

  // The service writes the new id back into the record it is given, which is where the returned id
  // comes from.
  uint32_t AddGroup(const std::string& code) {
    model::Group g{.GroupID = code, .Name = code};
    auto created = svc_->CreateGroup(g);
    EXPECT_TRUE(created) << created.error().message();
    return g.ID;
  }
  uint32_t AddDevice(const std::string& node_id) {
    model::Device d;
    d.NodeID = node_id;
    d.Name = node_id;
    d.BoardType = "board_2.0_mesh";
    auto created = db::Create(*db_, d);
    EXPECT_TRUE(created) << created.error().message();
    return d.ID;
  }
  void AddMember(uint32_t group, uint32_t device) {
    auto added = svc_->AddGroupMember(group, device);
    EXPECT_TRUE(added) << added.error().message();
  }

  static int64_t StatementsOf(const std::function<void()>& call) {
    // The counter exists just around the call, so rows must be prepared outside it or their
    // inserts would be counted as well.
    testsupport::StatementCounter statements;
    call();
    return statements.Count();
  }

  std::shared_ptr<service::GroupService> svc_;
};

TEST_F(GroupServiceTest, ListingsRunTheSameStatementsForFewAndManyRows) {
  const uint32_t big = AddGroup("big");
  AddGroup("empty");
  for (int i = 0; i < 2; ++i) AddMember(big, AddDevice("first-" + std::to_string(i)));
  AddDevice("outside-0");

  // The lambdas capture these by reference and overwrite them on each run, so the checks further
  // down see the values of the latest run.
  std::size_t counted = 0, members = 0, listed = 0, available = 0;
  struct Listing {
    const char* name;
    std::function<void()> call;
  } listings[] = {
      {"with device count",
       [&] {
         auto r = svc_->GetGroupsWithDeviceCount();
         ASSERT_TRUE(r) << r.error().message();
         counted = r->size();
         ASSERT_FALSE(r->empty());
         // The front entry has to be the big group, the one whose member count the test tracks;
         // members must therefore be updated before the listings run again.
         EXPECT_EQ(static_cast<std::size_t>(r->front().DeviceCount), members);
       }},
      {"members",
       [&] {
         auto r = svc_->GetGroupMembers(big);
         ASSERT_TRUE(r) << r.error().message();
         listed = r->size();
       }},
      {"group with members", [&] { ASSERT_TRUE(svc_->GetGroupWithMembers(big)); }},
      {"available devices",
       [&] {
         auto r = svc_->GetAvailableDevices(big);
         ASSERT_TRUE(r) << r.error().message();
         available = r->size();
       }},
  };

  // Warm up (read connections open and prepare once), then measure.
  members = 2;
  for (const Listing& l : listings) l.call();
  std::vector<int64_t> few;
  for (const Listing& l : listings) few.push_back(StatementsOf(l.call));
  EXPECT_EQ(counted, 2u);
  EXPECT_EQ(listed, 2u);
  // The two members of the big group are left out, which leaves outside-0.
  EXPECT_EQ(available, 1u);

  // Thirty more groups with a member each, and thirty more members of `big`.
  for (int i = 0; i < 30; ++i) {
    // Each round adds one group, three devices and two memberships, so groups, members and
    // available devices all grow. A listing that ran one statement per row would exceed its
    // earlier count.
    AddMember(AddGroup("g" + std::to_string(i)), AddDevice("other-" + std::to_string(i)));
    AddMember(big, AddDevice("more-" + std::to_string(i)));
    AddDevice("outside-" + std::to_string(i + 1));
  }
  // The big group now has 2 + 30 members. The number of groups also becomes 2 + 30, so both checks
  // below expect 32.
  members = 32;
  for (std::size_t i = 0; i < std::size(listings); ++i) {
    EXPECT_EQ(StatementsOf(listings[i].call), few[i]) << listings[i].name;
  }
  EXPECT_EQ(counted, 32u);
  EXPECT_EQ(listed, 32u);
  EXPECT_EQ(available, 61u);  // 30 other members and 31 outside devices
}

TEST_F(GroupServiceTest, AFailedMemberCountLeavesZero) {
  const uint32_t g = AddGroup("a");
  AddMember(g, AddDevice("d"));
  // Dropping just the membership table breaks the count while the groups stay readable. The group
  // does have a member, so the 0 below comes from the failed count, and the listing as a whole
  // still succeeds.
  ASSERT_TRUE(db_->Exec("DROP TABLE group_members"));
  auto groups = svc_->GetGroupsWithDeviceCount();
  ASSERT_TRUE(groups) << groups.error().message();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->front().Group.GroupID, "a");
  EXPECT_EQ(groups->front().DeviceCount, 0);
}

}  // namespace
