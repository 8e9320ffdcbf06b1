// The upload and discovery tests bind the boards' fixed ports and send the
// discovery broadcast, so every run of this program (each test, as CTest
// starts them) gets a network namespace of its own before anything else
// runs. Where none can be made the program fails and says why.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/network/own_network.h"

// The upload test measures resident memory while 50 MiB pass through; the
// address checker's default 256 MiB quarantine of freed blocks would count
// every freed read buffer as growth. A small quarantine still catches a
// use after free of the latest blocks.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=1"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    if (auto entered = testsupport::EnterOwnNetwork(); !entered) {
      std::fprintf(stderr, "netns_tests: %s\n", entered.error().message().c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
