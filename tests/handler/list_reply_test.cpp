// ListReply on its own: the body it leaves in the response (head, list in
// blocks, tail), the empty forms, and a count written before its list.
#include "handler/list_reply.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>

#include "model/inventory.h"

namespace {

class ListReplyTest : public ::testing::Test {
 protected:
  // Everything the server would send as the body.
  std::string SentBody() const {
    std::string out = response_.body;
    for (const std::string& block : response_.blocks.blocks()) out += block;
    return out;
  }

  http::Request request_;
  http::Response response_;
  http::HandlerChain chain_;
  http::Context c_{request_, response_, chain_, {}, "/items"};
};

TEST_F(ListReplyTest, ACountBeforeTheListIsItsLength) {
  handler::ListReply list;
  core::json::Value items = core::json::Value::array();
  for (uint32_t i = 1; i <= 500; ++i) {
    model::Group g{.ID = i, .GroupID = "g" + std::to_string(i), .Name = std::string(i % 300, 'n')};
    ASSERT_TRUE(list.Add(g));
    items.push_back(model::ToJSON(g));
  }
  ASSERT_EQ(list.count(), 500u);
  list.Send(c_, 200, fmt::format(R"({{"count":{},"items":)", list.count()), "}");

  core::json::Value expected = core::json::Value::object();
  expected["count"] = items.size();
  expected["items"] = items;
  EXPECT_EQ(response_.status, 200);
  EXPECT_EQ(response_.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(SentBody() == core::json::Write(expected));
  // The list is kept in whole blocks, never one string of its own size.
  ASSERT_GT(response_.blocks.blocks().size(), 1u);
  for (const std::string& block : response_.blocks.blocks()) {
    EXPECT_LE(block.capacity(), core::TextBlocks::kBlockSize + 64);
  }
}

TEST_F(ListReplyTest, AnEmptyListIsAnArrayOrNull) {
  handler::ListReply list;
  list.Send(c_, 200, R"({"count":0,"items":)", "}");
  EXPECT_EQ(SentBody(), R"({"count":0,"items":[]})");

  http::Response other;
  http::Context c(request_, other, chain_, {}, "/items");
  handler::ListReply none(handler::ListReply::Empty::kNull);
  none.Send(c, 200, R"({"members":)", "}");
  EXPECT_EQ(other.body + other.blocks.blocks().at(0), R"({"members":null})");
}

}  // namespace
