// Records of radio measurement and topology: stored radio report lines,
// measured device links, and the editable topology.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "db/mapping.h"
#include "model/inventory.h"

namespace model {

// One stored radio report line: table drpr_messages; no soft delete. The
// board's signal texts (rssi, rsrp, ...) are kept as given. Several JSON
// keys differ from the columns: port_index shows as "index", dl_throughput
// as "dl_throughput_total_tbs" and so on.
struct DRPRMessage {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  core::Time Timestamp{};
  int64_t Index = 0;  // column port_index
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
  std::string IPAddress{};
  std::string RawMessage{};
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<DRPRMessage>& Mapping();
};

// One measured link from a source device to a target device: table
// device_links; soft-deleted. JSON: "id", then the capitalised times.
struct DeviceLink {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  uint32_t SourceDeviceID = 0;
  uint32_t TargetDeviceID = 0;
  double SignalStrength = 0;
  double SNR = 0;
  int64_t Distance = 0;
  double RSSI1 = 0;
  double RSSI2 = 0;
  double SNR1 = 0;
  double SNR2 = 0;
  std::string NoiseLevel1{};
  std::string NoiseLevel2{};
  int64_t Airtime = 0;
  double DataRate = 0;
  std::string Status{};  // default "active"

  static const db::Mapping<DeviceLink>& Mapping();
};

// A node of the editable topology: table topology_nodes; no soft delete.
struct TopologyNode {
  uint32_t ID = 0;
  uint32_t DeviceID = 0;
  std::string Name{};
  std::string Type{};
  std::string Status{};
  double SignalStrength = 0;
  double SNR = 0;
  double X = 0;
  double Y = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<TopologyNode>& Mapping();
};

// A link of the editable topology (ids of topology nodes): table
// topology_links; no soft delete.
struct TopologyLink {
  uint32_t ID = 0;
  uint32_t SourceID = 0;
  uint32_t TargetID = 0;
  double SignalStrength = 0;
  double SNR = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};

  static const db::Mapping<TopologyLink>& Mapping();
};

// The reply shape of the topology records; not stored.
struct TopologyData {
  std::vector<TopologyNode> Nodes{};
  std::vector<TopologyLink> Links{};
};

// A link of a Topology; it has no table.
struct Link {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  uint32_t SourceNodeID = 0;
  uint32_t TargetNodeID = 0;
  double SignalStrength = 0;
  double Distance = 0;
  std::string Status{};
  core::Time LastUpdated{};
};

// Table topologies; soft-deleted; its own UpdatedAt. Nodes and Links are
// never stored (no join table is made) and null in JSON unless filled.
struct Topology {
  uint32_t ID = 0;
  core::Time CreatedAt{};
  core::Time UpdatedAt{};
  std::optional<core::Time> DeletedAt{};
  std::string Name{};
  std::string Description{};
  std::optional<std::vector<Node>> Nodes{};
  std::optional<std::vector<Link>> Links{};

  static const db::Mapping<Topology>& Mapping();
};

core::json::Value ToJSON(const DRPRMessage& m);
core::json::Value ToJSON(const DeviceLink& l);
core::json::Value ToJSON(const TopologyNode& n);
core::json::Value ToJSON(const TopologyLink& l);
core::json::Value ToJSON(const TopologyData& d);
core::json::Value ToJSON(const Link& l);
core::json::Value ToJSON(const Topology& t);

}  // namespace model
