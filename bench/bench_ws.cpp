// Chat messages round-tripped through the chat server: the program's WebSocket client (TwsClient: the message
// written with xj, one text frame, the echo read back with xjtoObject on the main thread and raised on the event
// bus, with its log lines going to a real broker) against a bare Beast client writing and reading the same frames.
// Both talk to one chat server peer, which parses and echoes every "mktext".
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "logging/LogTest.h"
#include "peers/broker/BrokerPeer.h"
#include "peers/chatserver/ChatServerPeer.h"
#include "rtl/core/Threads.h"
#include "rtl/zmq/ZmqApi.h"
#include "services/WsClient.h"
#include "xJson/lib/JsonGlobals.h"
#include "xJson/lib/Persistence.h"
#include "xJson/lib/XJson.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr int kBatch = 200;
const std::string kText = "A chat line of ordinary length, with a number: 1234567890";

struct TPeers {
  TPeers() {
    Broker.SetHistoryLimit(1);
    Broker.Start();
    Chat.Start();
  }
  peers::TBrokerPeer Broker{0};
  peers::TChatServerPeer Chat{0};
};

TPeers& Peers() {
  static TPeers* peers = new TPeers();
  return *peers;
}

double gClientRate = 0;
double gRawRate = 0;

double Rate(const benchmark::State& state, double seconds) {
  return seconds > 0 ? static_cast<double>(state.iterations()) * kBatch / seconds : 0;
}

// Counts the messages the client's event bus raises.
class TCounter : public rtl::TObject {
  RTL_CLASS(TCounter, rtl::TObject, "bench")

 public:
  void ClientEvent(services::twcEventType aEvent, services::twsMessage*, const std::string&) {
    if (aEvent == services::ceMsg) ++Messages;
  }
  long Messages = 0;
};

void BM_TwsClientRoundTrips(benchmark::State& state) {
  TPeers& peers = Peers();
  TCounter counter;
  auto client = rtl::New<services::TwsClient>();
  client->Client()->SetPort(peers.Chat.Port());
  client->EventWatch(services::twcEvent(&counter, &TCounter::ClientEvent));
  client->connect();
  while (client->guid().empty()) rtl::CheckSynchronize(1);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const long target = counter.Messages + kBatch;
    for (int i = 0; i < kBatch; ++i) client->sendText(kText);
    while (counter.Messages < target) rtl::CheckSynchronize(1);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
    peers.Chat.Clear();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  gClientRate = Rate(state, seconds);
}

void BM_RawBeastRoundTrips(benchmark::State& state) {
  TPeers& peers = Peers();
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  websocket::stream<tcp::socket> ws(io);
  boost::asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(peers.Chat.Port())));
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  const std::string frame = R"({"$type":"twsMessage","data":"","DataString":")" + kText +
                            R"(","fn":"","guid":"","Kind":"mktext","MsgGuid":"46000.5","ReplyGuid":""})";
  beast::flat_buffer buffer;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) ws.write(boost::asio::buffer(frame));
    for (int i = 0; i < kBatch; ++i) {
      ws.read(buffer);
      buffer.consume(buffer.size());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds += took.count();
    peers.Chat.Clear();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  gRawRate = Rate(state, seconds);
  ws.close(websocket::close_code::normal);
}

BENCHMARK(BM_TwsClientRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawBeastRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  rtl::InitMainThread();
  rtl::LoadZmq();
  xjson::XPersistence::InitializeModule();
  xjson::InitializeJsonGlobalsModule();
  xjson::InitializeJsonModule();
  logging::InitializeLogTestModule();
  // As the program runs: the logger initialised against a broker, so the client's log lines are delivered.
  logging::vorn().Init("127.0.0.1", "bench", Peers().Broker.Port());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("client messages/s: %.0f, raw messages/s: %.0f\n", gClientRate, gRawRate);
  std::printf("ws/raw ratio: %.2f\n", gRawRate > 0 ? gClientRate / gRawRate : 0.0);
  logging::CloudLog::FinalizeClass();
  return 0;
}
