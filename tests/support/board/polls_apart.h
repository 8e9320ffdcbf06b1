// Checks for pollers whose polls wait on the network: a board got between
// `least` and `most` requests, each at least `gap` after the one before
// (back to back, never two at once).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/board/fake_board.h"

namespace fake {

inline void ExpectPollsApart(const FakeBoards& boards, const std::string& address, std::size_t least,
                             std::size_t most, std::chrono::milliseconds gap) {
  const auto requests = boards.RequestsTo(address);
  EXPECT_GE(requests.size(), least) << address;
  EXPECT_LE(requests.size(), most) << address;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_GE(requests[i].arrived - requests[i - 1].arrived, gap) << address;
  }
}

}  // namespace fake
