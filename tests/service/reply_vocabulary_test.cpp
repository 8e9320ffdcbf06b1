// The AT reply vocabulary: one row per reply form and edge case, and replies
// cut and mixed at random that must always give a map.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "service/device_comm/device_comm_service.h"

namespace {

using core::json::Value;
using service::DeviceCommService;

// On the 2.0 star boards the rows read band value 2 as 600M and 4 as 1.4G, so 6 gives both. A
// value such as 8, which matches neither, gives lists that are present but empty. Text that cannot
// be read as a bitmap, such as "0x4", is still copied to the bitmap fields, but the band lists are
// left out.
constexpr const char* kStar = "board_2.0_star";
// This board reports some powers 17 higher than the reply carries: 23 becomes 40, 20.5 becomes
// 37.5 and -3 becomes 14, while "NaN" stays as text. The rows expect this for the current radio
// parameters and the slave maximum, but not for the stored parameters or the fixed power, where 23
// and 18 come back unchanged. The "board_" prefix counts: "2.0_star_2w_600" keeps 23.
constexpr const char* k2W600 = "board_2.0_star_2w_600";
// Mesh boards read the same bitmap differently from star boards. Here 6 gives only 1.4G, and 600M
// appears once the value is 406. That is why "^DAOCNDI: 6" has a row for both families: a parser
// that used one table for both would fail one of them.
constexpr const char* kMesh = "board_2.0_mesh";
// The band query on this board gives a fixed text under raw_response, even when the reply is an
// error. Its access password comes back without the encryption_key copy that the 2.0 boards add.
constexpr const char* kStar1 = "board_1.0_star";
// This board answers some queries under another prefix. Its sub-band range is read from "^DSBR:",
// so a "^DSONSBR:" reply stays raw, and its log switch is read from "^DELOG:", even when an
// "^ELFUN:" line comes first. Its carrier aggregation reply gives the two enable flags without the
// mode field.
constexpr const char* kMesh1 = "board_1.0_mesh";

// Rows are filled by position, so a field added or moved here shifts the meaning of each
// initializer in the table. The first three fields are the inputs of one parser call and the last
// is the whole map it must give, so an extra key fails a row just as a missing one does.
struct Row {
  const char* name;
  // Escapes here are C++ escapes, so "\r\n" puts a real line break into the reply. In the raw
  // expected text the same characters are a JSON escape, which turns into that line break only
  // when the text is parsed.
  std::string reply;
  // Passed to the parser exactly as written, because case and prefix can change the result.
  // "my_2.0_STAR" gets its bands from the one-field reply "2", but empty lists from the two-field
  // reply "2,2".
  const char* board;
  // The raw strings use the delimiter j because some values hold a closing bracket followed by a
  // quote, as in "(0-3)", which would end a plain raw string early. Key order is free, since both
  // sides are sorted before they are compared.
  const char* expected;  // JSON; integers stay integers
};

// Turns a map into text with its keys in a fixed order, so the order in which the parser adds
// fields cannot fail a test. Comparing text also keeps types apart, as the number 2 and the string
// "2" are written differently, and a mismatch prints both maps in readable form.
std::string Sorted(const Value& v) { return core::json::Write(core::json::SortedMap(v)); }

// Rows do not depend on each other, so they can be added or moved freely. A new edge case needs
// its own row with the complete expected map, not just the field of interest.
const std::vector<Row>& Rows() {
  // Two rules are easy to miss when adding rows. The cut at "OK" also applies inside a value:
  // "66,OK1" leaves "66,", too few fields for a range, so the map is empty, and the password
  // "abOKcd" becomes "ab" with its opening quote still attached, since quotes are removed only as
  // a pair. Carrier groups in "^DRPC:" split only at "),(": with a space after that comma the
  // reply is read as one flat list, and the power comes out as "23)".
  static const std::vector<Row> rows = {
      // The frame.
      {"get_band_config", "OK: get_band_config executed successfully", kStar,
       R"j({"raw_response":"OK: get_band_config executed successfully"})j"},
      {"get_radio_params", "Command executed successfully", kStar,
       R"j({"status":"command_executed","message":"Command executed successfully","note":"Device returned execution status only, no configuration data"})j"},
      {"get_nothing_known", "executed successfully\r\nOK", kMesh,
       R"j({"status":"command_executed","message":"executed successfully\r\nOK","note":"Device returned execution status only, no configuration data"})j"},
      {"get_nothing_known", "^DRPC: 1,2,3", kStar, R"j({"raw_response":"^DRPC: 1,2,3"})j"},
      {"get_radio_params", "+CME ERROR: 4", kStar, R"j({"raw_response":"+CME ERROR: 4"})j"},
      // A value is the first line after the first prefix, cut at "OK".
      {"get_ue_type", "AT^DUET?\r\n^DUET:  7 \r\n^DUET: 8\r\nOK", kStar, R"j({"ue_type":"7"})j"},
      {"get_sub_band_range", "^DSONSBR: 66,OK1", kStar, R"j({})j"},
      // Band bitmaps.
      {"get_band_config", "^DAOCNDI: 6\r\nOK", kStar,
       R"j({"pcell_band_bitmap":"6","scell_band_bitmap":"6","primary_frequency_band":["600M","1.4G"],"secondary_frequency_band":["600M","1.4G"],"primary_frequency_bands":["600M","1.4G"],"secondary_frequency_bands":["600M","1.4G"]})j"},
      {"get_band_config", "^DAOCNDI: 6", kMesh,
       R"j({"pcell_band_bitmap":"6","scell_band_bitmap":"6","primary_frequency_band":["1.4G"],"secondary_frequency_band":["1.4G"],"primary_frequency_bands":["1.4G"],"secondary_frequency_bands":["1.4G"]})j"},
      {"get_band_config", "^DAOCNDI: 406", kMesh,
       R"j({"pcell_band_bitmap":"406","scell_band_bitmap":"406","primary_frequency_band":["600M","1.4G"],"secondary_frequency_band":["600M","1.4G"],"primary_frequency_bands":["600M","1.4G"],"secondary_frequency_bands":["600M","1.4G"]})j"},
      {"get_band_config", "^DAOCNDI: zz,4", kMesh,
       R"j({"pcell_band_bitmap":"zz","scell_band_bitmap":"4","secondary_frequency_band":["1.4G"],"secondary_frequency_bands":["1.4G"]})j"},
      {"get_band_config", "^DAOCNDI: 0404,0002", k2W600,
       R"j({"pcell_band_bitmap":"0404","scell_band_bitmap":"0002","primary_frequency_band":["1.4G"],"primary_frequency_bands":["1.4G"],"secondary_frequency_band":["600M"],"secondary_frequency_bands":["600M"]})j"},
      // The one-field form tests the star family by substring, the two-field form exactly.
      {"get_band_config", "^DAOCNDI: 2", "my_2.0_STAR", R"j({"pcell_band_bitmap":"2","scell_band_bitmap":"2","primary_frequency_band":["600M"],"secondary_frequency_band":["600M"],"primary_frequency_bands":["600M"],"secondary_frequency_bands":["600M"]})j"},
      {"get_band_config", "^DAOCNDI: 2,2", "my_2.0_STAR", R"j({"pcell_band_bitmap":"2","scell_band_bitmap":"2","primary_frequency_band":[],"primary_frequency_bands":[],"secondary_frequency_band":[],"secondary_frequency_bands":[]})j"},
      {"get_band_config", "^DAOCNDI: 8", kStar,
       R"j({"pcell_band_bitmap":"8","scell_band_bitmap":"8","primary_frequency_band":[],"secondary_frequency_band":[],"primary_frequency_bands":[],"secondary_frequency_bands":[]})j"},
      {"get_band_config", "+CME ERROR: 3", kStar1, R"j({"raw_response":"1.0 Star device does not need band config"})j"},
      {"get_band_config", "^DAOCNDI: 0x4", kStar, R"j({"pcell_band_bitmap":"0x4","scell_band_bitmap":"0x4"})j"},
      {"get_auto_org_net_device_info", "^DAOCNDI: 404", kMesh, R"j({"auto_org_net_device_info":"404"})j"},
      {"get_auto_org_net_device_info", "^DAOCNDI: 404,4", kMesh, R"j({"pcell_band_bitmap":"404","scell_band_bitmap":"4"})j"},
      // Sub-band ranges.
      {"get_sub_band_range", "^DSONSBR: 66,1,2,71,3,4", kStar,
       R"j({"sub_band_1":"66","sub_band_1_start":"1","sub_band_1_end":"2","sub_band_2":"71","sub_band_2_start":"3","sub_band_2_end":"4","band66_start":"1","band66_end":"2","band71_start":"3","band71_end":"4"})j"},
      {"get_sub_band_range", "^DSONSBR: 66,1,2,66,3,4", kMesh,
       R"j({"sub_band_1":"66","sub_band_1_start":"1","sub_band_1_end":"2","sub_band_2":"66","sub_band_2_start":"3","sub_band_2_end":"4","band66_start":"3","band66_end":"4"})j"},
      {"get_sub_band_range", "^DSONSBR: 71,5,6,9", kStar,
       R"j({"sub_band":"71","sub_band_start":"5","sub_band_end":"6","band71_start":"5","band71_end":"6"})j"},
      {"get_sub_band_range", "^DSONSBR: 71,5", kStar, R"j({})j"},
      {"get_sub_band_range", "^DSBR: 10,20", kMesh1, R"j({"sub_band_start":"10","sub_band_end":"20"})j"},
      {"get_sub_band_range", "^DSONSBR: 10,20", kMesh1, R"j({"raw_response":"^DSONSBR: 10,20"})j"},
      {"get_building_chain", "^DSONSBR: 1,2,3", kStar, R"j({"building_chain":"1,2,3"})j"},
      // Current radio parameters.
      {"get_radio_params", "^DRPC: 580,1,23\r\nOK", k2W600,
       R"j({"frequency":"580","freq":"580","bandwidth":"1","secondary_frequency":"580","secondary_bandwidth":"1","power":"40","tx_power":"40","fixed_power":"40","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params", "^DRPC: 580,1,23", "2.0_star_2w_600",
       R"j({"frequency":"580","freq":"580","bandwidth":"1","secondary_frequency":"580","secondary_bandwidth":"1","power":"23","tx_power":"23","fixed_power":"23","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params_current", "^DRPC: 580,1,\"20.5\"", k2W600,
       R"j({"frequency":"580","freq":"580","bandwidth":"1","secondary_frequency":"580","secondary_bandwidth":"1","power":"37.5","tx_power":"37.5","fixed_power":"37.5","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params", "^DRPC: 580,1,-3", k2W600,
       R"j({"frequency":"580","freq":"580","bandwidth":"1","secondary_frequency":"580","secondary_bandwidth":"1","power":"14","tx_power":"14","fixed_power":"14","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params", "^DRPC: 580,1,NaN", k2W600,
       R"j({"frequency":"580","freq":"580","bandwidth":"1","secondary_frequency":"580","secondary_bandwidth":"1","power":"NaN","tx_power":"NaN","fixed_power":"NaN","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params", "^DRPC: (580,1,23),(600,2,20)", kStar,
       R"j({"frequency":"580","freq":"580","bandwidth":"1","power":"23","tx_power":"23","fixed_power":"23","fixed_power_enabled":true,"fixed_power_mode":"1","secondary_frequency":"600","secondary_bandwidth":"2","secondary_power":"20","fixed_power_scell":"20"})j"},
      {"get_radio_params", "^DRPC: (580,1,23), (600,2,20)", kStar,
       R"j({"frequency":"580","freq":"580","bandwidth":"1","secondary_frequency":"580","secondary_bandwidth":"1","power":"23)","tx_power":"23)","fixed_power":"23)","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params", "^DRPC: 5800,3", kMesh,
       R"j({"frequency":"5800","freq":"5800","bandwidth":"3","secondary_frequency":"","secondary_bandwidth":"","stored_secondary_frequency":"","stored_secondary_bandwidth":""})j"},
      {"get_radio_params", "^DRPC: (5800,3,23)", kStar1,
       R"j({"frequency":"5800","freq":"5800","bandwidth":"3","secondary_frequency":"5800","secondary_bandwidth":"3","power":"23","tx_power":"23","fixed_power":"23","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params", "^DRPC: 5800", kStar, R"j({})j"},
      {"get_radio_params", "^DRPS: (600,2,20)", k2W600,
       R"j({"secondary_frequency":"600","secondary_bandwidth":"2","secondary_power":"37","fixed_power_scell":"37"})j"},
      {"get_radio_params", "^DRPS: 580,1,23,(600,2,20)", kStar,
       R"j({"frequency":"580","bandwidth":"1","power":"23","fixed_power":"23","fixed_power_enabled":true,"fixed_power_mode":"1","secondary_frequency":"600","secondary_bandwidth":"2","secondary_power":"20","fixed_power_scell":"20"})j"},
      {"get_radio_params", "^DRPS: (580,1,23),(600,2,20)", kStar,
       R"j({"frequency":"580","bandwidth":"1","power":"23","fixed_power":"23","fixed_power_enabled":true,"fixed_power_mode":"1","secondary_frequency":"600","secondary_bandwidth":"2","secondary_power":"20","fixed_power_scell":"20"})j"},
      {"get_radio_params", "^DRPS: 580,1,23)x(", kStar,
       R"j({"frequency":"580","bandwidth":"1","power":"23)x","fixed_power":"23)x","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params", "^DRPS: 580,1,23", kStar,
       R"j({"frequency":"580","bandwidth":"1","power":"23","fixed_power":"23","fixed_power_enabled":true,"fixed_power_mode":"1"})j"},
      {"get_radio_params", "^DRPS: 580,1", kStar, R"j({"frequency":"580","bandwidth":"1"})j"},
      // Stored radio parameters.
      {"get_radio_params_store", "^DRPS: (580,1,23),(600,2)", k2W600,
       R"j({"stored_frequency":"580","stored_bandwidth":"1","stored_power":"23","stored_secondary_frequency":"600","stored_secondary_bandwidth":"2","stored_secondary_power":"23"})j"},
      {"get_radio_params_store", "^DRPS: (580,1,\"23\"),(600,2,21)", kStar,
       R"j({"stored_frequency":"580","stored_bandwidth":"1","stored_power":"23","stored_secondary_frequency":"600","stored_secondary_bandwidth":"2","stored_secondary_power":"21"})j"},
      {"get_radio_params_store", "^DRPS: 580,1,23", kStar, R"j({})j"},
      // Fixed and maximum transmit powers.
      {"get_fixed_tx_power", "^DSONSFTP: 1,\"20,5\",18", k2W600,
       R"j({"fixed_power_mode":"1","fixed_power_enabled":true,"fixed_power":"20,5","power":"20,5","fixed_power_scell":"18","secondary_power":"18"})j"},
      {"get_fixed_tx_power", "^DSONSFTP: 1,23,", kStar,
       R"j({"fixed_power_mode":"1","fixed_power_enabled":true,"fixed_power":"23","power":"23"})j"},
      {"get_fixed_tx_power", "^DSONSFTP: 1,,23", kStar,
       R"j({"fixed_power_mode":"1","fixed_power_enabled":true,"fixed_power":"","power":"","fixed_power_scell":"23","secondary_power":"23"})j"},
      {"get_fixed_tx_power", "^DSONSFTP: \"0\",20,18,7", kStar,
       R"j({"fixed_power_mode":"\"0\"","fixed_power_enabled":false,"fixed_power":"20","power":"20","fixed_power_scell":"18","secondary_power":"18","fixed_power_cellid":"7"})j"},
      {"get_slave_max_tx_power", "^DSSMTP: \"23\",\"20\"", k2W600,
       R"j({"pcell_max_power":"40","power":"40","scell_max_power":"37","secondary_power":"37"})j"},
      {"get_slave_max_tx_power", "^DSSMTP: 23", kStar, R"j({"slave_max_tx_power":"23","power":"23"})j"},
      // Carrier aggregation.
      {"get_ca_mimo_capability", "^DSONSCAP: x,1", kStar, R"j({"raw_response":"^DSONSCAP: x,1"})j"},
      {"get_ca_mimo_capability", "^DSONSCAP: 1,2", kMesh,
       R"j({"mode":"1","ca_enable":"1","ca_mimo_enable":"0","type":"2"})j"},
      {"get_ca_mimo_capability", "^DSONSCAP: 2", kStar, R"j({"mode":"2","ca_enable":"0","ca_mimo_enable":"1"})j"},
      {"get_ca_mimo_capability", "^DSONSCAP: 3", kStar, R"j({"mode":"3","ca_enable":"0","ca_mimo_enable":"0"})j"},
      {"get_ca_mimo_capability", "^DSONSCAP: 1,0", kMesh1, R"j({"ca_enable":"1","ca_mimo_enable":"0"})j"},
      // Frequency hopping.
      {"get_frequency_hopping", "^DFHC: 1,10", kMesh1, R"j({"frequency_hopping":true,"hop_interval":"10"})j"},
      {"get_frequency_hopping", "^DFHC: true", kStar, R"j({"frequency_hopping":false})j"},
      {"get_frequency_hopping", "^DFHC: 1", kStar1, R"j({"frequency_hopping":true})j"},
      // Network, system, security and switch replies.
      {"get_ip_address", "^DUIP: 1,\"192.0.2.7\"\r\nOK", kStar, R"j({"ip_address":"192.0.2.7"})j"},
      {"get_ip_address", "^DUIP: 192.0.2.8", kStar, R"j({"ip_address":"192.0.2.8"})j"},
      {"get_ip_address", "^DUIP: \"192.0.2.9\"", kStar, R"j({"ip_address":"192.0.2.9"})j"},
      {"get_net_setting", "^DNETSET: 1,192.0.2.1,255.255.255.0", kMesh1,
       R"j({"net_type":"1","master_ip":"192.0.2.1","sub_mask":"255.255.255.0"})j"},
      {"get_net_setting", "^DNETSET: 1,192.0.2.1", kMesh1, R"j({})j"},
      {"get_network_config", "^NETIFCFG: eth0,\"192.0.2.2\"", kStar,
       R"j({"interface_type":"eth0","master_ip":"192.0.2.2","ip":"192.0.2.2","subnet_mask":"","gateway":""})j"},
      {"get_network_config", "^NETIFCFG: eth0,\"192.0.2.2\",\"255.0.0.0\",\"192.0.2.254\"", kStar,
       R"j({"interface_type":"eth0","master_ip":"192.0.2.2","ip":"192.0.2.2","subnet_mask":"255.0.0.0","gateway":"192.0.2.254"})j"},
      {"get_master_node", "^DMN: 3", kStar, R"j({"master_node":"3"})j"},
      {"get_accessible_nodes", "^DACS: 2", kMesh, R"j({"node_count":"2"})j"},
      {"get_accessible_nodes", "^DACS: 2,\"\",\"\"", kMesh, R"j({"node_count":"2","ip_addresses":[]})j"},
      {"get_accessible_nodes", "^DACS: 2,\"192.0.2.3\",,\"192.0.2.4\"", kMesh,
       R"j({"node_count":"2","ip_addresses":["192.0.2.3","192.0.2.4"]})j"},
      {"get_network_nodes_ip", "^DNNI: a,b", kMesh, R"j({"network_nodes_ip":"a,b"})j"},
      {"get_access_state", "^DACS: 1,1", kMesh, R"j({"access_state_enabled":"1","access_state":"1"})j"},
      {"get_access_state", "^DACS: 1", kMesh, R"j({})j"},
      {"get_device_info", "^DGMR: \"V2.1\"", kMesh1, R"j({"device_version":"V2.1","version":"V2.1"})j"},
      {"get_device_type", "^DDTC: 1,2", kStar, R"j({"device_type":"1","working_type":"2"})j"},
      {"get_device_type", "^DDTC: 1", kStar, R"j({})j"},
      {"get_tdd_config", "^DSTC: 2", kStar, R"j({"tdd_config":2,"tdd_description":"4D1U"})j"},
      {"get_tdd_config", "^DSTC: 0", kStar, R"j({"tdd_config":0,"tdd_description":"2D3U"})j"},
      {"get_tdd_config", "^DSTC: 7", kStar, R"j({"tdd_config":7,"tdd_description":"Unknown(7)"})j"},
      {"get_tdd_config", "^DSTC: 2x", kStar, R"j({"tdd_config":"2x"})j"},
      {"test_tdd_config", "^DSTC: (0-3)", kStar, R"j({"supported_values":"(0-3)"})j"},
      {"check_device_status", "ok", kStar, R"j({"device_status":"OK","status":"ready"})j"},
      {"check_device_status", "error", kStar, R"j({"device_status":"error","status":"unknown"})j"},
      {"check_device_status", "+CME ERROR: 1", kStar, R"j({"device_status":"ERROR","status":"error"})j"},
      {"check_device_status", "ERROR then OK", kStar, R"j({"device_status":"OK","status":"ready"})j"},
      {"get_uart_baud_rate", "^DUBR: 115200", kStar, R"j({"uart_baud_rate":"115200"})j"},
      {"get_phone_functionality", "+CFUN: 1", kStar, R"j({"phone_functionality":"1"})j"},
      {"get_access_password", "^DAPI: \"k3y\"", kMesh, R"j({"access_password":"k3y","encryption_key":"k3y"})j"},
      {"get_access_password", "^DAPI: \"a\"b\"", kStar, R"j({"access_password":"a\"b","encryption_key":"a\"b"})j"},
      {"get_access_password", "^DAPI: \"k3y", kMesh, R"j({"access_password":"\"k3y","encryption_key":"\"k3y"})j"},
      {"get_access_password", "^DAPI: \"k3y\"", kStar1, R"j({"access_password":"k3y"})j"},
      {"get_access_password", "^DAPI: \"k3y\"", kMesh1, R"j({"access_password":"k3y"})j"},
      {"get_access_password", "^DAPI: \"abOKcd\"", kMesh, R"j({"access_password":"\"ab","encryption_key":"\"ab"})j"},
      {"get_encryption_algorithm", "^DCIAC: 1", kStar, R"j({"encryption_algorithm":1})j"},
      {"get_encryption_algorithm", "^DCIAC: AES", kStar, R"j({"encryption_algorithm":"AES"})j"},
      {"get_encryption_algorithm", "+CME ERROR: 1", kStar, R"j({"raw_response":"+CME ERROR: 1"})j"},
      {"get_elog_function", "^ELFUN: 1\r\nOK", kMesh1, R"j({"raw_response":"^ELFUN: 1\r\nOK"})j"},
      {"get_elog_function", "^ELFUN: 1\r\n^DELOG: 0", kMesh1, R"j({"elog_function":"0"})j"},
      {"get_elog_function", "^ELFUN: 1", kStar, R"j({"elog_function":"1"})j"},
      {"get_aplog_function", "^DAPLOG: 1", kStar, R"j({"aplog_function":"1"})j"},
      {"get_aplog_function", "^APLFUN: 2", kMesh, R"j({"aplog_function":"2"})j"},
      {"get_radio_param_report", "^DRPR: 2,5", kStar,
       R"j({"radio_param_report":"2,5","radio_param_report_switch":2,"radio_param_report_switch_description":"WEBUI Report"})j"},
      {"get_radio_param_report", "^DRPR: 9", kStar,
       R"j({"radio_param_report":"9","radio_param_report_switch":9,"radio_param_report_switch_description":"Unknown Status(9)"})j"},
      {"get_radio_param_report", "^DRPR: on", kStar, R"j({"radio_param_report":"on"})j"},
      {"get_all_radio_param_report", "^DAPR: 1,2,3\r\n^DAPR: 4,5,6\r\nOK", kStar,
       R"j({"all_radio_param_report":"1,2,3"})j"},
  };
  // The reference outlives the call only because the vector is static; with an ordinary local it
  // would dangle.
  return rows;
}

