#include "rtl/core/Threads.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <shared_mutex>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "rtl/core/Exception.h"

namespace rtl {

namespace {

std::atomic<std::thread::id> gMainThread{};

constexpr const char* kShutDownMessage = "Main thread queue is shut down";
constexpr const char* kAbandonedMessage = "The thread was freed while the main thread ran its synchronized procedure";

void WriteQueueExceptionToStderr(std::exception_ptr error) {
  std::cerr << "Exception in a queued procedure: " << ExceptionMessage(error) << std::endl;
}

// A Synchronize caller's side of its entry. Its proc may refer to the caller's stack, so the caller is released
// only once the proc has run (Done) or has been destroyed unrun (Cancelled); or, while the proc still runs, when the
// main thread frees the caller's thread object from within that proc (Abandoned), since the thread must end before
// the free returns.
struct TSyncRequest {
  enum class TState { Pending, Done, Cancelled, Abandoned };
  TState State = TState::Pending;
  std::exception_ptr Error;
  std::condition_variable Changed;
  std::thread::id Caller = std::this_thread::get_id();
  // While the main thread runs the proc: the run it nests in, and how deep the main thread's runs then are.
  TSyncRequest* Below = nullptr;
  int Depth = 0;
};

struct TQueueEntry {
  std::uint64_t Seq = 0;
  std::function<void()> Proc;
  std::shared_ptr<TSyncRequest> Request;  // null for Queue
  const TThread* Owner = nullptr;         // set by TThread::Queue so the thread's destructor can drop it
};

class TMainThreadQueue {
 public:
  // Never destroyed: threads that outlive main() may still queue during static destruction.
  static TMainThreadQueue& Instance() {
    static TMainThreadQueue* const queue = new TMainThreadQueue();
    return *queue;
  }

  void Post(std::function<void()> proc, const TThread* owner) {
    {
      std::lock_guard lock(FLock);
      if (FShutDown) return;
      FEntries.push_back({FNextSeq++, std::move(proc), nullptr, owner});
    }
    Announce();
  }

  void Send(std::function<void()> proc) {
    auto request = std::make_shared<TSyncRequest>();
    {
      std::lock_guard lock(FLock);
      if (FShutDown) throw EThread(kShutDownMessage);
      FEntries.push_back({FNextSeq++, std::move(proc), request, nullptr});
    }
    Announce();
    std::unique_lock lock(FLock);
    request->Changed.wait(lock, [&] { return request->State != TSyncRequest::TState::Pending; });
    if (request->State == TSyncRequest::TState::Cancelled) throw EThread(kShutDownMessage);
    if (request->State == TSyncRequest::TState::Abandoned) throw EThread(kAbandonedMessage);
    // Moved out so that this thread alone owns the exception from here on.
    if (std::exception_ptr error = std::move(request->Error)) std::rethrow_exception(error);
  }

  bool SendUnless(std::function<void()> proc, const std::stop_token& stop) {
    auto request = std::make_shared<TSyncRequest>();
    std::uint64_t seq = 0;
    {
      std::lock_guard lock(FLock);
      if (FShutDown) return false;
      seq = FNextSeq++;
      FEntries.push_back({seq, std::move(proc), request, nullptr});
    }
    Announce();
    // Declared before the lock below, so that it is destroyed after the lock is released: its destructor waits for
    // a withdrawal in progress, which takes the lock.
    std::stop_callback withdraw(stop, [&] { Withdraw(seq); });
    std::unique_lock lock(FLock);
    request->Changed.wait(lock, [&] { return request->State != TSyncRequest::TState::Pending; });
    if (request->State != TSyncRequest::TState::Done) return false;
    if (std::exception_ptr error = std::move(request->Error)) std::rethrow_exception(error);
    return true;
  }

  bool Pump(std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    FWorkArrived.wait_for(lock, timeout, [&] { return !FEntries.empty() || FShutDown; });
    return RunBatch(lock);
  }

  // Pumps until done is set or the queue shuts down; whoever sets done calls WakePumpers afterwards.
  void PumpUntil(const std::atomic<bool>& done) {
    std::unique_lock lock(FLock);
    for (;;) {
      FWorkArrived.wait(lock, [&] { return done.load() || FShutDown || !FEntries.empty(); });
      if (done.load() || FShutDown) return;
      RunBatch(lock);
    }
  }

