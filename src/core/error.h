// Error values and results. Operations return core::Result<T>; no exception
// crosses a layer.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace core {

// The few kinds that callers test for; everything else is kOther. The
// network kinds are set once, where the network layer words its failures,
// for callers whose rules do not read the words of the text.
enum class ErrorKind { kOther, kNotFound, kTimeout, kRefused, kUnreachable, kMalformedReply };

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}
  // An error whose text is `message` and which keeps `cause` attached, as a
  // wrapped error does: the cause's kind stays visible through IsNotFound().
  Error(std::string message, Error cause)
      : message_(std::move(message)),
        kind_(ErrorKind::kOther),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The store's "record not found".
  static Error NotFound(std::string message = "record not found") {
    return Error(std::move(message), ErrorKind::kNotFound);
  }
  // "prefix" followed by the cause's text, with the cause attached.
  static Error Wrap(std::string_view prefix, Error cause) {
    std::string text(prefix);
    text += cause.message();
    return Error(std::move(text), std::move(cause));
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps has that kind.
  bool Is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }
  bool IsNotFound() const { return Is(ErrorKind::kNotFound); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kOther;
  std::shared_ptr<const Error> cause_;
};

// A value or an error. It is std::expected in all but name, a class of its
// own only so that a caller cannot drop it unseen: a failure that is let go
// on purpose says why where it is let go.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

// Success or an error, for operations without a value.
using Status = Result<void>;

// The one spelling of a failed result: return core::Fail(...).
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// The system's text for an errno value with its first letter in lower case,
// as error texts here read: "no such file or directory".
std::string ErrnoText(int err);

}  // namespace core
