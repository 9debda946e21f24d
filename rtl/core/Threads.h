// Threads: the main thread's identity, the main-thread queue (Queue, Synchronize) and the thread class.
#pragma once

#include <thread>

namespace rtl {

// Marks the calling thread as the program's main thread. main() calls it first.
void InitMainThread();
bool IsMainThread();
std::thread::id MainThreadID();

}  // namespace rtl
