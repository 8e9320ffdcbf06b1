#include "support/board/board_scripts.h"

#include <nlohmann/json.hpp>

namespace fake {

BoardReply WireReply(ReplyWire wire, const std::string& reply) {
  switch (wire) {
    case ReplyWire::kForm:
      return BoardReply::Text(reply);
    case ReplyWire::kMeshJson:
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

}  // namespace fake
