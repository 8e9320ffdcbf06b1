/*
 * Closes a streamed list and sends it; the text is moved out, so a ListReply sends once.
 */
#include "handler/list_reply.h"

#include <utility>

namespace handler {

void ListReply::Send(http::Context& c, int status, std::string_view head, std::string_view tail) {
  if (count_ == 0) {
    list_.Append(empty_ == Empty::kArray ? "[]" : "null");
  } else {
    list_.Append("]");
  }
  list_.Append(tail);
  c.JSONText(status, head, std::move(list_));
}

}  // namespace handler
