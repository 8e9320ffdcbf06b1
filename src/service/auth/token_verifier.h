// The token check's verifier: ParseToken with the claims of tokens whose
// signature already held remembered, so a client that sends the same token
// with every request pays a look-up instead of a digest and two decodes.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "core/time.h"
#include "service/auth/token.h"

namespace service {

class TokenVerifier {
 public:
  // At most `capacity` tokens are remembered; a full share is emptied.
  explicit TokenVerifier(std::string key, std::size_t capacity = 4096);

  // What ParseToken(key, token, now) answers. The times are checked on
  // every call; only tokens that passed every other check are remembered.
  core::Result<Claims> Verify(std::string_view token, const core::Time& now);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Shares with a lock each, so request workers seldom meet on one lock.
  struct Share {
    std::mutex mu;
    std::unordered_map<std::string, Claims, TextHash, std::equal_to<>> verified;
  };
  static constexpr std::size_t kShares = 16;

  Share& ShareOf(std::string_view token);

  const std::string key_;
  const std::size_t share_capacity_;
  std::array<Share, kShares> shares_;
};

}  // namespace service
