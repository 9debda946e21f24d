// A real chat server and a real log broker on ephemeral ports, the facade aimed at the broker with the level
// filter at Info, and a pump for the main-thread queue that waits for a condition.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../logging/BrokerFixture.h"
#include "logging/LogTest.h"
#include "peers/chatserver/ChatServerPeer.h"
#include "rtl/core/Threads.h"

namespace testsupport {

// Pumps the main-thread queue until done() holds; false when timeout passes first (bounds a failure only).
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    rtl::CheckSynchronize(5);
  }
  return true;
}

// Pumps the main-thread queue for a while, so that whatever was going to arrive has arrived.
inline void PumpFor(std::chrono::milliseconds duration) {
  PumpUntil([] { return false; }, duration);
}

class TChatTest : public TBrokerTest {
 protected:
  void SetUp() override {
    TBrokerTest::SetUp();
    rtl::ResetMainThreadQueue();
    logging::CloudLog::Connect(Url(), "test");
    logging::CloudLog::SetLogLevel(logging::Info);
    FChat = std::make_unique<peers::TChatServerPeer>(0);
    FChat->Start();
  }

  void TearDown() override {
    FChat.reset();
    // Whatever a test left queued refers to objects that are gone.
    while (rtl::CheckSynchronize(0)) {
    }
    TBrokerTest::TearDown();
  }

  // The frames of one kind the chat server has received, in order.
  std::vector<peers::TChatFrame> FramesOfKind(const std::string& kind) const {
    std::vector<peers::TChatFrame> frames;
    for (const auto& frame : FChat->Received())
      if (frame.Kind == kind) frames.push_back(frame);
    return frames;
  }

  bool WaitForFrames(const std::string& kind, std::size_t count) const {
    return FChat->WaitFor(
        [&](const std::vector<peers::TChatFrame>& all) {
          std::size_t n = 0;
          for (const auto& frame : all) n += frame.Kind == kind;
          return n >= count;
        },
        std::chrono::seconds(10));
  }

  // True once a record with this text has reached the broker.
  bool BrokerHas(const std::string& text) const {
    for (const auto& r : FBroker->Received())
      if (r.Decoded && r.Record.MessageText == text) return true;
    return false;
  }

  bool WaitForBroker(const std::string& text) const {
    return FBroker->WaitFor(
        [&](const std::vector<peers::TReceived>& all) {
          for (const auto& r : all)
            if (r.Decoded && r.Record.MessageText == text) return true;
          return false;
        },
        std::chrono::seconds(10));
  }

  // True once a record whose text starts with prefix has reached the broker.
  bool WaitForBrokerPrefix(const std::string& prefix) const {
    return FBroker->WaitFor(
        [&](const std::vector<peers::TReceived>& all) {
          for (const auto& r : all)
            if (r.Decoded && r.Record.MessageText.rfind(prefix, 0) == 0) return true;
          return false;
        },
        std::chrono::seconds(10));
  }

  std::unique_ptr<peers::TChatServerPeer> FChat;
};

}  // namespace testsupport
