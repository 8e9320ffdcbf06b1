/*
 * Append tops up the last block before opening another, so a block's capacity follows from its
 * index alone.
 */
#include "core/text_blocks.h"

#include <algorithm>

namespace core {

std::size_t TextBlocks::BlockSize(std::size_t index) {
  std::size_t size = kFirstBlockSize;
  // Index 2 gives 16 KiB; from index 4 on the loop stops at 64 KiB.
  for (std::size_t i = 0; i < index && size < kBlockSize; ++i) size *= 2;
  return std::min(size, kBlockSize);
}

void TextBlocks::Append(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() == BlockSize(blocks_.size() - 1)) {
      blocks_.emplace_back().reserve(BlockSize(blocks_.size()));
    }
    std::string& last = blocks_.back();
    const std::size_t n = std::min(bytes.size(), BlockSize(blocks_.size() - 1) - last.size());
    last.append(bytes.data(), n);
    bytes.remove_prefix(n);
  }
}

}  // namespace core
