// The reply records of the topology graph: devices (and neighbours heard
// but not in the inventory) as nodes, measured radio paths as links. Reply
// shapes only; nothing stores them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/text_blocks.h"

namespace service {

// Optional keys (parent_id, frequency, power, is_ca_mode) are left out of
// the JSON when empty, zero or false.
struct GraphNode {
  std::string ID{};
  std::string NodeID{};
  std::string Name{};
  std::string Type{};
  std::string Status{};
  std::string IP{};
  std::string BoardType{};
  double SignalStrength = 0;
  double SNR = 0;
  uint32_t ParentID = 0;
  std::string Frequency{};
  std::string Power{};
  bool IsCAMode = false;
};

// Every key is always written.
struct GraphLink {
  std::string ID{};
  std::string Source{};
  std::string Target{};
  double SignalStrength = 0;
  double SNR = 0;
  std::string Direction{};
  std::string LinkType{};
  double RSSI1 = 0;
  double RSSI2 = 0;
  double SNR1 = 0;
  double SNR2 = 0;
  double RSRP1 = 0;
  double RSRP2 = 0;
  std::string NoiseLevel1{};
  std::string NoiseLevel2{};
  int64_t Airtime = 0;
  double DataRate = 0;
  int64_t Distance = 0;
  int64_t Port1 = 0;
  int64_t Port2 = 0;
  int64_t Distance1 = 0;
  int64_t Distance2 = 0;
};

// Both lists are written as arrays, [] when empty.
struct GraphData {
  std::vector<GraphNode> Nodes{};
  std::vector<GraphLink> Links{};
};

void WriteJSON(std::string& out, const GraphNode& node);
void WriteJSON(std::string& out, const GraphLink& link);
// {"nodes":[...],"links":[...]}, record by record into blocks: a large
// graph is never held twice as one string.
void WriteJSON(core::TextBlocks& out, const GraphData& graph);
std::string GraphJSON(const GraphData& graph);

}  // namespace service
