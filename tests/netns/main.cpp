// The upload and discovery tests bind the boards' fixed ports and send the
// discovery broadcast, so every run of this program (each test, as CTest
// starts them) gets a network namespace of its own before anything else
// runs. Where none can be made the program fails and says why.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/network/own_network.h"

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
