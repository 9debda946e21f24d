// What travels over the WebSocket and the transport-neutral half of its client: the message twsMessage with its
// kinds, the client's events, the client base with its event bus, and WsCurGuid, the guid the server assigned last.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtl/core/Events.h"
#include "rtl/core/TypeInfo.h"

namespace services {

// The message kinds; compared with exact letter case.
inline constexpr const char* mkInit = "mkinit";
inline constexpr const char* mkGuid = "mkGuid";
inline constexpr const char* mktext = "mktext";
inline constexpr const char* mkFN = "mkfn";

class twsMessage : public rtl::TObject {
  RTL_CLASS(twsMessage, rtl::TObject, "x.ws.shared")

 public:
  // Every property empty, no data object, MsgGuid stamped with the current local date and time.
  twsMessage();

  // A message read from JSON text. Never fails: what could not be read stays empty. When aRead is given it tells
  // whether the whole text was read.
  static std::unique_ptr<twsMessage> Create(const std::string& aFromJson, bool* aRead = nullptr);
  static std::unique_ptr<twsMessage> New(const std::string& akind);
  static std::unique_ptr<twsMessage> New(const std::string& akind, const std::string& afn, rtl::TObject* aData,
                                         const std::string& aDataString);
  static std::unique_ptr<twsMessage> newText(const std::string& atext, rtl::TObject* adata);
  static std::unique_ptr<twsMessage> newFN(const std::string& afn, rtl::TObject* adata, const std::string& aDataString);

  // The wire form: the message as persisted-object JSON.
  std::string GetJson();

  std::string guid;
  std::string Kind;
  std::string fn;
  rtl::TObject* data = nullptr;  // not owned
  std::string DataString;
  std::string MsgGuid;
  std::string ReplyGuid;

  static void Describe(rtl::TClassBuilder<twsMessage>& b);
};

enum twcEventType { CeCon, ceDisCon, ceError, ceMsg, ceGotGuid };
RTL_ENUM(twcEventType, "x.ws.shared", "CeCon", "ceDisCon", "ceError", "ceMsg", "ceGotGuid")

// An event-bus handler: the event, the message (for ceMsg, else none) and a text (the error text for ceError).
using twcEvent = rtl::TEvent<void(twcEventType aEvent, twsMessage* aMsg, const std::string& aString)>;
using twsClientMessageEvent = rtl::TEvent<void(twsMessage* aMsg)>;

// The guid the server assigned last, to any client; empty before the first.
std::string WsCurGuid();
void SetWsCurGuid(const std::string& value);
// The module's final step: clears WsCurGuid.
void FinalizeWsSharedModule();

class twsClientBase : public rtl::TObject {
  RTL_CLASS(twsClientBase, rtl::TObject, "x.ws.shared")

 public:
  ~twsClientBase() override;

  std::string guid() const { return Fguid; }
  // Sets the client's guid and WsCurGuid.
  void setGuid(const std::string& Value);
  // The first four characters of a longer guid, else the guid.
  std::string guidShort() const;

  // Appends the handler unless an equal one (same method, same object) is registered.
  void EventWatch(const twcEvent& aProc);
  // Removes the equal handler; nothing when none is registered. A handler removed while the bus is walked is not
  // called by that walk.
  void EventRemove(const twcEvent& aProc);
  std::size_t EventCount() const { return EventBus.size(); }
  // Logs "DoEvent" with the number of handlers, then calls each in registration order. A handler's exception ends
  // the walk and reaches the caller. A handler may free the client: its handlers go with it, so the walk ends there.
  void DoEvent(twcEventType aEvent, twsMessage* aMsg, const std::string& aString);

  virtual void doInit() {}
  // The base part of every send: connects first when AutoConnect is set, then stamps the client's guid. True when
  // the message went out on a connection; the base part sends nothing and gives false.
  virtual bool Send(twsMessage& aMsg);
  virtual void connect() {}
  virtual void disConnect() {}
  // Sends the text as an "mktext" message; false when it did not go out (no connection).
  bool sendText(const std::string& atext);

  twsClientMessageEvent onMsgIn;
  bool AutoConnect = false;
  bool AutoDisConnect = false;

  static void Describe(rtl::TClassBuilder<twsClientBase>& b);

 private:
  // A registered handler, marked when it is removed: a walk in progress holds its own list of the entries.
  struct TBusEntry {
    twcEvent Handler;
    bool Removed = false;
  };
  std::vector<std::shared_ptr<TBusEntry>>::iterator FindHandler(const twcEvent& aProc);

  std::string Fguid;
  std::vector<std::shared_ptr<TBusEntry>> EventBus;
};

}  // namespace services
