#include "rtl/core/Threads.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Threads, MainThreadIsTheThreadThatRunsMain) {
  EXPECT_TRUE(rtl::IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = rtl::IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}
