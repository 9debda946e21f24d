/*
 * Routes ShowMessage to a replaceable handler guarded by a mutex, else to standard error.
 */
#include "rtl/core/Dialogs.h"

#include <iostream>
#include <mutex>

namespace rtl {

namespace {
std::mutex gLock;
std::function<void(const std::string&)> gHandler;
}  // namespace

void ShowMessage(const std::string& text) {
  // Copied under the lock and called outside it, so a handler may call SetShowMessageHandler
  // without deadlocking.
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(gLock);
    handler = gHandler;
  }
  if (handler) handler(text);
  else std::cerr << text << std::endl;
}

void SetShowMessageHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(gLock);
  gHandler = std::move(handler);
}

}  // namespace rtl
