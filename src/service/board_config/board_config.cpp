/*
 * Loads board definition files on demand and builds finished AT command lines from them.
 * FormatATCommand finds the command through GetCommand and LoadBoardConfig, checks and converts
 * each given parameter, fills the template, and then inspects the argument texts against the
 * quoting that the formatter reported. Loaded configs are shared as immutable objects, so a caller
 * may keep one after the lock is released. The JSON builders only serve display and take no part
 * in formatting.
 */
#include "service/board_config/board_config.h"

#include <mutex>

#include <fmt/format.h>

#include "core/file.h"
#include "core/text.h"
#include "service/board_config/board_config_format.h"
#include "service/board_family.h"

namespace service {
namespace {

using core::json::Value;

// A board type names a file inside the definitions directory and nothing else.
bool SafeFilePart(std::string_view s) {
  return s.find('/') == std::string_view::npos && s.find('\\') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

bool HasLineBreakOrNul(const std::string& s) {
  // The explicit length 3 keeps the NUL in the search set; a view built from the bare literal
  // would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

Value ParameterJson(const BoardParameter& p) {
  Value obj = Value::object();
  obj["Name"] = p.name;
  obj["Type"] = p.type;
  if (p.values) {
    Value list = Value::array();
    for (const auto& v : *p.values) list.push_back(v);
    obj["Values"] = std::move(list);
  } else {
    obj["Values"] = nullptr;
  }
  if (p.range) {
    Value list = Value::array();
    for (const auto v : *p.range) list.push_back(v);
    obj["Range"] = std::move(list);
  } else {
    obj["Range"] = nullptr;
  }
  obj["Pattern"] = p.pattern;
  obj["Description"] = p.description;
  obj["Optional"] = p.optional;
  return obj;
}

Value CommandJson(const CommandDef& c) {
  Value params = nullptr;
  if (c.parameters) {
    params = Value::array();
    for (const auto& p : *c.parameters) params.push_back(ParameterJson(p));
  }
  // A map: keys in byte order.
  Value obj = Value::object();
  obj["at_command"] = c.at_command;
  obj["description"] = c.description;
  obj["parameters"] = std::move(params);
  obj["response_format"] = c.response_format;
  return obj;
}

BoardConfigManager::BoardConfigManager(std::filesystem::path config_dir, std::filesystem::path root)
    : config_dir_(std::move(config_dir)), root_(std::move(root)) {}

core::Result<std::shared_ptr<const BoardConfig>> BoardConfigManager::LoadBoardConfig(
    const std::string& board_type) {
  {
    std::shared_lock lock(mu_);
    if (auto it = configs_.find(board_type); it != configs_.end()) return it->second;
  }
  // The second look-up is needed because another thread may have loaded the type between the two
  // locks. The file is read with the exclusive lock held, so two first requests do not read it at
  // the same time, but look-ups of other types wait as well.
  std::unique_lock lock(mu_);
  if (auto it = configs_.find(board_type); it != configs_.end()) return it->second;
  auto loaded = ReadFile(board_type);
  if (!loaded) return loaded;
  configs_.emplace(board_type, *loaded);
  return loaded;
}

core::Result<std::shared_ptr<const BoardConfig>> BoardConfigManager::ReadFile(
    const std::string& board_type) const {
  std::string_view rest = board_type;
  // "board_fpga" and "fpga" both lead to board_fpga.yaml, though each spelling gets its own cache
  // entry.
  if (rest.starts_with("board_")) rest.remove_prefix(6);
  const std::string path = (config_dir_ / fmt::format("board_{}.yaml", rest)).string();
  if (!SafeFilePart(rest)) {
    return core::Fail(fmt::format("failed to read board config file {}: invalid board type", path));
  }
  // When config_dir_ is absolute, path is too, and the path operator then drops root_.
  auto text = core::ReadFile(root_ / path, path);
  if (!text) {
    return core::Fail(fmt::format("failed to read board config file {}: {}", path, text.error().message()));
  }
  auto parsed = ParseBoardConfig(*text);
  if (!parsed) {
    return core::Fail(fmt::format("failed to parse board config file {}: {}", path, parsed.error().message()));
  }
  if (parsed->board_type.empty()) return core::Fail("invalid board config: missing board_type");
  return std::make_shared<const BoardConfig>(std::move(*parsed));
}

core::Result<CommandDef> BoardConfigManager::GetCommand(const std::string& board_type,
                                                        const std::string& name) {
  auto cfg = LoadBoardConfig(board_type);
  if (!cfg) return core::Fail(cfg.error());
  const auto it = (*cfg)->commands.find(name);
  if (it == (*cfg)->commands.end()) {
    return core::Fail(fmt::format("command {} not found in board type {}", name, board_type));
  }
  // Hands out a copy, so the caller's command does not depend on the cached config.
  return it->second;
}

core::Result<std::string> BoardConfigManager::FormatATCommand(const std::string& board_type,
                                                              const std::string& name,
                                                              const Value& params) {
  auto cmd = GetCommand(board_type, name);
  if (!cmd) return core::Fail(cmd.error());
  // Without declared parameters the template is returned as it stands: params is not looked at, no
  // verb is expanded and a "%%" stays doubled.
  if (!cmd->parameters || cmd->parameters->empty()) return cmd->at_command;

  std::vector<Value> args;
  std::vector<std::string> arg_names;
  for (const auto& p : *cmd->parameters) {
    const bool present = params.is_object() && params.contains(p.name);
    if (!present) {
      // A skipped parameter takes no place in args. Values meet verbs by position alone, so a
      // later value moves up to the verb of the skipped one.
      if (p.optional) continue;
      return core::Fail("missing required parameter: " + p.name);
    }
    const Value& value = params.at(p.name);
    if (auto ok = ValidateParameter(value, p); !ok) {
      return core::Fail(fmt::format("invalid parameter {}: {}", p.name, ok.error().message()));
    }
    // Conversion follows the check, so error texts show the value as the caller gave it.
    args.push_back(ConvertValueForFormat(value, p));
    arg_names.push_back(p.name);
  }

  std::string templ = cmd->at_command;
  // The short forms of the 2.0 star types keep the cell field.
  if (IsExact2_0StarBoard(board_type) && name == "set_radio_params" &&
      !(params.is_object() && params.contains("cellid")) && templ.ends_with(",%d")) {
    // Takes the comma away together with the verb. An unfilled verb writes nothing by itself, but
    // its comma would stay: "%d,%d" with the single value 5 would give "5,".
    templ.resize(templ.size() - 3);
  }

  // quoted gets one flag per argument, and arg_names was filled in step with args, so one index
  // serves all three below. A surplus argument keeps the flag false and is checked as unquoted.
  std::vector<bool> quoted;
  std::string text = FormatTemplate(templ, args, &quoted);
  // A value must never end the command line early, close its quoted field
  // or, outside quotes, start another field or command.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string s = args[i].is_string() ? args[i].get<std::string>() : core::text::FormatV(args[i]);
    if (HasLineBreakOrNul(s)) {
      return core::Fail(fmt::format("invalid parameter {}: value must not contain CR, LF or NUL",
                                    arg_names[i]));
    }
    if (quoted[i] && s.find('"') != std::string::npos) {
      return core::Fail(
          fmt::format("invalid parameter {}: value must not contain a double quote", arg_names[i]));
    }
    // The text 1,2 is refused for a bare %s, where it would read as two fields, but accepted for a
    // %s between double quotes.
    if (!quoted[i] && s.find_first_of(",;") != std::string::npos) {
      return core::Fail(
          fmt::format("invalid parameter {}: value must not contain \",\" or \";\"", arg_names[i]));
    }
  }
  return text;
}

}  // namespace service
