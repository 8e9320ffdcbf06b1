// The radio-quality tests' fixture: the service on a fresh database with
// fake boards on loopback, a monitor device on the first board and helpers
// for report lines and stored rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/io.h"
#include "core/worker_pool.h"
#include "db/orm.h"
#include "model/monitoring.h"
#include "service/radio_quality_monitor.h"
#include "support/board/fake_board.h"
#include "support/service/service_test.h"

namespace rqtest {

// A 13-field standard line: cell, target address, channel, RSRP, SNR.
inline std::string Line(int cell, const std::string& ip, int channel, const std::string& rsrp,
                        const std::string& snr) {
  return "^DRPR: " + std::to_string(cell) + ",100,5,x,SN1," + ip + "," + std::to_string(channel) + ",-60,90," +
         rsrp + "," + snr + ",120,23";
}

// A poll reply: the echo, the lines, OK.
inline std::string Reply(const std::vector<std::string>& lines) {
  std::string out = "AT^DRPR=2\r\n";
  for (const std::string& l : lines) out += l + "\r\n";
  return out + "\r\nOK\r\n";
}

class RadioQualityTest : public testsupport::ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    boards_ = fake::FakeBoards::OnFreeAddresses(4);
    service_ = service::NewRadioQualityMonitorService(db_, services_.device, services_.device_comm, nullptr,
                                                      core::WorkerPool::Shared(), core::IoContext());
  }
  void TearDown() override {
    service_->StopAll();
    service_.reset();
    boards_.reset();
    ServiceTest::TearDown();
  }

  uint32_t AddDevice(const std::string& node_id, const std::string& ip) {
    model::Device d{.NodeID = node_id, .Name = "d", .Type = "master", .BoardType = "board_2.0_mesh", .IP = ip};
    EXPECT_TRUE(services_.device->CreateDevice(d));
    return d.ID;
  }
  // The monitor device on board 0, answering `reply` to every poll.
  uint32_t AddMonitor(const std::string& reply) {
    boards_->Script(boards_->Address(0), "/atservice.fcgi", "AT^DRPR=2", fake::BoardReply::Json(1, reply));
    return AddDevice("monitor", boards_->Address(0));
  }
  // A stored, enabled settings row.
  model::RadioQualityMonitorConfig Enable(uint32_t node, int64_t interval, const std::string& targets = "",
                                          bool primary = true, bool channel1 = true) {
    model::RadioQualityMonitorConfig c{.MonitorNodeID = node,
                                       .Enabled = true,
                                       .MonitorInterval = interval,
                                       .TargetNodeIDs = targets,
                                       .ReportPrimaryCellOnly = primary,
                                       .ReportChannel1Only = channel1};
    EXPECT_TRUE(service_->CreateOrUpdateMonitorConfig(c));
    return c;
  }
  std::size_t Polls() const { return boards_->Commands(boards_->Address(0)).size(); }

  std::vector<model::RadioQualityAlarm> Alarms() {
    auto rows = db::Find<model::RadioQualityAlarm>(*db_, db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::RadioQualityAlarm>{};
  }
  std::vector<model::RadioQualityMonitorConfig> ConfigRows() {
    auto rows = db::Find<model::RadioQualityMonitorConfig>(*db_, db::Query{.order = "id"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::RadioQualityMonitorConfig>{};
  }

  std::unique_ptr<fake::FakeBoards> boards_;
  std::shared_ptr<service::RadioQualityMonitorService> service_;
};

}  // namespace rqtest
