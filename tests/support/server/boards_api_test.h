// An API test whose suite shares fake boards: started once for the suite,
// their recorded requests cleared before each test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/orm.h"
#include "model/inventory.h"
#include "support/board/fake_board.h"
#include "support/server/api_client.h"

namespace testsupport {

template <std::size_t kBoards>
class BoardsApiTest : public ApiTest {
 protected:
  static void SetUpTestSuite() { boards_ = fake::FakeBoards::OnFreeAddresses(kBoards); }
  static void TearDownTestSuite() { boards_.reset(); }
  void SetUp() override {
    ApiTest::SetUp();
    boards_->ClearRequests();
  }

  // The first board's address, and the commands it received.
  static std::string Ip() { return boards_->Address(0); }
  static std::vector<std::string> Sent() { return boards_->Commands(Ip()); }

  // A stored "Online" master of `board_type` at `ip` (the first board when
  // not given), its node id `prefix` and a count; its numeric id.
  uint32_t StoreDevice(std::string_view prefix, const std::string& board_type,
                       std::optional<std::string> ip = std::nullopt) {
    model::Device d;
    d.NodeID = std::string(prefix) + "-" + std::to_string(++nodes_);
    d.Name = d.NodeID;
    d.Type = "master";
    d.BoardType = board_type;
    d.IP = ip.value_or(Ip());
    d.Status = "Online";
    EXPECT_TRUE(db::Create(DB(), d));
    return d.ID;
  }

  static inline std::unique_ptr<fake::FakeBoards> boards_;
  int nodes_ = 0;
};

}  // namespace testsupport
