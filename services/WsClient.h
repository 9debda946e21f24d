// The WebSocket chat client: a twsClientBase over the WebSocket client component, aimed at ws://127.0.0.1:5420. It
// announces itself with "mkinit" after every connect, takes the guid of "mkGuid" and raises the component's
// notifications on the event bus, all on the main thread. A handler (onMsgIn or one on the bus) may free the client,
// the module's one too (FreewsClient, or SetwsClient with a new one): the notification ends there, and the bus's
// other handlers do not hear of it.
#pragma once

#include <memory>
#include <string>

#include "rtl/ws/WebSocketClient.h"
#include "services/WsShared.h"

namespace services {

class TwsClient : public twsClientBase {
  RTL_CLASS(TwsClient, twsClientBase, "x.ws.client")

 public:
  TwsClient();
  explicit TwsClient(const std::string& ahost);
  // Stops the component quietly: no notification reaches this client once it is gone.
  ~TwsClient() override;

  rtl::TWebSocketClientComponent* Client() const { return FClient.get(); }

  // Connects when not connected; blocks until the handshake has ended (at most the connect time-out).
  void connect() override;
  void disConnect() override;
  // Stamps the guid, writes the message as one text frame, then disconnects when AutoDisConnect is set. False when
  // there was no connection to write to: the message is dropped then.
  bool Send(twsMessage& aMsg) override;
  // Sends "mkinit" with the device information block.
  void DoInit();

  void ClientBeforeConnect(rtl::TObject* Sender);
  void ClientConnect(rtl::TObject* Sender, const rtl::TWebSocketConnection& Connection);
  void ClientDisConnect(rtl::TObject* Sender, const rtl::TWebSocketConnection& Connection, int CloseCode);
  void ClientError(rtl::TObject* Sender, const rtl::TWebSocketConnection& Connection, const std::string& Error);
  void ClientException(rtl::TObject* Sender, const rtl::TWebSocketConnection& Connection, const std::string& Message);
  void ClientMEssage(rtl::TObject* Sender, const rtl::TWebSocketConnection& Connection, const std::string& Text);

  static void Describe(rtl::TClassBuilder<TwsClient>& b);

 private:
  std::unique_ptr<rtl::TWebSocketClientComponent> FClient;
  // Expires with the client: a notification whose handler has freed it goes no further.
  std::shared_ptr<const bool> FAlive = std::make_shared<const bool>(true);
};

// The module's client, which the main window creates; nullptr before and after.
TwsClient* wsClient();
void SetwsClient(std::unique_ptr<TwsClient> client);
// Stops and frees the module's client (at exit, before the logging transport goes). Main thread only.
void FreewsClient();

}  // namespace services
