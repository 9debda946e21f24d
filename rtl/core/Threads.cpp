#include "rtl/core/Threads.h"

#include <atomic>

namespace rtl {

namespace {
std::atomic<std::thread::id> gMainThread{};
}

void InitMainThread() { gMainThread.store(std::this_thread::get_id()); }
bool IsMainThread() { return gMainThread.load() == std::this_thread::get_id(); }
std::thread::id MainThreadID() { return gMainThread.load(); }

}  // namespace rtl
