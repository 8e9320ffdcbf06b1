// Settings validation: the rules of each category with their exact texts,
// the address test, the line printed to standard output, and that nothing is
// stored or sent.
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "service/config/config_validate.h"

namespace {

using configtest::ConfigServiceTest;

// Adds a single helper to the shared service fixture. The address test further down works on a
// free function, so it is a plain TEST and sets up no service.
class ValidateTest : public ConfigServiceTest {
 protected:
  // Turns the outcome into plain text so that a table row can state it: the empty string stands
  // for an accepted object, anything else is the exact message.
  std::string Validate(const std::string& json) {
    auto body = core::json::ParseGeneric(json);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a string. The next line dereferences the result, so each body in the table has
    // to be well-formed JSON.
    EXPECT_TRUE(body) << json;
    auto s = svc_->ValidateConfig(*body);
    return s ? "" : s.error().message();
  }
};

// A category that is not a string counts as missing, so 7 and null get the same text as an empty
// object, and names are matched with their case. Optional fields differ: a null there is a type
// error, not an absent field. Keys that a category has no rule for pass, as "other" under debug
// and "gateway" under net_setting show.
TEST_F(ValidateTest, RulesOfEachCategory) {
  // An empty `error` means the body is accepted. For the ranges, 65535.9 is cut to 65535 and
  // passes while 0.5 is cut to 0 and fails; likewise 365.99 passes as 365 and 0.99 fails as 0. The
  // 1e300 rows fit no integer type, so they hold only while the comparison is done on doubles. The
  // rows with several broken fields pin the order: the type of firewall_enabled comes before the
  // ssh_port range, and vpn_type before the security_scan_period range. Moving a rule changes
  // which message is answered.
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({})", "missing required field: category"},
      {R"({"category":7})", "missing required field: category"},
      {R"({"category":null})", "missing required field: category"},
      {R"({"category":"uart"})", "unsupported config category: uart"},
      {R"({"category":"device_type"})", "unsupported config category: device_type"},
      {R"({"category":"System"})", "unsupported config category: System"},
      {R"({"category":"up_down","anything":[1]})", ""},
      {R"({"category":"debug","debug_switch":"on","active_escalation_check":"off","other":1})", ""},
      {R"({"category":"debug","debug_switch":1})", "invalid type for debug_switch: expected string"},
      {R"({"category":"debug","active_escalation_check":true})",
       "invalid type for active_escalation_check: expected string"},
      {R"({"category":"system","timezone":"UTC","language":"en","auto_update":false,"log_level":"info"})", ""},
      {R"({"category":"system","auto_update":"yes"})", "invalid type for auto_update: expected boolean"},
      {R"({"category":"system","timezone":null})", "invalid type for timezone: expected string"},
      {R"({"category":"system","language":[]})", "invalid type for language: expected string"},
      {R"({"category":"system","log_level":{}})", "invalid type for log_level: expected string"},
      {R"({"category":"security"})", "missing required field: device_id"},
      {R"({"category":"security","device_id":"1"})", "invalid type for device_id: expected number"},
      {R"({"category":"security","device_id":1.5})", ""},
      // Range checks cut toward zero and compare as doubles.
      {R"({"category":"security","device_id":1,"ssh_port":65535.9})", ""},
      {R"({"category":"security","device_id":1,"ssh_port":1})", ""},
      {R"({"category":"security","device_id":1,"ssh_port":0.5})", "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":1,"ssh_port":0})", "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":1,"ssh_port":65536})", "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":1,"ssh_port":-1})", "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":1,"ssh_port":1e300})", "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":1,"ssh_port":-1e300})", "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":1,"ssh_port":"22"})", "invalid type for ssh_port: expected number"},
      {R"({"category":"security","device_id":1,"security_scan_period":365})", ""},
      {R"({"category":"security","device_id":1,"security_scan_period":365.99})", ""},
      {R"({"category":"security","device_id":1,"security_scan_period":366})",
       "invalid security_scan_period: must be between 1 and 365"},
      {R"({"category":"security","device_id":1,"security_scan_period":0.99})",
       "invalid security_scan_period: must be between 1 and 365"},
      {R"({"category":"security","device_id":1,"security_scan_period":true})",
       "invalid type for security_scan_period: expected number"},
      {R"({"category":"security","device_id":1,"vpn_type":"openvpn"})", ""},
      {R"({"category":"security","device_id":1,"vpn_type":"pptp"})", ""},
      {R"({"category":"security","device_id":1,"vpn_type":"OpenVPN"})",
       "invalid vpn_type: must be one of openvpn, ipsec, l2tp, pptp"},
      {R"({"category":"security","device_id":1,"vpn_type":1})", "invalid type for vpn_type: expected string"},
      {R"({"category":"security","device_id":1,"security_log_level":"warning"})", ""},
      {R"({"category":"security","device_id":1,"security_log_level":"warn"})",
       "invalid security_log_level: must be one of debug, info, warning, error"},
      {R"({"category":"security","device_id":1,"firewall_enabled":1})",
       "invalid type for firewall_enabled: expected boolean"},
      {R"({"category":"security","device_id":1,"ssh_enabled":"true"})",
       "invalid type for ssh_enabled: expected boolean"},
      {R"({"category":"security","device_id":1,"ssh_key_auth":0})", "invalid type for ssh_key_auth: expected boolean"},
      {R"({"category":"security","device_id":1,"ssh_password_auth":0})",
       "invalid type for ssh_password_auth: expected boolean"},
      {R"({"category":"security","device_id":1,"vpn_enabled":0})", "invalid type for vpn_enabled: expected boolean"},
      {R"({"category":"security","device_id":1,"vpn_config":0})", "invalid type for vpn_config: expected string"},
      {R"({"category":"security","device_id":1,"access_control_list":0})",
       "invalid type for access_control_list: expected string"},
      {R"({"category":"security","device_id":1,"security_alerts":0})",
       "invalid type for security_alerts: expected boolean"},
      {R"({"category":"security","device_id":1,"security_updates":0})",
       "invalid type for security_updates: expected boolean"},
      // Rules run in order: the first broken one is answered.
      {R"({"category":"security","device_id":1,"ssh_port":0,"firewall_enabled":"x","vpn_type":"x"})",
       "invalid type for firewall_enabled: expected boolean"},
      {R"({"category":"security","device_id":1,"security_scan_period":0,"vpn_type":"x"})",
       "invalid vpn_type: must be one of openvpn, ipsec, l2tp, pptp"},
      {R"({"category":"wireless","frequency_band":["a",1],"bandwidth":"5M","building_chain":"x","frequency_hopping":true})",
       ""},
      {R"({"category":"wireless","frequency_band":"a"})", "invalid type for frequency_band: expected array"},
      {R"({"category":"wireless","bandwidth":5})", "invalid type for bandwidth: expected string"},
      {R"({"category":"wireless","building_chain":5})", "invalid type for building_chain: expected string"},
      {R"({"category":"wireless","frequency_hopping":"true"})", "invalid type for frequency_hopping: expected boolean"},
      {R"({"category":"net_setting","ip":"10.0.0.1"})", ""},
      {R"({"category":"net_setting","ip":"10.0.0.300"})", "invalid IP address format: 10.0.0.300"},
      {R"({"category":"net_setting","ip":"10.0.0"})", "invalid IP address format: 10.0.0"},
      {R"({"category":"net_setting","ip":10})", "invalid type for ip: expected string"},
      {R"({"category":"net_setting","gateway":"not checked"})", ""},
  };
  // Taken once, before the loop, so the comparison after it covers accepted and refused bodies
  // alike.
  const auto before = TableCounts();
  for (const Case& c : cases) EXPECT_EQ(Validate(c.body), c.error) << c.body;
  EXPECT_EQ(TableCounts(), before);
}