// Runs the whole table in one test. A wrong map is recorded and the loop goes on, so one run shows
// all the rows that a parser change has affected.
TEST(ReplyVocabularyTest, EachReplyFormGivesItsSettings) {
  for (const Row& row : Rows()) {
    // The trace lasts until the end of this pass and is added to any failure within it; without
    // it, a failure would not say which row it came from. The first part must be a std::string, as
    // two character pointers cannot be joined with +.
    SCOPED_TRACE(std::string(row.name) + " on " + row.board + ": " + row.reply);
    const Value got = DeviceCommService::parseATResponseToConfig(row.name, row.reply, row.board);
    // A result that is not a map ends the test here, so the rows after it are not run. The
    // comparison below relies on having a map to sort.
    ASSERT_TRUE(got.is_object());
    // The expected text goes through the same parse, sort and write steps as the result, so
    // spacing in a row does not matter. The parsed value is dereferenced at once, so each row must
    // hold valid JSON.
    EXPECT_EQ(Sorted(got), Sorted(*core::json::Parse(row.expected)));
  }
}

// The parser itself gives [] for a bitmap with no known band, as the table shows; the change to
// null belongs to SettingsForReply. The reply "8,4" checks both sides at once: 8 matches no band
// and becomes null, while 4 must keep its list with 1.4G.
TEST(ReplyVocabularyTest, EmptyListsAreShownAsNull) {
  const Value got = service::SettingsForReply(
      DeviceCommService::parseATResponseToConfig("get_band_config", "^DAOCNDI: 8,4", kStar));
  // Unlike the table, this expected text is not parsed first, so it must match the writer's output
  // exactly: no spaces, and keys in sorted order.
  EXPECT_EQ(Sorted(got),
            R"({"pcell_band_bitmap":"8","primary_frequency_band":null,"primary_frequency_bands":null,)"
            R"("scell_band_bitmap":"4","secondary_frequency_band":["1.4G"],"secondary_frequency_bands":["1.4G"]})");
}

