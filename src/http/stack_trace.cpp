#include "http/stack_trace.h"

#include <dlfcn.h>

#include <cstdlib>
#include <optional>

// The shared library symbolises frames in-process, from the symbol table or
// the debug information, and needs no helper program.
#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace.hpp>

namespace http {
namespace {

constexpr std::size_t kMaxFrames = 64;

thread_local int t_scopes = 0;
// Whether t_thrown holds a stack: the scopes that every request opens test
// this plain flag instead of the optional, whose access costs more.
thread_local bool t_noted = false;
thread_local std::optional<boost::stacktrace::stacktrace> t_thrown;

void Forget() {
  if (!t_noted) return;
  t_thrown.reset();
  t_noted = false;
}

// Notes the stack of one throw for CaughtStackTrace.
[[gnu::noinline]] void NoteThrowSite() {
  // A failure to note it (no memory) must not replace the exception.
  --t_scopes;
  try {
    t_thrown.emplace(2, kMaxFrames);  // skips this function and the runtime entry
    t_noted = true;
  } catch (...) {
    Forget();
  }
  ++t_scopes;
}

}  // namespace

[[gnu::noinline]] std::string StackTrace() {
  // Skips this function's own frame.
  return boost::stacktrace::to_string(boost::stacktrace::stacktrace(1, kMaxFrames));
}

ThrowSiteScope::ThrowSiteScope() {
  if (t_scopes++ == 0) Forget();
}

ThrowSiteScope::~ThrowSiteScope() {
  if (--t_scopes == 0) Forget();
}

std::string CaughtStackTrace() {
  if (!t_noted) return StackTrace();
  std::string text = boost::stacktrace::to_string(*t_thrown);
  Forget();
  return text;
}

}  // namespace http

// The C++ runtime's entry for every throw expression. This definition comes
// first in the process's symbol lookup (it is in the executable), so throws
// from our code and from the shared libraries alike pass here; it notes the
// stack inside a ThrowSiteScope and hands over to the runtime's own (or a
// sanitizer's, which hands over in turn). The type is the one the compiler
// declares implicitly.
extern "C" [[noreturn]] void __cxa_throw(void* thrown, void* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, void*, void (*)(void*));
  static const Throw next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (next == nullptr) std::abort();
  if (http::t_scopes > 0) http::NoteThrowSite();
  next(thrown, type, destroy);
  __builtin_unreachable();
}
