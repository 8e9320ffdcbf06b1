// Scripted AT replies for a whole settings synchronisation: each AT command
// answered with its reply text the way a board of that family sends it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/board/fake_board.h"

namespace fake {

enum class ReplyWire {
  kForm,      // the AT form page: the reply is the page body
  kMeshJson,  // 2.0 mesh: {"retcode":1,"msg":"<reply as a JSON string>"}
  kStarJson,  // 2.0 star: the same, but the msg holds the reply's bytes as they are
};

// AT command -> reply text.
using ReplyTable = std::vector<std::pair<std::string, std::string>>;

// Scripts every row on `address`, each answered after `delay`.
void ScriptReplies(FakeBoards& boards, const std::string& address, ReplyWire wire, const ReplyTable& table,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// One reply as that wire sends it.
BoardReply WireReply(ReplyWire wire, const std::string& reply);

// Report lines of a 2.0 star point-to-multipoint network, each ending in a
// line feed. A master's access line: the slave's address (any dotted
// form), its port and the uplink RSRP, SNR and distance, in 12 fields.
std::string DAPRLine(const std::string& address, int port, const std::string& rsrp, const std::string& snr,
                     const std::string& distance);
// A slave's own report line: port, downlink RSRP, SNR and distance, in 12
// fields.
std::string SlaveDRPRLine(int port, const std::string& rsrp, const std::string& snr, const std::string& distance);

}  // namespace fake
