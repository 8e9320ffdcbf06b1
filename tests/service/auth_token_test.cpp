// Signing and checking of compact HS256 tokens.
#include "service/auth/token.h"
#include "service/auth/token_verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "service/auth/token_base64url.h"
#include "support/forged_token.h"

namespace {

using testsupport::ForgeToken;
using testsupport::kHS256Header;

// Fifteen bytes, as long as the "another key 15b" used further down, so a refusal under that other
// key comes from its content and not from its length.
constexpr std::string_view kKey = "0123456789abcde";
// The check's clock: half a second into second 1700000000.
const core::Time kNow = core::Time::FromUnix(1700000000, 500'000'000);

// Returns the dot-separated part at a zero-based index, still encoded. The token must hold at
// least that many dots: a failed find gives npos, and adding 1 wraps to 0, which would restart the
// scan at the header.
std::string Part(const std::string& token, int index) {
  std::size_t begin = 0;
  for (int i = 0; i < index; ++i) begin = token.find('.', begin) + 1;
  std::size_t end = token.find('.', begin);
  // The signature has no dot after it, so npos is passed on as the count and substr takes
  // everything that is left.
  return token.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(Base64URL, RoundTripsEveryTailLengthAndRefusesOtherForms) {
  // Lengths 0 to 5 meet each remainder of a division by three twice. Without padding, one byte
  // becomes two characters, two become three and three become four.
  for (std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd\xfc\xfb"}) {
    auto encoded = service::Base64URLEncode(bytes);
    EXPECT_EQ(encoded.find('='), std::string::npos);
    EXPECT_EQ(service::Base64URLDecode(encoded), bytes) << encoded;
  }
  // The bits 11111011 11111111 split into 62, 63 and, filled up with two zero bits, 60. Those are
  // "-", "_" and "8", so the two characters that differ from plain Base64 both appear.
  EXPECT_EQ(service::Base64URLEncode("\xfb\xff"), "-_8");
  // A lone character carries only six bits and can't form a byte. The others hold padding, the "+"
  // and "/" of plain Base64, or a blank.
  for (std::string_view bad : {"A", "ab=c", "YQ==", "a+b/", "ab c"}) {
    EXPECT_FALSE(service::Base64URLDecode(bad)) << bad;
  }
}

TEST(GenerateToken, WritesTheHeaderAndExactlyThreeClaimsInKeyOrder) {
  // One millisecond before the next second, to show that the fraction is dropped: 1700000000 plus
  // 86400 gives an expiry of 1700086400, where rounding up would end in 401.
  const core::Time signed_at = core::Time::FromUnix(1700000000, 999'000'000);
  auto token = service::GenerateToken(kKey, 7, "a<&>", std::chrono::hours(24), signed_at);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(service::Base64URLDecode(Part(*token, 0)), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(service::Base64URLDecode(Part(*token, 1)),
            R"({"exp":1700086400,"user_id":7,"username":"a\u003c\u0026\u003e"})");
  // The same bytes as an independent HMAC over the first two parts.
  EXPECT_EQ(*token, ForgeToken(kHS256Header, *service::Base64URLDecode(Part(*token, 1)), kKey));

  // Reading the token back at its signing time must undo the escapes, so the name is "a<&>" again.
  auto claims = service::ParseToken(kKey, *token, signed_at);
  ASSERT_TRUE(claims) << claims.error().message();
  EXPECT_EQ(claims->UserID, 7u);
  EXPECT_EQ(claims->Username, "a<&>");
  EXPECT_EQ(claims->ExpiresAt, 1700086400);
}

TEST(GenerateToken, AnEmptyKeyIsASigningFailure) {
  // No time is passed here, as the key alone decides the outcome.
  auto token = service::GenerateToken("", 1, "a", std::chrono::hours(1));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "failed to sign token: key is invalid");
  // The message joins two levels, and the lower one must stay reachable as the cause.
  ASSERT_NE(token.error().cause(), nullptr);
}

// One forged token and its verdict at kNow. Header and claims are raw texts, so a row can hold
// what GenerateToken would not write; md picks the signing digest and is null in the unsigned
// rows.
struct Case {
  const char* name;
  std::string header;
  std::string claims;
  const EVP_MD* md;
  bool valid;
};

// Shared by the ParseToken and TokenVerifier tests, so a new row is checked against both. The time
// rows sit around kNow, which is 1700000000.5. An exp of 1700000000.9 is refused although it lies
// ahead, because it is cut to 1700000000 first, while 1700000001.9 becomes 1700000001 and passes.
// An nbf or iat equal to the current second passes. The too large user_id is 2 to the power of 64,
// one more than 64 unsigned bits can hold.
std::vector<Case> Cases() {
  const std::string h = std::string(kHS256Header);
  return {
      {"plain", h, R"({"exp":1700000100,"user_id":5,"username":"a"})", EVP_sha256(), true},
      {"no exp never expires", h, R"({"user_id":5,"username":"a"})", EVP_sha256(), true},
      {"other typ", R"({"alg":"HS256","typ":"XYZ"})", R"({"user_id":5})", EVP_sha256(), true},
      {"HS384", R"({"alg":"HS384","typ":"JWT"})", R"({"user_id":5})", EVP_sha384(), false},
      {"HS512", R"({"alg":"HS512","typ":"JWT"})", R"({"user_id":5})", EVP_sha512(), false},
      {"HS384 signature under an HS256 header", h, R"({"user_id":5})", EVP_sha384(), false},
      {"none", R"({"alg":"none","typ":"JWT"})", R"({"user_id":5})", nullptr, false},
      {"HS256 header unsigned", h, R"({"user_id":5})", nullptr, false},
      {"no alg", R"({"typ":"JWT"})", R"({"user_id":5})", EVP_sha256(), false},
      {"alg not text", R"({"alg":1})", R"({"user_id":5})", EVP_sha256(), false},
      {"header no object", R"(["HS256"])", R"({"user_id":5})", EVP_sha256(), false},
      {"header no JSON", "alg", R"({"user_id":5})", EVP_sha256(), false},
      {"user_id text", h, R"({"user_id":"5","username":"a"})", EVP_sha256(), false},
      {"user_id negative", h, R"({"user_id":-5})", EVP_sha256(), false},
      {"user_id fraction", h, R"({"user_id":5.0})", EVP_sha256(), false},
      {"user_id too large", h, R"({"user_id":18446744073709551616})", EVP_sha256(), false},
      {"username number", h, R"({"user_id":5,"username":5})", EVP_sha256(), false},
      {"null members are absent", h, R"({"user_id":null,"username":null,"exp":null})", EVP_sha256(), true},
      {"null claims", h, "null", EVP_sha256(), true},
      {"claims array", h, "[1]", EVP_sha256(), false},
      {"exp text", h, R"({"user_id":5,"exp":"1700000100"})", EVP_sha256(), false},
      {"exp the current second", h, R"({"user_id":5,"exp":1700000000})", EVP_sha256(), false},
      {"exp one second ago", h, R"({"user_id":5,"exp":1699999999})", EVP_sha256(), false},
      {"exp next second", h, R"({"user_id":5,"exp":1700000001})", EVP_sha256(), true},
      {"exp fraction dropped, still ahead", h, R"({"user_id":5,"exp":1700000001.9})", EVP_sha256(), true},
      {"exp fraction dropped, now past", h, R"({"user_id":5,"exp":1700000000.9})", EVP_sha256(), false},
      {"exp far future", h, R"({"user_id":5,"exp":1e300})", EVP_sha256(), true},
      {"nbf next second", h, R"({"user_id":5,"nbf":1700000001})", EVP_sha256(), false},
      {"nbf current second", h, R"({"user_id":5,"nbf":1700000000})", EVP_sha256(), true},
      {"iat next second", h, R"({"user_id":5,"iat":1700000001})", EVP_sha256(), false},
      {"iat current second", h, R"({"user_id":5,"iat":1700000000})", EVP_sha256(), true},
      {"iat text", h, R"({"user_id":5,"iat":"x"})", EVP_sha256(), false},
      {"iss number", h, R"({"user_id":5,"iss":1})", EVP_sha256(), false},
      {"sub text", h, R"({"user_id":5,"sub":"x","jti":"y","iss":"z"})", EVP_sha256(), true},
      {"aud list of texts", h, R"({"user_id":5,"aud":["a","b"]})", EVP_sha256(), true},
      {"aud list with a number", h, R"({"user_id":5,"aud":["a",1]})", EVP_sha256(), false},
  };
}

TEST(ParseToken, AcceptsOnlyHS256TokensOfWellTypedClaimsInTheirTimeWindow) {
  for (const Case& c : Cases()) {
    auto claims = service::ParseToken(kKey, ForgeToken(c.header, c.claims, kKey, c.md), kNow);
    // The row name leads the message, since all rows fail on this same line.
    EXPECT_EQ(claims.has_value(), c.valid) << c.name << ": " << (claims ? "" : claims.error().message());
  }
}

TEST(ParseToken, RefusesOtherKeysAndBrokenForms) {
  const std::string good = ForgeToken(kHS256Header, R"({"user_id":5})", kKey);
  // Shows that the unchanged token is accepted, so each refusal below is due to the one thing
  // altered.
  ASSERT_TRUE(service::ParseToken(kKey, good, kNow));
  EXPECT_FALSE(service::ParseToken("another key 15b", good, kNow));
  // The token is signed with the same empty key that checks it, so it is the key itself that has
  // to be refused.
  EXPECT_FALSE(service::ParseToken("", ForgeToken(kHS256Header, R"({"user_id":5})", ""), kNow));
  const std::size_t last = good.rfind('.');
  // In turn: no signature part, a fourth part, padding after the signature, and three parts that
  // are all empty.
  for (std::string bad : {good.substr(0, last), good + ".x", good + "=", std::string("..")}) {
    EXPECT_FALSE(service::ParseToken(kKey, bad, kNow)) << bad;
  }
  // A changed claim under the old signature.
  std::string forged = ForgeToken(kHS256Header, R"({"user_id":6})", kKey);
  // The position in last is that of the dot, so the appended tail brings its own separator.
  forged = forged.substr(0, forged.rfind('.')) + good.substr(last);
  EXPECT_FALSE(service::ParseToken(kKey, forged, kNow));
}

// The verifier remembers tokens whose signature held; what it answers must
// stay what ParseToken answers, on the first sight of a token and after.
TEST(TokenVerifier, AnswersAsParseTokenOnFirstAndRepeatedSight) {
  service::TokenVerifier verifier{std::string(kKey)};
  // Sight is the outer loop, so the whole table goes through one verifier before any token comes
  // back. The second round then meets tokens that the first one may have left remembered.
  for (int sight = 1; sight <= 2; ++sight) {
    for (const Case& c : Cases()) {
      const std::string token = ForgeToken(c.header, c.claims, kKey, c.md);
      auto expected = service::ParseToken(kKey, token, kNow);
      auto got = verifier.Verify(token, kNow);
      // Must stop the test on a mismatch, because the branches below read the value or the error
      // of both results.
      ASSERT_EQ(got.has_value(), expected.has_value()) << c.name << " sight " << sight;
      if (got) {
        EXPECT_EQ(got->UserID, expected->UserID) << c.name;
        EXPECT_EQ(got->Username, expected->Username) << c.name;
        EXPECT_EQ(got->ExpiresAt, expected->ExpiresAt) << c.name;
      } else {
        // Refusals have to agree in wording too, so a caller can't tell which of the two paths
        // answered.
        EXPECT_EQ(got.error().message(), expected.error().message()) << c.name;
      }
    }
  }
}

TEST(TokenVerifier, ChecksTheTimesOfARememberedTokenOnEveryCall) {
  service::TokenVerifier verifier{std::string(kKey)};
  // Valid from 1700000000 up to, but not including, 1700000002.
  const std::string token = ForgeToken(kHS256Header, R"({"user_id":5,"exp":1700000002,"nbf":1700000000})", kKey);
  ASSERT_TRUE(verifier.Verify(token, kNow));
  // The clock steps back one second before nbf, after the token has already been accepted once.
  auto before = verifier.Verify(token, core::Time::FromUnix(1699999999, 0));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "token has invalid claims: token is not valid yet");
  // The expiry second itself already counts as expired.
  auto after = verifier.Verify(token, core::Time::FromUnix(1700000002, 0));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "token has invalid claims: token is expired");
  // The two refusals in between must not spoil the token for a time inside its window.
  EXPECT_TRUE(verifier.Verify(token, core::Time::FromUnix(1700000001, 0)));
}

