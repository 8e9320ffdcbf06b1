#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/text.h"
#include "support/small_stack.h"

namespace {

using core::json::Value;
using core::json::Write;

TEST(JsonWrite, EscapesStrings) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)" "\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      // Valid non-ASCII text stays raw UTF-8, the replacement character included.
      {"设备 é € \xf0\x9f\x98\x80 \xef\xbf\xbd", "\"设备 é € \xf0\x9f\x98\x80 \xef\xbf\xbd\""},
      // Each byte that does not belong to a well-formed sequence becomes one U+FFFD.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\x80\xe2\x80\xa8", R"("\ufffd\u2028")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(Value(c.in)), c.want) << c.in;
}

TEST(JsonWrite, Numbers) {
  struct Case {
    Value in;
    const char* want;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {3.0, "3"},
      {2.5, "2.5"},
      {-0.0, "-0"},
      {0.0, "0"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1.0 / 3.0, "0.3333333333333333"},
      {int64_t{-42}, "-42"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {true, "true"},
      {nullptr, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(c.in), c.want);
}

TEST(JsonWrite, NonFiniteFloatsAreNullOrAnEncodeError) {
  const Value v = {{"a", std::nan("")}, {"b", 1}};
  EXPECT_EQ(Write(v), R"({"a":null,"b":1})");
  const auto nan = core::json::Encode(v);
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().message(), "json: unsupported value: NaN");
  const auto inf = core::json::Encode(Value::array({1, -HUGE_VAL}));
  ASSERT_FALSE(inf.has_value());
  EXPECT_EQ(inf.error().message(), "json: unsupported value: -Inf");
  EXPECT_EQ(core::json::Encode(Value::array({1.5})).value(), "[1.5]");
}

TEST(JsonWrite, ContainersAndKeyOrder) {
  Value record = Value::object();
  record["zeta"] = 1;
  record["alpha"] = Value::array();
  record["mid"] = {{"y", 2}, {"x", Value::object()}};
  EXPECT_EQ(Write(record), R"({"zeta":1,"alpha":[],"mid":{"y":2,"x":{}}})");
  EXPECT_EQ(Write(core::json::SortedMap(record)), R"({"alpha":[],"mid":{"y":2,"x":{}},"zeta":1})");
  EXPECT_EQ(Write(core::json::SortedDeep(record)), R"({"alpha":[],"mid":{"x":{},"y":2},"zeta":1})");
  // Byte order: capitals before lower case, multi-byte keys last.
  const Value keys = {{"b", 1}, {"é", 2}, {"B", 3}, {"_", 4}, {"a1", 5}, {"a", 6}};
  EXPECT_EQ(Write(core::json::SortedMap(keys)), R"({"B":3,"_":4,"a":6,"a1":5,"b":1,"é":2})");
  EXPECT_EQ(Write(core::json::SortedMap(Value::array({Value{{"b", 1}, {"a", 2}}}))),
            R"([{"b":1,"a":2}])");
  EXPECT_EQ(Write(core::json::SortedDeep(Value::array({Value{{"b", 1}, {"a", 2}}}))),
            R"([{"a":2,"b":1}])");
  EXPECT_EQ(Write(Value::object()), "{}");
  EXPECT_EQ(Write(Value::array()), "[]");
}

// Settings documents and the device's merged settings are decoded as generic
// values and written back: sorted keys, doubles in shortest form, HTML escapes.
TEST(JsonWrite, GenericRoundTrips) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"mode":"mesh","channel":36,"power":23.0,"name":"<A&B>"})",
       R"({"channel":36,"mode":"mesh","name":"\u003cA\u0026B\u003e","power":23})"},
      {R"({"b":{"z":1,"y":[3,{"d":1e21,"c":0.0000001}]},"a":null,"é":true})",
       R"({"a":null,"b":{"y":[3,{"c":1e-7,"d":1e+21}],"z":1},"é":true})"},
      {R"({"freq":5.8e6,"big":12345678901234567890,"tiny":1E-400})",
       R"({"big":12345678901234567000,"freq":5800000,"tiny":0})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {R"({"s":"\u003c\u00e9\ud83d\ude00"})", "{\"s\":\"\\u003cé\xf0\x9f\x98\x80\"}"},
      {" [1, 2.50, \"x\"] ", R"([1,2.5,"x"])"},
      // A stray byte inside a string decodes as U+FFFD.
      {"[\"a\xff\xe2\x82\"]", "[\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"]"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    const auto v = core::json::ParseGeneric(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(Write(*v), c.want) << c.in;
  }
}

