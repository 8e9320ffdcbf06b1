// getCommandsForConfigType: which of a board's named commands belong to a
// configuration type. The definition files do not tag their commands, so
// the choice is made from the names alone.
#include <functional>
#include <initializer_list>

#include "service/board_family.h"
#include "service/device_comm/device_comm_service.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

using Commands = std::map<std::string, CommandDef>;
using Names = std::vector<std::string>;
using Pattern = std::function<bool(std::string_view)>;

// The names of the list, in its order, that the board defines.
Names Fixed(const Commands& commands, std::initializer_list<std::string_view> list) {
  // A listed name the board lacks is left out, so the result may be shorter than the list or
  // empty. There is no "get_" filter here, which is how names such as "check_device_status" can be
  // chosen.
  Names out;
  for (const std::string_view name : list) {
    if (commands.contains(std::string(name))) out.emplace_back(name);
  }
  return out;
}

// The board's "get_" names that satisfy `pattern`, in the map's walk.
void AppendMatching(Names& out, const Commands& commands, const Pattern& pattern) {
  // The map is ordered by name, so each walk gives alphabetical order. Names are appended without
  // a look at what `out` already holds.
  for (const auto& [name, def] : commands) {
    // The prefix keeps commands that change the device out even when their name fits the pattern:
    // "set_band_config" is skipped where "get_band_config" is taken.
    if (name.starts_with("get_") && pattern(name)) out.push_back(name);
  }
}

Names Matching(const Commands& commands, const Pattern& pattern) {
  Names out;
  AppendMatching(out, commands, pattern);
  return out;
}

// Works by exclusion: a "get_" command whose name contains none of these parts is selected, so a
// newly defined one is included unless a part is added here.
bool DefaultSelection(std::string_view n) {
  return !ContainsAny(n, {"elog_function", "aplog_function", "radio_param_report", "continuous_tx", "lock_frequency",
                          "network_nodes_ip", "ue_type", "uart_baud_rate", "route_info_report", "master_node_info",
                          "accessible_nodes", "phone_functionality", "temperature", "all_radio_param_report",
                          "slave_max_tx_power", "radio_params_store", "ca_flag", "ca_mimo_capability",
                          "ip_address"});
}

// The 2.0 mesh family takes only device_info names. "auto_org_net_device_info" contains that part
// too and has to be excluded by name.
Names SystemCommands(const Commands& commands, std::string_view board_type) {
  if (is2_0MeshDevice(board_type)) {
    return Matching(commands,
                    [](std::string_view n) { return n.contains("device_info") && !n.contains("auto_org_net_device_info"); });
  }
  const bool star = is2_0StarAnyDevice(board_type);
  // An exclusion outweighs a match, and for star boards a name with "device_type" is dropped
  // although the first list admits it.
  return Matching(commands, [star](std::string_view n) {
    return ContainsAny(n, {"device_info", "device_type", "reboot_device", "restore_factory_settings"}) &&
           !ContainsAny(n, {"elog_function", "aplog_function", "ue_type", "temperature"}) &&
           !(star && n.contains("device_type"));
  });
}

// A first walk, then for the 2.0 mesh family a second walk appended.
Names TwoWalks(const Commands& commands, std::string_view board_type, const Pattern& first,
               std::string_view mesh_part) {
  // The second walk's names follow the first's instead of being sorted in. A name that fits both
  // patterns would be listed twice, so keep the two patterns apart.
  Names out = Matching(commands, first);
  if (is2_0MeshDevice(board_type)) {
    AppendMatching(out, commands, [mesh_part](std::string_view n) { return n.contains(mesh_part); });
  }
  return out;
}

}  // namespace

