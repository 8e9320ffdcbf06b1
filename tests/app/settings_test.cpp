/*
 * Checks how the server's settings are put together from built-in defaults, an optional YAML file
 * and a signing key kept in a file of its own. Each fixture test works in a fresh temporary
 * directory: it writes the files it needs, calls LoadSettings on the directory and inspects the
 * result or the error text. ReadSettingsFile is used alone to compare the file in the repository
 * with the defaults. A key given in the settings file is used as it is, and otherwise one is
 * generated and stored for later starts.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/server/test_server.h"

namespace app {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern holds
    // the real name only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Made before any write because an ofstream creates a file but not the directory it belongs
    // in.
    std::filesystem::create_directories(dir_ / "config");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // LoadSettings runs. Opening also truncates, which lets one test write several files in turn.
  void WriteSettings(std::string_view text) { std::ofstream(dir_ / kSettingsFile) << text; }
  std::filesystem::path dir_;
};

TEST_F(SettingsTest, AMissingFileGivesTheShippedValuesAndAKeptGeneratedKey) {
  auto settings = LoadSettings(dir_);
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->link_key, "preset_word");
  EXPECT_EQ(settings->snmp_community, "mervok");
  ASSERT_EQ(settings->api_keys.size(), 1u);
  EXPECT_EQ(settings->api_keys[0].key, "partner_access_token_ab9");
  EXPECT_EQ(settings->api_keys[0].client_id, "external_client");
  EXPECT_EQ(settings->api_keys[0].description, "外部客户端 - 第三方系统");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(settings->api_keys[0].permissions, (std::vector<std::string>{"read", "write"}));
  EXPECT_TRUE(settings->api_keys[0].is_active);
  EXPECT_FALSE(settings->api_keys[0].expires_at);

  EXPECT_EQ(settings->token_key.size(), 15u);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / kTokenKeyFile).c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving 0600: read and write for the owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The next start signs with the same key; another directory gets another.
  EXPECT_EQ(LoadSettings(dir_)->token_key, settings->token_key);
  std::filesystem::path other = dir_ / "other";
  std::filesystem::create_directory(other);
  EXPECT_NE(LoadSettings(other)->token_key, settings->token_key);
  std::filesystem::remove_all(other);
  // No stray temporary files beside it.
  int files = 0;
  // Subdirectories such as config add 0 and are not entered, so the one file counted is the stored
  // key.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(SettingsTest, TheShippedFileHoldsTheDefaults) {
  auto shipped = ReadSettingsFile(testsupport::RepositoryRoot() / kSettingsFile);
  ASSERT_TRUE(shipped) << shipped.error().message();
  Settings defaults = Settings::Defaults();
  EXPECT_EQ(shipped->link_key, defaults.link_key);
  EXPECT_EQ(shipped->snmp_community, defaults.snmp_community);
  ASSERT_EQ(shipped->api_keys.size(), 1u);
  EXPECT_EQ(shipped->api_keys[0].key, defaults.api_keys[0].key);
  EXPECT_EQ(shipped->api_keys[0].description, defaults.api_keys[0].description);
  // ReadSettingsFile generates nothing, so a file without a key leaves token_key empty.
  EXPECT_TRUE(shipped->token_key.empty());
}

TEST_F(SettingsTest, FileValuesReplaceTheDefaults) {
  WriteSettings(R"(
token_key: "k"
link_key: other_word
api_keys:
  - key: first
    client_id: c1
    permissions: [read]
    expires_at: "2030-01-02T03:04:05Z"
  - key: second
    is_active: false
)");
  auto settings = LoadSettings(dir_);
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->token_key, "k");  // used as given, whatever its length
  EXPECT_FALSE(std::filesystem::exists(dir_ / kTokenKeyFile));
  EXPECT_EQ(settings->link_key, "other_word");
  EXPECT_EQ(settings->snmp_community, "mervok");
  // The file's list takes the place of the default list and is not added to it, which would give
  // 3.
  ASSERT_EQ(settings->api_keys.size(), 2u);
  EXPECT_EQ(settings->api_keys[0].permissions, std::vector<std::string>{"read"});
  ASSERT_TRUE(settings->api_keys[0].expires_at);
  // 2030-01-02T00:00:00Z is 1893542400, and 03:04:05 adds 11045 seconds.
  EXPECT_EQ(settings->api_keys[0].expires_at->UnixSeconds(), 1893553445);
  EXPECT_FALSE(settings->api_keys[1].is_active);
}

TEST_F(SettingsTest, MistakesAreRefusedWithoutShowingValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"tokenkey: abc\n", "unknown setting tokenkey"},
      {"api_keys: [{client_id: x}]\n", "api_keys[0].key is missing"},
      {"api_keys: [{key: a}, {key: a}]\n", "repeats an earlier key"},
      {"api_keys:\n  - key: a\n    expires_at: soon\n", "api_keys[0].expires_at must be an RFC 3339 time"},
      {"token_key: [secret-value]\n", "token_key must be a text"},
      {"api_keys: [secret-value\n", "not valid YAML"},
  };
  for (const auto& [text, want] : cases) {
    WriteSettings(text);
    auto settings = LoadSettings(dir_);
    ASSERT_FALSE(settings) << text;
    EXPECT_NE(settings.error().message().find(want), std::string::npos) << settings.error().message();
    // The last two cases put this word in the file, so an error that quoted the offending text
    // would fail here.
    EXPECT_EQ(settings.error().message().find("secret-value"), std::string::npos) << settings.error().message();
  }
}

TEST_F(SettingsTest, AnEmptyKeyFileIsRefused) {
  // Opening and closing leaves a file of zero bytes, which must be reported and not replaced by a
  // new key.
  std::ofstream(dir_ / kTokenKeyFile).close();
  auto settings = LoadSettings(dir_);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(), "token.key is empty");
}

}  // namespace
}  // namespace app
