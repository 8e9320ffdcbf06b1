// Text kept in blocks: a large reply grows without copying what it already
// holds, and its memory stays within one block of its length. Blocks start
// small and double up to kBlockSize, so a short reply takes little.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core {

class TextBlocks {
 public:
  static constexpr std::size_t kFirstBlockSize = 4 * 1024;
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // The size of the block at `index`: 4 KiB, 8 KiB, ... then 64 KiB each.
  static std::size_t BlockSize(std::size_t index);

  void Append(std::string_view bytes);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Every block full but the last.
  const std::vector<std::string>& blocks() const { return blocks_; }

 private:
  std::vector<std::string> blocks_;
  std::size_t size_ = 0;
};

}  // namespace core
