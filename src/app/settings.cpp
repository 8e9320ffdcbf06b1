/*
 * Builds the server's settings from built-in defaults, an optional YAML file in the base
 * directory, and a token key that is loaded or created when the file gives none. LoadSettings
 * calls ReadSettingsFile, which lays the file over the defaults through Apply and ReadApiKey. The
 * first bad value ends the read with an error naming the setting, so a half-applied result never
 * reaches the caller.
 */
#include "app/settings.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <set>
#include <system_error>

namespace app {
namespace {

core::Error SettingError(std::string_view what) {
  return core::Error(std::string(kSettingsFile) + ": " + std::string(what));
}

// Takes any scalar, so an unquoted 123 is read as the text "123"; a list, a mapping or a name with
// nothing after it is refused.
core::Result<std::string> Text(const YAML::Node& node, std::string_view name) {
  if (!node.IsScalar()) return core::Fail(SettingError(std::string(name) + " must be a text"));
  return node.as<std::string>();
}

core::Result<bool> Flag(const YAML::Node& node, std::string_view name) {
  bool value = false;
  // decode reports a bad word by returning false, where as<bool>() would throw and lose the
  // setting's name from the error.
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    return core::Fail(SettingError(std::string(name) + " must be true or false"));
  }
  return value;
}

// `index` counts from 0 and only serves the error texts: a bad flag in the second entry is
// reported as api_keys[1].is_active.
core::Result<ApiKeySetting> ReadApiKey(const YAML::Node& node, std::size_t index) {
  std::string where = "api_keys[" + std::to_string(index) + "]";
  if (!node.IsMap()) return core::Fail(SettingError(where + " must be a mapping"));
  ApiKeySetting entry;
  for (const auto& item : node) {
    std::string field = item.first.as<std::string>();
    const YAML::Node& value = item.second;
    std::string name = where + "." + field;
    if (field == "key" || field == "client_id" || field == "description") {
      auto text = Text(value, name);
      if (!text) return core::Fail(text.error());
      (field == "key" ? entry.key : field == "client_id" ? entry.client_id : entry.description) = *text;
    } else if (field == "permissions") {
      if (!value.IsSequence()) return core::Fail(SettingError(name + " must be a list"));
      for (const auto& p : value) {
        auto text = Text(p, name);
        if (!text) return core::Fail(text.error());
        entry.permissions.push_back(*text);
      }
    } else if (field == "expires_at") {
      auto text = Text(value, name);
      if (!text) return core::Fail(text.error());
      auto time = core::ParseRFC3339(*text);
      if (!time) return core::Fail(SettingError(name + " must be an RFC 3339 time"));
      entry.expires_at = *time;
    } else if (field == "is_active") {
      auto flag = Flag(value, name);
      if (!flag) return core::Fail(flag.error());
      entry.is_active = *flag;
    } else {
      // A misspelt field is an error, as skipping it would silently leave that field at its
      // default.
      return core::Fail(SettingError("unknown setting " + name));
    }
  }
  // Checked after the loop because fields may come in any order; it catches both an absent and an
  // empty key.
  if (entry.key.empty()) return core::Fail(SettingError(where + ".key is missing"));
  return entry;
}

core::Status Apply(const YAML::Node& root, Settings& settings) {
  // An empty file parses to a null node and leaves the defaults as they are.
  if (root.IsNull()) return {};
  if (!root.IsMap()) return core::Fail(SettingError("the file must hold a mapping"));
  for (const auto& item : root) {
    // A name that is itself a list or mapping makes as() throw; ReadSettingsFile catches that.
    std::string name = item.first.as<std::string>();
    const YAML::Node& value = item.second;
    if (name == "token_key" || name == "link_key" || name == "snmp_community") {
      auto text = Text(value, name);
      if (!text) return core::Fail(text.error());
      // Refused here because LoadSettings takes an empty token_key to mean that none was given.
      if (name == "token_key" && text->empty()) return core::Fail(SettingError("token_key is empty"));
      (name == "token_key" ? settings.token_key : name == "link_key" ? settings.link_key : settings.snmp_community) =
          *text;
    } else if (name == "api_keys") {
      if (!value.IsSequence()) return core::Fail(SettingError("api_keys must be a list"));
      // The file's list replaces the default entries instead of adding to them, so an empty list
      // leaves no keys at all.
      settings.api_keys.clear();
      std::set<std::string> seen;
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto entry = ReadApiKey(value[i], i);
        if (!entry) return core::Fail(entry.error());
        // insert gives false in `second` for a key already present: with keys a, b, a the error
        // names api_keys[2].
        if (!seen.insert(entry->key).second) {
          return core::Fail(SettingError("api_keys[" + std::to_string(i) + "] repeats an earlier key"));
        }
        settings.api_keys.push_back(std::move(*entry));
      }
    } else {
      return core::Fail(SettingError("unknown setting " + name));
    }
  }
  return {};
}

}  // namespace

// Leaves token_key unassigned; LoadSettings fills it in when the file does not.
Settings Settings::Defaults() {
  Settings s;
  s.api_keys.push_back(ApiKeySetting{
      .key = "partner_access_token_ab9",
      .client_id = "external_client",
      .description = "外部客户端 - 第三方系统",
      .permissions = {"read", "write"},
      .expires_at = std::nullopt,
      .is_active = true,
  });
  s.link_key = "preset_word";
  s.snmp_community = "mervok";
  return s;
}

core::Result<Settings> ReadSettingsFile(const std::filesystem::path& file) {
  Settings settings = Settings::Defaults();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // A missing file does not set `ec`; it is set when the file's status cannot be determined, and
    // defaults must not hide that.
    if (ec) return core::Fail(std::string(kSettingsFile) + ": " + ec.message());
    return settings;
  }
  YAML::Node root;
  try {
    root = YAML::LoadFile(file.string());
  } catch (const YAML::Exception& e) {
    // The parser's own text may quote a line of the file, so only its
    // position is shown.
    return core::Fail(std::string(kSettingsFile) + ": not valid YAML (line " + std::to_string(e.mark.line + 1) + ")");
  } catch (const std::exception& e) {
    return core::Fail(std::string(kSettingsFile) + ": " + e.what());
  }
  try {
    if (auto applied = Apply(root, settings); !applied) return core::Fail(applied.error());
  } catch (const YAML::Exception&) {
    return core::Fail(std::string(kSettingsFile) + ": a setting has the wrong form");
  }
  return settings;
}

core::Result<Settings> LoadSettings(const std::filesystem::path& base_dir) {
  auto settings = ReadSettingsFile(base_dir / kSettingsFile);
  if (!settings) return settings;
  if (settings->token_key.empty()) {
    auto key = LoadOrCreateTokenKey(base_dir);
    if (!key) return core::Fail(key.error());
    settings->token_key = std::move(*key);
  }
  return settings;
}

}  // namespace app
