// Checking and formatting the parameters of a named command.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "service/board_config/board_config.h"

namespace service {

// The declared checks of one value; the error is the bare reason
// ("expected int, got float64", "value 101 out of range [0, 100]", ...).
// "int" and "string" parameters are checked as declared, "bool" ones take
// a truth value only, any other type anything.
core::Status ValidateParameter(const core::json::Value& value, const BoardParameter& param);
// The value to format: "int" parameters turn decimal numbers and numeric
// texts into integers; everything else passes unchanged.
core::json::Value ConvertValueForFormat(const core::json::Value& value, const BoardParameter& param);

// printf-style formatting of a template: %d %s %t %v %x %X %q %f %% with
// flags, width and precision. %d writes a truth value as 1 or 0. A verb
// without an argument writes nothing, an argument of the wrong kind
// "%!d(string=abc)", and surplus arguments
// "%!(EXTRA int=1)". `in_quotes`, when given, receives per
// argument whether its verb stands inside a double-quoted field.
std::string FormatTemplate(const std::string& format, const std::vector<core::json::Value>& args,
                           std::vector<bool>* in_quotes = nullptr);

}  // namespace service