  void WakePumpers() {
    // Taking the lock orders the caller's state change before a pumper's predicate check, so no wake is lost.
    { std::lock_guard lock(FLock); }
    FWorkArrived.notify_all();
  }

  void Shutdown() {
    std::deque<TQueueEntry> dropped;
    {
      std::lock_guard lock(FLock);
      FShutDown = true;
      dropped.swap(FEntries);
    }
    FWorkArrived.notify_all();
    Drop(dropped);
  }

  void Reset() {
    std::lock_guard lock(FLock);
    FShutDown = false;
  }

  bool RunsProcOf(std::thread::id caller) {
    std::lock_guard lock(FLock);
    for (const TSyncRequest* request = FRunningTop; request; request = request->Below)
      if (request->Caller == caller && request->State == TSyncRequest::TState::Pending) return true;
    return false;
  }

  // When the innermost proc that the main thread runs is the one a Synchronize of that thread waits for, that
  // Synchronize stops waiting for it. Called on the main thread, from within that proc. A proc further out is left
  // waited for: it goes on once the inner ones return, and may still use the thread's stack.
  void Abandon(std::thread::id caller) {
    std::lock_guard lock(FLock);
    TSyncRequest* innermost = FRunningTop;
    if (!innermost || innermost->Depth != FDepth || innermost->Caller != caller ||
        innermost->State != TSyncRequest::TState::Pending)
      return;
    innermost->State = TSyncRequest::TState::Abandoned;
    innermost->Changed.notify_all();
  }

  void RemoveOwnedBy(const TThread* owner) {
    std::deque<TQueueEntry> dropped;
    {
      std::lock_guard lock(FLock);
      std::erase_if(FEntries, [&](TQueueEntry& entry) {
        if (entry.Owner != owner) return false;
        dropped.push_back(std::move(entry));
        return true;
      });
    }
    Drop(dropped);
  }

  void SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard lock(FHandlerLock);
    FExceptionHandler = handler ? std::move(handler) : WriteQueueExceptionToStderr;
  }

  void SetWake(std::function<void()> wake) {
    std::unique_lock lock(FWakeLock);
    FWake = std::move(wake);
  }

 private:
  // Runs the entries queued before the call, one at a time with the lock released, so a proc may queue (its work
  // waits for the next call), pump again, or shut the queue down (the rest is then dropped, not run).
  bool RunBatch(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t end = FNextSeq;
    bool ran = false;
    while (!FEntries.empty() && FEntries.front().Seq < end) {
      TQueueEntry entry = std::move(FEntries.front());
      FEntries.pop_front();
      ++FDepth;
      if (entry.Request) {
        entry.Request->Below = FRunningTop;
        entry.Request->Depth = FDepth;
        FRunningTop = entry.Request.get();
      }
      lock.unlock();
      Run(entry);
      ran = true;
      lock.lock();
      if (entry.Request) FRunningTop = entry.Request->Below;
      --FDepth;
    }
    return ran;
  }

  void Run(TQueueEntry& entry) {
    std::exception_ptr error;
    try {
      entry.Proc();
    } catch (...) {
      error = std::current_exception();
    }
    entry.Proc = nullptr;
    // Nobody receives what the proc of an abandoned Synchronize threw: it is reported as a queued proc's would be.
    const bool delivered = entry.Request && Release(*entry.Request, TSyncRequest::TState::Done, error);
    if (error && !delivered) ReportQueueException(error);
  }

  void ReportQueueException(std::exception_ptr error) {
    std::function<void(std::exception_ptr)> handler;
    {
      std::lock_guard lock(FHandlerLock);
      handler = FExceptionHandler;
    }
    try {
      handler(error);
    } catch (...) {
      // A failing handler must not stop the pump either; the default one still gets both on record.
      WriteQueueExceptionToStderr(error);
      WriteQueueExceptionToStderr(std::current_exception());
    }
  }

