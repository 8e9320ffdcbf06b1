/*
 * Builds and verifies HS256 tokens of the form header.claims.signature. Signing joins the fixed
 * encoded header and the encoded claims with a dot and appends the HMAC of exactly that text.
 * Verification splits the token at its dots, decodes and checks header and claims, recomputes the
 * HMAC over the first two parts as received and compares it with the third. ParseToken then checks
 * the times; a caller of ParseTokenUntimed has to call CheckTokenTimes itself. The key is passed
 * in on each call, and only the encoded header is kept between calls.
 */
#include "service/auth/token.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/json.h"
#include "service/auth/token_base64url.h"

namespace service {
namespace {

using core::json::Value;

// The encoded header {"alg":"HS256","typ":"JWT"} every token starts with.
const std::string& EncodedHeader() {
  static const std::string header = Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})");
  return header;
}

// Returns the 32 raw bytes of the digest, which the signer encodes and the verifier compares. An
// empty key is refused because anyone could recompute a signature made with it.
core::Result<std::string> Sign(std::string_view key, std::string_view data) {
  if (key.empty()) return core::Fail("key is invalid");
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
           &size) == nullptr) {
    return core::Fail("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

core::Result<Value> DecodeSegment(std::string_view segment, std::string_view what) {
  auto bytes = Base64URLDecode(segment);
  if (!bytes) return core::Fail(fmt::format("token is malformed: could not base64 decode {}", what));
  auto value = core::json::Parse(*bytes);
  // The parser's reason may quote the decoded bytes, which are the token's.
  if (!value) return core::Fail(fmt::format("token is malformed: could not JSON decode {}", what));
  return std::move(*value);
}

core::Error WrongType(std::string_view claim) {
  return core::Error(fmt::format("token has invalid claims: claim \"{}\" has the wrong type", claim));
}

// A registered time: any JSON number, its fraction dropped.
core::Result<std::optional<int64_t>> ReadTimeClaim(const Value& claims, const char* name) {
  auto it = claims.find(name);
  // An absent claim and a null one both give an empty optional, which CheckTokenTimes takes as no
  // limit.
  if (it == claims.end() || it->is_null()) return std::optional<int64_t>();
  // Tested before is_number_integer, which is also true for unsigned values. Values above the
  // int64_t range become its maximum: 18446744073709551615 gives 9223372036854775807, where a bare
  // cast would give -1.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return std::optional<int64_t>(v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                      ? std::numeric_limits<int64_t>::max()
                                      : static_cast<int64_t>(v));
  }
  if (it->is_number_integer()) return std::optional<int64_t>(it->get<int64_t>());
  if (it->is_number_float()) {
    // Truncation goes towards zero, so 1700000000.9 gives 1700000000. Casting a double outside the
    // int64_t range is undefined, so values from 9.2e18 on, a little below 2^63, become the limit
    // instead.
    double v = std::trunc(it->get<double>());
    if (v >= 9.2e18) return std::optional<int64_t>(std::numeric_limits<int64_t>::max());
    if (v <= -9.2e18) return std::optional<int64_t>(std::numeric_limits<int64_t>::min());
    return std::optional<int64_t>(static_cast<int64_t>(v));
  }
  return core::Fail(WrongType(name));
}

// Absent or null claims keep the defaults of Claims, and a claims part that is null as a whole
// gives all defaults. A claim of the wrong type fails the whole token.
core::Result<Claims> ReadClaims(const Value& claims) {
  Claims out;
  if (claims.is_null()) return out;
  if (!claims.is_object()) return core::Fail("token is malformed: the claims are no JSON object");
  if (auto it = claims.find("user_id"); it != claims.end() && !it->is_null()) {
    // The parser holds -1 as signed and both 1.5 and 1.0 as floating point, so all three are
    // refused; 1 is accepted.
    if (!it->is_number_unsigned()) return core::Fail(WrongType("user_id"));
    out.UserID = it->get<uint64_t>();
  }
  if (auto it = claims.find("username"); it != claims.end() && !it->is_null()) {
    if (!it->is_string()) return core::Fail(WrongType("username"));
    out.Username = it->get<std::string>();
  }
  // These claims are checked for their type only and their values dropped, so a number in "iss"
  // fails the token although Claims has no field for it.
  for (const char* text_claim : {"iss", "sub", "jti"}) {
    if (auto it = claims.find(text_claim); it != claims.end() && !it->is_null() && !it->is_string()) {
      return core::Fail(WrongType(text_claim));
    }
  }
  // An audience may be one string or an array of strings; an empty array passes.
  if (auto it = claims.find("aud"); it != claims.end() && !it->is_null() && !it->is_string()) {
    if (!it->is_array()) return core::Fail(WrongType("aud"));
    for (const Value& entry : *it) {
      if (!entry.is_string()) return core::Fail(WrongType("aud"));
    }
  }
  auto exp = ReadTimeClaim(claims, "exp");
  if (!exp) return core::Fail(exp.error());
  auto iat = ReadTimeClaim(claims, "iat");
  if (!iat) return core::Fail(iat.error());
  auto nbf = ReadTimeClaim(claims, "nbf");
  if (!nbf) return core::Fail(nbf.error());
  out.ExpiresAt = *exp;
  out.IssuedAt = *iat;
  out.NotBefore = *nbf;
  return out;
}

