// A real chat server and a real log broker on ephemeral ports, the facade aimed at the broker with the level
// filter at Info, and a pump for the main-thread queue that runs for a while.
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

  // Pumps the main-thread queue until a record whose text is text (or, with prefix, starts with it) has reached
  // the broker.
  bool WaitForBroker(const std::string& text, bool prefix = false) const {
    return PumpUntil([&] {
      for (const auto& r : FBroker->Received())
        if (r.Decoded && (prefix ? r.Record.MessageText.rfind(text, 0) == 0 : r.Record.MessageText == text))
          return true;
      return false;
    });
  }
  bool WaitForBrokerPrefix(const std::string& prefix) const { return WaitForBroker(prefix, true); }

  // Pumps the main-thread queue until the chat server has received count frames of a kind.
  bool WaitForFrames(const std::string& kind, std::size_t count) const {
    return PumpUntil([&] { return FramesOfKind(kind).size() >= count; });
  }

  std::unique_ptr<peers::TChatServerPeer> FChat;
};

}  // namespace testsupport
