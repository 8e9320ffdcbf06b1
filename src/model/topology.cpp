/*
 * Ties radio reports, measured links and topology records to their database columns and turns them
 * into JSON. Each Mapping() pairs column names with members of one record, and the rename tables
 * of the converters are keyed by those same column names. Link and TopologyData have no table, so
 * their objects are put together key by key, while Topology takes a base part and then adds two
 * lists by hand. A new stored member therefore belongs in its Mapping(), but a new member of Link
 * or TopologyData needs an Append of its own.
 */
#include "model/topology.h"

#include "model/json_form.h"

namespace model {

// The table is a function-local static: it is built on the first call, which C++ guards when
// several threads arrive together, and later calls return a reference to the same object. The
// other Mapping() functions here work the same way.
const db::Mapping<DRPRMessage>& DRPRMessage::Mapping() {
  using M = DRPRMessage;
  // Column names need not match the members: port_index belongs to Index. A column renamed here
  // must also be renamed in the key table of ToJSON below, which refers to it by column name.
  static const db::Mapping<M> m("drpr_messages", {{"id", &M::ID},
                                                  {"device_id", &M::DeviceID},
                                                  {"timestamp", &M::Timestamp},
                                                  {"port_index", &M::Index},
                                                  {"cell_index", &M::CellIndex},
                                                  {"earfcn", &M::Earfcn},
                                                  {"cell_id", &M::CellID},
                                                  {"rssi", &M::Rssi},
                                                  {"pathloss", &M::Pathloss},
                                                  {"rsrp", &M::Rsrp},
                                                  {"rsrq", &M::Rsrq},
                                                  {"ul_earfcn", &M::UlEarfcn},
                                                  {"snr", &M::Snr},
                                                  {"distance", &M::Distance},
                                                  {"tx_power", &M::TxPower},
                                                  {"dl_throughput", &M::DlThroughput},
                                                  {"ul_throughput", &M::UlThroughput},
                                                  {"dlsch_error", &M::DlschError},
                                                  {"dlsch_error_per", &M::DlschErrorPer},
                                                  {"mcs", &M::Mcs},
                                                  {"rb_num", &M::RbNum},
                                                  {"wide_cqi", &M::WideCqi},
                                                  {"max_snr", &M::MaxSnr},
                                                  {"min_snr", &M::MinSnr},
                                                  {"dl_total_tbs_grnti", &M::DlTotalTbsGrnti},
                                                  {"ip_address", &M::IPAddress},
                                                  {"raw_message", &M::RawMessage},
                                                  {"created_at", &M::CreatedAt},
                                                  {"updated_at", &M::UpdatedAt}});
  return m;
}

const db::Mapping<DeviceLink>& DeviceLink::Mapping() {
  using L = DeviceLink;
  // Numbered pairs such as rssi1 and rssi2 have members of the same type, so binding a column to
  // the wrong one of the two would still compile. DeletedAt is optional, so a link that was not
  // deleted has no value there rather than a zero time.
  static const db::Mapping<L> m("device_links", {{"id", &L::ID},
                                                 {"created_at", &L::CreatedAt},
                                                 {"updated_at", &L::UpdatedAt},
                                                 {"deleted_at", &L::DeletedAt},
                                                 {"source_device_id", &L::SourceDeviceID},
                                                 {"target_device_id", &L::TargetDeviceID},
                                                 {"signal_strength", &L::SignalStrength},
                                                 {"snr", &L::SNR},
                                                 {"distance", &L::Distance},
                                                 {"rssi1", &L::RSSI1},
                                                 {"rssi2", &L::RSSI2},
                                                 {"snr1", &L::SNR1},
                                                 {"snr2", &L::SNR2},
                                                 {"noise_level1", &L::NoiseLevel1},
                                                 {"noise_level2", &L::NoiseLevel2},
                                                 {"airtime", &L::Airtime},
                                                 {"data_rate", &L::DataRate},
                                                 {"status", &L::Status}});
  return m;
}

const db::Mapping<TopologyNode>& TopologyNode::Mapping() {
  using N = TopologyNode;
  // No deleted_at pair appears because the record has no such member; soft delete would need both.
  static const db::Mapping<N> m("topology_nodes", {{"id", &N::ID},
                                                   {"device_id", &N::DeviceID},
                                                   {"name", &N::Name},
                                                   {"type", &N::Type},
                                                   {"status", &N::Status},
                                                   {"signal_strength", &N::SignalStrength},
                                                   {"snr", &N::SNR},
                                                   {"x", &N::X},
                                                   {"y", &N::Y},
                                                   {"created_at", &N::CreatedAt},
                                                   {"updated_at", &N::UpdatedAt}});
  return m;
}

const db::Mapping<TopologyLink>& TopologyLink::Mapping() {
  using L = TopologyLink;
  // source_id and target_id hold ids of topology nodes, whereas device_links holds device ids, so
  // the two kinds of link cannot be exchanged.
  static const db::Mapping<L> m("topology_links", {{"id", &L::ID},
                                                   {"source_id", &L::SourceID},
                                                   {"target_id", &L::TargetID},
                                                   {"signal_strength", &L::SignalStrength},
                                                   {"snr", &L::SNR},
                                                   {"created_at", &L::CreatedAt},
                                                   {"updated_at", &L::UpdatedAt}});
  return m;
}

const db::Mapping<Topology>& Topology::Mapping() {
  using T = Topology;
  // Nodes and Links have no pair here, which is why ToJSON for Topology has to add them itself.
  static const db::Mapping<T> m("topologies", {{"id", &T::ID},
                                               {"created_at", &T::CreatedAt},
                                               {"updated_at", &T::UpdatedAt},
                                               {"deleted_at", &T::DeletedAt},
                                               {"name", &T::Name},
                                               {"description", &T::Description}});
  return m;
}

core::json::Value ToJSON(const DRPRMessage& m) {
  // The left side is the column, the right side the JSON key. Two entries are easily mixed up:
  // dlsch_error goes out as dlsch_tb_error_per, while dlsch_error_per goes out as
  // dlsch_tb_error_per_total.
  static const ColumnKeys keys{.rename = {{"port_index", "index"},
                                          {"dl_throughput", "dl_throughput_total_tbs"},
                                          {"ul_throughput", "ul_throughput_total_tbs"},
                                          {"dlsch_error", "dlsch_tb_error_per"},
                                          {"dlsch_error_per", "dlsch_tb_error_per_total"},
                                          {"dl_total_tbs_grnti", "dl_total_tbs_g_rnti"}}};
  return ColumnsJSON(m, keys);
}

core::json::Value ToJSON(const DeviceLink& l) {
  // Only the three times change their keys; the id column is not listed and stays "id", unlike the
  // "ID" of Link.
  static const ColumnKeys keys{.rename = {{"created_at", "CreatedAt"},
                                          {"updated_at", "UpdatedAt"},
                                          {"deleted_at", "DeletedAt"}}};
  return ColumnsJSON(l, keys);
}

// No key table is passed, so created_at and updated_at are not capitalised here as they are for
// DeviceLink.
core::json::Value ToJSON(const TopologyNode& n) { return ColumnsJSON(n); }

core::json::Value ToJSON(const TopologyLink& l) { return ColumnsJSON(l); }

core::json::Value ToJSON(const TopologyData& d) {
  // Starting from an array makes an empty Nodes or Links come out as [] and not as null; in a
  // Topology an unfilled list is null instead.
  core::json::Value nodes = core::json::Value::array();
  for (const TopologyNode& n : d.Nodes) nodes.push_back(ToJSON(n));
  core::json::Value links = core::json::Value::array();
  for (const TopologyLink& l : d.Links) links.push_back(ToJSON(l));
  core::json::Value out = core::json::Value::object();
  // Both arrays are moved because they are not used again; a copy would duplicate the value of
  // each node and link.
  Append(out, "nodes", std::move(nodes));
  Append(out, "links", std::move(links));
  return out;
}

// Link has no Mapping(), so a new member stays out of the JSON until a line is added here. Key
// styles are mixed and clients see them as written: the first four are capitalised, the rest are
// snake case.
core::json::Value ToJSON(const Link& l) {
  core::json::Value out = core::json::Value::object();
  // Matches the ten Append calls below; keep it in step when a key is added.
  Reserve(out, 10);
  Append(out, "ID", l.ID);
  Append(out, "CreatedAt", TimeJSON(l.CreatedAt));
  Append(out, "UpdatedAt", TimeJSON(l.UpdatedAt));
  Append(out, "DeletedAt", TimeJSON(l.DeletedAt));
  Append(out, "source_node_id", l.SourceNodeID);
  Append(out, "target_node_id", l.TargetNodeID);
  Append(out, "signal_strength", l.SignalStrength);
  Append(out, "distance", l.Distance);
  Append(out, "status", l.Status);
  Append(out, "last_updated", TimeJSON(l.LastUpdated));
  return out;
}

// Keeps a list that was never filled apart from an empty one: nullopt gives null, an empty vector
// gives [], and two items give an array of two in the same order. The item type selects the ToJSON
// overload, so T must have one.
template <class T>
core::json::Value ListJSON(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  core::json::Value out = core::json::Value::array();
  for (const T& item : *list) out.push_back(ToJSON(item));
  return out;
}

core::json::Value ToJSON(const Topology& t) {
  // The lists are added after the base part. Both keys are present even when neither list was
  // filled, with null as their value.
  core::json::Value out = BaseRecordJSON(t, {.own_updated = true});
  Append(out, "nodes", ListJSON(t.Nodes));
  Append(out, "links", ListJSON(t.Links));
  return out;
}

}  // namespace model
