// Server settings from config/settings.yaml beside the board files; a
// missing file means all defaults. No setting's value is ever logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace app {

// One entry of the adapter interface's API key table.
struct ApiKeySetting {
  std::string key;
  std::string client_id;
  std::string description;
  std::vector<std::string> permissions;
  std::optional<core::Time> expires_at;  // absent: never expires
  bool is_active = true;
};

struct Settings {
  // The token signing key as raw bytes. Absent from the file, it is the
  // generated key kept in token.key (see LoadSettings).
  std::string token_key;
  std::vector<ApiKeySetting> api_keys;
  // Sent with the algorithm to 1.0 mesh boards by the adapter interface.
  std::string link_key;
  // The default SNMP community of a device's default system settings.
  std::string snmp_community;

  // The values the server ships with (no token key).
  static Settings Defaults();
};

inline constexpr const char* kSettingsFile = "config/settings.yaml";
inline constexpr const char* kTokenKeyFile = "token.key";

// Reads `file` over the defaults; a missing file gives the defaults. The
// token key stays empty when the file names none.
core::Result<Settings> ReadSettingsFile(const std::filesystem::path& file);

// The settings of the server in `base_dir`, token key included: the one the
// file gives, else the one kept in token.key, else 15 random bytes made now
// and kept there with owner-only permissions.
core::Result<Settings> LoadSettings(const std::filesystem::path& base_dir);

core::Result<std::string> LoadOrCreateTokenKey(const std::filesystem::path& base_dir);

}  // namespace app
