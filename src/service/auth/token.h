// Signed tokens in compact form (HS256): the signer used at login,
// registration and start-up, and the verifier of the token check.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/time.h"

namespace service {

// The claims the token check reads. The registered times are whole seconds
// since 1970 (a fraction in the token is dropped).
struct Claims {
  uint64_t UserID = 0;
  std::string Username;
  std::optional<int64_t> ExpiresAt;
  std::optional<int64_t> IssuedAt;
  std::optional<int64_t> NotBefore;
};

inline constexpr uint32_t kInternalSimulatorID = 0;
inline constexpr std::string_view kInternalSimulatorName = "internal_simulator";
inline constexpr std::chrono::hours kLoginTokenLifetime{24};
inline constexpr std::chrono::hours kInternalTokenLifetime{3650 * 24};

// A token with exactly the claims "exp", "user_id" and "username", expiring
// `lifetime` after `now` (whole seconds). Fails with "failed to sign token:
// ..." when the key is empty or the digest cannot be made.
core::Result<std::string> GenerateToken(std::string_view key, uint32_t user_id, std::string_view username,
                                        std::chrono::seconds lifetime, const core::Time& now);
core::Result<std::string> GenerateToken(std::string_view key, uint32_t user_id, std::string_view username,
                                        std::chrono::seconds lifetime);

// Verifies a compact token: three parts, a header naming HS256, the
// HMAC-SHA256 signature under `key`, claims of the standard types, and
// "exp" after `now`, "iat" and "nbf" not after it, where present, without
// leeway. The error says why, never quoting the token.
core::Result<Claims> ParseToken(std::string_view key, std::string_view token, const core::Time& now);

// ParseToken in two steps: everything but the times, then the times alone.
core::Result<Claims> ParseTokenUntimed(std::string_view key, std::string_view token);
core::Status CheckTokenTimes(const Claims& claims, const core::Time& now);

}  // namespace service
