/*
 * Defines the WebSocket message, the module-wide guid, and the client base's event bus. Messages
 * come from the New family or from JSON through Create, and go out as JSON through GetJson. The
 * bus holds shared entries: DoEvent walks a copy and skips the entries marked Removed, EventRemove
 * marks an entry before erasing it, and the destructor marks every entry. This is what lets a
 * handler remove handlers, or free the client, in the middle of a walk.
 */
#include "services/WsShared.h"

#include <algorithm>
#include <mutex>

#include "logging/LogTest.h"
#include "rtl/core/DateUtils.h"
#include "rtl/core/SysUtils.h"
#include "xJson/lib/XJson.h"

namespace services {

using namespace rtl;

namespace {

// Every read and write goes through WsCurGuid and SetWsCurGuid under this lock; readers get a
// copy.
std::mutex gCurGuidLock;
std::string gCurGuid;

}  // namespace

// ---- the message
// -----------------------------------------------------------------------------------------------------

twsMessage::twsMessage() : MsgGuid(FloatToStr(static_cast<double>(Now()))) {}

std::unique_ptr<twsMessage> twsMessage::Create(const std::string& aFromJson, bool* aRead) {
  auto message = rtl::New<twsMessage>();
  // The message exists before parsing, so text that is only partly readable still yields the
  // object.
  const bool read = xjson::xjtoObject(aFromJson, message.get());
  if (aRead) *aRead = read;
  return message;
}

std::unique_ptr<twsMessage> twsMessage::New(const std::string& akind) {
  // No file name, no data object and an empty DataString.
  return New(akind, "", nullptr, "");
}

std::unique_ptr<twsMessage> twsMessage::New(const std::string& akind, const std::string& afn, TObject* aData,
                                            const std::string& aDataString) {
  auto message = rtl::New<twsMessage>();
  message->Kind = akind;
  message->fn = afn;
  message->data = aData;
  message->DataString = aDataString;
  return message;
}

std::unique_ptr<twsMessage> twsMessage::newText(const std::string& atext, TObject* adata) {
  // The text goes into DataString; fn stays empty.
  return New(mktext, "", adata, atext);
}

std::unique_ptr<twsMessage> twsMessage::newFN(const std::string& afn, TObject* adata, const std::string& aDataString) {
  return New(mkFN, afn, adata, aDataString);
}

std::string twsMessage::GetJson() {
  return xjson::xj(this);
}

void twsMessage::Describe(TClassBuilder<twsMessage>& b) {
  b.published("guid", &twsMessage::guid)
      .published("Kind", &twsMessage::Kind)
      .published("fn", &twsMessage::fn)
      .published("data", &twsMessage::data)
      .published("DataString", &twsMessage::DataString)
      .published("MsgGuid", &twsMessage::MsgGuid)
      .published("ReplyGuid", &twsMessage::ReplyGuid);
}

// ---- the module's guid ---------------------------------------------------------------------------------------------

std::string WsCurGuid() {
  std::lock_guard lock(gCurGuidLock);
  return gCurGuid;
}

void SetWsCurGuid(const std::string& value) {
  std::lock_guard lock(gCurGuidLock);
  gCurGuid = value;
}

void FinalizeWsSharedModule() {
  SetWsCurGuid("");
}

// ---- the client base
// -------------------------------------------------------------------------------------------------

twsClientBase::~twsClientBase() {
  // Marked, not only dropped: a walk of the bus in progress, whose handler frees the client, holds the entries.
  for (const auto& entry : EventBus) entry->Removed = true;
}

void twsClientBase::setGuid(const std::string& Value) {
  // The module's guid follows whichever client set its guid last.
  Fguid = Value;
  SetWsCurGuid(Value);
}

std::string twsClientBase::guidShort() const {
  // "a1b2c3" gives "a1b2", while a guid of exactly four characters comes back whole.
  return Fguid.size() > 4 ? Fguid.substr(0, 4) : Fguid;
}

std::vector<std::shared_ptr<twsClientBase::TBusEntry>>::iterator twsClientBase::FindHandler(const twcEvent& aProc) {
  return std::find_if(EventBus.begin(), EventBus.end(), [&](const auto& entry) { return entry->Handler == aProc; });
}

void twsClientBase::EventWatch(const twcEvent& aProc) {
  // Each entry is shared, so a walk's copy keeps it alive after it is erased here or the client is
  // freed.
  if (FindHandler(aProc) == EventBus.end()) EventBus.push_back(std::make_shared<TBusEntry>(TBusEntry{aProc}));
}

void twsClientBase::EventRemove(const twcEvent& aProc) {
  const auto it = FindHandler(aProc);
  if (it == EventBus.end()) return;
  (*it)->Removed = true;
  EventBus.erase(it);
}

void twsClientBase::DoEvent(twcEventType aEvent, twsMessage* aMsg, const std::string& aString) {
  logging::vorn(this).Send(std::string("DoEvent"), Variant(static_cast<int>(EventBus.size())), logging::xNormal);
  // A copy: a handler may register or remove handlers while the bus is walked. A handler added meanwhile waits for
  // the next event; one removed meanwhile (its object may be gone) is not called.
  const std::vector<std::shared_ptr<TBusEntry>> handlers = EventBus;
  // No member of the client is touched inside the loop, so a handler that freed it only makes the
  // later entries fail the Removed check.
  for (const auto& entry : handlers)
    if (!entry->Removed) entry->Handler(aEvent, aMsg, aString);
}

bool twsClientBase::Send(twsMessage& aMsg) {
  // connect is virtual, so the transport's own connect runs.
  if (AutoConnect) connect();
  aMsg.guid = Fguid;
  return false;
}

bool twsClientBase::sendText(const std::string& atext) {
  const std::unique_ptr<twsMessage> message = twsMessage::newText(atext, nullptr);
  // Goes through the virtual Send, so a transport's override does the writing.
  return Send(*message);
}

void twsClientBase::Describe(TClassBuilder<twsClientBase>& b) {
  // Published with its setter, so setting guid through the registry also sets WsCurGuid.
  b.published("guid", &twsClientBase::guid, &twsClientBase::setGuid)
      .published("guidShort", &twsClientBase::guidShort)
      .published("onMsgIn", &twsClientBase::onMsgIn)
      .published("AutoConnect", &twsClientBase::AutoConnect)
      .published("AutoDisConnect", &twsClientBase::AutoDisConnect);
}

}  // namespace services
