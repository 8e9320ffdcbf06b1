/*
 * Turns a topology graph into its JSON reply text. Small helpers append one key and value each,
 * the record writers string them together in a fixed key order, and the list writer passes
 * finished records one at a time to a block buffer. Helpers and record writers only append, so the
 * caller decides what the string already holds. GraphJSON runs the same path and joins the blocks.
 */
#include "service/topology/graph_records.h"

#include <string_view>

#include "core/json.h"

namespace service {
namespace {

using core::json::AppendInt;
using core::json::AppendNumber;
using core::json::AppendString;

// Writes the comma itself, so it cannot produce the first key of an object; the record writers
// open with id by hand for that reason.
void Key(std::string& out, std::string_view key) {
  out += ',';
  AppendString(out, key);
  out += ':';
}

void Text(std::string& out, std::string_view key, std::string_view value) {
  Key(out, key);
  AppendString(out, value);
}

void Number(std::string& out, std::string_view key, double value) {
  Key(out, key);
  AppendNumber(out, value);
}

void Int(std::string& out, std::string_view key, int64_t value) {
  Key(out, key);
  AppendInt(out, value);
}

// Separator and record go out together: two items give "[{...}", ",{...}" and "]".
template <class T>
void WriteList(core::TextBlocks& out, std::string& scratch, const std::vector<T>& items) {
  if (items.empty()) {
    out.Append("[]");
    return;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // assign drops the previous record but normally keeps the buffer's memory for the next one.
    scratch.assign(i == 0 ? "[" : ",");
    WriteJSON(scratch, items[i]);
    out.Append(scratch);
  }
  out.Append("]");
}

}  // namespace

void WriteJSON(std::string& out, const GraphNode& n) {
  out += "{\"id\":";
  AppendString(out, n.ID);
  Text(out, "nodeId", n.NodeID);
  Text(out, "name", n.Name);
  Text(out, "type", n.Type);
  Text(out, "status", n.Status);
  Text(out, "ip", n.IP);
  Text(out, "board_type", n.BoardType);
  Number(out, "signal_strength", n.SignalStrength);
  Number(out, "snr", n.SNR);
  // Zero means no parent, so the key is left out instead of naming a device 0.
  if (n.ParentID != 0) Int(out, "parent_id", n.ParentID);
  if (!n.Frequency.empty()) Text(out, "frequency", n.Frequency);
  if (!n.Power.empty()) Text(out, "power", n.Power);
  if (n.IsCAMode) out += ",\"is_ca_mode\":true";
  out += '}';
}

void WriteJSON(std::string& out, const GraphLink& l) {
  out += "{\"id\":";
  AppendString(out, l.ID);
  Text(out, "source", l.Source);
  Text(out, "target", l.Target);
  Number(out, "signal_strength", l.SignalStrength);
  Number(out, "snr", l.SNR);
  Text(out, "direction", l.Direction);
  Text(out, "link_type", l.LinkType);
  Number(out, "rssi1", l.RSSI1);
  Number(out, "rssi2", l.RSSI2);
  Number(out, "snr1", l.SNR1);
  Number(out, "snr2", l.SNR2);
  Number(out, "rsrp1", l.RSRP1);
  Number(out, "rsrp2", l.RSRP2);
  Text(out, "noise_level1", l.NoiseLevel1);
  Text(out, "noise_level2", l.NoiseLevel2);
  Int(out, "airtime", l.Airtime);
  Number(out, "data_rate", l.DataRate);
  Int(out, "distance", l.Distance);
  Int(out, "port1", l.Port1);
  Int(out, "port2", l.Port2);
  Int(out, "distance1", l.Distance1);
  Int(out, "distance2", l.Distance2);
  out += '}';
}

// One scratch string serves both lists, as each record replaces the last.
void WriteJSON(core::TextBlocks& out, const GraphData& graph) {
  std::string scratch;
  out.Append("{\"nodes\":");
  WriteList(out, scratch, graph.Nodes);
  out.Append(",\"links\":");
  WriteList(out, scratch, graph.Links);
  out.Append("}");
}

std::string GraphJSON(const GraphData& graph) {
  core::TextBlocks blocks;
  WriteJSON(blocks, graph);
  std::string out;
  // Reserved at the blocks' total size so that joining them does not regrow the string.
  out.reserve(blocks.size());
  for (const std::string& b : blocks.blocks()) out += b;
  return out;
}

}  // namespace service
