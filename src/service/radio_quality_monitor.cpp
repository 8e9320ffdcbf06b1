// Settings, the start and stop of polling, and one poll of
// RadioQualityMonitorService.
#include "service/radio_quality_monitor.h"

#include <fmt/format.h>

#include <chrono>

#include "core/log.h"
#include "core/poll_gate.h"
#include "db/orm.h"

namespace service {
namespace {

// Keeps each node's polling settings, runs one Poller per active node and turns each reply into
// rows to store. StartMonitoring registers the Poller under mu_ and polls once on the caller.
// After that each tick goes through Tick, PollAsync, the command exchange,
// processRadioQualityReply and StoreWithoutWaiting to EndPoll. Every poll the gate admits must
// reach EndPoll, or the next one is never admitted and StopAll waits forever. StopMonitoring moves
// a Poller to retired_ without waiting, and StopAll waits for both the active and the retired
// ones.
constexpr const char* kIntervalOutOfRange = "monitor interval must be between 1 and 60 seconds";
constexpr const char* kPollCommand = "AT^DRPR=2";

// Stands in for a node without a row. Enabled is false, so StartMonitoring refuses such a node
// until settings have been saved for it.
model::RadioQualityMonitorConfig DefaultConfig(uint32_t node_id) {
  return {.MonitorNodeID = node_id,
          .Enabled = false,
          .MonitorInterval = kDefaultRadioQualityInterval,
          .ReportPrimaryCellOnly = true,
          .ReportChannel1Only = true};
}

// A stored period outside 1..60 s polls every 5 s.
std::chrono::seconds PollPeriod(int64_t interval) {
  // GetMonitorConfig hands out the stored value unchecked, so the range is applied here: 60 stays
  // 60, while 0 and 61 both become 5.
  return std::chrono::seconds(interval >= 1 && interval <= 60 ? interval : kDefaultRadioQualityInterval);
}

void LogFetch(uint32_t node_id, const model::RadioQualityMonitorConfig& settings) {
  core::log::Printf("Fetching radio quality data for monitor node {}, TargetNodeIDs配置: '{}'", node_id,
                    settings.TargetNodeIDs);
}

}  // namespace

// One node's polling: its ticker and the gate that keeps its polls apart
// (a poll waits on the network without a thread).
struct RadioQualityMonitorService::Poller {
  uint32_t node_id = 0;
  std::shared_ptr<core::Ticker> ticker;
  core::PollGate gate;

