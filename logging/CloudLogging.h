// The cloud-logging facade: process-wide logging settings (level filter, broker, default service), the one broker
// client made on the first record, the typed sends that drop records below the filter, and the object dump.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "logging/CloudLoggingProtocol.h"
#include "rtl/core/Events.h"
#include "rtl/core/Object.h"
#include "rtl/core/SysUtils.h"

namespace rtl {
class TStrings;
}

namespace logging {

// Called once per broker client made, with no sender and the new client.
using tlogCreateEvent = rtl::TEvent<void(rtl::TObject* sender, TclCloudLogger* client)>;
// Called after each record of the main Send: message, level, service as the caller gave it, data format, data.
using tlogsendevent = rtl::TEvent<void(const std::string& AMsg, std::uint8_t ALevel, const std::string& AService,
                                       std::int32_t ADataFormat, const rtl::TBytes& AData)>;

// The device information block built last; empty until the first one.
std::string LoggerInfoStr();
void SetLoggerInfoStr(std::string block);

// All of its state is process-wide, so any thread may log. A send takes no lock that another sender or the client's
// thread holds: the level, the service and the client are read without one, and the client is freed only once no
// send uses it any more.
//
// Nothing queued is lost at a normal exit: when the program returns from main or calls exit, and in FinalizeClass,
// the client's thread delivers what still waits while a broker is connected (or a connection to one is being made),
// for at most kExitDrainLimit in all; with no broker it stops at once. Disconnect still drops what waits. A normal exit
// first ends and frees the clients that handlers disconnected (see Disconnect), as FinalizeClass does, so that no
// thread of the logging outlives the program; what their handlers log meanwhile is delivered with the rest.
class CloudLog {
 public:
  CloudLog() = delete;

  static constexpr std::chrono::milliseconds kExitDrainLimit{2000};

  // The class's start-up step: level Warning, broker "tcp://localhost:7337", service "Default", no client.
  static void InitializeClass();
  // The class's final step: delivers what waits (see above), frees the client and clears the texts. A record sent
  // afterwards is kept for a later start, as one sent before InitializeClass is (see Send).
  static void FinalizeClass();

  // An empty service name stands for "Default", as before the first Connect.
  static void Connect(const std::string& ABroker, const std::string& AService);
  // Frees the client, if any; the next record makes a new one. A handler may call it: the creation hook (the record
  // that made the client is then counted as dropped), or a handler of the broker's commands, on the client's thread or
  // on the main thread while that thread waits for it (a live-watch subscriber). The client is then gone for every
  // send at once, but its thread is not waited for: it ends once it has returned from the handler, and the client is
  // freed after that by the next call on another thread that makes a client or disconnects (FinalizeClass too), or at
  // a normal exit.
  static void Disconnect();
  // Waits at most timeoutMs until the client has handed every queued record to its connected socket; true when
  // none is left. Returns at once when there is no client or its socket is not connected. False for records that
  // can no longer be delivered: those dropped because no client could be made, and, once the client's thread has
  // stopped, those it holds or dropped.
  static bool Drain(int timeoutMs);
  static void SetLogLevel(TclLogLevel ALevel);
  static TclLogLevel LogLevel();
  static std::string Broker();
  static std::string Service();
  // The client's identifier; 0 while there is none.
  static double GetClientID();
  // The client's connection state; nothing while there is no client.
  static std::optional<rtl::TZMQState> ClientState();
  // Records waiting in the client (0 while there is none), and records dropped: because too many waited, because
  // the client's thread had stopped, because no client could be made (no file descriptor or thread to spare),
  // because the creation hook disconnected the client made for the record, or because the record's text or data could
  // not be made for want of memory.
  static std::size_t QueuedCount();
  static std::uint64_t DroppedCount();
  static void SetOnLoggerCreate(tlogCreateEvent handler);
  static void SetOnSend(tlogsendevent handler);
  // Unbinds both hooks, and the clients' text-command handlers, from an object that is going away, and waits for a
  // call of them on another thread that is in progress; once it returns, none of them is called. A hook must therefore
  // not wait for a thread that frees its object. A call of another object's hook or handler is not waited for, so an
  // object may be freed on the main thread while a handler of the broker's commands waits for that thread.
  static void ClearHooksOf(const rtl::TObject* target);

  // The main send: no level filter. Makes the client on first use and points it at the broker first (never from
  // the client's own thread, which cannot wait for itself: a later send from another thread does it). Hands the
  // record over and returns; it never waits for delivery. It never throws for want of resources: when no client
  // can be made (no file descriptor or thread to spare), the record is dropped and counted, and the next record tries
  // again. After FinalizeClass, which leaves no broker and no service, a record that names no service gets the default
  // one, as before InitializeClass, and waits in the client for the broker that a later InitializeClass or Connect
  // names.
  static void Send(std::string AMsg, std::uint8_t ALevel, const std::string& AService, std::int32_t ADataFormat,
                   rtl::TBytes AData, const std::string& ALogClass, rtl::TBytes AMessageData);

