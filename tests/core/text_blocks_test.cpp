/*
 * Checks that block sizes double from 4096 up to a ceiling of 65536, and that appended pieces come
 * back unchanged when the blocks are joined in order.
 */
#include "core/text_blocks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextBlocks, BlocksDoubleFromFourKiBToSixtyFour) {
  const std::size_t sizes[] = {4096, 8192, 16384, 32768, 65536, 65536, 65536};
  for (std::size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(core::TextBlocks::BlockSize(i), sizes[i]) << i;
}

TEST(TextBlocks, KeepsEveryByteInFullBlocks) {
  core::TextBlocks text;
  std::string all;
  for (std::size_t n : {0, 1, 70000, 65535, 3, 200000}) {
    std::string piece(n, static_cast<char>('a' + n % 26));
    text.Append(piece);
    all += piece;
  }
  ASSERT_EQ(text.size(), all.size());
  std::string joined;
  for (std::size_t i = 0; i < text.blocks().size(); ++i) {
    // The last block may be partly filled, so just the ones before it must have their full size.
    if (i + 1 < text.blocks().size()) {
      EXPECT_EQ(text.blocks()[i].size(), core::TextBlocks::BlockSize(i)) << i;
    }
    joined += text.blocks()[i];
  }
  EXPECT_TRUE(joined == all);
}

}  // namespace
