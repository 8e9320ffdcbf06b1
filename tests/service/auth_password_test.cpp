// Password hashes: form, salt, matching and the limits of the hash step.
#include "service/auth/auth_service_password.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PasswordHash, IsVersion2aCost10WithAFreshSaltEachTime) {
  auto a = service::HashPassword("secret");
  auto b = service::HashPassword("secret");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 60u);
  EXPECT_TRUE(a->starts_with("$2a$10$")) << *a;
  EXPECT_NE(a->substr(7, 22), b->substr(7, 22));
  EXPECT_TRUE(service::ComparePassword(*a, "secret"));
  EXPECT_TRUE(service::ComparePassword(*b, "secret"));
  EXPECT_FALSE(service::ComparePassword(*a, "Secret"));
  EXPECT_FALSE(service::ComparePassword(*a, ""));
}

TEST(PasswordHash, MatchesAHashMadeElsewhere) {
  // A published bcrypt test vector ("U*U", cost 5).
  const std::string hash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  EXPECT_TRUE(service::ComparePassword(hash, "U*U"));
  EXPECT_FALSE(service::ComparePassword(hash, "U*V"));
}

TEST(PasswordHash, RefusesWhatBcryptWouldCutShort) {
  EXPECT_TRUE(service::HashPassword(std::string(72, 'x')));
  auto long_one = service::HashPassword(std::string(73, 'x'));
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error().message(), "bcrypt: password length exceeds 72 bytes");
  EXPECT_FALSE(service::HashPassword(std::string("ab\0cd", 5)));

  // The 72-byte password's hash is not matched by a longer one sharing it.
  auto hash = service::HashPassword(std::string(72, 'x'));
  ASSERT_TRUE(hash);
  EXPECT_TRUE(service::ComparePassword(*hash, std::string(72, 'x')));
  EXPECT_FALSE(service::ComparePassword(*hash, std::string(73, 'x')));
  // Nor is a short password matched through a NUL cut.
  auto ab = service::HashPassword("ab");
  ASSERT_TRUE(ab);
  EXPECT_FALSE(service::ComparePassword(*ab, std::string("ab\0cd", 5)));
}

TEST(PasswordHash, AStoredValueThatIsNoBcryptHashNeverMatches) {
  // Each of these would be a valid setting for another crypt method.
  for (const std::string& stored :
       std::initializer_list<std::string>{"", "secret", "ab01FAX.bQRSU", "$1$saltsalt$2vnaRpHa6Jxjz5n83ok8Z0",
                                          "$2a$10$short", std::string(60, '$')}) {
    EXPECT_FALSE(service::ComparePassword(stored, "secret")) << stored;
  }
}

}  // namespace
