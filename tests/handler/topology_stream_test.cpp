// The topology update stream over HTTP: its headers and first event byte
// for byte, published updates as events, the token in the query, and the
// subscription ending with the client.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "core/json.h"
#include "http/raw_client.h"
#include "service/drpr_monitor.h"
#include "support/eventually.h"
#include "support/server/api_client.h"

namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;

// The exact greeting event: an event line, a data line and the blank line that ends it. ReadUntil
// waits for this text, so a change of key order or spacing in the JSON makes the tests time out or
// fail.
const std::string kFirst =
    "event:message\ndata:{\"message\":\"Connected to topology updates\",\"type\":\"connected\"}\n\n";

// An empty token leaves the Authorization header out altogether, which lets a test send no
// credentials or put the token in the target's query instead.
std::string StreamRequest(const std::string& target, const std::string& token) {
  std::string r = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
  return r + "\r\n";
}

service::DeviceUpdateEvent Update(uint64_t device, double rsrp) {
  service::DeviceUpdateEvent e;
  e.DeviceID = device;
  e.Direction = "UL";
  e.LinkType = "UL";
  e.SourceID = device;
  e.TargetID = 1;
  e.RSRP1 = rsrp;
  e.Port1 = 1;
  // The time is taken at each call, so two calls with the same arguments can give different
  // events. Keep the event in a variable when its text is compared later.
  e.UpdatedAt = core::Time::Now();
  return e;
}

// The wire form of an update, chunk framing left out.
std::string EventText(const service::DeviceUpdateEvent& e) {
  // The expected text comes from the service's own ToJSON, so comparisons with it check framing,
  // delivery and order, not whether the JSON fields themselves are right.
  auto json = core::json::Encode(service::ToJSON(e));
  EXPECT_TRUE(json);
  return "event:device_update\ndata:" + json.value_or("") + "\n\n";
}

class TopologyStreamTest : public testsupport::ApiTest {
 protected:
  // The monitor inside the running server, so a test can publish and count subscribers directly
  // while its client reads over HTTP.
  service::DRPRMonitorService& Monitor() { return *server_.server().startup().drpr_monitor; }
};

TEST_F(TopologyStreamTest, HeadersFirstEventAndUpdatesExactly) {
  // Ties the text to the literal chunk size used below: 83 bytes is 5 * 16 + 3, hex 53.
  ASSERT_EQ(kFirst.size(), 83u);
  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  client.Send(StreamRequest("/api/topology/updates", token_));
  auto head = client.ReadHeaderOnly(30s);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(head->headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(head->headers.Get("Connection"), "keep-alive");
  EXPECT_EQ(head->headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(head->headers.Get("Access-Control-Allow-Headers"), "Cache-Control");
  EXPECT_EQ(head->headers.Get("Transfer-Encoding"), "chunked");
  // The first event is one chunk of 0x53 bytes.
  EXPECT_EQ(client.ReadUntil(kFirst, 30s), "53\r\n" + kFirst);

  // An event that cannot be written as JSON goes nowhere; the others follow
  // in order.
  const auto one = Update(7, -80.5);
  const auto two = Update(8, -70);
  Monitor().BroadcastTopologyUpdate(one);
  Monitor().BroadcastTopologyUpdate(Update(9, std::numeric_limits<double>::quiet_NaN()));
  Monitor().BroadcastTopologyUpdate(two);
  // The event for device 8 is broadcast last, so once it has arrived anything queued before it has
  // too. Only then does the absence of device 9 below mean something.
  const std::string got = client.ReadUntil(EventText(two), 30s);
  const auto at_one = got.find(EventText(one));
  const auto at_two = got.find(EventText(two));
  ASSERT_NE(at_one, std::string::npos) << got;
  ASSERT_NE(at_two, std::string::npos) << got;
  EXPECT_LT(at_one, at_two);
  EXPECT_EQ(got.find("\"device_id\":9"), std::string::npos) << got;
  EXPECT_EQ(got.find("event:message"), std::string::npos) << got;
}

TEST_F(TopologyStreamTest, AClientThatLeavesIsUnsubscribed) {
  // Counts are compared with this starting value rather than with zero.
  const std::size_t before = Monitor().TopologySubscriberCount();
  RawClient client(server_.port());
  client.Send(StreamRequest("/api/topology/updates", token_));
  ASSERT_TRUE(client.ReadHeaderOnly(30s));
  ASSERT_EQ(client.ReadUntil(kFirst, 30s), "53\r\n" + kFirst);
  // Read once, without retrying: the subscription must already exist when the greeting reaches the
  // client.
  EXPECT_EQ(Monitor().TopologySubscriberCount(), before + 1);
  client.Close();
  // Nothing is written to the stream meanwhile: the departure itself ends it.
  EXPECT_TRUE(Eventually([&] { return Monitor().TopologySubscriberCount() == before; }, 10s));
  Monitor().BroadcastTopologyUpdate(Update(7, -80));  // reaches no one, breaks nothing
  EXPECT_EQ(Get("/api/auth/validate").status, 200);
}

TEST_F(TopologyStreamTest, TheTokenMayComeInTheQueryAndStaysOutOfTheAccessLog) {
  {
    // Neither header nor query carries a token here. This runs before the capture starts, so its
    // log line cannot satisfy the path check below.
    RawClient refused(server_.port());
    refused.Send(StreamRequest("/api/topology/updates", ""));
    auto reply = refused.Read(false, 30s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
  }
  ::testing::internal::CaptureStdout();
  {
    RawClient client(server_.port());
    client.Send(StreamRequest("/api/topology/updates?token=" + token_, ""));
    auto head = client.ReadHeaderOnly(30s);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(client.ReadUntil(kFirst, 30s), "53\r\n" + kFirst);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The quote straight after the path shows that the logged path ends there, with no query string
  // behind it.
  EXPECT_NE(out.find("\"/api/topology/updates\""), std::string::npos) << out;
  EXPECT_EQ(out.find(token_), std::string::npos) << out;
  EXPECT_EQ(out.find("token="), std::string::npos) << out;
}

}  // namespace
