// The adapter's setting operations against fake boards of every family: per
// operation and board, the commands the board received in order and the
// exact answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "db/orm.h"
#include "handler/adapter_support.h"
#include "model/inventory.h"
#include "support/board/board_scripts.h"
#include "support/board/fake_board.h"

namespace {

using namespace adaptertest;
using fake::FakeBoards;
using Commands = std::vector<std::string>;

// Serialises the text as a JSON string, quotes and escapes included, so "OK\nVerification: OK"
// becomes one string with \n written as two characters. Expected answers are built with the writer
// that Normalised uses on the real answer, which keeps escaping differences out of the comparison.
std::string Quote(const std::string& text) { return core::json::Write(core::json::Value(text)); }
// The shortest success: no "data" member at all. The table expects it where the replies are
// plainly successful, while an unrecognised reply such as "done" gives an answer with details. The
// comparison is on text, so the order of the members here counts as much as their values.
std::string Plain() { return R"({"request_id":"r1","success":true,"timestamp":"T"})"; }
// Takes JSON text and inserts it unquoted, so callers pass a complete object or an already quoted
// string. The members inside must stand in the order the answer writes them, which in the rows
// below is alphabetical.
std::string Data(const std::string& json) {
  return R"({"request_id":"r1","success":true,"data":)" + json + R"(,"timestamp":"T"})";
}
// Success whose "data" is a bare string instead of an object, as flight mode, reboot and raw AT
// commands answer.
std::string Text(const std::string& text) { return Data(Quote(text)); }
// A refusal or failure reported by the adapter itself. It has no "success" member, unlike the two
// failure forms below, so a client cannot rely on "success" being there.
std::string Err(const std::string& text) {
  return R"({"request_id":"r1","error":)" + Quote(text) + R"(,"timestamp":"T"})";
}
// A device error taken out of the board's reply: "success" is false and "reason" holds just the
// part after the prefix, so "+CME ERROR: 30" is expected as AtErr("30"). A bare "ERROR" does not
// lead to this form in any row.
std::string AtErr(const std::string& reason) {
  return R"({"request_id":"r1","success":false,"data":{"reason":)" + Quote(reason) + R"(},"timestamp":"T"})";
}
// The same outline as Data but with "success" false. It serves the two-cell power sequence when
// the first cell was set and the second was not, where the object lists the outcome of each cell.
std::string Partial(const std::string& json) {
  return R"({"request_id":"r1","success":false,"data":)" + json + R"(,"timestamp":"T"})";
}

// Scripts `command` on the board as its family answers: the 2.0 mesh
// boards' JSON text, the 2.0 star boards' JSON with the message unquoted
// and its line ends as real bytes, the 1.0 boards' form page.
void ScriptReply(FakeBoards& boards, const std::string& ip, const std::string& board, const std::string& command,
                 const std::string& reply);

// Appended to a setting so that the board gets one line, for example
// "AT^DAOCNDI=0400,0400;+CFUN=0;+CFUN=1", which switches the radio off and on again after the
// change. The recorded command is the whole line, so a scripted reply has to be keyed by the whole
// line too.
const std::string kOff = ";+CFUN=0;+CFUN=1";
// A marker for the reply column. ScriptReply compares against it and scripts a dropped connection,
// so this text itself is not sent as a reply.
const std::string kClose = "<close>";  // the board drops the connection

// One row of the table. Members are filled by position, so a new member or a changed order affects
// each row.
struct Case {
  // Shown in the failure trace; it has no effect on the run.
  std::string what;
  // Stored as the device's board type, and also decides the path and reply format that ScriptReply
  // uses.
  std::string board;
  std::string op;
  // Pasted unquoted into the message, so JSON types survive: {"enabled":true} is a valid flag
  // while {"enabled":"true"} is expected to be refused.
  std::string params;  // JSON object text
  // Replies for particular commands. A command without an entry gets the fake board's ordinary
  // answer, so a row lists just the replies that matter to it.
  fake::ReplyTable replies;
  // The complete list in order. An empty list means that the request must be refused before
  // anything reaches the board.
  Commands commands;
  // Usually the exact normalised JSON. Two forms are handled apart because part of the wording
  // comes from the transport: "partial", and "primary:" followed by the start of the expected
  // error.
  std::string answer;
};

// A C0/C1 pair of the transmit-power two-cell sequence.
std::string PowerLine(int p, int cell) {
  // The two leading commas leave the first two fields of AT^DRPS empty, so power is the only value
  // sent for the cell. PowerLine(20, 1) gives AT^DRPS=,,"20",1;+CFUN=0;+CFUN=1. Cell 0 is the
  // primary and is sent first; cell 1 is the secondary.
  return "AT^DRPS=,,\"" + std::to_string(p) + "\"," + std::to_string(cell) + kOff;
}

// Builds the table for the test below. Rows with an empty command list also fix the order of
// checks: on board_fpga a power of 30 is refused for its range and 10 for the board type, so range
// comes first, whereas the band "nowhere" is refused for the board type, so there the board comes
// first. Moving a check in the adapter changes which message such a row gets.
std::vector<Case> Cases() {
  // Two bracketed cells, primary first, each with frequency, bandwidth value and quoted power, the
  // same positions as in an AT^DRPS= line. The standard mode row reads them back as primary_freq
  // 14300 and secondary_freq 14500. The bandwidth value 5 stands for 20M, so a request for 20M
  // finds nothing to change and ends after AT^DRPS?.
  const std::string twoCells = "^DRPS: (14300,5,\"20\"),(14500,5,\"20\")\r\nOK";
  // The same two cells with bandwidth value 3, which stands for 10M. Requests for 20M (5) and 5M
  // (2) both differ from it, so these rows go on to the AT^DACS? query and the setting lines.
  const std::string twoNarrow = "^DRPS: (14300,3,\"20\"),(14500,3,\"20\")\r\nOK";
  // Some values are derived. Bandwidth names map 20M and wide to 5, 10M and medium to 3, 5M and 窄带
  // to 2. On the 2W 600 board power is lowered by 17 before sending, so 0 becomes -17 and 38
  // becomes 21; 23.9 is cut to 23. In the bandwidth rows for 2.0 boards the second value of the
  // AT^DACS? reply picks the command: 1 leads to AT^DRPC without a radio restart, 0 to AT^DRPS
  // with one. For power, a first AT^DSONSCAP? value of 1 leads to the per-cell lines, 0 or 2 to a
  // single line.
  return {
      // Flight mode and restart: never judged.
      {"2.0 star flight mode on", "board_2.0_star", "flight_mode", R"({"enabled":true})", {},
       {"AT+CFUN=0", "AT+CFUN?"}, Text("Flight mode 启用, response: OK\nVerification: OK")},
      {"1.0 mesh flight mode off", "board_1.0_mesh", "flight_mode", R"({"enabled":false})", {},
       {"AT+CONFIG=system,normal", "AT+CONFIG?system"},
       Text("Flight mode 禁用, response: OK: AT+CONFIG=system,normal executed successfully\nVerification: OK: "
            "AT+CONFIG?system executed successfully")},
      {"1.0 star flight mode on", "board_1.0_star", "flight_mode", R"({"enabled":true})",
       {{"AT^FLIGHTMODE=true", "ERROR"}}, {"AT^FLIGHTMODE=true", "AT^FLIGHTMODE?"},
       Text("Flight mode 启用, response: device command failed: ERROR\nVerification: OK: AT^FLIGHTMODE? executed "
            "successfully")},
      {"flight mode text flag", "board_2.0_mesh", "flight_mode", R"({"enabled":"true"})", {}, {},
       Err("飞行模式参数无效")},
      {"flight mode fpga", "board_fpga", "flight_mode", R"({"enabled":true})", {}, {},
       Err("不支持的板子类型: board_fpga")},
      {"1.0 mesh reboot answered ERROR", "board_1.0_mesh", "reboot", "{}", {{"AT+REBOOT", "ERROR"}}, {"AT+REBOOT"},
       Text("Device reboot command sent successfully, response: device command failed: ERROR")},
      // The raw TCP form of 1.0 star boards names some commands by a field of their own.
      {"1.0 star reboot", "board_1.0_star", "reboot", "{}", {}, {"FormPowerctl_Param_Value=1"},
       Text("Device reboot command sent successfully, response: OK: AT^POWERCTL=1 executed successfully")},
      {"2.0 mesh reboot", "board_2.0_mesh", "reboot", "{}", {}, {"AT^POWERCTL=1"},
       Text("Device reboot command sent successfully, response: OK")},
      {"2.0 star reboot", "board_2.0_star", "reboot", "{}", {{"AT^POWERCTL?", "^POWERCTL: 0"}},
       {"AT^POWERCTL=1", "AT^POWERCTL?"},
       Text("Device reboot command sent successfully, response: OK\nVerification: ^POWERCTL: 0")},
      {"reboot fpga", "board_fpga", "reboot", "{}", {}, {}, Err("不支持的板子类型: board_fpga")},

      // Frequency band.
      {"2.0 mesh 600MHz", "board_2.0_mesh", "frequency_band", R"({"band":"600MHz"})", {},
       {"AT^DAOCNDI=0400,0400" + kOff}, Plain()},
      {"2.0 star 600MHz unrecognised reply", "board_2.0_star", "frequency_band", R"({"band":"600MHz"})",
       {{"AT^DAOCNDI=0002,0002" + kOff, "done"}}, {"AT^DAOCNDI=0002,0002" + kOff},
       Data(R"({"at_command":"AT^DAOCNDI=0002,0002;+CFUN=0;+CFUN=1","band":"600MHz","message":"频段设置成功","response":"done"})")},
      {"2W 600 1.4G", "board_2.0_star_2w_600", "frequency_band", R"({"band":"1.4G"})", {},
       {"AT^DAOCNDI=0004,0004" + kOff}, Plain()},
      {"2.0 mesh 1.4G", "board_2.0_mesh", "frequency_band", R"({"band":"1.4G"})", {}, {},
       Err("不支持的频段: 1.4G")},
      {"2.0 mesh high_band device error", "board_2.0_mesh", "frequency_band", R"({"frequencyband":"high_band"})",
       {{"AT^DAOCNDI=0004,0004" + kOff, "+CME ERROR: 30"}}, {"AT^DAOCNDI=0004,0004" + kOff}, AtErr("30")},
      {"1.0 mesh low_band device error is no AT error", "board_1.0_mesh", "frequency_band",
       R"({"band":"low_band"})", {{"AT+CONFIG=network,600MHz,60,20", "+CME ERROR: 5"}, {"AT+CONFIG?", "done"}},
       {"AT+CONFIG=network,600MHz,60,20", "AT+CONFIG?"},
       Data(R"({"band":"low_band","message":"频段设置成功","response":"device command failed: +CME ERROR: 5\nVerification: Response: done"})")},
      {"1.0 star 1400MHz", "board_1.0_star", "frequency_band", R"({"band":"1400MHz"})", {},
       {"FormDrpc_Param_Config=14000,5,20", "AT^DRPC?"}, Plain()},
      {"band number", "board_2.0_mesh", "frequency_band", R"({"band":600})", {}, {}, Err("频段参数无效")},
      {"band fpga", "board_fpga", "frequency_band", R"({"band":"nowhere"})", {}, {},
       Err("不支持的板子类型: board_fpga")},

      // Standard mode.
      {"2.0 star standard mode", "board_2.0_star", "set_standard_mode", "{}", {{"AT^DRPS?", twoCells}},
       {"AT^DRPS?", "AT^DSONSCAP=1", "AT^DRPS=,5,\"20\",0" + kOff, "AT^DRPS=,5,\"20\",1" + kOff}, Plain()},
      {"2.0 mesh standard mode with three replies", "board_2.0_mesh", "set_standard_mode",
       R"({"bandwidth":3.9,"power":"23"})",
       {{"AT^DRPS?", twoCells}, {"AT^DSONSCAP=1,0" + kOff, "ERROR"}},
       {"AT^DRPS?", "AT^DSONSCAP=1,0" + kOff, "AT^DRPS=,3,\"23\",0" + kOff, "AT^DRPS=,3,\"23\",1" + kOff},
       Data(R"({"at_commands":["AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1","AT^DRPS=,3,\"23\",0;+CFUN=0;+CFUN=1","AT^DRPS=,3,\"23\",1;+CFUN=0;+CFUN=1"],"bandwidth":3,"message":"标准工作模式设置成功","power":"23","primary_freq":14300,"responses":["ERROR","OK","OK"],"secondary_freq":14500})")},
      {"2W 600 one cell primary device error", "board_2.0_star_2w_600", "set_standard_mode",
       R"({"bandwidth":"3"})", {{"AT^DRPS?", "^DRPS: (14300,3,\"20\")\r\nOK"}, {"AT^DRPS=,5,\"20\",0" + kOff, "+CME ERROR: 30"}},
       {"AT^DRPS?", "AT^DSONSCAP=1", "AT^DRPS=,5,\"20\",0" + kOff}, AtErr("30")},
      {"standard mode on 1.0", "board_1.0_star", "set_standard_mode", "{}", {}, {},
       Err("设置标准工作模式仅支持2.0设备，当前设备类型: board_1.0_star")},
      {"standard mode quote in power", "board_2.0_mesh", "set_standard_mode", R"({"power":"2\"3"})", {}, {},
       Err("发射功率参数无效")},
      {"standard mode line break in power", "board_2.0_mesh", "set_standard_mode", R"({"power":"23\r\nAT"})", {}, {},
       Err("发射功率参数无效")},
      {"standard mode unreadable", "board_2.0_mesh", "set_standard_mode", "{}", {{"AT^DRPS?", "OK"}}, {"AT^DRPS?"},
       Err("无法获取单通道设备当前参数，查询响应: OK")},
      {"standard mode two cells incomplete", "board_2.0_mesh", "set_standard_mode", "{}",
       {{"AT^DRPS?", "^DRPS: 14300,3,(14500,3,\"20\")"}}, {"AT^DRPS?"},
       Err("无法获取双通道设备当前参数，查询响应: ^DRPS: 14300,3,(14500,3,\"20\")")},

      // Segments.
      {"segment c", "board_2.0_mesh", "set_frequency_segment", R"({"segment":"c"})", {},
       {"AT^DSONSBR=66,14200,14700" + kOff, "AT^DAOCNDI=0004,0004" + kOff}, Plain()},
      {"segment D after ERROR", "board_2.0_star", "set_frequency_segment", R"({"segment":"D"})",
       {{"AT^DSONSBR=66,14800,15300" + kOff, "ERROR"}},
       {"AT^DSONSBR=66,14800,15300" + kOff, "AT^DAOCNDI=0004,0004" + kOff},
       Data(R"({"at_commands":["AT^DSONSBR=66,14800,15300;+CFUN=0;+CFUN=1","AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1"],"description":"D频段：1480~1530MHz","end_freq_mhz":1530,"message":"分频段设置成功: D频段：1480~1530MHz","responses":["ERROR","OK"],"segment":"D","start_freq_mhz":1480})")},
      {"segment AB", "board_2.0_mesh", "set_frequency_segment", R"({"segment":"AB"})", {}, {},
       Err("不支持的频段: AB，支持的频段: A/B/C/D")},
      {"segment number", "board_2.0_mesh", "set_frequency_segment", R"({"segment":1})", {}, {},
       Err("频段参数无效，请提供segment参数（A/B/C/D）")},
      {"segment on 1.0", "board_1.0_mesh", "set_frequency_segment", R"({"segment":"A"})", {}, {},
       Err("设置分频段仅支持2.0设备，当前设备类型: board_1.0_mesh")},
      {"reset line", "board_2.0_star_2w_600", "reset_frequency_segment", "{}",
       {{"AT^DSONSBR=66,14200,15300,71,5660,6780" + kOff, "done"}}, {"AT^DSONSBR=66,14200,15300,71,5660,6780" + kOff},
       Data(R"({"at_command":"AT^DSONSBR=66,14200,15300,71,5660,6780;+CFUN=0;+CFUN=1","default_config":{"band66":{"end":15300,"start":14200},"band71":{"end":6780,"start":5660}},"message":"恢复子频段默认设置成功","response":"done"})")},
      {"reset on fpga", "board_fpga", "reset_frequency_segment", "{}", {}, {},
       Err("恢复子频段默认设置仅支持2.0设备，当前设备类型: board_fpga")},

      // Bandwidth.
      {"2.0 mesh already set", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"20M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoCells}}, {"AT^DSONSCAP?", "AT^DRPS?"}, Plain()},
      {"2.0 star not CA attached: the same line twice", "board_2.0_star", "bandwidth", R"({"mode":"wide"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 2\r\nOK"}, {"AT^DRPS?", twoNarrow}, {"AT^DACS?", "^DACS: 0,1\r\nOK"}},
       {"AT^DSONSCAP?", "AT^DSONSCAP=1", "AT^DRPS?", "AT^DACS?", "AT^DRPC=,5,", "AT^DRPC=,5,"}, Plain()},
      {"2W 600 CA attached", "board_2.0_star_2w_600", "bandwidth", R"({"bandwidth":"10M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 3\r\nOK"}, {"AT^DRPS?", twoCells}, {"AT^DACS?", "^DACS: 0,1\r\nOK"}},
       {"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?", "AT^DRPC=,3,,0", "AT^DRPC=,3,,1"}, Plain()},
      {"2.0 mesh CA detached", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"5M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoNarrow}, {"AT^DACS?", "^DACS: 0,0\r\nOK"}},
       {"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?", "AT^DRPS=,2,,0" + kOff, "AT^DRPS=,2,,1" + kOff}, Plain()},
      {"2.0 mesh not CA detached", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"窄带"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 2,0\r\nOK"}, {"AT^DRPS?", twoNarrow}, {"AT^DACS?", "^DACS: 1\r\nOK"}},
       {"AT^DSONSCAP?", "AT^DSONSCAP=1,0" + kOff, "AT^DRPS?", "AT^DACS?", "AT^DRPS=,2,," + kOff,
        "AT^DRPS=,2,," + kOff},
       Plain()},
      {"2.0 mesh attached", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"5M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoNarrow}, {"AT^DACS?", "^DACS: 0,1\r\nOK"}},
       {"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?", "AT^DRPC=,2,0", "AT^DRPC=,2,1"}, Plain()},
      {"2.0 star one cell after the CA switch", "board_2.0_star", "bandwidth", R"({"bandwidth":"20M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 2\r\nOK"}, {"AT^DRPS?", "^DRPS: (14300,3,\"20\")\r\nOK"}},
       {"AT^DSONSCAP?", "AT^DSONSCAP=1", "AT^DRPS?", "AT^DACS?"},
       Err("2.0设备（board_2.0_star）不支持单通道模式，请检查设备配置")},
      {"primary device error", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"5M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoNarrow}, {"AT^DRPS=,2,,0" + kOff, "+CME ERROR: 4"}},
       {"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?", "AT^DRPS=,2,,0" + kOff, "AT^DRPS=,2,,1" + kOff}, AtErr("4")},
      {"both cells ERROR", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"5M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoNarrow}, {"AT^DRPS=,2,,0" + kOff, "ERROR"},
        {"AT^DRPS=,2,,1" + kOff, "ERROR"}},
       {"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?", "AT^DRPS=,2,,0" + kOff, "AT^DRPS=,2,,1" + kOff},
       Data(R"({"bandwidth":"5M","bandwidth_value":2,"message":"频宽设置成功"})")},
      {"primary transport error stops", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"5M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoNarrow}, {"AT^DRPS=,2,,0" + kOff, kClose}},
       {"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?", "AT^DRPS=,2,,0" + kOff}, "primary:设置主小区频宽失败: "},
      {"parameters unreadable", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"5M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", "OK"}}, {"AT^DSONSCAP?", "AT^DRPS?"},
       Err("无法获取设备当前参数，查询响应: OK")},
      {"one cell on a type without 2.0", "mesh_device_v2", "bandwidth", R"({"bandwidth":"20M"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", "^DRPS: (14300,3,\"20\")\r\nOK"},
        {"AT^DACS?", "^DACS: 0,0\r\nOK"}},
       {"AT^DSONSCAP?", "AT^DRPS?", "AT^DACS?", "AT^DRPS=,5,,0" + kOff}, Plain()},
      {"1.0 star 5M", "board_1.0_star", "bandwidth", R"({"bandwidth":"5M"})",
       {{"FormDrpc_Param_Config=14000,2,20", "done"}, {"AT^DRPC?", "^DRPC: 14000,2,\"20\""}},
       {"FormDrpc_Param_Config=14000,2,20", "AT^DRPC?"},
       Data(R"({"bandwidth":"5M","bandwidth_value":2,"message":"频宽设置成功"})")},
      {"1.0 mesh device error is no AT error", "board_1.0_mesh", "bandwidth", R"({"bandwidth":"medium"})",
       {{"AT+CONFIG=network,1400MHz,140,3", "+CME ERROR: 5"}, {"AT+CONFIG?", "done"}},
       {"AT+CONFIG=network,1400MHz,140,3", "AT+CONFIG?"},
       Data(R"({"bandwidth":"medium","bandwidth_value":3,"message":"频宽设置成功"})")},
      {"bandwidth 20MHz", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"20MHz"})", {}, {},
       Err("不支持的频宽值: 20MHz，仅支持：宽带(20MHz)、中等(10MHz)、窄带(5MHz)")},
      {"bandwidth number", "board_2.0_mesh", "bandwidth", R"({"bandwidth":20})", {}, {}, Err("频宽参数无效")},
      {"bandwidth empty name wins over mode", "board_2.0_mesh", "bandwidth", R"({"bandwidth":"","mode":"wide"})", {},
       {}, Err("不支持的频宽值: ，仅支持：宽带(20MHz)、中等(10MHz)、窄带(5MHz)")},
      {"bandwidth name before board type", "board_fpga", "bandwidth", R"({"bandwidth":"15M"})", {}, {},
       Err("不支持的频宽值: 15M，仅支持：宽带(20MHz)、中等(10MHz)、窄带(5MHz)")},
      {"bandwidth fpga", "board_fpga", "bandwidth", R"({"bandwidth":"10M"})", {}, {},
       Err("不支持的板子类型: board_fpga")},

      // Transmit power.
      {"2.0 mesh normal mode at -40", "board_2.0_mesh", "tx_power", R"({"power":-40})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 0,0\r\nOK"}}, {"AT^DSONSCAP?", "AT^DRPS=,,\"-40\"" + kOff}, Plain()},
      {"2.0 mesh 24", "board_2.0_mesh", "tx_power", R"({"power":24})", {}, {}, Err("发射功率值必须在-40到23范围内")},
      {"2.0 mesh -41 text", "board_2.0_mesh", "tx_power", R"({"power":"-41"})", {}, {},
       Err("发射功率值必须在-40到23范围内")},
      {"2.0 star -1", "board_2.0_star", "tx_power", R"({"power":-1})", {}, {}, Err("发射功率值必须在0-23范围内")},
      {"2W 600 power minus 17 in MIMO", "board_2.0_star_2w_600", "tx_power", R"({"power":0})",
       {{"AT^DDTC?", "^DDTC: 1,1\r\nOK"}, {"AT^DSONSCAP?", "^DSONSCAP: 2\r\nOK"}, {"AT^DRPS=,,\"-17\"" + kOff, "done"}},
       {"AT^DDTC?", "AT^DSONSCAP?", "AT^DRPS=,,\"-17\"" + kOff},
       Data(R"({"message":"发射功率设置成功","power":-17,"power_dbm":"-17dBm"})")},
      {"2W 600 38 sends 21", "board_2.0_star_2w_600", "tx_power", R"({"power":"38"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 2\r\nOK"}}, {"AT^DDTC?", "AT^DSONSCAP?", "AT^DRPS=,,\"21\"" + kOff}, Plain()},
      {"2W 600 39", "board_2.0_star_2w_600", "tx_power", R"({"power":39})", {}, {}, Err("发射功率值必须在0-38范围内")},
      {"slave node single line", "board_2.0_star", "tx_power", R"({"power":20})",
       {{"AT^DDTC?", "^DDTC: 2,1\r\nOK"}}, {"AT^DDTC?", "AT^DSSMTP=\"20\",\"20\"" + kOff}, Plain()},
      {"2.0 star 23.9 sends 23 on two cells", "board_2.0_star", "tx_power", R"({"power":23.9})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoCells}},
       {"AT^DDTC?", "AT^DSONSCAP?", "AT^DRPS?", PowerLine(23, 0), PowerLine(23, 1)}, Plain()},
      {"two cells, secondary device error", "board_2.0_star", "tx_power", R"({"power":20})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1\r\nOK"}, {"AT^DRPS?", twoCells}, {PowerLine(20, 1), "+CME ERROR: 30"}},
       {"AT^DDTC?", "AT^DSONSCAP?", "AT^DRPS?", PowerLine(20, 0), PowerLine(20, 1)},
       Partial(R"({"details":{"primary_cell":{"command":"AT^DRPS=,,\"20\",0;+CFUN=0;+CFUN=1","success":true},"secondary_cell":{"command":"AT^DRPS=,,\"20\",1;+CFUN=0;+CFUN=1","error":"+CME ERROR: 30","success":false}},"error":"设置功率部分成功：主小区设置成功，但辅小区设置失败: +CME ERROR: 30"})")},
      {"two cells, secondary other reply", "board_2.0_mesh", "tx_power", R"({"power":20})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoCells}, {PowerLine(20, 1), "busy"}},
       {"AT^DSONSCAP?", "AT^DRPS?", PowerLine(20, 0), PowerLine(20, 1)},
       Partial(R"({"details":{"primary_cell":{"command":"AT^DRPS=,,\"20\",0;+CFUN=0;+CFUN=1","success":true},"secondary_cell":{"command":"AT^DRPS=,,\"20\",1;+CFUN=0;+CFUN=1","error":"busy","success":false}},"error":"设置功率部分成功：主小区设置成功，但辅小区设置失败"})")},
      {"two cells, secondary transport error", "board_2.0_mesh", "tx_power", R"({"power":20})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoCells}, {PowerLine(20, 1), kClose}},
       {"AT^DSONSCAP?", "AT^DRPS?", PowerLine(20, 0), PowerLine(20, 1)}, "partial"},
      {"two cells, primary ERROR stops", "board_2.0_mesh", "tx_power", R"({"power":20})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", twoCells}, {PowerLine(20, 0), "ERROR"}},
       {"AT^DSONSCAP?", "AT^DRPS?", PowerLine(20, 0)}, Err("设置主小区功率失败: 设备未返回成功响应")},
      {"one cell on 2.0 star", "board_2.0_star", "tx_power", R"({"power":20})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", "^DRPS: (14300,5,\"20\")\r\nOK"}},
       {"AT^DDTC?", "AT^DSONSCAP?", "AT^DRPS?"}, Err("2.0设备（board_2.0_star）不支持单通道模式，请检查设备配置")},
      {"one cell on a type without 2.0", "mesh_device_v2", "tx_power", R"({"power":"+7"})",
       {{"AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK"}, {"AT^DRPS?", "^DRPS: (14300,5,\"20\")\r\nOK"}},
       {"AT^DSONSCAP?", "AT^DRPS?", "AT^DRPS=,,\"7\",0" + kOff}, Plain()},
      {"1.0 star", "board_1.0_star", "tx_power", R"({"power":7})", {}, {"FormDrpc_Param_Config=14000,5,7", "AT^DRPC?"}, Plain()},
      {"1.0 mesh device error", "board_1.0_mesh", "tx_power", R"({"power":20})",
       {{"AT+CONFIG=network,1400MHz,140,20", "+CME ERROR: 3"}}, {"AT+CONFIG=network,1400MHz,140,20", "AT+CONFIG?"},
       AtErr("3")},
      {"power fpga in range", "board_fpga", "tx_power", R"({"power":10})", {}, {}, Err("不支持的板子类型: board_fpga")},
      {"power range before board type", "board_fpga", "tx_power", R"({"power":30})", {}, {},
       Err("发射功率值必须在0-23范围内")},
      {"power beyond 64 bits", "board_2.0_mesh", "tx_power", R"({"power":1e300})", {}, {},
       Err("发射功率值必须在-40到23范围内")},
      {"power decimal text", "board_2.0_mesh", "tx_power", R"({"power":"20.5"})", {}, {}, Err("发射功率参数无效")},
      {"power missing", "board_2.0_mesh", "tx_power", "{}", {}, {}, Err("发射功率参数无效")},

      // Hopping, algorithm, key.
      {"2.0 mesh hopping off", "board_2.0_mesh", "frequency_hopping", R"({"enabled":false})", {},
       {"AT^DFHC=0", "AT^DFHC?"}, Plain()},
      {"2.0 star hopping reply with its read-back", "board_2.0_star", "frequency_hopping",
       R"({"frequencyhopping":true})", {{"AT^DFHC=1", "done"}, {"AT^DFHC?", "^DFHC: 1"}}, {"AT^DFHC=1", "AT^DFHC?"},
       Text("Frequency hopping set successfully, response: done\nVerification: ^DFHC: 1")},
      {"hopping text flag", "board_2.0_star", "frequency_hopping", R"({"enabled":"true"})", {}, {},
       Err("跳频参数无效")},
      {"1.0 mesh hopping off", "board_1.0_mesh", "frequency_hopping", R"({"enabled":false})", {},
       {"AT+CONFIG=network,fixed,140,20", "AT+CONFIG?"}, Plain()},
      {"1.0 star hopping device error", "board_1.0_star", "frequency_hopping", R"({"enabled":true})",
       {{"AT^DFHC?", "+CME ERROR: 7"}}, {"FormDfhc_Param_Control=1", "AT^DFHC?"}, AtErr("7")},
      {"SNOW on 2.0 star", "board_2.0_star", "algorithm", R"({"algorithm":"SNOW"})", {}, {}, Err("不支持的算法: SNOW")},
      {"SNOW3G on 2W 600", "board_2.0_star_2w_600", "algorithm", R"({"algorithm":"SNOW3G"})", {},
       {"AT^DCIAC=1", "AT^DCIAC?"}, Plain()},
      {"SNOW3G on 2.0 mesh", "board_2.0_mesh", "algorithm", R"({"algorithm":"SNOW3G"})", {}, {},
       Err("不支持的算法: SNOW3G")},
      {"no encryption on 1.0 star", "board_1.0_star", "algorithm", R"({"algorithm":"无加密"})", {},
       {"FormDciac_Param_Algorithm=0", "AT^DCIAC?"}, Plain()},
      {"none is no name", "board_2.0_mesh", "algorithm", R"({"algorithm":"none"})", {}, {}, Err("不支持的算法: none")},
      {"1.0 mesh AES with the link key", "board_1.0_mesh", "algorithm", R"({"algorithm":"AES"})", {},
       {"AT+CONFIG=0,0,0,0,AES,preset_word", "AT+CONFIG?,"}, Plain()},
      {"algorithm fpga", "board_fpga", "algorithm", R"({"algorithm":"AES"})", {}, {}, Err("不支持的板子类型: board_fpga")},
      {"algorithm number", "board_2.0_mesh", "algorithm", R"({"algorithm":2})", {}, {}, Err("算法参数无效")},
      {"2.0 mesh key in the flight-mode bracket", "board_2.0_mesh", "key", R"({"key":"00112233"})", {},
       {"AT+CFUN=0", "AT^DAPI=\"00112233\"", "AT+CFUN=1"}, Plain()},
      {"2.0 star key", "board_2.0_star", "key", R"({"key":"a1b2c3d4e5"})", {{"AT^DAPI=\"a1b2c3d4e5\"", "done"}},
       {"AT+CFUN=0", "AT^DAPI=\"a1b2c3d4e5\"", "AT+CFUN=1"},
       Text("Encryption key set successfully, response: done")},
      {"1.0 star key", "board_1.0_star", "key", R"({"key":"00112233"})", {}, {"AT^DAPI=\"00112233\"", "AT^DAPI?"},
       Plain()},
      {"1.0 mesh key of three Chinese characters", "board_1.0_mesh", "key", R"({"key":"三个字"})", {},
       {"AT+CONFIG=0,0,0,0,AES256,三个字", "AT+CONFIG?,"}, Plain()},
      {"1.0 mesh key that would split the line", "board_1.0_mesh", "key", R"({"key":"abcd,efgh"})", {}, {},
       Err("设置密钥失败: failed to format AT command: invalid parameter key: value must not contain \",\" or \";\"")},
      {"2.0 key not hex", "board_2.0_mesh", "key", R"({"key":"zz00zz00"})", {}, {},
       Err("设置密钥失败: failed to format AT command: invalid parameter key: value zz00zz00 contains invalid hex "
           "characters, only 0-9, A-F, a-f allowed")},
      {"key of seven", "board_2.0_mesh", "key", R"({"key":"0011223"})", {}, {}, Err("密钥长度不能少于8位")},
      {"key length before board type", "board_fpga", "key", R"({"key":"short"})", {}, {}, Err("密钥长度不能少于8位")},
      {"key fpga", "board_fpga", "key", R"({"key":"0011223344"})", {}, {}, Err("不支持的板子类型: board_fpga")},
      {"key number", "board_fpga", "key", R"({"key":12345678})", {}, {}, Err("密钥参数无效")},

      // Raw AT.
      {"send_at hello", "board_2.0_mesh", "send_at", R"({"at_command":"hello"})", {}, {},
       Err("发送AT指令失败: invalid AT command format: hello")},
      {"send_at unjudged", "board_2.0_star", "send_at", R"({"at_command":"AT^DGMR?"})", {{"AT^DGMR?", "ERROR"}},
       {"AT^DGMR?"}, Text("AT command sent successfully, response: ERROR")},
      {"send_at number", "board_2.0_star", "send_at", R"({"at_command":1})", {}, {}, Err("AT指令参数无效")},
  };
}

