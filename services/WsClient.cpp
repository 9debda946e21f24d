/*
 * Drives a WebSocket client component and feeds its notifications into the client base's event
 * bus. The constructor binds each component event to a member handler and sets the default host
 * and port. Sending runs the base part first, then writes the message's JSON. When a connection
 * opens, the client sends its init message before the bus hears CeCon. Incoming text becomes a
 * message, a guid message updates the guid, and then onMsgIn and the bus are told, unless the
 * client was freed in between. The module keeps one client, which is replaced or freed through its
 * setter and free functions.
 */
#include "services/WsClient.h"

#include "logging/LogTest.h"

namespace services {

using namespace rtl;
using logging::vorn;
using logging::xError;
using logging::xNormal;

namespace {

// Replacing it through SetwsClient frees the previous client.
std::unique_ptr<TwsClient> gwsClient;

// A frame that could not be read is logged with at most this much of its text.
constexpr std::size_t kLoggedFrameText = 200;

}  // namespace

TwsClient::TwsClient() : FClient(rtl::New<TWebSocketClientComponent>()) {
  FClient->OnConnect = TWebSocketConnectEvent(this, &TwsClient::ClientConnect);
  FClient->OnDisconnect = TWebSocketDisconnectEvent(this, &TwsClient::ClientDisConnect);
  FClient->OnException = TWebSocketExceptionEvent(this, &TwsClient::ClientException);
  FClient->OnError = TWebSocketErrorEvent(this, &TwsClient::ClientError);
  FClient->OnMessage = TWebSocketMessageEvent(this, &TwsClient::ClientMEssage);
  FClient->OnBeforeConnect = TWebSocketNotifyEvent(this, &TwsClient::ClientBeforeConnect);
  FClient->SetPort(5420);
  FClient->SetHost("127.0.0.1");
}

// Only the host differs; the port stays the default.
TwsClient::TwsClient(const std::string& ahost) : TwsClient() {
  FClient->SetHost(ahost);
}

TwsClient::~TwsClient() {
  // Runs before any member destructor, so the component is gone while FAlive and the base's bus
  // still exist; left to member order, FAlive would go first.
  FClient.reset();
}

void TwsClient::connect() {
  twsClientBase::connect();
  // The Active check keeps a repeated connect from restarting a live connection.
  if (!FClient->Active()) FClient->SetActive(true);
}

void TwsClient::disConnect() {
  twsClientBase::disConnect();
  if (FClient->Active()) FClient->SetActive(false);
}

bool TwsClient::Send(twsMessage& aMsg) {
  twsClientBase::Send(aMsg);
  // The JSON is taken after the base part, so it carries the guid that was just stamped.
  const bool written = FClient->WriteData(aMsg.GetJson());
  // Disconnects whether or not the write succeeded.
  if (AutoDisConnect) disConnect();
  return written;
}

void TwsClient::DoInit() {
  const std::unique_ptr<twsMessage> message = twsMessage::New(mkInit);
  message->DataString = vorn(this).getInfoStr();
  // With AutoDisConnect set, this send closes the connection that has just opened.
  Send(*message);
}

void TwsClient::ClientBeforeConnect(TObject*) {
  vorn(this).Send(Variant("ClientBeforeConnect"), xNormal);
}

void TwsClient::ClientConnect(TObject*, const TWebSocketConnection& Connection) {
  vorn(this).Send(std::string("ClientConnect"), Variant(Connection.Guid), xNormal);
  // Bus handlers see CeCon only after the init message has been written.
  DoInit();
  DoEvent(CeCon, nullptr, "");
}

void TwsClient::ClientDisConnect(TObject*, const TWebSocketConnection&, int) {
  DoEvent(ceDisCon, nullptr, "");
}

void TwsClient::ClientError(TObject*, const TWebSocketConnection&, const std::string& Error) {
  vorn(this).Send(std::string("ClientError"), Variant(Error), xNormal);
  DoEvent(ceError, nullptr, Error);
}

void TwsClient::ClientException(TObject*, const TWebSocketConnection&, const std::string& Message) {
  // Exceptions are only logged; the bus does not hear of them.
  vorn(this).Send(std::string("ClientException"), Variant(Message), xNormal);
}

void TwsClient::ClientMEssage(TObject*, const TWebSocketConnection&, const std::string& Text) {
  bool read = false;
  // Create always returns a message, so the code below runs even for unreadable text, and Kind may
  // be empty then.
  const std::unique_ptr<twsMessage> message = twsMessage::Create(Text, &read);
  if (!read) {
    // Still raised as a message below; logged so that a server sending what the client cannot read is seen.
    vorn(this).Send(std::string("Unreadable message"), Variant(Text.substr(0, kLoggedFrameText)), xError);
  }
  if (message->Kind == mkGuid) {
    // Also sets WsCurGuid; the bus still receives this message as ceMsg, like any other.
    setGuid(message->DataString);
    vorn(this).Send(std::string("Got back guid"), Variant(guid()), xNormal);
  }
  // The handler may free this client (the event keeps the handler that runs): the bus hears of the message only while
  // the client lives.
  const std::weak_ptr<const bool> alive = FAlive;
  onMsgIn(message.get());
  // FAlive died with the client, so nothing below may touch this.
  if (alive.expired()) return;
  DoEvent(ceMsg, message.get(), "");
}

void TwsClient::Describe(TClassBuilder<TwsClient>& b) {
  b.published("Client", &TwsClient::Client)
      .method("ClientBeforeConnect", &TwsClient::ClientBeforeConnect)
      .method("ClientConnect", &TwsClient::ClientConnect)
      .method("ClientDisConnect", &TwsClient::ClientDisConnect)
      .method("ClientError", &TwsClient::ClientError)
      .method("ClientException", &TwsClient::ClientException)
      .method("ClientMEssage", &TwsClient::ClientMEssage);
}

TwsClient* wsClient() {
  return gwsClient.get();
}

void SetwsClient(std::unique_ptr<TwsClient> client) {
  gwsClient = std::move(client);
}

void FreewsClient() {
  gwsClient.reset();
}

}  // namespace services
