/*
 * Makes and checks bcrypt hashes through the crypt library. HashPassword and ComparePassword both
 * pass the password through CheckPassword and then Crypt: the first with a setting made from fresh
 * random bytes, the second with the stored hash as the setting. Each call of Crypt has its own
 * work area, so no state is shared between calls.
 */
#include "service/auth/auth_service_password.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace service {
namespace {

constexpr std::size_t kSaltBytes = 16;
// A bcrypt text has 7 characters of prefix and cost, such as "$2a$10$", then 22 of salt and 31 of
// digest: 60 in all.
constexpr std::size_t kHashLength = 60;
constexpr const char* kMismatch = "bcrypt: the password does not match the hash";

core::Status CheckPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return core::Fail("bcrypt: password length exceeds 72 bytes");
  if (password.find('\0') != std::string_view::npos)
    return core::Fail("bcrypt: password contains a NUL byte");
  return {};
}

// crypt_rn with its large work area on the heap; nothing when it fails.
std::optional<std::string> Crypt(const std::string& password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  std::optional<std::string> result;
  // A failure can also show as a text starting with '*', which no real hash does. The text lies
  // inside the work area, so it is copied before the wipe below.
  if (out != nullptr && out[0] != '*') result = std::string(out);
  // The work area can hold traces of the password; a plain memset just before the release could be
  // optimised away.
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

}  // namespace

core::Result<std::string> HashPassword(std::string_view password) {
  if (auto ok = CheckPassword(password); !ok) return core::Fail(ok.error());
  std::array<unsigned char, kSaltBytes> salt_bytes{};
  if (RAND_bytes(salt_bytes.data(), static_cast<int>(salt_bytes.size())) != 1) {
    return core::Fail("bcrypt: no random bytes for the salt");
  }
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  if (crypt_gensalt_rn("$2a$", kPasswordCost, reinterpret_cast<const char*>(salt_bytes.data()),
                       salt_bytes.size(), setting.data(), static_cast<int>(setting.size())) == nullptr) {
    return core::Fail("bcrypt: cannot make a salt");
  }
  auto hash = Crypt(std::string(password), setting.data());
  if (!hash || hash->size() != kHashLength) return core::Fail("bcrypt: hashing failed");
  return std::move(*hash);
}

core::Status ComparePassword(std::string_view hash, std::string_view password) {
  // Only bcrypt settings reach crypt: any other text would pick another,
  // weaker method (or none).
  if (hash.size() != kHashLength || !hash.starts_with("$2")) {
    return core::Fail("bcrypt: the stored value is not a bcrypt hash");
  }
  if (!CheckPassword(password)) return core::Fail(kMismatch);
  const std::string setting(hash);
  // crypt takes the version, cost and salt from the start of the stored hash, so hashes made with
  // another cost still verify. Sizes are compared first because CRYPTO_memcmp reads equal lengths;
  // its time does not depend on where the bytes differ.
  auto computed = Crypt(std::string(password), setting.c_str());
  // A hash that crypt cannot recompute matches no password.
  if (!computed || computed->size() != hash.size() ||
      CRYPTO_memcmp(computed->data(), hash.data(), hash.size()) != 0) {
    return core::Fail(kMismatch);
  }
  return {};
}

}  // namespace service
