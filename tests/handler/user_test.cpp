// The own profile over HTTP: read, edit, password change, avatar name, and
// a password change racing logins.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/orm.h"
#include "model/inventory.h"
#include "support/open_files.h"
#include "support/server/api_client.h"

namespace {

using testsupport::Bearer;
using testsupport::Error;
using testsupport::HttpReply;
using testsupport::TestServer;

constexpr std::string_view kEmptyProfile =
    R"({"avatar":"","email":"","fullName":"","id":1,"phone":"","role":"","username":"alice"})";

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    token_ = testsupport::Register(server_, "alice", "old-pw");
  }

  HttpReply Put(std::string_view body) {
    auto headers = Bearer(token_);
    headers.emplace_back("Content-Type", "application/json");
    return server_.Request("PUT", "/api/user/profile", body, headers);
  }
  HttpReply ChangePassword(std::string_view body) {
    return server_.PostJSON("/api/user/change-password", body, token_);
  }
  HttpReply Profile() { return server_.Get("/api/user/profile", Bearer(token_)); }

  // One multipart form with a file part `field` named `filename`.
  HttpReply UploadAvatar(std::string_view field, std::string_view filename) {
    const std::string boundary = "----trelvia-test-boundary";
    std::string body = "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + std::string(field) + "\"; filename=\"" +
            std::string(filename) + "\"\r\n";
    body += "Content-Type: image/png\r\n\r\n";
    body += "\x89PNG not really\r\n";
    body += "--" + boundary + "--\r\n";
    auto headers = Bearer(token_);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    return server_.Post("/api/user/avatar", body, headers);
  }

  TestServer server_;
  std::string token_;
};

TEST_F(UserTest, ProfileHasTheSevenKeys) {
  auto reply = Profile();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kEmptyProfile);
  EXPECT_EQ(server_.Get("/api/user/profile").status, 401);
}

TEST_F(UserTest, UpdateReplacesAllThreeFieldsEmptyOnesIncluded) {
  auto full = Put(R"({"email":"a@x.org","fullName":"Alice A","phone":"123","role":"admin"})");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(
      full.body,
      R"({"avatar":"","email":"a@x.org","fullName":"Alice A","id":1,"phone":"123","role":"","username":"alice"})");
  auto email_only = Put(R"({"email":"b@x.org"})");
  EXPECT_EQ(
      email_only.body,
      R"({"avatar":"","email":"b@x.org","fullName":"","id":1,"phone":"","role":"","username":"alice"})");

  auto wrong_type = Put(R"({"email":5,"fullName":"X"})");
  EXPECT_EQ(wrong_type.status, 400);
  EXPECT_NE(Error(wrong_type), "<no error text>");
  EXPECT_EQ(
      Profile().body,
      R"({"avatar":"","email":"b@x.org","fullName":"","id":1,"phone":"","role":"","username":"alice"})");

  auto empty = Put("{}");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, kEmptyProfile);
}

TEST_F(UserTest, PasswordChange) {
  struct Case {
    std::string body;
    long status;
    std::string error;  // empty: the binder's text, not checked
  } refused[] = {
      {R"({"currentPassword":"old-pw"})", 400, ""},
      {R"({"currentPassword":"old-pw","newPassword":""})", 400, ""},
      {R"({"currentPassword":"wrong","newPassword":"new-pw"})", 400, "Current password is incorrect"},
      {R"({"currentPassword":"old-pw","newPassword":")" + std::string(73, 'x') + R"("})", 500,
       "Failed to hash password"},
  };
  for (const Case& c : refused) {
    auto reply = ChangePassword(c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(Error(reply), c.error) << c.body;
    }
  }
  EXPECT_EQ(testsupport::Login(server_, "alice", "old-pw").status, 200);

  auto changed = ChangePassword(R"({"currentPassword":"old-pw","newPassword":"new-pw"})");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, R"({"message":"Password changed successfully"})");
  EXPECT_EQ(Error(testsupport::Login(server_, "alice", "old-pw")), "Invalid password");
  EXPECT_EQ(testsupport::Login(server_, "alice", "new-pw").status, 200);
  // Tokens issued before the change stay good.
  EXPECT_EQ(server_.Get("/api/auth/validate", Bearer(token_)).status, 200);
}

