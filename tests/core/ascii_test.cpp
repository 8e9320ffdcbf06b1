#include "core/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(core::ToLowerAscii("Content-TYPE: É1"), "content-type: É1");
  EXPECT_EQ(core::ToUpperAscii("at^ddtc=1 é"), "AT^DDTC=1 é");
  EXPECT_EQ(core::LowerFirst("No such file"), "no such file");
  EXPECT_EQ(core::LowerFirst(""), "");
  EXPECT_EQ(core::LowerFirst("É"), "É");
}

TEST(Ascii, EqualsIgnoreCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"KEEP-ALIVE", "keep-alive", true},
      {"", "", true},
      {"chunked", "chunked ", false},
      {"a", "b", false},
      {"É", "é", false},  // other bytes compare as they are
      {"[", "{", false},  // 0x5b and 0x7b differ by the case bit yet are no letters
  };
  for (const Case& c : cases) EXPECT_EQ(core::EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
