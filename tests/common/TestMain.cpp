// Test entry: the thread that runs main() is the program's main thread, as in the client.
#include <gtest/gtest.h>

#include "rtl/core/Threads.h"

int main(int argc, char** argv) {
  rtl::InitMainThread();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