TEST_F(UserTest, AvatarKeepsOnlyTheLastNameElement) {
  auto reply = UploadAvatar("avatar", R"(C:\Users\alice\..\pics/me.png)");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body,
            R"({"avatar":"me.png","email":"","fullName":"","id":1,"phone":"","role":"","username":"alice"})");
  EXPECT_EQ(UploadAvatar("avatar", "../../me.png").body, reply.body);
  EXPECT_EQ(UploadAvatar("avatar", "/tmp/me.png").body, reply.body);

  // Nothing but the name is kept: no file appears in the base directory.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server_.base_dir())) {
    EXPECT_NE(entry.path().filename(), "me.png") << entry.path();
  }

  auto wrong_part = UploadAvatar("picture", "me.png");
  EXPECT_EQ(wrong_part.status, 400);
  EXPECT_EQ(wrong_part.body, R"({"error":"No file uploaded"})");
  auto not_a_form = server_.PostJSON("/api/user/avatar", R"({"avatar":"x.png"})", token_);
  EXPECT_EQ(not_a_form.body, R"({"error":"No file uploaded"})");
  // A part named "avatar" without a file name, or with an empty one, is a
  // plain form value, not a file.
  for (const char* disposition : {R"(form-data; name="avatar")", R"(form-data; name="avatar"; filename="")"}) {
    const std::string boundary = "----trelvia-test-boundary";
    const std::string body = "--" + boundary + "\r\nContent-Disposition: " + disposition +
                             "\r\n\r\nme.png\r\n--" + boundary + "--\r\n";
    auto headers = Bearer(token_);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
    auto value_only = server_.Post("/api/user/avatar", body, headers);
    EXPECT_EQ(value_only.status, 400) << disposition;
    EXPECT_EQ(value_only.body, R"({"error":"No file uploaded"})") << disposition;
  }
  EXPECT_EQ(Profile().body, reply.body);  // the refused uploads changed nothing
}

// A 50 MB avatar: without a token, and sent to a path no route serves, not
// one byte of it is stored; accepted, it lies on disk once while its request
// runs, and is gone after.
TEST_F(UserTest, ALargeUploadIsStoredOnlyWhenAcceptedAndThenOnce) {
  const std::string boundary = "----trelvia-test-boundary";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"big.png\"\r\n\r\n" +
                           std::string(50 * 1024 * 1024, 'p') + "\r\n--" + boundary + "--\r\n";
  testsupport::HeaderList form{{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  testsupport::HeaderList signed_form = Bearer(token_);
  signed_form.push_back(form[0]);
  struct Case {
    std::string name, path;
    testsupport::HeaderList headers;
    long status;
    uint64_t most_on_disk;
  };
  const Case cases[] = {
      {"no token", "/api/user/avatar", form, 401, 0},
      {"unmatched path", "/api/user/avatar/nowhere", signed_form, 200, 0},
      {"accepted", "/api/user/avatar", signed_form, 200, body.size()},
  };
  for (const Case& c : cases) {
    // Its own files (database, page templates) lie there too and do not count.
    testsupport::NewFileWatch disk(std::filesystem::temp_directory_path(), server_.base_dir());
    auto reply = server_.Post(c.path, body, c.headers);
    uint64_t peak = disk.Stop();
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.error;
    EXPECT_LE(peak, c.most_on_disk) << c.name << ": " << disk.Seen();
    if (c.most_on_disk > 0) {
      EXPECT_GT(peak, 0u) << c.name;
    }
    EXPECT_EQ(disk.Bytes(), 0u) << c.name;
  }
  EXPECT_EQ(Profile().body,
            R"({"avatar":"big.png","email":"","fullName":"","id":1,"phone":"","role":"","username":"alice"})");
}

TEST_F(UserTest, ProfileWritesLeaveOtherColumnsAlone) {
  // A column the profile routes never touch, changed behind their back
  // after the token check has read the row.
  db::Database& db = *server_.server().startup().db;
  ASSERT_TRUE(db.Exec("UPDATE users SET role = 'admin' WHERE id = 1"));
  EXPECT_EQ(Put(R"({"email":"a@x.org"})").status, 200);
  EXPECT_EQ(UploadAvatar("avatar", "me.png").status, 200);
  auto row = db::First<model::User>(db, "id = ?", db::Params{db::Value(1)});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Role, "admin");
  EXPECT_EQ(row->Email, "a@x.org");
  EXPECT_EQ(row->Avatar, "me.png");
}

// Logins keep reading the row, checking the old password for a long while,
// and writing their login time while the password changes. Whatever they
// write, the new password must stay in force.
TEST_F(UserTest, LoginsRacingAPasswordChangeLeaveTheNewPassword) {
  std::atomic<bool> stop{false};
  std::atomic<int> logins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        if (testsupport::Login(server_, "alice", "old-pw").status == 200) ++logins;
      }
    });
  }
  while (logins < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto changed = ChangePassword(R"({"currentPassword":"old-pw","newPassword":"new-pw"})");
  // Let the logins that read the old row finish their writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  for (auto& t : threads) t.join();

  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(testsupport::Login(server_, "alice", "new-pw").status, 200);
  EXPECT_EQ(Error(testsupport::Login(server_, "alice", "old-pw")), "Invalid password");
}

}  // namespace
