/*
 * Implements the message manager around shared subscription records. SubscribeToMessage appends a
 * record under FLock. SendMessage copies the matching records under the lock and then calls each
 * one with no lock held. Deliver notes the calling thread in the record's Running list for the
 * length of the listener call, and Unsubscribe waits on FIdle until that list holds only its own
 * thread. The records are held by std::shared_ptr, so a copy taken by a sender keeps a record
 * alive after Unsubscribe has erased it.
 */
#include "rtl/core/Messaging.h"

#include <algorithm>
#include <thread>

namespace rtl {

// Removed and Running are only read or changed under the manager's FLock.
struct TMessageManager::TSubscription {
  int Id = 0;
  TClass MessageClass = nullptr;
  TMessageListener Listener;
  bool Removed = false;
  std::vector<std::thread::id> Running;  // one entry per call in progress, nested calls included
};

TMessageManager& TMessageManager::DefaultManager() {
  static auto* manager = new TMessageManager();  // senders on other threads may outlive main()
  return *manager;
}

int TMessageManager::SubscribeToMessage(TClass AMessageClass, TMessageListener AListener) {
  auto subscription = std::make_shared<TSubscription>();
  subscription->MessageClass = AMessageClass;
  subscription->Listener = std::move(AListener);
  std::lock_guard lock(FLock);
  // FLastId starts at 0 and is incremented before use, so the first id is 1.
  subscription->Id = ++FLastId;
  FSubscriptions.push_back(subscription);
  return subscription->Id;
}

void TMessageManager::Unsubscribe(TClass AMessageClass, int Id) {
  std::unique_lock lock(FLock);
  const auto it = std::find_if(FSubscriptions.begin(), FSubscriptions.end(),
                               [&](const auto& s) { return s->Id == Id && s->MessageClass == AMessageClass; });
  if (it == FSubscriptions.end()) return;
  // Copied before the erase so the record outlives it during the wait below.
  const std::shared_ptr<TSubscription> subscription = *it;
  FSubscriptions.erase(it);
  subscription->Removed = true;
  // A call on this very thread (the listener unsubscribing itself) is not waited for: it is below us on the stack.
  const std::thread::id self = std::this_thread::get_id();
  // Passes at once when Running is empty. If thread A is inside the listener and thread B
  // unsubscribes, Running is {A}, so B waits until A's TDone removes A and notifies.
  FIdle.wait(lock, [&] {
    return std::all_of(subscription->Running.begin(), subscription->Running.end(),
                       [&](std::thread::id t) { return t == self; });
  });
}

void TMessageManager::SendMessage(TObject* Sender, TMessageBase& AMessage) {
  const TClass messageClass = AMessage.ClassType();
  std::vector<std::shared_ptr<TSubscription>> listeners;
  {
    std::lock_guard lock(FLock);
    // Exact class match, not InheritsFrom, so listeners of an ancestor class are left out.
    for (const auto& s : FSubscriptions)
      if (s->MessageClass == messageClass) listeners.push_back(s);
  }
  for (const auto& s : listeners) Deliver(*s, Sender, AMessage);
}

void TMessageManager::Deliver(TSubscription& subscription, TObject* sender, TMessageBase& message) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard lock(FLock);
    // Checked under the same lock Unsubscribe uses. Either the removal came first and the listener
    // is skipped, or the thread is recorded here and Unsubscribe waits for it.
    if (subscription.Removed) return;
    subscription.Running.push_back(self);
  }
  // The destructor also runs when the listener throws, so the entry is always taken off and
  // waiters are woken. It erases a single matching id, so nested calls on one thread each remove
  // their own entry.
  struct TDone {
    TMessageManager& Manager;
    TSubscription& Subscription;
    std::thread::id Self;
    ~TDone() {
      {
        std::lock_guard lock(Manager.FLock);
        auto& running = Subscription.Running;
        running.erase(std::find(running.begin(), running.end(), Self));
      }
      Manager.FIdle.notify_all();
    }
  } done{*this, subscription, self};
  subscription.Listener(sender, message);
}

// Counts exact class matches only.
int TMessageManager::SubscriptionCount(TClass AMessageClass) const {
  std::lock_guard lock(FLock);
  return static_cast<int>(std::count_if(FSubscriptions.begin(), FSubscriptions.end(),
                                        [&](const auto& s) { return s->MessageClass == AMessageClass; }));
}

}  // namespace rtl