TEST(JsonParse, GenericNumbersAreDoubles) {
  const auto v = core::json::ParseGeneric(R"({"n":[5,-3,18446744073709551615]})");
  ASSERT_TRUE(v.has_value());
  for (const Value& n : (*v)["n"]) EXPECT_TRUE(n.is_number_float()) << n.dump();
}

TEST(JsonParse, KeepsIntegersAndTextOrder) {
  const auto v = core::json::Parse(R"({"z":5,"a":{"y":1,"b":2.0},"k":1,"k":7})");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)["z"].is_number_integer());
  EXPECT_EQ(Write(*v), R"({"z":5,"a":{"y":1,"b":2},"k":7})");
}

TEST(JsonParse, RefusesBadText) {
  const char* cases[] = {"", "{", "{\"a\":}", "[1,]", "NaN", "{'a':1}", "[1]\xff", "1 2"};
  for (const char* text : cases) {
    const auto generic = core::json::ParseGeneric(text);
    EXPECT_FALSE(generic.has_value()) << text;
    if (!generic) {
      EXPECT_FALSE(generic.error().message().empty());
      EXPECT_NE(generic.error().message().front(), '[') << generic.error().message();
    }
    EXPECT_FALSE(core::json::Parse(text).has_value()) << text;
  }
}

// `depth` levels: objects and arrays taking turns, a number at the bottom;
// without the closing half when `closed` is false.
std::string Nested(int depth, bool closed = true) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "{\"k\":" : "[";
    close += i % 2 == 0 ? '}' : ']';
  }
  std::reverse(close.begin(), close.end());
  return open + "1" + (closed ? close : "");
}

TEST(JsonParse, NestsAtMost512Levels) {
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {Nested(511), true},
      {Nested(512), true},
      {std::string(512, '[') + std::string(512, ']'), true},
      {Nested(513), false},
      {std::string(513, '[') + std::string(513, ']'), false},
      {Nested(10000), false},
      {Nested(100000, false), false},
      {std::string(100000, '['), false},
      // Brackets inside strings, escaped quotes included, do not count.
      {"[\"" + std::string(20000, '[') + "\\\"" + std::string(20000, '{') + "\"]", true},
  };
  for (const Case& c : cases) {
    const std::string head = c.text.substr(0, 24);
    for (const auto& parse : {core::json::Parse, core::json::ParseGeneric}) {
      const auto r = parse(c.text);
      EXPECT_EQ(r.has_value(), c.parses) << head << " (" << c.text.size() << " bytes)";
      if (!c.parses && !r) {
        EXPECT_EQ(r.error().message(), "exceeded max depth") << head;
      }
    }
  }
  // The limit counts levels, not brackets seen: siblings do not add up.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += (i > 0 ? "," : "") + Nested(500);
  EXPECT_TRUE(core::json::ParseGeneric(wide + "]").has_value());
}

// The deepest document the parsers accept goes through every walk of ours
// (number conversion and sorting inside ParseGeneric, writing, the %v text
// form, destruction) on a thread with a 256 KiB stack, an eighth of what a
// worker gets by default; AddressSanitizer's frames make it tighter still.
TEST(JsonParse, DeepestAcceptedValueIsWalkedOnASmallStack) {
  const std::string text = Nested(core::json::kMaxDepth);
  std::string written;
  std::string formatted;
  const bool ran = testsupport::RunOnStack(256 * 1024, [&] {
    auto generic = core::json::ParseGeneric(text);
    auto plain = core::json::Parse(text);
    if (!generic || !plain) return;
    formatted = core::text::FormatV(*generic);
    written = Write(core::json::SortedDeep(std::move(*plain)));
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(written, text);
  // 256 maps "map[k:...]" and 256 lists "[...]" around the 1.
  EXPECT_EQ(formatted.size(), 256 * std::string("map[k:]").size() + 256 * std::string("[]").size() + 1);
  EXPECT_TRUE(formatted.starts_with("map[k:[map[k:[")) << formatted.substr(0, 40);
}

// nlohmann's copy and comparison recurse once per level; at the deepest
// level accepted they still fit a 1 MiB stack with AddressSanitizer's frames.
TEST(JsonParse, DeepestAcceptedValueIsCopiedAndComparedOnAOneMiBStack) {
  const std::string text = Nested(core::json::kMaxDepth);
  bool equal = false;
  const bool ran = testsupport::RunOnStack(1024 * 1024, [&] {
    auto generic = core::json::ParseGeneric(text);
    if (!generic) return;
    const Value copy = *generic;
    equal = copy == *generic;
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(equal);
}

}  // namespace
