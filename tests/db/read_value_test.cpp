// How stored values read back into fields of each kind.
#include "db/read_value.h"

#include <gtest/gtest.h>

namespace {

using db::Value;

// Covers whole-number reads from each kind of stored value, then the narrowing to 32 bits.
TEST(ReadValue, Integers) {
  struct Case {
    Value stored;
    std::optional<int64_t> want;
  };
  // A missing result means refusal: text must be a number from end to end, so "12abc", "" and " 1"
  // fail, and 2.5 fails because it has a fraction, while 3.0 reads as 3. NULL is not refused; it
  // reads as 0.
  const Case cases[] = {
      {Value(int64_t{42}), 42}, {Value("-7"), -7}, {Value(3.0), 3},  {Value(), 0},
      {Value("12abc"), {}},     {Value(""), {}},   {Value(2.5), {}}, {Value(" 1"), {}},
  };
  for (const Case& c : cases) {
    auto got = db::ReadInt(c.stored);
    // Presence is compared before the value, so a wrongly accepted or refused input fails here
    // without dereferencing an empty optional.
    EXPECT_EQ(got.has_value(), c.want.has_value()) << db::ReadText(c.stored);
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want);
    }
  }
  EXPECT_FALSE(db::ReadUint32(Value(int64_t{-1})));
  // The shift is done in 64 bits and gives 4294967296, one more than the largest value accepted
  // below.
  EXPECT_FALSE(db::ReadUint32(Value(int64_t{1} << 32)));
  EXPECT_EQ(db::ReadUint32(Value(int64_t{4294967295})).value(), 4294967295u);
}

TEST(ReadValue, DecimalsTextsAndFlags) {
  EXPECT_EQ(db::ReadReal(Value(int64_t{3})).value(), 3.0);
  EXPECT_EQ(db::ReadReal(Value("-75.5")).value(), -75.5);
  // NaN and infinity are refused even as text, so a successful read here yields a finite number.
  EXPECT_FALSE(db::ReadReal(Value("NaN")));
  EXPECT_FALSE(db::ReadReal(Value("inf")));

  EXPECT_EQ(db::ReadText(Value(int64_t{42})), "42");
  EXPECT_EQ(db::ReadText(Value(2.5)), "2.5");
  EXPECT_EQ(db::ReadText(Value()), "");

  struct Flag {
    Value stored;
    std::optional<bool> want;
  };
  // Integers are true only above zero, so 2 is true and -1 false. NULL is false, but an unknown
  // word such as "yes" gives no value.
  const Flag flags[] = {
      {Value(int64_t{1}), true},  {Value(int64_t{2}), true},
      {Value(int64_t{0}), false}, {Value(int64_t{-1}), false},
      {Value("true"), true},      {Value("0"), false},
      {Value(), false},           {Value("yes"), {}},
  };
  for (const Flag& f : flags) {
    auto got = db::ReadBool(f.stored);
    EXPECT_EQ(got.has_value(), f.want.has_value()) << db::ReadText(f.stored);
    if (got && f.want) {
      EXPECT_EQ(*got, *f.want) << db::ReadText(f.stored);
    }
  }
}

TEST(ReadValue, Times) {
  const core::Time instant = core::Time::FromUnix(1700000000);
  EXPECT_TRUE(db::ReadTime(Value(int64_t{1700000000})).Equal(instant));
  // The same instant in milliseconds: the size of the integer decides its unit.
  EXPECT_TRUE(db::ReadTime(Value(int64_t{1700000000000})).Equal(instant));
  EXPECT_TRUE(db::ReadTime(Value("2023-11-14 22:13:20+00:00")).Equal(instant));
  EXPECT_TRUE(db::ReadTime(Value()).IsZero());
  // Unreadable text gives the zero time, just as NULL does, so a caller cannot tell the two apart.
  EXPECT_TRUE(db::ReadTime(Value("garbage")).IsZero());
  const core::Time offset = db::ReadTime(Value("2025-01-31 08:05:09.5+08:00"));
  EXPECT_EQ(offset.OffsetSeconds(), 8 * 3600);
  // Binding a time writes the stored text.
  EXPECT_EQ(Value(offset).text_value(), "2025-01-31 08:05:09.5+08:00");
  EXPECT_EQ(Value(core::Time()).text_value(), "0001-01-01 00:00:00+00:00");
  // An empty optional binds NULL, whereas a zero time binds the year 1 text above.
  EXPECT_TRUE(Value(std::optional<core::Time>()).is_null());
}

TEST(ReadValue, Json) {
  // Members keep their stored order; sorting would put "a" first.
  EXPECT_EQ(db::ReadJSON(Value(R"({"b":"1","a":"2"})")).dump(), R"({"b":"1","a":"2"})");
  // Broken JSON becomes a JSON null, the same result as a NULL column.
  EXPECT_TRUE(db::ReadJSON(Value("{broken")).is_null());
  EXPECT_TRUE(db::ReadJSON(Value()).is_null());
}

}  // namespace