  // Takes a Synchronize entry back while the main thread has not begun it; one already begun runs to its end.
  void Withdraw(std::uint64_t seq) {
    std::deque<TQueueEntry> withdrawn;
    {
      std::lock_guard lock(FLock);
      const auto it =
          std::find_if(FEntries.begin(), FEntries.end(), [&](const TQueueEntry& e) { return e.Seq == seq; });
      if (it == FEntries.end()) return;
      withdrawn.push_back(std::move(*it));
      FEntries.erase(it);
    }
    Drop(withdrawn);
  }

  // Destroys the procs before releasing their Synchronize callers, whose stacks the procs may still refer to.
  void Drop(std::deque<TQueueEntry>& dropped) {
    for (TQueueEntry& entry : dropped) entry.Proc = nullptr;
    std::exception_ptr none;
    for (TQueueEntry& entry : dropped) {
      if (entry.Request) Release(*entry.Request, TSyncRequest::TState::Cancelled, none);
    }
  }

  // Tells the caller how its Synchronize ended and hands it the error; false, with the error left, when the caller
  // no longer waits (abandoned).
  bool Release(TSyncRequest& request, TSyncRequest::TState state, std::exception_ptr& error) {
    std::lock_guard lock(FLock);
    if (request.State == TSyncRequest::TState::Abandoned) return false;
    request.State = state;
    request.Error = std::move(error);
    request.Changed.notify_all();
    return true;
  }

  void Announce() noexcept {
    FWorkArrived.notify_all();
    std::shared_lock lock(FWakeLock);
    if (FWake) FWake();
  }

  std::mutex FLock;
  std::condition_variable FWorkArrived;
  std::deque<TQueueEntry> FEntries;
  // The procs the main thread runs, nested: how deep, and the innermost Synchronize among them (linked outwards).
  int FDepth = 0;
  TSyncRequest* FRunningTop = nullptr;
  std::uint64_t FNextSeq = 0;
  bool FShutDown = false;

  std::mutex FHandlerLock;
  std::function<void(std::exception_ptr)> FExceptionHandler = WriteQueueExceptionToStderr;

  // Held shared while the hook runs, so that replacing it waits for calls in flight.
  std::shared_mutex FWakeLock;
  std::function<void()> FWake;
};

TMainThreadQueue& MainQueue() {
  return TMainThreadQueue::Instance();
}

void PostToMainThread(std::function<void()> proc, const TThread* owner) {
  if (proc) MainQueue().Post(std::move(proc), owner);
}

}  // namespace

void InitMainThread() {
  gMainThread.store(std::this_thread::get_id());
}
bool IsMainThread() {
  return gMainThread.load() == std::this_thread::get_id();
}
std::thread::id MainThreadID() {
  return gMainThread.load();
}

void Queue(std::function<void()> proc) {
  PostToMainThread(std::move(proc), nullptr);
}

void Synchronize(std::function<void()> proc) {
  if (!proc) return;
  if (MainThreadID() == std::thread::id()) {
    throw EThread("Synchronize called before the main thread was initialised");
  }
  if (IsMainThread()) {
    proc();
    return;
  }
  MainQueue().Send(std::move(proc));
}

bool Synchronize(std::function<void()> proc, std::stop_token stop) {
  if (!proc || MainThreadID() == std::thread::id()) return false;
  if (IsMainThread()) {
    proc();
    return true;
  }
  return MainQueue().SendUnless(std::move(proc), stop);
}

bool MainThreadRunsProcOf(std::thread::id caller) {
  return IsMainThread() && MainQueue().RunsProcOf(caller);
}

bool CheckSynchronize(int timeoutMs) {
  if (!IsMainThread()) {
    std::ostringstream message;
    message << "CheckSynchronize called from thread " << std::this_thread::get_id() << ", which is NOT the main thread";
    throw EThread(message.str());
  }
  return MainQueue().Pump(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
}

void SetQueueExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  MainQueue().SetExceptionHandler(std::move(handler));
}

void SetWakeMainThread(std::function<void()> wake) {
  MainQueue().SetWake(std::move(wake));
}

void ShutdownMainThreadQueue() {
  MainQueue().Shutdown();
}
void ResetMainThreadQueue() {
  MainQueue().Reset();
}

TThread::TThread(bool) {}

