/*
 * Checks conversions between values and text in both directions: JSON values and doubles are
 * formatted, and numbers are read back from strings. Each test runs a table of independent cases
 * through one function. The readers return an optional, so refused input (nullopt) stays distinct
 * from a valid zero. They differ in what they tolerate around the digits and in how they treat
 * values out of range.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using core::json::Value;
namespace text = core::text;

// Map keys come out in byte order whatever the insertion order: {"b", "a"} prints a first, and "B"
// precedes "y". Strings are not quoted, and 5 and 5.0 both print as "5", so just the type name
// tells them apart.
TEST(TextForms, VAndTypeNameOfGenericValues) {
  struct Case {
    Value v;
    const char* v_form;
    const char* type;
  };
  const Case cases[] = {
      {5, "5", "int"},
      {int64_t{-12}, "-12", "int"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615", "int"},
      {5.0, "5", "float64"},
      {2.5, "2.5", "float64"},
      {"abc", "abc", "string"},
      {"", "", "string"},
      {true, "true", "bool"},
      {false, "false", "bool"},
      {nullptr, "<nil>", "<nil>"},
      {Value::array({1, 2, "a"}), "[1 2 a]", "[]interface {}"},
      {Value::array(), "[]", "[]interface {}"},
      {Value::array({Value::array({1.5, nullptr}), "x y"}), "[[1.5 <nil>] x y]", "[]interface {}"},
      {Value{{"b", Value::array({"x", "y"})}, {"a", 1}}, "map[a:1 b:[x y]]",
       "map[string]interface {}"},
      {Value{{"z", Value{{"y", true}, {"B", 1e21}}}}, "map[z:map[B:1e+21 y:true]]",
       "map[string]interface {}"},
      {Value::object(), "map[]", "map[string]interface {}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::FormatV(c.v), c.v_form) << c.v.dump();
    EXPECT_EQ(text::TypeName(c.v), c.type) << c.v.dump();
  }
}

// In these cases the exponent form starts at 1e6 and below 0.0001: 999999 stays plain, 1e6 becomes
// "1e+06" and 0.00001 becomes "1e-05". The exponent has at least two digits.
TEST(TextForms, FloatV) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {3.0, "3"},
      {2.5, "2.5"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.0, "123456"},
      {999999.0, "999999"},
      {1e6, "1e+06"},
      {5.8e6, "5.8e+06"},
      {1234567.0, "1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.0 / 3.0, "0.3333333333333333"},
      {NAN, "NaN"},
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::FormatFloat(c.v), c.want) << c.v;
}

// No exponent at any size. The shortest digits that identify the double are padded with zeros:
// 1.2345678901234567e19 has 17 digits, so three zeros follow to make 20 places.
TEST(TextForms, FloatPlain) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {40.0, "40"},
      {37.5, "37.5"},
      {-3.0 + 17.0, "14"},
      {0.00001, "0.00001"},
      {1e21, "1000000000000000000000"},
      {1.2345678901234567e19, "12345678901234567000"},
      {-1.5e-7, "-0.00000015"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::FormatFloatPlain(c.v), c.want) << c.v;
}

// The whole text must be one number: an optional sign, then digits, with leading zeros allowed.
// The range is lopsided: 9223372036854775808 is refused, yet the same digits with a minus fit.
TEST(NumberReadings, StrictDecimalInteger) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12abc", std::nullopt},
      {"1.0", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text::ParseInt(c.in), c.want) << c.in;
}

// Skips leading whitespace, takes a sign and digits, and ignores the rest: "0012.9" stops at the
// point and gives 12. The sign must touch a digit, so "+ 1" is refused, and overflow gives nullopt
// rather than a clamped value.
TEST(NumberReadings, LeadingInteger) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"12abc", 12},
      {"2abc", 2},
      {"12", 12},
      {"  -7 x", -7},
      {"\t+3", 3},
      {"0012.9", 12},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"+ 1", std::nullopt},
      {"-x", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text::ParseLeadingInt(c.in), c.want) << c.in;
}

// Takes a sign but no "0x" prefix, and either letter case: "-1a" is -(16 + 10) = -26. Sixteen
// digits can still overflow, since the result is signed.
TEST(NumberReadings, Hexadecimal) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0004", 4},
      {"0404", 0x404},
      {"0D", 13},
      {"ff", 255},
      {"FfFf", 0xFFFF},
      {"-1a", -26},
      {"+10", 16},
      {"7fffffffffffffff", std::numeric_limits<int64_t>::max()},
      {"-8000000000000000", std::numeric_limits<int64_t>::min()},
      {"8000000000000000", std::nullopt},
      {"0x1F", std::nullopt},
      {"", std::nullopt},
      {"g1", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text::ParseHex(c.in), c.want) << c.in;
}

// Overflow is refused but underflow is accepted: "1e400" gives nullopt and "1e-400" gives 0.
// "3e-324" is more than half the smallest double, so it rounds up to 5e-324. A digit is needed on
// at least one side of the point.
TEST(NumberReadings, DecimalNumber) {
  struct Case {
    const char* in;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"23", 23.0},
      {"20.5", 20.5},
      {"-3", -3.0},
      {"+1.5", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"-2.5e+2", -250.0},
      {"1e-400", 0.0},
      {"3e-324", 5e-324},
      {"0.000000000000000000000000000000001e-300", 0.0},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1.7976931348623159e308", std::nullopt},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"NaN", std::nullopt},
      {"nan", std::nullopt},
      {"Inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"0x1p3", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"1_0", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text::ParseFloat(c.in), c.want) << c.in;
  // -0.0 equals 0.0, so the table's comparison could not show a lost sign.
  EXPECT_TRUE(std::signbit(*text::ParseFloat("-1e-400")));
  // The digits alone reach 1e400, so overflow must be noticed without an exponent.
  EXPECT_EQ(text::ParseFloat("1" + std::string(400, '0')), std::nullopt);
  EXPECT_EQ(text::ParseFloat("0." + std::string(400, '0') + "1"), 0.0);
  // The digits alone mean 1e-401, which would underflow; with the exponent the value is exactly 1,
  // so range can be judged only after combining both.
  EXPECT_EQ(text::ParseFloat("0." + std::string(400, '0') + "1e401"), 1.0);
}

// Digits only, with no sign even for a positive number. Leading zeros pass, and 4294967295 is the
// last value that fits 32 bits.
TEST(NumberReadings, PathId) {
  struct Case {
    const char* in;
    std::optional<uint32_t> want;
  };
  const Case cases[] = {
      {"1", 1},
      {"0", 0},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1a", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"stats", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(text::ParseUint32(c.in), c.want) << c.in;
}

}  // namespace
