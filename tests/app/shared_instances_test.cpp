// The routes and the background tasks share their services: what one side
// starts or publishes, the other side sees. (The adapter's radio monitor
// and the REST status route are checked together in the adapter's own
// monitoring tests.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http/raw_client.h"
#include "service/device_status_monitor.h"
#include "support/eventually.h"
#include "support/server/api_client.h"
#include "support/stub_ping.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;
using Reply = testsupport::ApiReply;

// Builds device paths, for example id 3 and "/drpr-webhook" give "/api/devices/3/drpr-webhook".
std::string Path(uint32_t id, const std::string& tail) { return "/api/devices/" + std::to_string(id) + tail; }

class SharedInstancesTest : public testsupport::ApiTest {
 protected:
  // Returns the monitor held by the start-up objects, so the tests can compare it with what the
  // routes report.
  service::DeviceStatusMonitorService& StatusMonitor() {
    return *server_.server().startup().device_status_monitor;
  }
  uint32_t AddMesh(const std::string& node, const std::string& ip) {
    return AddDevice(node, R"(,"ip":")" + ip + R"(")");
  }

  // dir_ must stay declared before ping_, whose initializer uses its path.
  testsupport::TempDir dir_;
  testsupport::StubPing ping_{dir_.path() / "bin"};
};

TEST_F(SharedInstancesTest, StatusPollingStartedByTheRouteIsTheStartUpMonitors) {
  // The script prints a ping reply that names its sixth argument. Each device has its own loopback
  // address, so the calls can be counted per device.
  ping_.Script(R"(echo "64 bytes from $6: icmp_seq=1 ttl=64 time=0.03 ms")");
  const uint32_t by_route = AddMesh("r", "127.0.0.31");
  const uint32_t by_startup = AddMesh("s", "127.0.0.32");

  ASSERT_EQ(Call("POST", Path(by_route, "/status-monitoring/start")).status, 200);
  EXPECT_TRUE(StatusMonitor().IsDeviceStatusMonitoringActive(by_route));
  EXPECT_FALSE(StatusMonitor().IsDeviceStatusMonitoringActive(by_startup));
  // Polling runs in the background, so the first ping is waited for.
  EXPECT_TRUE(Eventually([&] { return ping_.Calls("127.0.0.31") >= 1; }, 20s));

  // The other way round: polling the start-up's monitor runs is the one the
  // routes report, refuse to start twice, and stop.
  ASSERT_TRUE(StatusMonitor().StartDeviceStatusMonitoring(by_startup));
  EXPECT_EQ(Get(Path(by_startup, "/status-monitoring/status")).body,
            R"({"device_id":)" + std::to_string(by_startup) + R"(,"is_active":true})");
  Reply again = Call("POST", Path(by_startup, "/status-monitoring/start"));
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.Error(), "Failed to start device status monitoring: device status monitoring already active for "
                           "device " + std::to_string(by_startup));
  ASSERT_EQ(Call("POST", Path(by_startup, "/status-monitoring/stop")).status, 200);
  EXPECT_FALSE(StatusMonitor().IsDeviceStatusMonitoringActive(by_startup));

  ASSERT_EQ(Call("POST", Path(by_route, "/status-monitoring/stop")).status, 200);
  EXPECT_FALSE(StatusMonitor().IsDeviceStatusMonitoringActive(by_route));
}

// Uses a raw connection because the stream stays open and a client waiting for the complete reply
// would not return.
TEST_F(SharedInstancesTest, AWebhookReportReachesAnUpdateStreamClient) {
  const uint32_t id = AddDevice("w1");
  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  client.Send("GET /api/topology/updates HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ +
              "\r\n\r\n");
  auto head = client.ReadHeaderOnly(30s);
  ASSERT_TRUE(head);
  ASSERT_EQ(head->status, 200);
  const std::string connected = "\"type\":\"connected\"}\n\n";
  // The report is posted only after this event. Sent earlier, it could be published before the
  // client is subscribed and be missed.
  ASSERT_NE(client.ReadUntil(connected, 30s).find(connected), std::string::npos);

  // Two lines for the same address, numbered 1 and 2 in the seventh field. They must end up in one
  // event: -80 and 20 become rsrp1 and snr1, -90 and 10 become rsrp2 and snr2, and the distance is
  // the 150 that ends the second line.
  const std::string report = "AT^DRPR=2\r\n^DRPR: 0,100,1,x,SN,10.0.0.9,1,-60,90,-80,20,0\r\n"
                             "^DRPR: 0,100,1,x,SN,10.0.0.9,2,-61,90,-90,10,150\r\n\r\nOK\r\n";
  Reply posted = Call("POST", Path(id, "/drpr-webhook"), report);
  ASSERT_EQ(posted.status, 200) << posted.body;

  const std::string event = "event:device_update\ndata:{\"device_id\":" + std::to_string(id) + ",";
  const std::string got = client.ReadUntil(event, 30s);
  ASSERT_NE(got.find(event), std::string::npos) << got;
  // A blank line ends a server-sent event, so this reads the remainder of the same event.
  const std::string rest = client.ReadUntil("\n\n", 30s);
  EXPECT_NE(rest.find("\"rsrp1\":-80,\"rsrp2\":-90,\"snr1\":20,\"snr2\":10"), std::string::npos) << rest;
  EXPECT_NE(rest.find("\"distance\":150"), std::string::npos) << rest;
}

}  // namespace
