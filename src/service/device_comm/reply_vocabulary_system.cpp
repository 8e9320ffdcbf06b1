// Identity, network, node, system, security, logging and report-switch
// replies of the vocabulary.
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/ascii.h"
#include "core/text.h"
#include "service/board_family.h"
#include "service/device_comm/reply_fields.h"
#include "service/device_comm/reply_vocabulary.h"

namespace service::reply {
namespace {

using Strings = std::vector<std::string>;

// An entry whose one key is the prefix's value.
template <const char* kPrefix, const char* kKey>
Settings WholeValue(std::string_view reply, std::string_view) {
  // A reply without the prefix goes to RawResponse instead of being dropped; apart from
  // CheckDeviceStatus, the other readers here begin with the same test. The value stays one
  // unsplit string, even if it holds commas.
  const auto value = PrefixValue(reply, kPrefix);
  if (!value) return RawResponse(reply);
  return Settings{{kKey, *value}};
}

// These are named arrays because a string literal cannot be a template argument: a const char*
// parameter needs an object with static storage, which a constexpr array at namespace scope is.
constexpr char kDUET[] = "^DUET:", kUeType[] = "ue_type";
constexpr char kDMN[] = "^DMN:", kMasterNode[] = "master_node";
constexpr char kDNNI[] = "^DNNI:", kNetworkNodesIp[] = "network_nodes_ip";
constexpr char kDSTC[] = "^DSTC:", kSupportedValues[] = "supported_values";
constexpr char kDUBR[] = "^DUBR:", kUartBaudRate[] = "uart_baud_rate";
constexpr char kCFUN[] = "+CFUN:", kPhoneFunctionality[] = "phone_functionality";
constexpr char kDAPR[] = "^DAPR:", kAllRadioParamReport[] = "all_radio_param_report";

Settings IpAddress(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DUIP:");
  if (!value) return RawResponse(reply);
  // Static, so the pattern is compiled once, on the first call. It wants a number, a comma and a
  // non-empty quoted text: a value of 1,"x" gives x.
  static const re2::RE2 kQuoted(R"re(\^DUIP:\s*\d+,"([^"]+)")re");
  std::string address;
  if (re2::RE2::PartialMatch(reply, kQuoted, &address)) return Settings{{"ip_address", address}};
  // A value in any other form is taken whole as the address, after Unquote.
  return Settings{{"ip_address", Unquote(*value)}};
}

// Fewer than three fields give an empty object, not the raw reply, so an empty result means the
// prefix was found but its value was too short. Fields past the third are ignored.
Settings NetSetting(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DNETSET:");
  if (!value) return RawResponse(reply);
  Settings out = Settings::object();
  const Strings f = Fields(*value);
  if (f.size() >= 3) {
    out["net_type"] = f[0];
    out["master_ip"] = f[1];
    out["sub_mask"] = f[2];
  }
  return out;
}

// Two fields are enough here. The address is stored under both master_ip and ip, and a missing
// mask or gateway becomes an empty string, so all five keys exist whenever any does.
Settings NetworkConfig(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^NETIFCFG:");
  if (!value) return RawResponse(reply);
  Settings out = Settings::object();
  const Strings f = Fields(*value);
  if (f.size() >= 2) {
    out["interface_type"] = f[0];
    out["master_ip"] = Unquote(f[1]);
    out["ip"] = out["master_ip"];
    out["subnet_mask"] = f.size() >= 3 ? Unquote(f[2]) : "";
    out["gateway"] = f.size() >= 4 ? Unquote(f[3]) : "";
  }
  return out;
}

Settings AccessibleNodes(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DACS:");
  if (!value) return RawResponse(reply);
  const Strings f = Fields(*value);
  // The count is the text the device sent, not the length of the list built below. A value of
  // 2,"a","b" gives node_count "2" and the addresses a and b.
  Settings out{{"node_count", f[0]}};
  if (f.size() >= 2) {
    core::json::Value addresses = core::json::Value::array();
    for (size_t i = 1; i < f.size(); ++i) {
      // Blank addresses are skipped, so the list can be shorter than node_count says. With no
      // field after the count, ip_addresses is left out altogether rather than set to an empty
      // list.
      if (std::string address = Unquote(f[i]); !address.empty()) addresses.push_back(std::move(address));
    }
    out["ip_addresses"] = std::move(addresses);
  }
  return out;
}

// Shares its prefix with AccessibleNodes, so the reply alone does not tell the two apart; the
// command name looked up in kEntries decides which reader runs.
Settings AccessState(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DACS:");
  if (!value) return RawResponse(reply);
  Settings out = Settings::object();
  const Strings f = Fields(*value);
  if (f.size() >= 2) {
    out["access_state_enabled"] = f[0];
    out["access_state"] = f[1];
  }
  return out;
}

Settings DeviceInfo(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DGMR:");
  if (!value) return RawResponse(reply);
  const std::string version = Unquote(*value);
  // The same text is stored under two keys; a change to one must be made to the other to keep them
  // equal.
  return Settings{{"device_version", version}, {"version", version}};
}

Settings DeviceType(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DDTC:");
  if (!value) return RawResponse(reply);
  Settings out = Settings::object();
  const Strings f = Fields(*value);
  if (f.size() >= 2) {
    out["device_type"] = f[0];
    out["working_type"] = f[1];
  }
  return out;
}

std::string TddDescription(int64_t config) {
  static constexpr std::array<const char*, 4> kNames{"2D3U", "3D2U", "4D1U", "1D4U"};
  // The range test must come before the indexing, and the sign test is part of it: 3 gives "1D4U",
  // while 4 gives "Unknown(4)" and -1 gives "Unknown(-1)".
  if (config >= 0 && config < static_cast<int64_t>(kNames.size())) return kNames[config];
  return fmt::format("Unknown({})", config);
}

Settings TddConfig(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DSTC:");
  if (!value) return RawResponse(reply);
  const auto config = core::text::ParseInt(*value);
  // A value that is not an integer is kept as text and gets no description, so tdd_config may be a
  // number or a string.
  if (!config) return Settings{{"tdd_config", *value}};
  return Settings{{"tdd_config", *config}, {"tdd_description", TddDescription(*config)}};
}

Settings CheckDeviceStatus(std::string_view reply, std::string_view) {
  // OK is looked for first and in any letter case, so a reply holding both words counts as ready.
  // ERROR on the next line matches in upper case only, and anything else is passed on whole as
  // unknown.
  if (core::ToUpperAscii(reply).contains("OK")) return Settings{{"device_status", "OK"}, {"status", "ready"}};
  if (reply.contains("ERROR")) return Settings{{"device_status", "ERROR"}, {"status", "error"}};
  return Settings{{"device_status", std::string(reply)}, {"status", "unknown"}};
}

Settings AccessPassword(std::string_view reply, std::string_view board_type) {
  const auto value = PrefixValue(reply, "^DAPI:");
  if (!value) return RawResponse(reply);
  // Boards taking this branch get a single key; the others also get the same text as
  // encryption_key.
  if (is1_0StarDevice(board_type) || !Is2_0StarOrMeshDevice(board_type)) {
    return Settings{{"access_password", Unquote(*value)}};
  }
  std::string key = *value;
  const size_t first = value->find('"');
  const size_t last = value->rfind('"');
  // Takes what lies between the first and the last quote: in 3,"ab" they sit at 2 and 5, so two
  // characters from 3 on give ab. With one quote or none, last > first fails or nothing is found,
  // and the whole value is kept.
  if (first != std::string::npos && last > first) key = value->substr(first + 1, last - first - 1);
  return Settings{{"access_password", key}, {"encryption_key", key}};
}

Settings EncryptionAlgorithm(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DCIAC:");
  if (!value) return RawResponse(reply);
  // Stored as a number when it parses and as the original text when it does not.
  if (const auto number = core::text::ParseInt(*value)) return Settings{{"encryption_algorithm", *number}};
  return Settings{{"encryption_algorithm", *value}};
}

Settings ElogFunction(std::string_view reply, std::string_view board_type) {
  // The board decides which prefix is expected; a reply carrying the other one is treated as
  // lacking its prefix and returned raw.
  const auto value = PrefixValue(reply, Is2_0StarOrMeshDevice(board_type) ? "^ELFUN:" : "^DELOG:");
  if (!value) return RawResponse(reply);
  return Settings{{"elog_function", *value}};
}

Settings AplogFunction(std::string_view reply, std::string_view board_type) {
  // Tests a different board predicate from ElogFunction, so the two choices of prefix must not be
  // merged into one.
  const auto value = PrefixValue(reply, is2_0MeshDevice(board_type) ? "^APLFUN:" : "^DAPLOG:");
  if (!value) return RawResponse(reply);
  return Settings{{"aplog_function", *value}};
}

std::string ReportSwitchDescription(int64_t state) {
  switch (state) {
    case 0: return "Disabled";
    case 1: return "Enabled";
    case 2: return "WEBUI Report";
    default: return fmt::format("Unknown Status({})", state);
  }
}

Settings RadioParamReport(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DRPR:");
  if (!value) return RawResponse(reply);
  Settings out{{"radio_param_report", *value}};
  // The switch state is the first field, or the whole value if there is no comma. A value of 1,5
  // keeps "1,5" as the report and adds switch 1, "Enabled"; if the field is not an integer, only
  // the report is returned.
  const std::string field = value->contains(',') ? Fields(*value)[0] : *value;
  if (const auto state = core::text::ParseInt(field)) {
    out["radio_param_report_switch"] = *state;
    out["radio_param_report_switch_description"] = ReportSwitchDescription(*state);
  }
  return out;
}

// The size is written out and must grow with the list: too small does not compile, too large
// leaves trailing entries with an empty name and a null reader.
constexpr std::array<std::pair<std::string_view, EntryReader>, 21> kEntries{{
    {"get_ue_type", &WholeValue<kDUET, kUeType>},
    {"get_ip_address", &IpAddress},
    {"get_net_setting", &NetSetting},
    {"get_network_config", &NetworkConfig},
    {"get_master_node", &WholeValue<kDMN, kMasterNode>},
    {"get_accessible_nodes", &AccessibleNodes},
    {"get_network_nodes_ip", &WholeValue<kDNNI, kNetworkNodesIp>},
    {"get_access_state", &AccessState},
    {"get_device_info", &DeviceInfo},
    {"get_device_type", &DeviceType},
    {"get_tdd_config", &TddConfig},
    {"test_tdd_config", &WholeValue<kDSTC, kSupportedValues>},
    {"check_device_status", &CheckDeviceStatus},
    {"get_uart_baud_rate", &WholeValue<kDUBR, kUartBaudRate>},
    {"get_phone_functionality", &WholeValue<kCFUN, kPhoneFunctionality>},
    {"get_access_password", &AccessPassword},
    {"get_encryption_algorithm", &EncryptionAlgorithm},
    {"get_elog_function", &ElogFunction},
    {"get_aplog_function", &AplogFunction},
    {"get_radio_param_report", &RadioParamReport},
    {"get_all_radio_param_report", &WholeValue<kDAPR, kAllRadioParamReport>},
}};

}  // namespace

// Scans the table for an exact, case-sensitive match. An unlisted name yields nullptr, so the
// result must be tested before it is called.
EntryReader SystemEntry(std::string_view name) {
  for (const auto& [entry, reader] : kEntries) {
    if (entry == name) return reader;
  }
  return nullptr;
}

}  // namespace service::reply
