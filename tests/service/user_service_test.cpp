// Profile writes go column by column to the live row only.
#include "service/user_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/orm.h"
#include "support/service/service_test.h"

namespace {


class UserServiceTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    svc_ = services_.user;
    user_.Username = "alice";
    user_.Password = "old-hash";
    user_.Role = "admin";
    ASSERT_TRUE(db::Create(*db_, user_));
  }

  // The row as stored, deleted or not.
  model::User Stored() {
    auto row = db::First<model::User>(*db_, db::Query{.where = "id = ?", .args = {user_.ID}, .unscoped = true});
    EXPECT_TRUE(row) << row.error().message();
    return row ? *row : model::User{};
  }

  std::shared_ptr<service::UserService> svc_;
  model::User user_;
};

// A request holds the row as it was read; whatever else changed meanwhile
// stays, and only the named columns take the request's values.
TEST_F(UserServiceTest, WritesOnlyTheNamedColumnsOverAStaleCopy) {
  model::User stale = user_;
  ASSERT_TRUE(db_->Exec("UPDATE users SET password = 'new-hash', role = 'viewer' WHERE id = ?", {user_.ID}));
  stale.Email = "a@x.org";
  stale.Avatar = "me.png";
  ASSERT_TRUE(svc_->UpdateUser(stale, {"email", "avatar"}));
  const model::User row = Stored();
  EXPECT_EQ(row.Email, "a@x.org");
  EXPECT_EQ(row.Avatar, "me.png");
  EXPECT_EQ(row.Password, "new-hash");
  EXPECT_EQ(row.Role, "viewer");
  EXPECT_TRUE(row.UpdatedAt.After(user_.UpdatedAt));
}

TEST_F(UserServiceTest, ADeletedAccountIsNeverBroughtBack) {
  ASSERT_TRUE(db::Delete<model::User>(*db_, "id = ?", {user_.ID}));
  for (const char* column : {"email", "full_name", "phone", "password", "avatar"}) {
    model::User copy = user_;
    copy.Email = copy.FullName = copy.Phone = copy.Avatar = "changed";
    copy.Password = "changed";
    auto written = svc_->UpdateUser(copy, {column});
    ASSERT_FALSE(written) << column;
    EXPECT_EQ(written.error().message(), "record not found") << column;
    const model::User row = Stored();
    EXPECT_TRUE(row.DeletedAt.has_value()) << column;
    EXPECT_EQ(row.Password, "old-hash") << column;
    EXPECT_EQ(row.Email, "") << column;
  }
  EXPECT_FALSE(svc_->GetUserProfile(user_.ID));
}

// The token check's read: a token id that would wrap onto a real row when
// cut to the key's width names no one, and a deleted account is no caller.
TEST_F(UserServiceTest, TheCallerReadFindsOnlyTheLiveRowOfExactlyThatId) {
  auto found = svc_->GetUserByID(user_.ID);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->Username, "alice");
  EXPECT_EQ(found->Password, "old-hash");

  auto wrapped = svc_->GetUserByID((uint64_t{1} << 32) + user_.ID);
  ASSERT_FALSE(wrapped);
  EXPECT_TRUE(wrapped.error().IsNotFound());
  EXPECT_EQ(wrapped.error().message(), "record not found");

  ASSERT_TRUE(db::Delete<model::User>(*db_, "id = ?", {user_.ID}));
  auto deleted = svc_->GetUserByID(user_.ID);
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().IsNotFound());
}

}  // namespace