// The match is exact and case-sensitive, so "none", "hs256" or "HS512" ends the check before any
// signature is computed.
core::Status CheckAlgorithm(const Value& header) {
  if (!header.is_object()) return core::Fail("token is malformed: the header is no JSON object");
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string())
    return core::Fail("token is unverifiable: signing method (alg) is unavailable");
  if (alg->get_ref<const std::string&>() != "HS256")
    return core::Fail("token signature is invalid: signing method is not HS256");
  return {};
}

}  // namespace

// Exp is whole seconds, so "now before exp" is "now's second before exp";
// iat and nbf hold once their second has begun.
core::Status CheckTokenTimes(const Claims& claims, const core::Time& now) {
  const int64_t second = now.UnixSeconds();
  // With "exp" at 1000, second 999 passes and second 1000 is expired; with "nbf" or "iat" at 1000,
  // second 1000 already passes.
  if (claims.ExpiresAt && !(second < *claims.ExpiresAt))
    return core::Fail("token has invalid claims: token is expired");
  if (claims.NotBefore && second < *claims.NotBefore)
    return core::Fail("token has invalid claims: token is not valid yet");
  if (claims.IssuedAt && second < *claims.IssuedAt)
    return core::Fail("token has invalid claims: token used before issued");
  return {};
}


core::Result<std::string> GenerateToken(std::string_view key, uint32_t user_id, std::string_view username,
                                        std::chrono::seconds lifetime, const core::Time& now) {
  // Keys in alphabetical order, as the token format wants them.
  Value claims = Value::object();
  // At second 1700000000 the 24-hour login lifetime, 86,400 seconds, gives 1700086400.
  claims["exp"] = now.UnixSeconds() + lifetime.count();
  claims["user_id"] = user_id;
  claims["username"] = std::string(username);
  std::string token = EncodedHeader();
  token += '.';
  token += Base64URLEncode(core::json::Write(claims));
  // The token holds header and claims here, without the second dot. ParseTokenUntimed signs the
  // same span, so that dot must be added only after signing.
  auto signature = Sign(key, token);
  if (!signature) return core::Fail(core::Error::Wrap("failed to sign token: ", signature.error()));
  token += '.';
  token += Base64URLEncode(*signature);
  return token;
}

core::Result<std::string> GenerateToken(std::string_view key, uint32_t user_id, std::string_view username,
                                        std::chrono::seconds lifetime) {
  return GenerateToken(key, user_id, username, lifetime, core::Time::Now());
}

core::Result<Claims> ParseToken(std::string_view key, std::string_view token, const core::Time& now) {
  // The times come last, so an "expired" error means that the signature has already matched.
  auto claims = ParseTokenUntimed(key, token);
  if (!claims) return claims;
  if (auto times = CheckTokenTimes(*claims, now); !times) return core::Fail(times.error());
  return claims;
}

core::Result<Claims> ParseTokenUntimed(std::string_view key, std::string_view token) {
  const std::size_t first = token.find('.');
  // Without a first dot the search is skipped, since npos + 1 would wrap to 0 and start again at
  // the front. "a.b" and "a.b.c.d" are refused; "a.b.c" goes on.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return core::Fail("token is malformed: token contains an invalid number of segments");
  }
  // The signature covers the text as received, not JSON written anew, so key order and spacing in
  // the token do not matter.
  const std::string_view signed_part = token.substr(0, second);
  auto header = DecodeSegment(token.substr(0, first), "header");
  if (!header) return core::Fail(header.error());
  auto claims_value = DecodeSegment(token.substr(first + 1, second - first - 1), "claims");
  if (!claims_value) return core::Fail(claims_value.error());
  // The claims are still unverified here; they may leave this function only after the signature
  // comparison below.
  auto claims = ReadClaims(*claims_value);
  if (!claims) return core::Fail(claims.error());
  if (auto alg = CheckAlgorithm(*header); !alg) return core::Fail(alg.error());

  auto given = Base64URLDecode(token.substr(second + 1));
  if (!given) return core::Fail("token is malformed: could not base64 decode signature");
  auto expected = Sign(key, signed_part);
  if (!expected) return core::Fail(core::Error::Wrap("token is unverifiable: ", expected.error()));
  // The sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both
  // buffers. Its time does not show how many leading bytes were right.
  if (given->size() != expected->size() ||
      CRYPTO_memcmp(given->data(), expected->data(), given->size()) != 0) {
    return core::Fail("token signature is invalid: signature is invalid");
  }
  return std::move(*claims);
}

}  // namespace service
