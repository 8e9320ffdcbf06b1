// Regular expressions over device replies.
#pragma once

#include <re2/re2.h>

namespace service {

// Replies are bytes, not always UTF-8 (a board may answer in GBK). Read as
// Latin-1, every byte is one character, so a byte that is not valid UTF-8
// still matches a negated class such as [^"\\] or [^\r\n] instead of ending
// the match; for UTF-8 text the captures are the same byte ranges.
inline RE2::Options ByteReplyOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

}  // namespace service
