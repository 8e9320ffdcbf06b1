// A list reply written from the rows as they are read: each record goes
// straight into the body's blocks in the JSON writer's forms, so one reply
// in flight holds about its own size, never a document nor every record.
// The reply is sent only after the last row: a read that fails part way
// still answers the route's error, never a 200 cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text_blocks.h"
#include "http/context.h"

namespace handler {

class ListReply {
 public:
  // How a list without records is written.
  enum class Empty { kArray, kNull };

  explicit ListReply(Empty empty = Empty::kArray) : empty_(empty) {}

  // Adds one record (WriteJSON found by argument-dependent look-up); a row
  // function for the services' ForEach readers.
  template <class T>
  core::Status Add(const T& record) {
    scratch_.assign(count_ == 0 ? "[" : ",");
    WriteJSON(scratch_, record);
    list_.Append(scratch_);
    ++count_;
    return {};
  }
  template <class T>
  auto Adder() {
    return [this](const T& record) { return Add(record); };
  }

  // Records added so far: the list's length, for a count key written before it.
  std::size_t count() const { return count_; }

  // Answers `status` with `head`, the list, then `tail`
  // (`{"devices":` and `}`).
  void Send(http::Context& c, int status, std::string_view head, std::string_view tail);

 private:
  Empty empty_;
  std::size_t count_ = 0;
  std::string scratch_;
  core::TextBlocks list_;
};

}  // namespace handler
