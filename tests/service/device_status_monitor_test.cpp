// Status polling with a stub ping: probes at once, cap on pings in flight,
// no pool thread held while a ping runs, stop texts and the global start.
#include "service/device_status_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/io.h"
#include "core/worker_pool.h"
#include "service/topology/topology_service.h"
#include "support/eventually.h"
#include "support/service/service_test.h"
#include "support/stub_ping.h"

namespace {

using namespace std::chrono_literals;

// Each test scripts the ping first and then calls Build, since the cap on pings differs between
// tests. Devices are added through the service, and pings are counted from what the stub recorded.
class StatusMonitorTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp()); }
  // The monitor is stopped and released before the base class tears down the services it uses. The
  // check covers a test that failed before Build.
  void TearDown() override {
    if (monitor_) monitor_->StopAll();
    monitor_.reset();
    ServiceTest::TearDown();
  }

  void Build(std::size_t max_pings) {
    monitor_ = std::make_shared<service::DeviceStatusMonitorService>(
        services_.device, services_.device_comm, service::NewTopologyService(db_), pool_, core::IoContext(),
        max_pings);
  }
  // The number n becomes both the node id and the last part of the address, so it must be unique
  // within a test and fit an address byte. NoProbeAfterAStop relies on it to find a device in the
  // recorded arguments.
  uint32_t AddDevice(int n, const std::string& board_type = "board_2.0_mesh") {
    model::Device d{.NodeID = "s" + std::to_string(n), .Name = "d", .BoardType = board_type,
                    .IP = "127.0.3." + std::to_string(n)};
    EXPECT_TRUE(services_.device->CreateDevice(d));
    return d.ID;
  }
  // The stub records one line per ping when it starts, not when it ends, so pings still sleeping
  // are counted.
  std::size_t Pings() const {
    const std::string args = ping_.Args();
    return static_cast<std::size_t>(std::count(args.begin(), args.end(), '\n'));
  }

  // Declared before monitor_, so it is destroyed after it: members are destroyed in reverse order,
  // and the monitor runs its work on this pool.
  core::WorkerPool pool_{2};
  testsupport::StubPing ping_{base_ / "bin"};
  std::shared_ptr<service::DeviceStatusMonitorService> monitor_;
};

// Each ping lasts a second. If a ping held a thread, two threads would start the last pair only
// after nine seconds, well past the 5 s limit.
TEST_F(StatusMonitorTest, PingsInFlightHoldNoPoolThread) {
  ping_.Script("sleep 1; echo \"64 bytes: ttl=64 time=0.1 ms\"");
  Build(64);
  std::vector<uint32_t> ids;
  for (int i = 1; i <= 20; ++i) ids.push_back(AddDevice(i));
  for (uint32_t id : ids) ASSERT_TRUE(monitor_->StartDeviceStatusMonitoring(id));
  // All twenty pings run together on a pool of two that never grows for
  // them.
  ASSERT_TRUE(Eventually([&] { return Pings() == 20; }, 5s)) << Pings();
  // Allows two threads beyond the pool's size of two, far fewer than the twenty pings in flight.
  EXPECT_LE(pool_.Threads(), 4u);
  EXPECT_EQ(pool_.Blocked(), 0u);
  // The status is written only after a ping has ended, so the count is polled rather than read
  // once.
  ASSERT_TRUE(Eventually(
      [&] {
        auto online = db::Count<model::Device>(*db_, db::Query{.where = "status = 'Online'"});
        return online && *online == 20;
      },
      5s));
}

TEST_F(StatusMonitorTest, ABurstQueuesBehindTheCap) {
  ping_.Script("sleep 1; echo \"time=0.1 ms\"");
  Build(4);
  for (int i = 1; i <= 12; ++i) ASSERT_TRUE(monitor_->StartDeviceStatusMonitoring(AddDevice(i)));
  // Half the length of a ping: the first four are running and none has ended, so a fifth would
  // mean the cap was exceeded. The twelve then go in three batches of four, starting at about 0, 1
  // and 2 s.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Pings(), 4u);
  EXPECT_TRUE(Eventually([&] { return Pings() == 12; }, 6s)) << Pings();
}

TEST_F(StatusMonitorTest, StartStopTextsAndAProbeAtOnceAfterEachStart) {
  ping_.Script("echo \"time=0.1 ms\"");
  Build(64);
  const uint32_t id = AddDevice(1);
  ASSERT_TRUE(monitor_->StartDeviceStatusMonitoring(id));
  EXPECT_TRUE(monitor_->IsDeviceStatusMonitoringActive(id));
  auto again = monitor_->StartDeviceStatusMonitoring(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "device status monitoring already active for device " + std::to_string(id));
  ASSERT_TRUE(Eventually([&] { return Pings() == 1; }, 3s));
  ASSERT_TRUE(monitor_->StopDeviceStatusMonitoring(id));
  auto stop = monitor_->StopDeviceStatusMonitoring(id);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().message(), "device status monitoring not active for device " + std::to_string(id));
  // A stop clears the active entry, so the same device can be started again, and that start brings
  // its own ping as the second.
  ASSERT_TRUE(monitor_->StartDeviceStatusMonitoring(id));
  EXPECT_TRUE(Eventually([&] { return Pings() == 2; }, 3s));

  auto missing = monitor_->StartDeviceStatusMonitoring(4040);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to get device: device not found");
  // A start that fails on the device look-up must leave no active entry behind.
  EXPECT_FALSE(monitor_->IsDeviceStatusMonitoringActive(4040));
}

TEST_F(StatusMonitorTest, GlobalStartPollsEveryDeviceOnce) {
  ping_.Script("echo \"time=0.1 ms\"");
  Build(64);
  const uint32_t first = AddDevice(1, "board_2.0_star");
  // Odd numbers get one board type and even ones another, so with the first device three types are
  // covered.
  for (int i = 2; i <= 10; ++i) AddDevice(i, i % 2 ? "board_1.0_mesh" : "board_fpga");
  // This device is already active when the global start runs. It must be skipped rather than fail
  // the call or be pinged twice, hence ten pings for ten devices.
  ASSERT_TRUE(monitor_->StartDeviceStatusMonitoring(first));
  ASSERT_TRUE(monitor_->StartGlobalDeviceStatusMonitoring());
  EXPECT_TRUE(Eventually([&] { return Pings() == 10; }, 5s)) << Pings();
  // Eventually returns as soon as ten is reached; the extra wait gives an eleventh ping time to
  // show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Pings(), 10u);
}

TEST_F(StatusMonitorTest, NoProbeAfterAStop) {
  ping_.Script("sleep 1; echo \"time=0.1 ms\"");
  Build(1);
  const uint32_t a = AddDevice(1);
  const uint32_t b = AddDevice(2);
  ASSERT_TRUE(monitor_->StartDeviceStatusMonitoring(a));
  // The only slot must be taken before b starts, or b's probe could run at once.
  ASSERT_TRUE(Eventually([&] { return Pings() == 1; }, 3s));
  // b's first probe waits behind a's ping; stopped meanwhile, it never runs.
  ASSERT_TRUE(monitor_->StartDeviceStatusMonitoring(b));
  ASSERT_TRUE(monitor_->StopDeviceStatusMonitoring(b));
  // Longer than a's ping of one second, so the slot becomes free and a probe of b still queued
  // would have run by now.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(ping_.Args().find("127.0.3.2"), std::string::npos) << ping_.Args();
}

}  // namespace