TEST(TokenVerifier, KeepsAnsweringRightPastItsCapacityAndUnderItsOwnKeyOnly) {
  // A capacity of 32 against 200 distinct tokens, so the limit is passed many times over.
  service::TokenVerifier verifier{std::string(kKey), 32};
  for (int id = 1; id <= 200; ++id) {
    const std::string claims = R"({"user_id":)" + std::to_string(id) + "}";
    auto got = verifier.Verify(ForgeToken(kHS256Header, claims, kKey), kNow);
    ASSERT_TRUE(got) << id;
    EXPECT_EQ(got->UserID, static_cast<uint64_t>(id));
    // Header and claims equal those of the token just accepted and only the signature differs. A
    // memory that looked up less than the whole token would wrongly answer yes here.
    EXPECT_FALSE(verifier.Verify(ForgeToken(kHS256Header, claims, "another key 15b"), kNow)) << id;
  }
  // The second pass starts again with the oldest tokens. Whether one is still remembered or has to
  // be checked anew, it must give its own user id and not that of a neighbour.
  for (int id = 1; id <= 200; ++id) {
    const std::string claims = R"({"user_id":)" + std::to_string(id) + "}";
    auto again = verifier.Verify(ForgeToken(kHS256Header, claims, kKey), kNow);
    ASSERT_TRUE(again) << id;
    EXPECT_EQ(again->UserID, static_cast<uint64_t>(id));
  }
}

TEST(ParseToken, ReasonsNeverQuoteTheToken) {
  // The signature over this text is right, so the refusal comes from reading the claims, the step
  // where an error text could easily quote its input.
  const std::string claims = R"({"user_id":5,"username":"secret-name",)";  // cut short
  auto parsed = service::ParseToken(kKey, ForgeToken(kHS256Header, claims, kKey), kNow);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message().find("secret"), std::string::npos) << parsed.error().message();
}

}  // namespace
