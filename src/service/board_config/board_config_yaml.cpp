// Reading a definition document with yaml-cpp, keeping YAML's scalar kinds:
// a plain 5 is an integer, 5.0 a decimal number, "5" a text, true a truth value.
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/text.h"
#include "service/board_config/board_config.h"

namespace service {
namespace {

using core::json::Value;

// Thrown by the node readers below and turned into an error result in ParseBoardConfig, which all
// of them run under.
struct ParseError {
  std::string message;
};

// yaml-cpp gives an unquoted scalar without an explicit tag the tag "?" and a quoted one "!". This
// is how a plain 5 is told from "5".
bool IsPlain(const YAML::Node& node) { return node.Tag() == "?"; }

std::optional<bool> PlainBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool PlainNull(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Tries decimal first, then "0x" and "0o" behind an optional sign: -0x10 gives -16 and 0o17 gives
// 15. Trailing characters or an overflow after a prefix yield nothing, and Scalar then goes on to
// the next kind.
std::optional<int64_t> PlainInt(std::string_view s) {
  if (auto v = core::text::ParseInt(s)) return v;
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  int base = 0;
  if (body.starts_with("0x")) base = 16;
  if (body.starts_with("0o")) base = 8;
  if (base == 0 || body.size() <= 2) return std::nullopt;
  // from_chars knows no base prefix; left in place, it would stop at the "x" or "o" and the end
  // check would fail.
  body.remove_prefix(2);
  int64_t v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v, base);
  if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return std::nullopt;
  return neg ? -v : v;
}

// The order of the attempts decides the kind: 5 is also a valid decimal number, so the integer
// attempt has to come first for it to stay an integer. Plain text that fits no kind remains text,
// and quoted text skips all attempts.
Value Scalar(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  if (!IsPlain(node)) return Value(text);
  if (PlainNull(text)) return Value(nullptr);
  if (auto b = PlainBool(text)) return Value(*b);
  if (auto i = PlainInt(text)) return Value(*i);
  if (auto f = core::text::ParseFloat(text)) return Value(*f);
  if (text == ".inf" || text == ".Inf" || text == "+.inf") return Value(HUGE_VAL);
  return Value(text);
}

// Converts nested lists and maps recursively. Map keys are taken by their written text, so the
// keys 1 and "1" become the same JSON key.
Value Generic(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      return Scalar(node);
    case YAML::NodeType::Sequence: {
      Value list = Value::array();
      for (const auto& item : node) list.push_back(Generic(item));
      return list;
    }
    case YAML::NodeType::Map: {
      Value obj = Value::object();
      for (const auto& kv : node) obj[kv.first.Scalar()] = Generic(kv.second);
      return obj;
    }
    default:
      return Value(nullptr);
  }
}

// A missing or null field reads as empty text. Other scalars keep their written form, so an
// unquoted version 1.0 stays "1.0" instead of passing through a number.
std::string Text(const YAML::Node& node, std::string_view field) {
  if (!node || node.IsNull()) return {};
  if (!node.IsScalar()) throw ParseError{"cannot read " + std::string(field) + " as text"};
  return node.Scalar();
}

// Missing or null means false. A quoted "true" is refused, because the scalar must be plain as
// well as spell a truth value.
bool Truth(const YAML::Node& node, std::string_view field) {
  if (!node || node.IsNull()) return false;
  if (node.IsScalar()) {
    if (auto b = PlainBool(node.Scalar()); b && IsPlain(node)) return *b;
  }
  throw ParseError{"cannot read " + std::string(field) + " as a truth value"};
}

BoardParameter Parameter(const YAML::Node& node) {
  if (!node.IsMap()) throw ParseError{"a parameter must be a mapping"};
  BoardParameter p;
  p.name = Text(node["name"], "name");
  p.type = Text(node["type"], "type");
  p.pattern = Text(node["pattern"], "pattern");
  p.description = Text(node["description"], "description");
  p.optional = Truth(node["optional"], "optional");
  if (const auto values = node["values"]; values && !values.IsNull()) {
    if (!values.IsSequence()) throw ParseError{"values must be a list"};
    // Creates the list before filling it, so that an empty sequence stays distinct from an absent
    // key: ParameterJson shows the first as [] and the second as null.
    p.values.emplace();
    for (const auto& v : values) p.values->push_back(Generic(v));
  }
  if (const auto range = node["range"]; range && !range.IsNull()) {
    if (!range.IsSequence()) throw ParseError{"range must be a list"};
    p.range.emplace();
    for (const auto& v : range) {
      // A quoted "5" is an error here, unlike in values, where it is kept as text. The number of
      // entries is left to ValidateInt.
      const auto i = v.IsScalar() && IsPlain(v) ? PlainInt(v.Scalar()) : std::nullopt;
      if (!i) throw ParseError{"range entries must be integers"};
      p.range->push_back(*i);
    }
  }
  return p;
}

CommandDef Command(const YAML::Node& node) {
  if (!node.IsMap()) throw ParseError{"a command must be a mapping"};
  CommandDef c;
  c.at_command = Text(node["at_command"], "at_command");
  c.description = Text(node["description"], "description");
  c.response_format = Text(node["response_format"], "response_format");
  if (const auto params = node["parameters"]; params && !params.IsNull()) {
    if (!params.IsSequence()) throw ParseError{"parameters must be a list"};
    c.parameters.emplace();
    for (const auto& p : params) c.parameters->push_back(Parameter(p));
  }
  return c;
}

}  // namespace

core::Result<BoardConfig> ParseBoardConfig(const std::string& yaml_text) {
  try {
    // Look-ups go through const nodes: there a missing key gives an invalid node that tests false,
    // which the readers treat as an absent field.
    const YAML::Node doc = YAML::Load(yaml_text);
    BoardConfig cfg;
    // An empty document gives an empty config, not an error; BoardConfigManager::ReadFile then
    // rejects it for its missing board_type.
    if (!doc || doc.IsNull()) return cfg;
    if (!doc.IsMap()) return core::Fail("the document is not a mapping");
    cfg.board_type = Text(doc["board_type"], "board_type");
    cfg.description = Text(doc["description"], "description");
    cfg.version = Text(doc["version"], "version");
    if (const auto cmds = doc["commands"]; cmds && !cmds.IsNull()) {
      if (!cmds.IsMap()) return core::Fail("commands must be a mapping");
      // One bad command fails the whole document, so a caller never receives a partly filled
      // config.
      for (const auto& kv : cmds) cfg.commands[kv.first.Scalar()] = Command(kv.second);
    }
    return cfg;
  } catch (const ParseError& e) {
    return core::Fail(e.message);
  } catch (const YAML::Exception& e) {
    return core::Fail(e.what());
  }
}

}  // namespace service
