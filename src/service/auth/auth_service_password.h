// Password hashes: bcrypt, version 2a, cost 10, a fresh 16-byte salt each.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace service {

inline constexpr int kPasswordCost = 10;
inline constexpr std::size_t kMaxPasswordBytes = 72;

// Fails with "bcrypt: password length exceeds 72 bytes" for longer
// passwords (bcrypt would silently ignore the rest), and for a password
// holding a NUL byte, which the hash function cannot see past.
core::Result<std::string> HashPassword(std::string_view password);

// Succeeds only when `password` hashes to `hash`. A stored value that is no
// bcrypt hash, or a password the hash step would refuse, never matches.
core::Status ComparePassword(std::string_view hash, std::string_view password);

}  // namespace service
