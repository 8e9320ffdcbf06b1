// ValidateConfig: each category's rules in order, the first broken one
// answered. A rule names a key, the kind its value must have when present,
// and optionally a further test of the value.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "core/log.h"
#include "core/text.h"
#include "service/config/config_service.h"
#include "service/config/config_validate.h"
#include "service/config/settings_log.h"

namespace service {
namespace {

using core::json::Value;

// The JSON types a rule can ask for; KindWord and IsKind each need a case for every one.
enum class Kind { kText, kFlag, kNumber, kList };

// Gives the word used in the "expected ..." part of the type error. The return after the switch
// covers a value outside the enumeration.
std::string_view KindWord(Kind kind) {
  switch (kind) {
    case Kind::kText: return "string";
    case Kind::kFlag: return "boolean";
    case Kind::kNumber: return "number";
    case Kind::kList: return "array";
  }
  return "";
}

// No conversion takes place: the text "22" is not a number, and a JSON null matches none of the
// kinds, so a key that is present but null is refused.
bool IsKind(const Value& v, Kind kind) {
  switch (kind) {
    case Kind::kText: return v.is_string();
    case Kind::kFlag: return v.is_boolean();
    case Kind::kNumber: return v.is_number();
    case Kind::kList: return v.is_array();
  }
  return false;
}

// A further test of a value of the right kind: the error text, or nothing.
using Check = std::optional<std::string> (*)(const Value&);

// One line of a category's table. The check runs only after the kind has matched, so it may read
// the value as that type without testing it again.
struct Rule {
  std::string_view key;
  Kind kind;
  Check check = nullptr;
  bool required = false;
};

// The number cut toward zero, compared as a double: no conversion that a
// huge value could overflow.
bool WholeIn(const Value& v, double low, double high) {
  // With the limits 1 and 65535, 65535.9 is cut to 65535 and passes, while 0.9 is cut to 0 and
  // fails.
  const double whole = std::trunc(v.get<double>());
  return whole >= low && whole <= high;
}

// Compares the whole text with case, so "OpenVPN" does not match "openvpn". The value must be a
// string, since get_ref throws on another type.
bool OneOf(const Value& v, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, v.get_ref<const std::string&>()) != names.end();
}

// Keys without a rule are not looked at, here or in the other tables, so a request may carry more
// than these.
constexpr Rule kDebug[] = {{"debug_switch", Kind::kText}, {"active_escalation_check", Kind::kText}};

constexpr Rule kSystem[] = {
    {"timezone", Kind::kText}, {"language", Kind::kText}, {"auto_update", Kind::kFlag}, {"log_level", Kind::kText}};

// "device_id" is the only rule marked required, and as it stands first its absence is reported
// before any other problem. Its value needs only to be a number.
constexpr Rule kSecurity[] = {
    {"device_id", Kind::kNumber, nullptr, /*required=*/true},
    {"firewall_enabled", Kind::kFlag},
    {"ssh_enabled", Kind::kFlag},
    {"ssh_port", Kind::kNumber,
     [](const Value& v) -> std::optional<std::string> {
       if (WholeIn(v, 1, 65535)) return std::nullopt;
       return "invalid ssh_port: must be between 1 and 65535";
     }},
    {"ssh_key_auth", Kind::kFlag},
    {"ssh_password_auth", Kind::kFlag},
    {"vpn_enabled", Kind::kFlag},
    {"vpn_type", Kind::kText,
     [](const Value& v) -> std::optional<std::string> {
       if (OneOf(v, {"openvpn", "ipsec", "l2tp", "pptp"})) return std::nullopt;
       return "invalid vpn_type: must be one of openvpn, ipsec, l2tp, pptp";
     }},
    {"vpn_config", Kind::kText},
    {"access_control_list", Kind::kText},
    {"security_log_level", Kind::kText,
     [](const Value& v) -> std::optional<std::string> {
       if (OneOf(v, {"debug", "info", "warning", "error"})) return std::nullopt;
       return "invalid security_log_level: must be one of debug, info, warning, error";
     }},
    {"security_alerts", Kind::kFlag},
    {"security_updates", Kind::kFlag},
    {"security_scan_period", Kind::kNumber,
     [](const Value& v) -> std::optional<std::string> {
       if (WholeIn(v, 1, 365)) return std::nullopt;
       return "invalid security_scan_period: must be between 1 and 365";
     }},
};

// For the list only the outer type is tested; its elements are not examined.
constexpr Rule kWireless[] = {{"frequency_band", Kind::kList},
                              {"bandwidth", Kind::kText},
                              {"building_chain", Kind::kText},
                              {"frequency_hopping", Kind::kFlag}};

constexpr Rule kNetSetting[] = {
    {"ip", Kind::kText,
     [](const Value& v) -> std::optional<std::string> {
       const std::string& ip = v.get_ref<const std::string&>();
       if (isValidIP(ip)) return std::nullopt;
       return "invalid IP address format: " + ip;
     }},
};

// The rules of a category; nothing for a category that is not checked.
std::optional<std::span<const Rule>> RulesOf(std::string_view category) {
  if (category == "debug") return kDebug;
  if (category == "system") return kSystem;
  // An empty span is a known category without rules and passes any object, whereas nothing at all
  // makes the caller refuse the category. The spans stay valid because the tables have static
  // lifetime.
  if (category == "up_down") return std::span<const Rule>();
  if (category == "security") return kSecurity;
  if (category == "wireless") return kWireless;
  if (category == "net_setting") return kNetSetting;
  return std::nullopt;
}

// Follows the order of the table, not that of the object's keys, so the same object gives the same
// first error however its keys are arranged.
core::Status Apply(const SettingsMap& config, std::span<const Rule> rules) {
  for (const Rule& rule : rules) {
    const auto it = config.find(rule.key);
    if (it == config.end()) {
      if (rule.required) return core::Fail(fmt::format("missing required field: {}", rule.key));
      continue;
    }
    if (!IsKind(*it, rule.kind)) {
      return core::Fail(fmt::format("invalid type for {}: expected {}", rule.key, KindWord(rule.kind)));
    }
    if (rule.check == nullptr) continue;
    // The check hands back the finished error text, which becomes the failure unchanged.
    if (auto broken = rule.check(*it)) return core::Fail(std::move(*broken));
  }
  return {};
}

}  // namespace

bool isValidIP(std::string_view ip) {
  int parts = 0;
  for (std::string_view rest = ip;; ++parts) {
    const std::size_t dot = rest.find('.');
    // When no dot is left, substr with npos takes the whole remainder, which is the last part.
    const auto number = core::text::ParseInt(rest.substr(0, dot));
    if (!number || *number < 0 || *number > 255) return false;
    if (dot == std::string_view::npos) return parts + 1 == 4;
    // A dot after the fourth part means a fifth would follow, so "1.2.3.4.5" is refused without
    // reading on.
    if (parts + 1 == 4) return false;
    rest.remove_prefix(dot + 1);
  }
}

core::Status ConfigService::ValidateConfig(const SettingsMap& config) {
  // Printed before the first check, so refused objects appear in the output too.
  core::log::Stdout("Validating config: " + SettingsForLog(config));
  const auto category = config.find("category");
  // A category of another type gets the same error as a missing one; this test also makes the
  // get_ref below valid.
  if (category == config.end() || !category->is_string()) {
    return core::Fail("missing required field: category");
  }
  const std::string& name = category->get_ref<const std::string&>();
  const auto rules = RulesOf(name);
  if (!rules) return core::Fail("unsupported config category: " + name);
  return Apply(config, *rules);
}

}  // namespace service