TThread::~TThread() {
  StopAndWait();
  RemoveQueuedEvents(this);
}

void TThread::Start() {
  std::lock_guard lock(FLock);
  if (FStarted.load()) throw EThread("Cannot call Start on a running or suspended thread");
  // Set before the thread exists, so that Execute already sees itself started.
  FStarted.store(true);
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    FStarted.store(false);
    throw EThread(std::string("Thread creation error: ") + e.what());
  }
  FThreadID.store(FThread.get_id());
}

void TThread::Run() {
  FThreadID.store(CurrentThreadID());
  try {
    Execute();
  } catch (...) {
    FFatalException = ExceptionMessage(std::current_exception());
  }
  FFinished.store(true);
  FFinished.notify_all();
  MainQueue().WakePumpers();
}

void TThread::Terminate() {
  FTerminated.store(true);
  TerminatedSet();
}

int TThread::WaitFor() {
  // A finished thread is nobody's current thread: the system may already have given its id to the caller.
  if (CurrentThreadID() == ThreadID() && !FFinished.load()) throw EThread("A thread cannot wait for itself");
  {
    // Under the lock, so that a Start still creating the thread has either succeeded or been undone.
    std::lock_guard lock(FLock);
    if (!FStarted.load()) return ReturnValue();
  }
  if (IsMainThread()) {
    // Called from within a proc that this thread's Synchronize waits for, the wait could never end. Only a thread
    // that has not finished is looked for: the id of one that has may already be another's.
    if (!FFinished.load()) MainQueue().Abandon(ThreadID());
    MainQueue().PumpUntil(FFinished);
  }
  FFinished.wait(false);
  {
    std::lock_guard lock(FLock);
    if (FThread.joinable()) FThread.join();
  }
  return ReturnValue();
}

void TThread::StopAndWait() {
  Terminate();
  WaitFor();
}

std::string TThread::FatalException() const {
  return Finished() ? FFatalException : std::string();
}

void TThread::Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TThread::Synchronize(TThread*, std::function<void()> proc) {
  rtl::Synchronize(std::move(proc));
}

void TThread::Queue(TThread* thread, std::function<void()> proc) {
  PostToMainThread(std::move(proc), thread);
}

void TThread::RemoveQueuedEvents(TThread* thread) {
  if (thread) MainQueue().RemoveOwnedBy(thread);
}

namespace {

// One of the threads that CheckThreadRoom makes: it says which task it is, then waits until all have been made.
struct TRoomProbe {
  std::atomic<pid_t> Task{0};
  const std::atomic<bool>* Release = nullptr;
};

void* RunRoomProbe(void* arg) {
  auto* probe = static_cast<TRoomProbe*>(arg);
  probe->Task.store(::gettid());
  probe->Release->wait(false);
  return nullptr;
}

// Whether the system still lists the task as one of the process's (without /proc: no).
bool TaskListed(pid_t task) {
  const std::string path = "/proc/self/task/" + std::to_string(task);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

TThreadRoom CheckThreadRoom(int count) {
  std::atomic<bool> release{false};
  const auto slots = static_cast<std::size_t>(count > 0 ? count : 0);
  const std::unique_ptr<TRoomProbe[]> probes(new TRoomProbe[slots]);
  // Room for every thread before the first is made: a thread made and then lost from the list would wait for ever.
  std::vector<pthread_t> made;
  made.reserve(slots);
  TThreadRoom room;
  for (int i = 0; i < count; ++i) {
    probes[i].Release = &release;
    pthread_t thread;
    room.Error = ::pthread_create(&thread, nullptr, RunRoomProbe, &probes[i]);
    if (room.Error != 0) break;
    made.push_back(thread);
  }
  room.Made = static_cast<int>(made.size());
  release.store(true);
  release.notify_all();
  for (const pthread_t thread : made) ::pthread_join(thread, nullptr);
  // A joined thread is let go by the system a moment later; until then it still counts against the limit. A tracer
  // that holds on to ended threads could make that take for ever: the wait ends after a second then.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (int i = 0; i < room.Made; ++i) {
    while (TaskListed(probes[i].Task.load()) && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return room;
}

}  // namespace rtl