// Each part is read as a whole signed decimal number and then checked against 0 to 255. That is
// why leading zeros and the signs in "+1.-0.2.3" pass, while -1 and 256 fall outside the range.
// Characters left over after the digits, such as a space, "x" or "0x1", make a part invalid, and
// so does an empty part. The twenty-digit part must be refused as too large, not wrapped into the
// range.
TEST(IsValidIPTest, FourDecimalPartsFrom0To255) {
  struct Case {
    const char* ip;
    bool valid;
  } cases[] = {
      {"10.0.0.1", true},       {"0.0.0.0", true},         {"255.255.255.255", true}, {"010.001.000.099", true},
      {"+1.-0.2.3", true},      {"10.0.0.256", false},     {"10.0.0.300", false},     {"10.0.0", false},
      {"10.0.0.1.5", false},    {"10..0.1", false},        {"10.0.0.", false},        {".10.0.0", false},
      {"", false},              {"10.0.0.-1", false},      {" 10.0.0.1", false},      {"10.0.0.1 ", false},
      {"a.b.c.d", false},       {"1.2.3.4x", false},       {"99999999999999999999.0.0.1", false},
      {"1.2.3.0x1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(service::isValidIP(c.ip), c.valid) << c.ip;
}

// The whole object goes to standard output in map form, passwords masked.
TEST_F(ValidateTest, PrintsTheObjectWithPasswordsMasked) {
  // Capture has to start before the call, as the line is printed during validation. Until it is
  // ended, a failure reported inside Validate would land in the captured text too.
  testing::internal::CaptureStdout();
  // The numeric bandwidth makes this object invalid on purpose: the line must appear even when
  // validation ends in an error. The keys are given out of order so that the sorted output below
  // differs from the input.
  const std::string error =
      Validate(R"({"category":"wireless","password":"pw-1","guest_password":"pw-2","ssid":"net","bandwidth":5})");
  // Ends the capture before the checks, so their own failure messages reach the real output.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error, "invalid type for bandwidth: expected string");
  // Compares the entire output, so a second line or an unmasked password anywhere would fail. Keys
  // come out in alphabetical order and the number 5 prints without a fraction.
  EXPECT_EQ(out, "Validating config: map[bandwidth:5 category:wireless guest_password:***masked*** "
                 "password:***masked*** ssid:net]\n");
}

}  // namespace
