// Threads: the main thread's identity, the main-thread queue (Queue, Synchronize) and the thread class.
// Worker threads hand work to the main thread through the queue; the GUI loop, or a test, pumps it with
// CheckSynchronize. TThread is the class library's thread: created suspended, started once, joined by its owner.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "rtl/core/Object.h"

namespace rtl {

// Marks the calling thread as the program's main thread. main() calls it first.
void InitMainThread();
bool IsMainThread();
std::thread::id MainThreadID();

// Runs proc on the main thread at its next pump, also when called on the main thread itself. FIFO across all
// callers. Dropped after ShutdownMainThreadQueue; an empty proc is ignored.
void Queue(std::function<void()> proc);

// On the main thread: runs proc at once. Elsewhere: queues proc and blocks until the main thread has run it; an
// exception thrown by proc is rethrown here. Throws EThread instead of blocking when no main thread was
// initialised or the queue is (or becomes, while waiting) shut down, and, while proc still runs, when the main thread
// waits for the calling TThread from within proc (see TThread::WaitFor). An empty proc is ignored.
void Synchronize(std::function<void()> proc);

// Synchronize for a worker that is being stopped: it never throws on the queue's account and never outwaits its
// stop token. Returns false, with proc never run, when stop is requested before the main thread has begun proc,
// when the queue is (or becomes) shut down, or when no main thread was initialised; once the main thread has begun
// proc, waits for it to finish, unless the main thread waits for the calling TThread from within proc: then it
// returns false while proc still runs. An exception thrown by proc is rethrown; otherwise returns true.
bool Synchronize(std::function<void()> proc, std::stop_token stop);

// On the main thread: whether it is running, further down its stack, a procedure that a Synchronize of that thread
// waits for (so waiting for that thread now would wait for the caller's own caller). False elsewhere.
bool MainThreadRunsProcOf(std::thread::id caller);

// Main thread only (EThread elsewhere). Waits up to timeoutMs for work when the queue is empty, then runs what was
// queued at that moment; work queued meanwhile waits for the next call. Returns true when it ran something.
bool CheckSynchronize(int timeoutMs = 0);

// Receives what a queued proc threw, on the main thread, and the pump carries on with the rest. An empty handler
// restores the default, which writes the message to stderr.
void SetQueueExceptionHandler(std::function<void(std::exception_ptr)> handler);

// Called on the enqueuing thread after each Queue or Synchronize has made its proc visible, so a GUI loop can
// schedule a pump. Once SetWakeMainThread returns, the previous hook is neither running nor called again, so it
// may be torn down; hence the hook must not call SetWakeMainThread, Queue or Synchronize, and must not throw.
void SetWakeMainThread(std::function<void()> wake);

// For program exit: pending work is dropped, waiting and later Synchronize calls from other threads fail with
// EThread, later Queue calls are dropped and CheckSynchronize runs nothing. Synchronize on the main thread still
// runs inline, since it never waits. ResetMainThreadQueue opens the queue again.
void ShutdownMainThreadQueue();
void ResetMainThreadQueue();

// Whether the process can have count more threads at once: they are made (with the stack a thread gets by default),
// wait until all are made, and end; the call returns once the system has let them go, so that they no longer count
// against the user's limit on tasks (a thread that can be joined still counts for a moment). Made: how many could be
// made; Error: the error that stopped the making (EAGAIN at the limit), 0 when all were made. For code that cannot
// take a refusal of its own threads (a library that aborts the process then): another thread making threads in the
// same moment can still take the room this found.
struct TThreadRoom {
  int Made = 0;
  int Error = 0;
};
TThreadRoom CheckThreadRoom(int count);

// The class library's thread. The OS thread is created by Start(), never by the constructor: a base constructor
// cannot call a derived Execute. Every class derived from TThread calls StopAndWait() first in its own destructor,
// whatever its Execute touches: a thread started and freed at once may not have called Execute yet, and once the
// derived destructor has run, that call would reach a class whose parts are gone (at worst the pure Execute of
// TThread itself); nor would TerminatedSet reach the derived override any more. ~TThread calls StopAndWait() again
// only as a last safety net for a thread that is already inside Execute. A thread object cannot be destroyed by its
// own thread: nothing is ever detached, and a thread cannot join itself. It may be destroyed on the main thread from
// within a procedure that its own thread's Synchronize runs (a one-shot handler that frees its thread): that
// Synchronize then stops waiting while the procedure runs on, so the thread can end, and what the procedure throws
// afterwards goes to the queue's exception handler. The procedure must not read the thread's state or its Execute's
// locals once the thread may have been freed, by itself or by anything it calls: a modal loop within it that frees
// the thread releases its Synchronize all the same. Freed from a procedure that a nested pump of the main-thread
// queue runs within it, the thread is not released, and the free waits for ever, as any wait for a thread that waits
// for its caller does.
class TThread : public TObject {
  RTL_CLASS(TThread, TObject, "System.Classes")

 public:
  // createSuspended is kept for source fidelity; either way the owner calls Start() once construction is done.
  explicit TThread(bool createSuspended = true);
  ~TThread() override;

  // Throws EThread on a second call, whether the thread still runs or has finished.
  void Start();
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // Joins and returns ReturnValue(). On the main thread it pumps the main-thread queue meanwhile, so a worker
  // blocked in Synchronize cannot deadlock it; called from within a procedure that this thread's Synchronize runs, it
  // releases that Synchronize first (as above). Returns at once for a thread never started; throws EThread when
  // called from the thread itself while it runs. Once the thread has finished, any thread may wait for it or free it,
  // also one that the system has given the finished thread's id.
  int WaitFor();

  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  int ReturnValue() const { return FReturnValue.load(); }
  // The message of the exception that escaped Execute; empty when none did (or the thread has not finished).
  std::string FatalException() const;
  std::thread::id ThreadID() const { return FThreadID.load(); }
  static std::thread::id CurrentThreadID() { return std::this_thread::get_id(); }

  static void Sleep(int ms);
  // The thread may be null. Work queued for a thread is dropped when that thread object is destroyed, because
  // it usually refers to the object.
  static void Synchronize(TThread* thread, std::function<void()> proc);
  static void Queue(TThread* thread, std::function<void()> proc);
  static void RemoveQueuedEvents(TThread* thread);

 protected:
  virtual void Execute() = 0;
  // Called by Terminate, on the terminating thread, so that a derived loop blocked on its own wait can wake.
  virtual void TerminatedSet() {}
  void SetReturnValue(int value) { FReturnValue.store(value); }
  // Terminate and WaitFor; safe to call again and on a thread never started.
  void StopAndWait();
  // Let Execute write Synchronize(proc) and Queue(proc) unqualified, as class-library code does.
  void Synchronize(std::function<void()> proc) { Synchronize(this, std::move(proc)); }
  void Queue(std::function<void()> proc) { Queue(this, std::move(proc)); }

 private:
  void Run();

  std::mutex FLock;  // orders Start against WaitFor
  std::thread FThread;
  std::atomic<std::thread::id> FThreadID{};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<int> FReturnValue{0};
  std::string FFatalException;  // written by the thread before FFinished is set, read only after
};

}  // namespace rtl