  // Does not wait for a running tick or poll; StopAll does that afterwards with Join and
  // WaitEnded.
  void Stop() {
    ticker->Stop();
    gate.Stop();
  }
};

// Misses and failed look-ups are remembered as an empty optional, so an address that failed once
// is not asked again during the same poll. There is no lock: one instance belongs to one poll and
// is used by one thread at a time.
const model::Device* DevicesByIP::Find(const std::string& ip) {
  auto it = seen_.find(ip);
  if (it == seen_.end()) {
    auto device = devices_.GetDeviceByIP(ip);
    it = seen_.emplace(ip, device ? std::optional<model::Device>(std::move(*device)) : std::nullopt).first;
  }
  // Points into the map's own element. Later inserts may rehash the map but do not move its
  // elements, so the pointer holds as long as the cache lives.
  return it->second ? &*it->second : nullptr;
}

RadioQualityMonitorService::RadioQualityMonitorService(std::shared_ptr<db::Database> db,
                                                       std::shared_ptr<DeviceService> deviceService,
                                                       std::shared_ptr<DeviceCommService> deviceCommService,
                                                       std::shared_ptr<DRPRMonitorService> drprService,
                                                       core::WorkerPool& pool, boost::asio::io_context& io)
    : db_(std::move(db)),
      deviceService_(std::move(deviceService)),
      deviceCommService_(std::move(deviceCommService)),
      drprService_(std::move(drprService)),
      pool_(pool),
      io_(io),
      alertRules_(model::GetDefaultAlertRules()) {}

// Harmless after an earlier StopAll, which left both containers empty.
RadioQualityMonitorService::~RadioQualityMonitorService() { StopAll(); }

std::shared_ptr<RadioQualityMonitorService> NewRadioQualityMonitorService(
    std::shared_ptr<db::Database> db, std::shared_ptr<DeviceService> deviceService,
    std::shared_ptr<DeviceCommService> deviceCommService, std::shared_ptr<DRPRMonitorService> drprService,
    core::WorkerPool& pool, boost::asio::io_context& io) {
  // Shared ownership is required: ticks reach the service through weak_from_this and polls keep it
  // alive through shared_from_this, which throws on an object no shared_ptr owns.
  return std::make_shared<RadioQualityMonitorService>(std::move(db), std::move(deviceService),
                                                      std::move(deviceCommService), std::move(drprService), pool,
                                                      io);
}

// Inserts when the node has no row, otherwise updates the row found. A running poller sees new
// targets and flags at its next poll, but keeps the period it was started with until it is stopped
// and started again.
core::Status RadioQualityMonitorService::CreateOrUpdateMonitorConfig(model::RadioQualityMonitorConfig& config) {
  using Config = model::RadioQualityMonitorConfig;
  auto found = db::First<Config>(*db_, "monitor_node_id = ?", {config.MonitorNodeID});
  // Only a clean "not found" leads to the insert. Any other read error is returned further down,
  // so a failed read cannot add a second row for the node.
  if (!found && found.error().IsNotFound()) {
    if (config.MonitorInterval <= 0) config.MonitorInterval = kDefaultRadioQualityInterval;
    if (config.MonitorInterval > 60) return core::Fail(kIntervalOutOfRange);
    // The store gives the row its id and times.
    config.ID = 0;
    config.CreatedAt = {};
    config.UpdatedAt = {};
    // The wanted flags are kept aside because the insert may change them in the row. With primary
    // false and channel1 true, the update below writes both back as false and true.
    const bool primary = config.ReportPrimaryCellOnly;
    const bool channel1 = config.ReportChannel1Only;
    Config row = config;
    auto created = db_->Transaction([&](db::Tx& tx) -> core::Status {
      if (auto s = db::Create(tx, row); !s) return s;
      // The insert turns a false flag into the column's default; a false
      // that was asked for is written back in the same transaction.
      if (primary && channel1) return {};
      // The row's own updated_at is written again, so the stored time is the one handed back in
      // config.
      auto r = db::UpdateColumns<Config>(tx, db::Query{.where = "id = ?", .args = {row.ID}},
                                         {{"report_primary_cell_only", primary},
                                          {"report_channel1_only", channel1},
                                          {"updated_at", row.UpdatedAt}});
      if (!r) return core::Fail(r.error());
      return {};
    });
    if (!created) return created;
    // Brings the copy in line with what the transaction stored before it is handed to the caller.
    row.ReportPrimaryCellOnly = primary;
    row.ReportChannel1Only = channel1;
    config = row;
    return {};
  }
  if (!found) return core::Fail(found.error());

  Config row = *found;
  row.Enabled = config.Enabled;
  // Checked before Save, while the changes are only in the local copy. With 10 stored, a request
  // for 61 fails and leaves 10, and a request for 0 saves the other settings and keeps 10.
  if (config.MonitorInterval > 60) return core::Fail(kIntervalOutOfRange);
  if (config.MonitorInterval >= 1) row.MonitorInterval = config.MonitorInterval;
  row.TargetNodeIDs = config.TargetNodeIDs;
  row.ReportPrimaryCellOnly = config.ReportPrimaryCellOnly;
  row.ReportChannel1Only = config.ReportChannel1Only;
  if (auto saved = db::Save(*db_, row); !saved) return saved;
  config = row;
  return {};
}

core::Result<model::RadioQualityMonitorConfig> RadioQualityMonitorService::GetMonitorConfig(uint32_t node_id) {
  return GetMonitorConfig(*db_, node_id);
}

// A missing row is a success with the defaults; callers can tell it from a stored one only by its
// id 0. Other read errors are passed on.
core::Result<model::RadioQualityMonitorConfig> RadioQualityMonitorService::GetMonitorConfig(db::Executor& ex,
                                                                                          uint32_t node_id) {
  auto found = db::First<model::RadioQualityMonitorConfig>(ex, "monitor_node_id = ?", {node_id});
  if (!found && found.error().IsNotFound()) return DefaultConfig(node_id);
  return found;
}

core::Result<std::vector<model::RadioQualityMonitorConfig>> RadioQualityMonitorService::GetAllMonitorConfigs() {
  return db::Find<model::RadioQualityMonitorConfig>(*db_);
}

// The lock is held from the duplicate check to the insertion, so two starts at once cannot both
// register a poller. It is released before the first poll, because offering a report locks mu_
// again and would deadlock.
core::Status RadioQualityMonitorService::StartMonitoring(uint32_t node_id) {
  auto settings = GetMonitorConfig(node_id);
  if (!settings) return core::Fail(core::Error::Wrap("failed to get monitor config: ", settings.error()));
  if (!settings->Enabled) return core::Fail(fmt::format("monitoring is not enabled for node {}", node_id));
  std::shared_ptr<Poller> poller;
  {
    std::unique_lock lock(mu_);
    if (activeMonitors_.contains(node_id)) {
      return core::Fail(fmt::format("monitoring already active for node {}", node_id));
    }
    // Looked up before the poller exists, so a failure leaves nothing to undo.
    auto device = deviceService_->GetDeviceByID(node_id);
    if (!device) return core::Fail(core::Error::Wrap("failed to get monitor node: ", device.error()));
    const std::chrono::seconds period = PollPeriod(settings->MonitorInterval);
    poller = std::make_shared<Poller>();
    poller->node_id = node_id;
    // The job holds only weak references: Stop() ends the ticker, which
    // then drops the job.
    poller->ticker = core::Ticker::Start(
        pool_, io_, period,
        [self = weak_from_this(), p = std::weak_ptr<Poller>(poller)] {
          auto service = self.lock();
          auto live = p.lock();
          if (service && live) service->Tick(live);
        },
        period);
    activeMonitors_.emplace(node_id, poller);
    core::log::Printf("Starting radio quality monitoring for node {} (IP: {}) with interval {} seconds", node_id,
                      device->IP, period.count());
  }
  // A stop may slip in once the lock is released; the gate then refuses this poll and the start
  // still succeeds.
  PollUnlessStopped(poller, *settings);
  return {};
}

// A tick that arrives during a poll is not run here; EndPoll picks it up.
void RadioQualityMonitorService::Tick(const std::shared_ptr<Poller>& poller) {
  if (poller->gate.Begin()) PollAsync(poller);
}

void RadioQualityMonitorService::PollAsync(const std::shared_ptr<Poller>& poller) {
  auto settings = GetMonitorConfig(poller->node_id);
  if (!settings) {
    core::log::Printf("Failed to get latest config for node {}: {}", poller->node_id, settings.error().message());
    // The gate has already admitted this poll, so it must be ended on failure too.
    return EndPoll(poller);
  }
  // The callback holds the service and the poller until the poll ends. That also keeps the weak
  // entry in retired_ alive for StopAll to wait on.
  fetchAndProcessRadioQualityAsync(poller->node_id, *settings,
                                   [self = shared_from_this(), poller] { self->EndPoll(poller); });
}

// When End reports a kept tick, the next poll starts without another Begin. With a 5 s period, a
// poll that runs from 5 s to 12 s holds back the tick at 10 s, which then runs at 12 s.
void RadioQualityMonitorService::EndPoll(const std::shared_ptr<Poller>& poller) {
  if (poller->gate.End()) PollAsync(poller);
}

// The start's own poll runs on the caller, as the start promises.
void RadioQualityMonitorService::PollUnlessStopped(const std::shared_ptr<Poller>& poller,
                                                   const model::RadioQualityMonitorConfig& settings) {
  if (!poller->gate.Begin()) return;
  fetchAndProcessRadioQuality(poller->node_id, settings);
  // A tick kept during the first poll runs through PollAsync, so the caller does not wait for its
  // exchange.
  EndPoll(poller);
}

// Once the entry is erased the node can be started again at once, with a new Poller and gate, even
// while the old poll is still finishing.
core::Status RadioQualityMonitorService::StopMonitoring(uint32_t node_id) {
  std::unique_lock lock(mu_);
  auto it = activeMonitors_.find(node_id);
  if (it == activeMonitors_.end()) return core::Fail(fmt::format("monitoring not active for node {}", node_id));
  // Never waits for a poll: a poll's report offering takes the read lock.
  it->second->Stop();
  // A poll under way holds its poller; once it ends the entry expires.
  std::erase_if(retired_, [](const std::weak_ptr<Poller>& p) { return p.expired(); });
  // Recorded before the erase, which invalidates the iterator and may drop the last reference to
  // the poller.
  retired_.push_back(it->second);
  activeMonitors_.erase(it);
  core::log::Printf("Stopped radio quality monitoring for node {}", node_id);
  return {};
}

// Tells whether the node is registered for polling, not whether a poll is running at this moment.
bool RadioQualityMonitorService::IsMonitoringActive(uint32_t node_id) const {
  std::shared_lock lock(mu_);
  return activeMonitors_.contains(node_id);
}

// Takes the pollers out under the lock and waits without it, since a poll in flight needs mu_ to
// offer its reports and could otherwise never end.
void RadioQualityMonitorService::StopAll() {
  std::unordered_map<uint32_t, std::shared_ptr<Poller>> pollers;
  std::vector<std::weak_ptr<Poller>> retired;
  {
    std::unique_lock lock(mu_);
    pollers.swap(activeMonitors_);
    retired.swap(retired_);
  }
  // All are stopped before the first is joined, so their last polls run out side by side rather
  // than one after another.
  for (auto& [id, poller] : pollers) poller->Stop();
  for (auto& [id, poller] : pollers) poller->ticker->Join();
  // A poll in flight ends within its exchange's time-out.
  for (auto& [id, poller] : pollers) poller->gate.WaitEnded();
  // These were stopped when they were retired and only need waiting for. An expired entry has no
  // poll left.
  for (const auto& weak : retired) {
    if (auto poller = weak.lock()) {
      poller->ticker->Join();
      poller->gate.WaitEnded();
    }
  }
}

// The blocking form: the caller waits for the exchange and for the writer. It does not touch the
// gate, so PollUnlessStopped brackets it with Begin and EndPoll.
void RadioQualityMonitorService::fetchAndProcessRadioQuality(uint32_t node_id,
                                                             const model::RadioQualityMonitorConfig& settings) {
  LogFetch(node_id, settings);
  auto sent = deviceCommService_->SendATCommandWithLogRow(node_id, kPollCommand);
  const PollWrites writes = processRadioQualityReply(node_id, settings, sent.reply, std::move(sent.log_row));
  writes.then(db_->ExecGroups(writes.groups));
}

void RadioQualityMonitorService::fetchAndProcessRadioQualityAsync(uint32_t node_id,
                                                                  const model::RadioQualityMonitorConfig& settings,
                                                                  std::function<void()> done) {
  LogFetch(node_id, settings);
  // The callback takes copies of the settings and of done, because PollAsync's settings are a
  // local that is gone before the reply arrives.
  deviceCommService_->SendATCommandAsyncWithLogRow(
      node_id, kPollCommand,
      [self = shared_from_this(), node_id, settings, done = std::move(done)](DeviceCommService::ReplyAndLogRow sent) {
        self->StoreWithoutWaiting(self->processRadioQualityReply(node_id, settings, sent.reply, std::move(sent.log_row)),
                                  done);
      },
      pool_);
}

void RadioQualityMonitorService::StoreWithoutWaiting(PollWrites writes, std::function<void()> done) {
  // With nothing to store, the follow-up and done run right here on the calling thread.
  if (writes.groups.empty()) {
    writes.then({});
    return done();
  }
  // `done` keeps the service, and with it the database, alive.
  db_->ExecGroupsAsync(std::move(writes.groups),
                       [then = std::move(writes.then), done = std::move(done)](std::vector<db::GroupOutcome> outcomes) {
                         // Must come before done, which ends the poll at the gate and may let
                         // StopAll return while the follow-up still needs the service.
                         then(outcomes);
                         done();
                       },
                       pool_);
}

// Stores nothing itself; it returns the rows and the follow-up, so the blocking and the
// asynchronous poll share it. A failed exchange, a reply without report markers and a failed parse
// each give just the log row and one line. Otherwise the reports are parsed, filtered and handed
// to recordPoll.
RadioQualityMonitorService::PollWrites RadioQualityMonitorService::processRadioQualityReply(
    uint32_t node_id, const model::RadioQualityMonitorConfig& settings, const core::Result<std::string>& reply,
    db::StatementGroup log_row) {
  // The log row alone, then the line. A lost log row never changes the
  // poll, as with SendATCommand.
  const auto log_row_then = [&](std::string line) {
    PollWrites writes;
    if (!log_row.empty()) writes.groups.push_back(std::move(log_row));
    writes.then = [line = std::move(line)](const std::vector<db::GroupOutcome>&) { core::log::Line(line); };
    return writes;
  };
  if (!reply) {
    return log_row_then(fmt::format("Failed to send AT^DRPR=2 to node {}: {}", node_id, reply.error().message()));
  }
  // Looks for a marker anywhere in the reply, while the parser wants it at the start of a line. A
  // marker in mid-line passes here and then fails as a parse error.
  if (reply->find("^DRPR:") == std::string::npos && reply->find("^DRPRI:") == std::string::npos) {
    return log_row_then(fmt::format("No DRPR data in response from node {}", node_id));
  }
  DevicesByIP devices(*deviceService_);
  auto reports = parseDRPRToRadioQualityReports(node_id, *reply, settings, devices);
  if (!reports) return log_row_then(fmt::format("Failed to parse DRPR response: {}", reports.error().message()));
  std::vector<model::RadioQualityReport> kept = filterTargetNodes(*reports, settings, devices);
  core::log::Printf("Monitor node {}: Found {} reports, filtered to {} target reports", node_id, reports->size(),
                    kept.size());
  // Called even when the filter kept nothing, so the log row is still passed on. The look-up cache
  // goes along for the alarm checks to reuse.
  return recordPoll(node_id, std::move(kept), std::move(devices), std::move(log_row));
}

}  // namespace service
