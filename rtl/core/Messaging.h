// The in-process message manager: parts of a program that do not know each other exchange messages through it.
// A listener subscribes to a message class; SendMessage calls, on the sending thread and in subscription order,
// every listener subscribed to the message's own class (subscribers of an ancestor class are not called).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rtl/core/Object.h"

namespace rtl {

class TMessageBase : public TObject {
  RTL_CLASS(TMessageBase, TObject, "System.Messaging")
};

class TMessage : public TMessageBase {
  RTL_CLASS(TMessage, TMessageBase, "System.Messaging")
};

using TMessageListener = std::function<void(TObject* Sender, TMessageBase& M)>;

class TMessageManager : public TObject {
  RTL_CLASS(TMessageManager, TObject, "System.Messaging")

 public:
  // The process-wide manager; it lives until exit.
  static TMessageManager& DefaultManager();

  // Returns the subscription's id, unique within this manager and never 0.
  int SubscribeToMessage(TClass AMessageClass, TMessageListener AListener);
  // The listener is not called for messages sent after Unsubscribe returns. When it is running on another thread
  // at that moment, Unsubscribe waits until that call has returned, so what the listener uses may be freed
  // afterwards; hence a listener must never wait for a thread that unsubscribes it. An unknown id does nothing.
  void Unsubscribe(TClass AMessageClass, int Id);
  // Calls the listeners one after another, with no lock held, so a listener may send, subscribe and unsubscribe.
  // The listeners are those subscribed when the call starts, less those unsubscribed meanwhile. An exception of
  // a listener ends the delivery and reaches the sender.
  void SendMessage(TObject* Sender, TMessageBase& AMessage);
  int SubscriptionCount(TClass AMessageClass) const;

 private:
  struct TSubscription;
  // Runs one listener with its running thread on record, so that Unsubscribe can wait for it.
  void Deliver(TSubscription& subscription, TObject* sender, TMessageBase& message);

  mutable std::mutex FLock;
  std::condition_variable FIdle;
  std::vector<std::shared_ptr<TSubscription>> FSubscriptions;
  int FLastId = 0;
};

}  // namespace rtl