// Checks only that the parser returns a map and does not throw, whatever the input; the values are
// left to the table. An empty map or a raw_response also passes.
TEST(ReplyVocabularyTest, AnyReplyToAnyCommandOnAnyBoardGivesAMap) {
  // This list is separate from the table, so a new command must be added here as well to get
  // random replies. The last name stands for a command that the parser has no form for.
  const std::vector<std::string> names = {
      "get_band_config", "get_auto_org_net_device_info", "get_sub_band_range", "get_building_chain",
      "get_radio_params", "get_radio_params_current", "get_radio_params_store", "get_fixed_tx_power",
      "get_slave_max_tx_power", "get_ca_mimo_capability", "get_frequency_hopping", "get_ue_type", "get_ip_address",
      "get_net_setting", "get_network_config", "get_master_node", "get_accessible_nodes", "get_network_nodes_ip",
      "get_access_state", "get_device_info", "get_device_type", "get_tdd_config", "test_tdd_config",
      "check_device_status", "get_uart_baud_rate", "get_phone_functionality", "get_access_password",
      "get_encryption_algorithm", "get_elog_function", "get_aplog_function", "get_radio_param_report",
      "get_all_radio_param_report", "get_unknown"};
  // Names with and without the "board_" prefix are both here because the prefix can change the
  // result. "board_fpga" and the empty name belong to neither the star nor the mesh family.
  const std::vector<std::string> boards = {kStar, k2W600, "2.0_star", "2.0_star_2w_600", kMesh, "2.0_mesh", kStar1,
                                           kMesh1, "board_fpga", ""};
  // Pieces are joined with nothing between them, so prefixes, brackets and quotes land in places
  // no proper reply has. The long numbers test conversion limits: 9223372036854775808 is one more
  // than a signed 64-bit integer can hold, and eighteen f digits read as hex need 72 bits. The
  // byte 0xff never occurs in valid UTF-8.
  const std::vector<std::string> pieces = {
      "^DAOCNDI:", "^DSONSBR:", "^DSBR:", "^DRPC:", "^DRPS:", "^DSONSFTP:", "^DSSMTP:", "^DSONSCAP:", "^DFHC:",
      "^DUET:", "^DUIP:", "^DNETSET:", "^NETIFCFG:", "^DMN:", "^DACS:", "^DNNI:", "^DGMR:", "^DDTC:", "^DSTC:",
      "^DUBR:", "+CFUN:", "^DAPI:", "^DCIAC:", "^ELFUN:", "^DELOG:", "^APLFUN:", "^DAPLOG:", "^DRPR:", "^DAPR:",
      "(", ")", "),(", ",", "\"", " ", "\r\n", "\n", "\r", "OK", "ERROR", "executed successfully", "1", "0", "-3",
      "406", "zz", "20.5", "9223372036854775808", "ffffffffffffffffff", "\x00", "\xff", "66", "71"};
  // All cases draw from this one generator, so a failing case is reached again only by running the
  // loop from its start. Changing the seed, the length of a list or the order of the draws gives
  // different cases from then on. The distribution below may also differ between standard
  // libraries, though the generator itself does not.
  std::mt19937 random(20261217);  // fixed, so a failure replays
  for (int i = 0; i < 20000; ++i) {
    std::string reply;
    // Both ends are included, so some replies have no pieces and the parser also meets an empty
    // string.
    const int count = std::uniform_int_distribution<int>(0, 12)(random);
    for (int k = 0; k < count; ++k) reply += pieces[random() % pieces.size()];
    // The empty check must come first, as a remainder by zero is undefined. The new length runs
    // from 0 to one less than the old, so a cut drops at least one byte and can split a prefix,
    // leaving "^DR" of "^DRPC:", or empty the reply.
    if (!reply.empty() && random() % 4 == 0) reply.resize(random() % reply.size());  // cut short
    // The command is chosen without regard to the prefixes in the reply, so many cases pair a
    // command with an answer meant for another one.
    const std::string& name = names[random() % names.size()];
    const std::string& board = boards[random() % boards.size()];
    // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its own,
    // and a variable declared there would be gone before the map check.
    Value got;
    // Stops at the first exception and prints the three inputs, which are enough to turn the case
    // into a table row.
    ASSERT_NO_THROW(got = DeviceCommService::parseATResponseToConfig(name, reply, board))
        << name << " on " << board << ": " << reply;
    ASSERT_TRUE(got.is_object()) << name << " on " << board << ": " << reply;
  }
}

}  // namespace
