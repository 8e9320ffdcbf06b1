// Stack traces for the failure logs.
#pragma once

#include <string>

namespace http {

// The calling thread's stack, one frame a line, innermost first: number,
// function and where it lies (the source line when the build has debug
// information, else the binary).
std::string StackTrace();

// While one lives on a thread, each exception thrown on that thread notes
// the stack it was thrown from, so that a failure caught at the top of a
// request's chain can be logged with where it came from. Scopes nest.
class ThrowSiteScope {
 public:
  ThrowSiteScope();
  ~ThrowSiteScope();
  ThrowSiteScope(const ThrowSiteScope&) = delete;
  ThrowSiteScope& operator=(const ThrowSiteScope&) = delete;
};

// The stack of the last exception thrown on this thread inside a
// ThrowSiteScope (the one being handled, in a catch block), or the current
// stack when none was noted.
std::string CaughtStackTrace();

}  // namespace http