// The type is compared exactly, and the first branch that matches returns. An empty result means
// that the board defines no command for that type.
std::vector<std::string> DeviceCommService::getCommandsForConfigType(std::string_view type, const Commands& commands,
                                                                     std::string_view board_type) {
  // Not the same test as the family check inside TwoWalks: a board that passes only the family
  // check skips the short fixed lists below and, for "encryption", gets both walks.
  const bool mesh_board = IsExact2_0MeshBoard(board_type);
  if (type == "tdd") return Fixed(commands, {"get_tdd_config"});
  if (type == "uart") return Matching(commands, [](std::string_view n) { return n.contains("uart_baud_rate"); });
  if (type == "basic") {
    return TwoWalks(
        commands, board_type,
        [](std::string_view n) { return ContainsAny(n, {"network_config", "access_password", "access_state"}); },
        "device_info");
  }
  if (type == "debug") return Matching(commands, [](std::string_view n) { return n.contains("elog_function"); });
  if (type == "radio") {
    // "radio_params" is also part of "radio_params_store", so the "store" test is what keeps the
    // stored parameters out of this type.
    return Matching(commands, [](std::string_view n) {
      return ContainsAny(n, {"radio_params", "band_config", "auto_org_net_device_info", "frequency_hopping",
                             "ca_mimo_capability"}) &&
             !n.contains("store");
    });
  }
  if (type == "system") return SystemCommands(commands, board_type);
  if (type == "routing") {
    return Matching(commands, [](std::string_view n) {
      return ContainsAny(n, {"route", "master_node"}) && !n.contains("network_nodes_ip");
    });
  }
  if (type == "up_down") return Fixed(commands, {"check_device_status", "test_tdd_config", "get_tdd_config"});
  if (type == "ca_mimo") return Matching(commands, [](std::string_view n) { return n.contains("ca_mimo_capability"); });
  if (type == "network") {
    // The "access" exclusion limits only the "net" half. "get_net_access_password" is left out,
    // while "get_net_access_state" fails that half and still gets in through "access_state".
    return Matching(commands, [](std::string_view n) {
      const bool net = n.contains("net") && !n.contains("access") && !n.contains("network_nodes_ip");
      return (net || n.contains("device_type") || n.contains("access_state")) && !n.contains("radio_params_store");
    });
  }
  if (type == "security") {
    if (mesh_board) return Fixed(commands, {"get_encryption_algorithm", "get_access_password"});
    // "key" is matched anywhere in the name, so "get_encryption_algorithm_key" is left out
    // although it contains a wanted part.
    return Matching(commands, [](std::string_view n) {
      return ContainsAny(n, {"encryption_algorithm", "access_password"}) &&
             !ContainsAny(n, {"key", "set_config", "slave_max_tx_power", "elog_function", "radio_param_report",
                              "ca_mimo_capability"});
    });
  }
  if (type == "wireless") {
    // The list's order is kept, not the alphabetical one: the CA MIMO capability comes before the
    // band configuration. Unlike "radio", this type includes the stored radio parameters.
    return Fixed(commands, {"get_ca_mimo_capability", "get_band_config", "get_frequency_hopping", "get_radio_params",
                            "get_radio_params_store", "get_fixed_tx_power", "get_sub_band_range"});
  }
  if (type == "encryption") {
    if (mesh_board) return Fixed(commands, {"get_encryption_algorithm", "get_access_password"});
    return TwoWalks(
        commands, board_type, [](std::string_view n) { return n.contains("encryption_algorithm"); },
        "access_password");
  }
  if (type == "device_type") return Fixed(commands, {"get_device_type"});
  if (type == "network_status") {
    // Nothing is excluded here, so "radio_params" admits "get_radio_params_store" as well.
    return Matching(commands, [](std::string_view n) { return ContainsAny(n, {"access_state", "radio_params"}); });
  }
  if (type == "network_settings") {
    if (mesh_board) return Fixed(commands, {"get_network_config"});
    return Matching(commands,
                    [](std::string_view n) { return n.contains("network_config") && !n.contains("ca_mimo_capability"); });
  }
  // Any type not named above, an empty one included, gets the default selection instead of an
  // error.
  return Matching(commands, DefaultSelection);
}

}  // namespace service
