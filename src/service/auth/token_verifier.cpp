/*
 * Answers token checks from a sharded cache of parsed claims. A token's hash picks its share; a
 * hit copies the claims out under that share's lock, a miss parses the token with no lock held and
 * then stores the result, and the time check runs last in both cases.
 */
#include "service/auth/token_verifier.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace service {

// A capacity below 16 still leaves one token per share.
TokenVerifier::TokenVerifier(std::string key, std::size_t capacity)
    : key_(std::move(key)), share_capacity_(std::max<std::size_t>(1, capacity / kShares)) {}

TokenVerifier::Share& TokenVerifier::ShareOf(std::string_view token) {
  return shares_[TextHash{}(token) % kShares];
}

core::Result<Claims> TokenVerifier::Verify(std::string_view token, const core::Time& now) {
  Share& share = ShareOf(token);
  std::optional<Claims> known;
  {
    std::lock_guard lock(share.mu);
    if (auto it = share.verified.find(token); it != share.verified.end()) known = it->second;
  }
  if (!known) {
    auto claims = ParseTokenUntimed(key_, token);
    if (!claims) return claims;
    std::lock_guard lock(share.mu);
    if (share.verified.size() >= share_capacity_) share.verified.clear();
    // Keeps the entry already there if another thread stored the same token in the meantime.
    share.verified.emplace(std::string(token), *claims);
    known = std::move(*claims);
  }
  if (auto times = CheckTokenTimes(*known, now); !times) return core::Fail(times.error());
  return std::move(*known);
}

}  // namespace service
