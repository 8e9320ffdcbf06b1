/*
 * Checks errors that carry a message, a kind and an optional cause, and the Result and Status
 * types that return them. Wrapping builds a chain in which the outer message includes the inner
 * one, while the not-found mark is looked up through the causes.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::Error;

// The messages along the cause chain, outermost first.
std::vector<std::string> Chain(const Error& e) {
  // Follows the cause pointers until null, so an error without a cause gives one entry.
  std::vector<std::string> out;
  for (const Error* at = &e; at != nullptr; at = at->cause()) out.push_back(at->message());
  return out;
}

TEST(ErrorTest, WrapWritesTheCauseAndKeepsItAttached) {
  const Error inner = Error::NotFound();
  // Wrap joins the prefix and the cause's message as they are, so the prefix brings its own colon
  // and space.
  const Error mid = Error::Wrap("failed to get device: ", inner);
  const Error outer = Error::Wrap("sync: ", mid);
  EXPECT_EQ(outer.message(), "sync: failed to get device: record not found");
  EXPECT_EQ(Chain(outer), (std::vector<std::string>{"sync: failed to get device: record not found",
                                                    "failed to get device: record not found",
                                                    "record not found"}));
  // A copy shares the chain.
  const Error copy = outer;
  EXPECT_EQ(Chain(copy), Chain(outer));
}

TEST(ErrorTest, NotFoundIsSeenThroughEveryWrapOnly) {
  struct Case {
    const char* name;
    Error error;
    bool not_found;
  };
  // The mark decides, not the text: NotFound("no such user") counts, while a plain error reading
  // "record not found" does not, even when wrapped.
  const Case cases[] = {
      {"plain", Error("database is locked"), false},
      {"not found", Error::NotFound(), true},
      {"not found with its own text", Error::NotFound("no such user"), true},
      {"wrapped once", Error::Wrap("a: ", Error::NotFound()), true},
      {"wrapped twice", Error::Wrap("a: ", Error::Wrap("b: ", Error::NotFound())), true},
      {"own text around a cause", Error("device 7 is gone", Error::NotFound()), true},
      {"wrapped other", Error::Wrap("a: ", Error("record not found")), false},
      {"default", Error(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.IsNotFound(), c.not_found) << c.name;
}

TEST(ErrorTest, OwnTextDoesNotRepeatTheCause) {
  // Unlike Wrap, this constructor leaves the cause out of the message, so it can be read only
  // through cause().
  const Error e("Failed to send AT command", Error("timeout"));
  EXPECT_EQ(e.message(), "Failed to send AT command");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "timeout");
  EXPECT_EQ(e.kind(), core::ErrorKind::kOther);
  EXPECT_EQ(Error("x").cause(), nullptr);
}

TEST(ErrorTest, ResultsCarryValuesOrErrors) {
  // Covers the three ways out: 0 gives the not-found error, a negative id gives a plain failure,
  // and 4 gives the value 8.
  const auto lookup = [](int id) -> core::Result<int> {
    if (id == 0) return std::unexpected(Error::NotFound());
    if (id < 0) return core::Fail("bad id");
    return id * 2;
  };
  EXPECT_EQ(lookup(4).value(), 8);
  ASSERT_FALSE(lookup(0));
  EXPECT_TRUE(lookup(0).error().IsNotFound());
  ASSERT_FALSE(lookup(-1));
  EXPECT_EQ(lookup(-1).error().message(), "bad id");
  const core::Status ok{};
  EXPECT_TRUE(ok.has_value());
}

}  // namespace
