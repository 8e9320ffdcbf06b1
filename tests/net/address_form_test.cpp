/*
 * Checks against fixed literals which strings pass as a device address and how form fields are
 * encoded, with no board or socket involved.
 */
#include <gtest/gtest.h>

#include "net/address.h"
#include "net/form.h"

namespace {

TEST(DeviceAddress, AcceptsLiteralsAndHostNames) {
  for (const char* ok : {"127.0.0.2", "::1", "fe80::1", "::ffff:127.0.0.2", "board-7.local"}) {
    EXPECT_TRUE(net::IsValidDeviceAddress(ok)) << ok;
  }
  // A ":" is taken only inside an IPv6 literal: never a port.
  for (const char* bad : {"", "-c", "-1.2.3.4", "a b", "a/b", "user@host", "a;b", "a\nb", "a%b", "127.0.0.2:8080",
                          "host:80", "[::1]:80", "[::1]", "fe80::1%lo", ":80", "1:2:3"}) {
    EXPECT_FALSE(net::IsValidDeviceAddress(bad)) << bad;
  }
}

TEST(Form, EncodesSortedWithUpperHexAndPlus) {
  // The fields come out by key, not in the order given, and the & and = inside a value are escaped
  // so they cannot pass for separators.
  EXPECT_EQ(net::FormEncode({{"username", "a b"}, {"submit", "Login"}, {"password", "p&=~"}}),
            "password=p%26%3D~&submit=Login&username=a+b");
  EXPECT_EQ(net::FormEscape("AT^DACS?"), "AT%5EDACS%3F");
  EXPECT_EQ(net::FormEscape("23,20"), "23%2C20");
  // One three-byte UTF-8 character is escaped byte by byte.
  EXPECT_EQ(net::FormEscape("\xE4\xB8\xAD-_.~"), "%E4%B8%AD-_.~");
}

}  // namespace
