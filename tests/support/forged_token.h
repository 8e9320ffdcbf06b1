// Hand-made compact tokens for the token tests: any header and claims text,
// signed with HMAC under any digest, or unsigned.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

#include "service/auth/token_base64url.h"

namespace testsupport {

// `md` nullptr leaves the signature part empty.
inline std::string ForgeToken(std::string_view header, std::string_view claims, std::string_view key,
                              const EVP_MD* md = EVP_sha256()) {
  std::string token = service::Base64URLEncode(header) + "." + service::Base64URLEncode(claims);
  std::string signature;
  if (md != nullptr) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(token.data()),
         token.size(), digest, &size);
    signature.assign(reinterpret_cast<const char*>(digest), size);
  }
  return token + "." + service::Base64URLEncode(signature);
}

inline constexpr std::string_view kHS256Header = R"({"alg":"HS256","typ":"JWT"})";

}  // namespace testsupport
