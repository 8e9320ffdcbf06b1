/*
 * Turns tables of AT commands and reply texts into scripted answers on a FakeBoards, and builds
 * the report lines such replies hold. ScriptReplies picks the path from the wire, wraps each text
 * through WireReply and registers it with the delay. Both JSON wires share one path and differ in
 * how the text is put into the msg.
 */
#include "support/board/board_scripts.h"

#include <nlohmann/json.hpp>

namespace fake {

BoardReply WireReply(ReplyWire wire, const std::string& reply) {
  switch (wire) {
    case ReplyWire::kForm:
      return BoardReply::Text(reply);
    case ReplyWire::kMeshJson:
      // Json escapes the text, so a line feed in the reply travels as \n inside the string.
      return BoardReply::Json(1, reply);
    case ReplyWire::kStarJson:
      // The star boards' service writes the reply unescaped, line breaks included.
      return BoardReply::Text("{\"retcode\":1,\"msg\":\"" + reply + "\"}");
  }
  return BoardReply::Text(reply);
}

void ScriptReplies(FakeBoards& boards, const std::string& address, ReplyWire wire, const ReplyTable& table,
                   std::chrono::milliseconds delay) {
  const std::string path = wire == ReplyWire::kForm ? "/boafrm/formAtcmdProcess" : "/atservice.fcgi";
  for (const auto& [command, reply] : table) {
    boards.Script(address, path, command, WireReply(wire, reply).After(delay));
  }
}

// Counting from 1, the RSRP is field 6, the SNR field 8 and the distance field 9.
std::string DAPRLine(const std::string& address, int port, const std::string& rsrp, const std::string& snr,
                     const std::string& distance) {
  return "^DAPR: " + address + "," + std::to_string(port) + ",0,-60,100," + rsrp + ",0," + snr + "," + distance +
         ",23,0,0\n";
}

// With no address in front, the port is field 1, the RSRP 7, the SNR 9 and the distance 10.
std::string SlaveDRPRLine(int port, const std::string& rsrp, const std::string& snr, const std::string& distance) {
  return "^DRPR: " + std::to_string(port) + ",0,100,1,-60,90," + rsrp + ",0," + snr + "," + distance + ",23,1000\n";
}

}  // namespace fake
