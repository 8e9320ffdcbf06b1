// Board definition files: per board type, named AT command templates with
// declared parameters, read on first use and cached per manager.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace service {

struct BoardParameter {
  std::string name;
  std::string type;  // "int" and "string" are checked; anything else is passed as is
  std::optional<std::vector<core::json::Value>> values;  // allowed values, YAML kinds kept
  std::optional<std::vector<int64_t>> range;             // used when it has two entries
  std::string pattern;
  std::string description;
  bool optional = false;
};

struct CommandDef {
  std::string at_command;
  std::string description;
  std::string response_format;
  std::optional<std::vector<BoardParameter>> parameters;
};

struct BoardConfig {
  std::string board_type;
  std::string description;
  std::string version;
  std::map<std::string, CommandDef> commands;
};

// The JSON form the command list route shows: a parameter object has the
// keys "Name", "Type", "Values", "Range", "Pattern", "Description",
// "Optional"; an absent list is null.
core::json::Value ParameterJson(const BoardParameter& p);
core::json::Value CommandJson(const CommandDef& c);

class BoardConfigManager {
 public:
  // `config_dir` holds the files "board_<type>.yaml". A relative one is read
  // under `root` (the server's working directory), and error texts name the
  // files by `config_dir` alone, as the working directory sees them.
  explicit BoardConfigManager(std::filesystem::path config_dir, std::filesystem::path root = {});

  // Cached under the board type text as passed; a failed load is not cached.
  core::Result<std::shared_ptr<const BoardConfig>> LoadBoardConfig(const std::string& board_type);
  core::Result<CommandDef> GetCommand(const std::string& board_type, const std::string& name);
  // `params` is an object of parameter values or null for none.
  core::Result<std::string> FormatATCommand(const std::string& board_type, const std::string& name,
                                            const core::json::Value& params);

 private:
  core::Result<std::shared_ptr<const BoardConfig>> ReadFile(const std::string& board_type) const;

  std::filesystem::path config_dir_;
  std::filesystem::path root_;
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const BoardConfig>> configs_;
};

// Parses one definition document; the error is the parser's own text.
core::Result<BoardConfig> ParseBoardConfig(const std::string& yaml_text);

}  // namespace service