// Covers the 2.0 star boards alone. "board_1.0_star" gives false despite its name, because it
// answers with the form page and not with JSON. A new 2.0 star type has to be added here or its
// replies are scripted in the wrong format.
bool IsStar(const std::string& board) { return board == "board_2.0_star" || board == "board_2.0_star_2w_600"; }

void ScriptReply(FakeBoards& boards, const std::string& ip, const std::string& board, const std::string& command,
                 const std::string& reply) {
  // Both 2.0 families speak JSON. Any other type falls to the form page, including
  // "mesh_device_v2" and "board_fpga", which carry no 1.0 in their names.
  const bool json = IsStar(board) || board == "board_2.0_mesh";
  // The script is registered for a path as well as a command, so this choice must agree with the
  // path the adapter uses for the board type.
  const std::string path = json ? "/atservice.fcgi" : "/boafrm/formAtcmdProcess";
  // The order of the tests matters. The close marker comes first because it applies to each
  // family, and the star test comes before the general JSON test because star boards satisfy both;
  // the other way round they would get the mesh format, with the message quoted.
  fake::BoardReply answer = reply == kClose    ? fake::BoardReply::Close()
                            : IsStar(board)    ? fake::BoardReply::StarJson(1, reply)
                            : json             ? fake::BoardReply::Json(1, reply)
                                               : fake::BoardReply::Text(reply);
  // The reply is not needed here afterwards, so it is moved into the script.
  boards.Script(ip, path, command, std::move(answer));
}

