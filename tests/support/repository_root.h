// The source tree's root (where static/, config/ and internal/ live), as
// the build names it: never derived from __FILE__, whose spelling depends
// on how the compiler was called.
#pragma once

#include <filesystem>

#ifndef TRELVIA_SOURCE_DIR
#error "TRELVIA_SOURCE_DIR comes from the build (tests/CMakeLists.txt, bench/CMakeLists.txt)"
#endif

namespace testsupport {

inline std::filesystem::path RepositoryRoot() { return TRELVIA_SOURCE_DIR; }

// The shipped board definition files.
inline std::filesystem::path ShippedBoards() { return RepositoryRoot() / "config" / "boards"; }

}  // namespace testsupport