  // For a caller that makes a record before the main send: runs make, which makes what the record needs (its text, a
  // copy of its data); false when make fails for want of memory, and the record is then dropped and counted, and
  // reported as the other drops are. Call it only for a record that is to be sent (past the filter). The sends below
  // make their records through it or SendText, so that a log call never throws for want of resources.
  template <class Make>
  static bool MakeRecord(Make&& make) {
    try {
      std::forward<Make>(make)();
      return true;
    } catch (const std::bad_alloc&) {
      CountUnmade();
      return false;
    }
  }
  // The main send of a record whose text text() makes, with a copy of AMessageData and no data, for a record that is
  // to be sent: as with MakeRecord, the record is dropped and counted when its text or copy cannot be made for want
  // of memory. The text is made straight into the record, so that this costs no more than making it before the call.
  template <class Text>
  static void SendText(std::uint8_t ALevel, const std::string& AService, const std::string& ALogClass,
                       const rtl::TBytes& AMessageData, Text&& text) {
    bool made = false;
    try {
      rtl::TBytes messageData;
      if (!AMessageData.empty()) messageData = AMessageData;
      Send(
          [&] {
            std::string record = std::forward<Text>(text)();
            made = true;
            return record;
          }(),
          ALevel, AService, LOG_FORMAT_NONE, {}, ALogClass, std::move(messageData));
    } catch (const std::bad_alloc&) {
      // What fails once the text is made is the hand-over's, which goes on as from the main send.
      if (made) throw;
      CountUnmade();
    }
  }

  // The filtered sends: nothing when ALevel is below the filter. A record that cannot be made for want of memory is
  // dropped and counted (MakeRecord); the call does not throw for it. So it is with the method records below.
  static void Send(std::string AMsg, TclLogLevel ALevel, const std::string& AService = "",
                   const std::string& ALogClass = "", const rtl::TBytes& AMessageData = {});
  static void Send(const std::string& AMsg, std::int32_t AValue, TclLogLevel ALevel, const std::string& AService = "",
                   const std::string& ALogClass = "", const rtl::TBytes& AMessageData = {});
  static void Send(const std::string& AMsg, bool AValue, TclLogLevel ALevel, const std::string& AService = "",
                   const std::string& ALogClass = "", const rtl::TBytes& AMessageData = {});
  static void Send(const std::string& AMsg, const std::string& AValue, TclLogLevel ALevel,
                   const std::string& AService = "", const std::string& ALogClass = "",
                   const rtl::TBytes& AMessageData = {});
  static void Send(const std::string& AMsg, const char* AValue, TclLogLevel ALevel, const std::string& AService = "",
                   const std::string& ALogClass = "", const rtl::TBytes& AMessageData = {});
  static void Send(const std::string& AMsg, double AValue, TclLogLevel ALevel, const std::string& AService = "",
                   const std::string& ALogClass = "", const rtl::TBytes& AMessageData = {});
  // The message text is a format over the arguments, with "." as decimal separator.
  static void Send(const std::string& AMsg, std::initializer_list<rtl::TFormatArg> AArgs, TclLogLevel ALevel,
                   const std::string& AService = "", const std::string& ALogClass = "",
                   const rtl::TBytes& AMessageData = {});
  // A copy of ASize bytes at AValue, when there are any.
  static void Send(const std::string& AMsg, const void* AValue, std::int32_t ASize, TclLogLevel ALevel,
                   const std::string& AService = "", const std::string& ALogClass = "",
                   const rtl::TBytes& AMessageData = {});
  static void Send(const std::string& AMsg, const rtl::TBytes& AValue, TclLogLevel ALevel,
                   const std::string& AService = "", const std::string& ALogClass = "",
                   const rtl::TBytes& AMessageData = {});
  // The object dump, compressed; nothing for a nil object.
  static void Send(const std::string& AMsg, const rtl::TObject* AValue, rtl::TMemberVisibility AMinFieldVisibility,
                   int AMaxNesting, TclLogLevel ALevel, const std::string& AService = "",
                   const std::string& ALogClass = "", const rtl::TBytes& AMessageData = {});
  // The list's comma text; nothing for a nil list.
  static void Send(const std::string& AMsg, const rtl::TStrings* AValue, TclLogLevel ALevel,
                   const std::string& AService = "", const std::string& ALogClass = "",
                   const rtl::TBytes& AMessageData = {});

  static void EnterMethod(const std::string& AMethodName, const std::string& AService = "");
  static void EnterMethod(const rtl::TObject* AInstance, const std::string& AMethodName,
                          const std::string& AService = "");
  static void ExitMethod(const std::string& AMethodName, const std::string& AService = "");
  static void ExitMethod(const rtl::TObject* AInstance, const std::string& AMethodName,
                         const std::string& AService = "");

  // A compact JSON text of an object's fields (of at least the given visibility) and published properties, own
  // class first, nested objects down to AMaxNesting; "" for nothing. A member that cannot be read is left out, but
  // memory running short fails the whole text (std::bad_alloc).
  static std::string ObjectToJson(const rtl::TObject* AObject, rtl::TMemberVisibility AMinFieldVisibility,
                                  int AMaxNesting);

 private:
  // Counts one record that could not be made as dropped.
  static void CountUnmade();
};

}  // namespace logging
