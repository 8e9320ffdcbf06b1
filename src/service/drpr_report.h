// Radio report lines: the parsed report record, the device-update event
// that report processing publishes, and the line parser with the derived
// values every reader of reports computes the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/time.h"
#include "model/topology.h"

namespace service {

// One parsed report line. Not stored as such: the stored row is
// model::DRPRMessage, which keeps a subset of these fields.
struct DRPRMessage {
  uint64_t DeviceID = 0;
  core::Time Timestamp{};
  int64_t Index = 0;
  int64_t CellIndex = 0;
  int64_t Earfcn = 0;
  int64_t CellID = 0;
  std::string Rssi{};
  int64_t Pathloss = 0;
  std::string Rsrp{};
  std::string Rsrq{};
  std::string UlEarfcn{};
  std::string Snr{};
  int64_t Distance = 0;
  std::string TxPower{};
  int64_t DlThroughput = 0;
  int64_t UlThroughput = 0;
  int64_t DlschError = 0;
  int64_t DlschErrorPer = 0;
  int64_t Mcs = 0;
  int64_t RbNum = 0;
  int64_t WideCqi = 0;
  std::string MaxSnr{};
  std::string MinSnr{};
  int64_t DlTotalTbsGrnti = 0;
  std::string RawMessage{};
  int64_t RxThroughputTotalTbs = 0;
  int64_t RxTbErrorPer = 0;
  int64_t MaxDataPerSecond = 0;
  int64_t TxMcs = 0;
  int64_t TxRbNum = 0;
  int64_t RxMcs = 0;
  int64_t RxRbNum = 0;
  int64_t Ri = 0;
  int64_t RxTbErrorPercentTotal = 0;
  double DataRate = 0;
  std::string IPAddress{};
};

// Every key, in the record's order.
core::json::Value ToJSON(const DRPRMessage& m);

// The stored row of a report line and the report record rebuilt from one
// (the fields a row does not keep are 0, DataRate included).
model::DRPRMessage ToStoredRow(const DRPRMessage& m);
DRPRMessage FromStoredRow(const model::DRPRMessage& row);

// A device's radio metrics, or a point-to-multipoint link event. The keys
// "direction", "link_type", "source_id", "target_id", "distance1",
// "distance2", "port1" and "port2" are left out when zero or empty.
struct DeviceUpdateEvent {
  uint64_t DeviceID = 0;
  std::string Direction{};
  std::string LinkType{};
  uint64_t SourceID = 0;
  uint64_t TargetID = 0;
  double RSRP1 = 0;
  double RSRP2 = 0;
  double SNR1 = 0;
  double SNR2 = 0;
  int64_t Distance1 = 0;
  int64_t Distance2 = 0;
  int64_t Port1 = 0;
  int64_t Port2 = 0;
  int64_t Distance = 0;
  double DataRate = 0;
  core::Time UpdatedAt{};
};

core::json::Value ToJSON(const DeviceUpdateEvent& e);

// One line in the layout its prefix and the slave flag select.
core::Result<DRPRMessage> parseSingleDRPRLine(std::string_view line, bool isSlaveNodePtMP);
// The IPv4 address in the last four parts of a dotted address, or "".
std::string extractIPv4FromIPv6(std::string_view address);
double calculateDataRate(int64_t mcs, int64_t rb_num);
// "Green" above 20, "Yellow" above 10, "Orange" above 0, else "Red".
std::string calculateNoiseLevel(double snr);

// True when the text is one of the report line prefixes' lines.
bool IsReportLine(std::string_view trimmed_line);
// True when a reply holds a report line prefix anywhere.
bool HoldsReportData(std::string_view reply);

// The pieces of `text` between separators; empty pieces count.
std::vector<std::string_view> SplitAt(std::string_view text, char separator);
// A report line's body split at ",", double quotes and blanks stripped
// around each field; empty fields count.
std::vector<std::string> SplitReportFields(std::string_view body);

// A report value as a number: empty, "+32767" and (when `rssi_marker`)
// "65535" mean no measurement; those and texts that are not numbers give 0.
double ReportNumber(std::string_view text, bool rssi_marker);

}  // namespace service