// Holds one running server for the whole test, so all rows share its database and settings. What
// must not be shared, the fake board and the node id, is made anew for each row.
class AdapterSettingsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, so no row is tried against a
  // server that did not start.
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // The server's own database and not a second connection, so a row stored through it is the one
  // the adapter finds.
  db::Database& DB() { return *server_.server().startup().db; }
  // Returns the numeric row id, though messages name the device by its node id. The default status
  // is "Online".
  uint32_t Device(const std::string& node_id, const std::string& board, const std::string& ip,
                  const std::string& status = "Online") {
    return StoreDevice(DB(), node_id, board, ip, status);
  }
  // Sends one adapter message with the default key, which has read and write permission. The
  // parameters go in as raw JSON text, so the body ends like
  // "device_id":"n1","parameters":{"power":24}}.
  testsupport::ApiReply Op(const std::string& op, const std::string& node, const std::string& params) {
    return Send(server_, Message(op, R"("device_id":")" + node + R"(","parameters":)" + params));
  }

  // The late status polling in this configuration matters here: a probe sent by the server itself
  // would appear among the recorded commands and break the exact comparison.
  testsupport::TestServer server_{ServerConfig()};
};

// Each row goes through the same steps: start a fake board, store a device that points at it,
// script the replies, send the operation, then compare what the board received and what the client
// got. Scripting has to be finished before the message is sent, because the adapter talks to the
// board while handling it.
TEST_F(AdapterSettingsTest, EachOperationSendsItsCommandsAndAnswers) {
  // Numbers the nodes n1, n2 and so on, since the stored devices stay in the shared database from
  // row to row.
  int n = 0;
  for (const Case& c : Cases()) {
    // All rows run inside one test, so this label is what tells which of them failed.
    SCOPED_TRACE(c.what);
    // A fresh board for each row starts with an empty command record and no scripts, so neither
    // can leak from the row before.
    auto boards = FakeBoards::OnFreeAddresses(1);
    const std::string ip = boards->Address(0);
    const std::string node = "n" + std::to_string(++n);
    Device(node, c.board, ip);
    // Gives star boards a general "OK" in their own JSON format, scripted with no command named.
    // Rows for these boards without replies of their own count on it: flight mode on expects "OK"
    // for both the command and its check. The row's particular replies follow.
    if (IsStar(c.board)) ScriptReply(*boards, ip, c.board, "", "OK");
    for (const auto& [command, reply] : c.replies) ScriptReply(*boards, ip, c.board, command, reply);
    testsupport::ApiReply reply = Op(c.op, node, c.params);
    // Compares number, order and text of the commands, so an extra query fails as surely as a
    // missing setting. The check is not fatal, and the answer is still examined when it fails.
    EXPECT_EQ(boards->Commands(ip), c.commands);
    if (c.answer == "partial") {
      // The transport's own wording follows the common part.
      const std::string prefix = "设置功率部分成功：主小区设置成功，但辅小区设置失败: ";
      // Fatal, since the lines below index into "data". It leaves the whole test function, so the
      // remaining rows are not run either.
      ASSERT_TRUE(reply.json["data"].is_object()) << reply.body;
      EXPECT_EQ(reply.json["success"], false);
      // For a partial success the error text sits inside "data", next to the details of each cell,
      // and not at the top level.
      EXPECT_FALSE(reply.json.contains("error")) << reply.body;
      const std::string error = reply.json["data"]["error"].get<std::string>();
      EXPECT_TRUE(error.starts_with(prefix)) << error;
      // The transport's text must appear twice and agree: once after the common prefix in the
      // summary, once alone under the secondary cell.
      EXPECT_EQ(reply.json["data"]["details"]["secondary_cell"]["error"], error.substr(prefix.size()));
      EXPECT_EQ(reply.json["data"]["details"]["primary_cell"]["success"], true);
    } else if (c.answer.starts_with("primary:")) {
      // Skips the eight characters of "primary:"; the rest is the beginning the error must have.
      EXPECT_TRUE(reply.Error().starts_with(c.answer.substr(8))) << reply.body;
      // Strictly longer than that beginning, which proves that a reason from the transport follows
      // it. Both sizes are in bytes, so the Chinese text does not upset the count.
      EXPECT_GT(reply.Error().size(), c.answer.size() - 8) << reply.body;
    } else {
      // The time stamp is checked and replaced by "T" first, which makes an exact text comparison
      // possible.
      EXPECT_EQ(Normalised(reply), c.answer);
    }
  }
}

}  // namespace
