// Radio reports, links, the editable topology, monitors and alarms.
#include "db/schema.h"

namespace db::schema {

// The five tables built with WithBase (device_links, topologies, monitor_data, monitor_configs and
// alarm_retention_configs) carry deleted_at and delete softly. The others list their columns
// themselves without it, so their rows are removed for good.
void AddMeasurementTables(std::vector<Table>& out) {
  // Only device_id and timestamp are required; a message lacking some figures can still be stored.
  // Column types differ between near neighbours: earfcn is an integer but ul_earfcn is text, and
  // pathloss is an integer while rssi, rsrp, rsrq and snr are text. Code that sorts or compares
  // the text ones in SQL gets text order, where "-100" comes before "-90".
  out.push_back({"drpr_messages",
                 {Int("id").PrimaryKey(),
                  Int("device_id").NotNull().Index(),
                  DateTime("timestamp").NotNull(),
                  Int("port_index"),
                  Int("cell_index"),
                  Int("earfcn"),
                  Int("cell_id"),
                  Text("rssi"),
                  Int("pathloss"),
                  Text("rsrp"),
                  Text("rsrq"),
                  Text("ul_earfcn"),
                  Text("snr"),
                  Int("distance"),
                  Text("tx_power"),
                  Int("dl_throughput"),
                  Int("ul_throughput"),
                  Int("dlsch_error"),
                  Int("dlsch_error_per"),
                  Int("mcs"),
                  Int("rb_num"),
                  Int("wide_cqi"),
                  Text("max_snr"),
                  Text("min_snr"),
                  Int("dl_total_tbs_grnti"),
                  Text("ip_address"),
                  Text("raw_message"),
                  DateTime("created_at"),
                  DateTime("updated_at")},
                 {}});

  // Both ends are indexed, so a device's links can be found from either side. The quotes inside
  // the status default belong to the value, because default_value is the clause's text as written.
  // The default applies only when an insert leaves status out; an empty text passed explicitly is
  // stored as empty.
  out.push_back({"device_links",
                 WithBase({Int("source_device_id").NotNull().Index(),
                           Int("target_device_id").NotNull().Index(), Real("signal_strength"),
                           Real("snr"), Int("distance"), Real("rssi1"), Real("rssi2"), Real("snr1"),
                           Real("snr2"), Text("noise_level1"), Text("noise_level2"), Int("airtime"),
                           Real("data_rate"), Text("status").Default("\"active\"")}),
                 {}});

  // Name, type and status are stored here beside device_id, so a change to the device's own row
  // does not by itself reach the topology.
  out.push_back(
      {"topology_nodes",
       {Int("id").PrimaryKey(), Int("device_id").NotNull(), Text("name").NotNull(),
        Text("type").NotNull(), Text("status").NotNull(), Real("signal_strength"), Real("snr"),
        Real("x"), Real("y"), DateTime("created_at"), DateTime("updated_at")},
       {}});

  // The ends are source_id and target_id, not the device columns of device_links, and no foreign
  // key says which table they point into.
  out.push_back(
      {"topology_links",
       {Int("id").PrimaryKey(), Int("source_id").NotNull(), Int("target_id").NotNull(),
        Real("signal_strength"), Real("snr"), DateTime("created_at"), DateTime("updated_at")},
       {}});

  // Its node list would need a join table named topology_nodes, which is
  // TopologyNode's table; so no join table, and the list is never stored.
  out.push_back({"topologies", WithBase({Text("name").NotNull(), Text("description")}), {}});

  // The measurements are nullable, so a row can fill just those its type supplies. ReadReal gives
  // 0.0 for NULL, so after such a read a missing cpu_usage looks the same as a measured zero.
  // distance is real here but an integer in devices and device_links.
  out.push_back({"monitor_data",
                 WithBase({Int("device_id").NotNull(), Text("type").NotNull(), Text("ip").NotNull(),
                           Int("earfcn"), Real("rsrp"), Real("snr"), Real("distance"),
                           DateTime("timestamp").NotNull(), Real("cpu_usage"), Real("memory_usage"),
                           Real("disk_usage"), Real("network_in"), Real("network_out"),
                           Real("temperature"), Real("signal_quality")}),
                 {}});

  // The measured value and the threshold are kept in the row, so an alert still shows both after
  // the limits change. resolved_at may be NULL, which ReadTime gives as the zero time.
  out.push_back({"monitor_alerts",
                 {Int("id").PrimaryKey(), Int("device_id").NotNull(), Text("type").NotNull(),
                  Text("level").NotNull(), Text("message").NotNull(), Real("value"),
                  Real("threshold"), Text("status").NotNull(), DateTime("created_at"),
                  DateTime("updated_at"), DateTime("resolved_at")},
                 {}});

  // No defaults are declared: with only device_id given, enable_monitoring reads as false through
  // ReadBool and monitor_interval as 0 through ReadInt.
  out.push_back(
      {"monitor_configs",
       WithBase({Int("device_id").NotNull(), Flag("enable_monitoring"), Int("monitor_interval"),
                 Int("retention_period"), Text("alert_thresholds")}),
       {}});

  // Here the defaults are in the schema. A row inserted with only monitor_node_id is disabled, has
  // an interval of 5 and has both report limits on. target_node_ids holds its whole list in one
  // text column.
  out.push_back({"radio_quality_monitor_configs",
                 {Int("id").PrimaryKey(), Int("monitor_node_id").NotNull().Index(),
                  Flag("enabled").Default("false"), Int("monitor_interval").Default("5"),
                  Text("target_node_ids"), Flag("report_primary_cell_only").Default("true"),
                  Flag("report_channel1_only").Default("true"), DateTime("created_at"),
                  DateTime("updated_at")},
                 {}});

  // Indexed by monitor node, target node and timestamp, each on its own. There is no updated_at or
  // deleted_at: a report has only its own timestamp and the created_at of its row.
  out.push_back({"radio_quality_reports",
                 {Int("id").PrimaryKey(),
                  Int("monitor_node_id").NotNull().Index(),
                  Int("target_node_id").NotNull().Index(),
                  Text("target_node_ip"),
                  Text("target_node_sn"),
                  Int("cell_index"),
                  Int("channel_index"),
                  Int("earfcn"),
                  Int("cell_id"),
                  Text("rssi"),
                  Int("pathloss"),
                  Text("rsrp"),
                  Text("rsrq"),
                  Text("snr"),
                  Int("distance"),
                  Text("tx_power"),
                  Int("rx_throughput"),
                  Int("tx_throughput"),
                  Int("rx_error_rate"),
                  Int("tx_mcs"),
                  Int("rx_mcs"),
                  Int("wide_cqi"),
                  Int("ri"),
                  Text("max_snr"),
                  Text("min_snr"),
                  DateTime("timestamp").NotNull().Index(),
                  Text("raw_message"),
                  DateTime("created_at")},
                 {}});

  // target_node_id is nullable text here but a required integer in radio_quality_reports, so
  // matching the two needs a conversion; target_node_ip is the required one. is_pushed chains
  // Default and Index, and each copy keeps what was set before it, so the column gets both.
  out.push_back(
      {"radio_quality_alarms",
       {Int("id").PrimaryKey(), Int("monitor_node_id").NotNull().Index(), Text("target_node_id"),
        Text("target_node_ip").NotNull(), Text("alarm_reason").NotNull(),
        Int("alarm_level").NotNull(), DateTime("alarm_time").NotNull().Index(),
        Flag("is_pushed").Default("false").Index(), DateTime("pushed_at"),
        Text("status").Default("\"active\""), DateTime("created_at"), DateTime("updated_at")},
       {}});

  // Leaving retention_days out of an insert gives 100, while passing NULL explicitly is refused by
  // NOT NULL.
  out.push_back({"alarm_retention_configs",
                 WithBase({Int("retention_days").NotNull().Default("100"), Text("description")}),
                 {}});
}

}  // namespace db::schema
