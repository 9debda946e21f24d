// A real log broker on an ephemeral port for the logging tests, with the facade reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/TestSupport.h"
#include "logging/CloudLogging.h"
#include "logging/LogTest.h"
#include "peers/broker/BrokerPeer.h"
#include "rtl/zmq/ZmqApi.h"

namespace testsupport {

// A port nobody listens on: taken from a broker that is stopped again.
inline int UnusedPort() {
  peers::TBrokerPeer probe(0);
  probe.Start();
  const int port = probe.Port();
  probe.Stop();
  return port;
}

class TBrokerTest : public testing::Test {
 protected:
  static constexpr std::chrono::seconds kWait{10};  // bounds a failure only

  static void SetUpTestSuite() { rtl::LoadZmq(); }

  void SetUp() override {
    // As in the program, the logging module's globals (the watch thread, the process-wide logger) exist before
    // anything is logged; their making logs nothing that passes the filter.
    logging::createvorn();
    logging::CloudLog::Disconnect();
    logging::CloudLog::InitializeClass();
    logging::CloudLog::SetOnSend({});
    logging::CloudLog::SetOnLoggerCreate({});
    FBroker = std::make_unique<peers::TBrokerPeer>(0);
    FBroker->Start();
  }

  void TearDown() override {
    logging::CloudLog::Disconnect();
    logging::CloudLog::SetOnSend({});
    logging::CloudLog::SetOnLoggerCreate({});
    FBroker.reset();
  }

  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(FBroker->Port()); }

  // Waits for the first record whose text is text; fails the test when none arrives.
  peers::TReceived WaitForText(const std::string& text) {
    const auto has = [&](const std::vector<peers::TReceived>& all) {
      for (const auto& r : all)
        if (r.Decoded && r.Record.MessageText == text) return true;
      return false;
    };
    EXPECT_TRUE(FBroker->WaitFor(has, kWait)) << "no record \"" << text << "\" arrived";
    for (const auto& r : FBroker->Received())
      if (r.Decoded && r.Record.MessageText == text) return r;
    return {};
  }

  // Points the facade at this broker and waits until the client is heard; what arrived so far is forgotten.
  void ConnectToBroker() {
    logging::CloudLog::Connect(Url(), "svc");
    WaitForText("connected");
    FBroker->Clear();
  }

  // Sends a marker at Error and waits for it, so everything sent before it has arrived; gives the texts before it.
  std::vector<std::string> TextsUpToMarker() {
    logging::CloudLog::Send("marker", logging::Error, "", logging::LOG_FORMAT_NONE, {}, "", {});
    WaitForText("marker");
    std::vector<std::string> texts = Texts();
    texts.pop_back();
    return texts;
  }

  // The texts received so far, in arrival order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& r : FBroker->Received()) texts.push_back(r.Record.MessageText);
    return texts;
  }

#ifdef HANDLE_ONE_REQUEST
  // Bounds a run of a child program that may hang; only a hang reaches it.
  static constexpr std::chrono::minutes kHangBound{1};

  // Runs the handle-one-request program (tests/logging/programs/HandleOneRequest.cpp) the way how names; once it is
  // heard, the broker sends it the command. Gives its wait status, or nothing when it still runs after kHangBound:
  // it hung, and is killed.
  std::optional<int> RunHandleOneRequest(const std::string& how, std::int32_t command, const std::string& args) {
    TChildProcess child({HANDLE_ONE_REQUEST, Url(), how});
    if (!child.Started()) {
      ADD_FAILURE() << "handle-one-request did not start";
      return std::nullopt;
    }
    FBroker->SendCommand(WaitForText("ready").Identity, "child", command, args);
    return child.WaitForExit(kHangBound);
  }
#endif

  std::unique_ptr<peers::TBrokerPeer> FBroker;
};

// Threads that log numbered records while a test works on: thread t logs "<prefix><t> <n>" through log(t, text),
// n = 0, 1, ..., one record each 50 us (so that a connected broker keeps up), until Stop, which the destructor calls
// too (also when a test ends early).
class TPacedLogging {
 public:
  TPacedLogging(int threads, std::string prefix, std::function<void(int thread, const std::string& text)> log)
      : FPrefix(std::move(prefix)), FSent(static_cast<std::size_t>(threads), 0) {
    for (int t = 0; t < threads; ++t) {
      FThreads.emplace_back([this, t, log] {
        for (int& n = FSent[static_cast<std::size_t>(t)]; !FStop.load(); ++n) {
          log(t, Text(t, n));
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    }
  }
  ~TPacedLogging() { Stop(); }
  TPacedLogging(const TPacedLogging&) = delete;
  TPacedLogging& operator=(const TPacedLogging&) = delete;

  void Stop() {
    FStop.store(true);
    for (std::thread& thread : FThreads)
      if (thread.joinable()) thread.join();
  }
  // After Stop: the records thread t logged.
  int Sent(int thread) const { return FSent[static_cast<std::size_t>(thread)]; }
  // After Stop: how many of the records thread t logged are among texts (a record given twice counts once).
  int Arrived(const std::vector<std::string>& texts, int thread) const {
    const std::set<std::string> all(texts.begin(), texts.end());
    int arrived = 0;
    for (int n = 0; n < Sent(thread); ++n) arrived += all.count(Text(thread, n)) ? 1 : 0;
    return arrived;
  }

 private:
  std::string Text(int thread, int n) const { return FPrefix + std::to_string(thread) + " " + std::to_string(n); }

  std::string FPrefix;
  std::vector<int> FSent;
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};

#ifdef STRAINED_CLIENT
// A run of the strained-client program (tests/logging/programs/StrainedClient.cpp).
inline TChildRun RunStrainedClient(const std::vector<std::string>& args) {
  std::vector<std::string> command{STRAINED_CLIENT};
  command.insert(command.end(), args.begin(), args.end());
  return RunChild(command);
}
#endif

}  // namespace testsupport
