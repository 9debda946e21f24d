#include "rtl/zmq/ZmqApi.h"

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "rtl/core/SysUtils.h"
#include "rtl/core/Threads.h"

namespace rtl {

namespace {

struct TDlClose {
  void operator()(void* library) const { dlclose(library); }
};
using TLibrary = std::unique_ptr<void, TDlClose>;

struct TLoadedZmq {
  std::string FileName;
  TLibrary Library;
  TZmqApi Api;
};

std::mutex gLoadLock;
// Held while this binding makes a context or a socket or starts a monitor, each of which takes descriptors: so the
// descriptors that a context's start found free are still free when it starts, whatever other threads make meanwhile.
std::mutex gMakeLock;
// Published once and never freed: sockets on other threads may use the library until the process exits.
std::atomic<const TLoadedZmq*> gLoaded{nullptr};

template <class F>
void Resolve(void* library, const char* name, F& function) {
  void* address = dlsym(library, name);
  if (address == nullptr) throw Exception(Format("%s is not found", {name}));
  function = reinterpret_cast<F>(address);
}

std::unique_ptr<TLoadedZmq> OpenZmq(const std::string& fileName) {
  auto loaded = std::make_unique<TLoadedZmq>();
  loaded->FileName = fileName;
  loaded->Library.reset(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!loaded->Library) {
    // The loader's own reason tells a missing file from a broken one, one of another architecture, or a load that
    // failed for want of memory.
    const char* reason = dlerror();
    throw Exception(Format("Load %s failed.  You must deploy the library with your module.", {fileName}) +
                    (reason != nullptr ? std::string(" ") + reason : std::string()));
  }
#define RTL_ZMQ_RESOLVE(name) Resolve(loaded->Library.get(), #name, loaded->Api.name);
  RTL_ZMQ_FUNCTIONS(RTL_ZMQ_RESOLVE)
#undef RTL_ZMQ_RESOLVE
  return loaded;
}

[[noreturn]] void RaiseZmqError(const TZmqApi& api, std::string_view call, int error) {
  throw EZmqError(Format("%s failed: %s", {call, api.zmq_strerror(error)}), error);
}

// One frame while it passes through libzmq: zmq_msg_t must be initialised before use and closed after it.
class TZmqFrame {
 public:
  explicit TZmqFrame(const TZmqApi& api) : FApi(api) {
    if (FApi.zmq_msg_init(&FMsg) != 0) RaiseZmqError(FApi, "zmq_msg_init", FApi.zmq_errno());
  }
  ~TZmqFrame() { FApi.zmq_msg_close(&FMsg); }
  TZmqFrame(const TZmqFrame&) = delete;
  TZmqFrame& operator=(const TZmqFrame&) = delete;

  zmq_msg_t* Get() { return &FMsg; }
  std::string_view Bytes() { return {static_cast<const char*>(FApi.zmq_msg_data(&FMsg)), FApi.zmq_msg_size(&FMsg)}; }
  bool More() const { return FApi.zmq_msg_more(&FMsg) != 0; }

 private:
  const TZmqApi& FApi;
  zmq_msg_t FMsg;
};

// Calls a libzmq function that returns 0 or -1 again while a signal interrupts it (EINTR); gives the errno of a
// failure, 0 on success. libzmq fails such a call before it has done anything, so calling again is safe.
template <class Call>
int Retried(const TZmqApi& api, Call call) {
  while (call() != 0) {
    const int error = api.zmq_errno();
    if (error != EINTR) return error;
  }
  return 0;
}

// Starting a context (its first socket) makes a reaper and an I/O thread, each with a mailbox (one descriptor, two
// where the system has no eventfd) and a poller, and libzmq aborts the process when the poller cannot have its
// descriptor. So the descriptors are looked for first: each is taken and given back at once. Lacking one is EMFILE.
constexpr int kContextStartDescriptors = 2 * 3;

int CheckStartDescriptors() {
  int taken[kContextStartDescriptors];
  int count = 0;
  int error = 0;
  for (; count < kContextStartDescriptors; ++count) {
    taken[count] = ::eventfd(0, EFD_CLOEXEC);
    if (taken[count] < 0) {
      error = errno;
      break;
    }
  }
  for (int i = 0; i < count; ++i) ::close(taken[i]);
  return error;
}

// Starting a context also makes its reaper and its I/O thread, and libzmq aborts the process when it cannot make one
// (no more tasks allowed, or no room for a thread's stack). So two threads are made first and end at once; lacking
// one is EAGAIN.
constexpr int kContextStartThreads = 2;

int CheckStartThreads() {
  const TThreadRoom room = CheckThreadRoom(kContextStartThreads);
  return room.Made == kContextStartThreads ? 0 : room.Error;
}

void* NewContext(const TZmqApi& api) {
  const std::lock_guard making(gMakeLock);
  return api.zmq_ctx_new();
}

std::string_view AsBytes(const TBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void RefuseEmptyText(std::string_view text) {
  if (text.empty()) throw ERangeError("A frame's text must not be empty");
}

}  // namespace

void LoadZmq(const std::string& fileName) {
  std::lock_guard lock(gLoadLock);
  const TLoadedZmq* current = gLoaded.load();
  if (current != nullptr && current->FileName == fileName) return;
  std::unique_ptr<TLoadedZmq> opened = OpenZmq(fileName);
  // A library checked after the first one is released again; the first stays in use.
  if (current == nullptr) gLoaded.store(opened.release());
}

bool ZmqLoaded() {
  return gLoaded.load() != nullptr;
}

const TZmqApi& Zmq() {
  const TLoadedZmq* loaded = gLoaded.load();
  if (loaded == nullptr) throw EInvalidOperation("The ZeroMQ library is not loaded: call LoadZmq first");
  return loaded->Api;
}

std::string ZmqVersion() {
  int major = 0, minor = 0, patch = 0;
  Zmq().zmq_version(&major, &minor, &patch);
  return Format("%d.%d.%d", {major, minor, patch});
}

// ---- TZmqMessage ----

void TZmqMessage::PushString(std::string_view text) {
  RefuseEmptyText(text);
  FFrames.emplace(FFrames.begin(), text);
}
void TZmqMessage::PushBytes(std::string_view bytes) {
  FFrames.emplace(FFrames.begin(), bytes);
}
void TZmqMessage::PushBytes(const TBytes& bytes) {
  PushBytes(AsBytes(bytes));
}
void TZmqMessage::Add(std::string_view text) {
  RefuseEmptyText(text);
  FFrames.emplace_back(text);
}
void TZmqMessage::AddBytes(std::string_view bytes) {
  FFrames.emplace_back(bytes);
}
void TZmqMessage::AddBytes(const TBytes& bytes) {
  AddBytes(AsBytes(bytes));
}

std::string TZmqMessage::PopString() {
  if (FFrames.empty()) throw EListError("List index out of bounds (0)");
  std::string frame = std::move(FFrames.front());
  FFrames.erase(FFrames.begin());
  return frame;
}

TBytes TZmqMessage::PopBytes() {
  const std::string frame = PopString();
  return TBytes(frame.begin(), frame.end());
}

// ---- TZmqContext ----

void TZmqContext::TTerm::operator()(void* context) const {
  while (Api->zmq_ctx_term(context) != 0 && Api->zmq_errno() == EINTR) continue;
}

TZmqContext::TZmqContext() : FApi(Zmq()), FHandle(NewContext(FApi), TTerm{&FApi}) {
  if (!FHandle) RaiseZmqError(FApi, "zmq_ctx_new", FApi.zmq_errno());
}

void TZmqContext::Shutdown() {
  FApi.zmq_ctx_shutdown(Handle());
}

// ---- TZmqSocket ----

void TZmqSocket::TClose::operator()(void* socket) const {
  Api->zmq_close(socket);
}

void* TZmqContext::NewSocket(TZmqSocketType type) {
  const std::lock_guard making(gMakeLock);
  if (!FStarted.load()) {
    if (const int error = CheckStartDescriptors()) RaiseZmqError(FApi, "zmq_socket", error);
    if (const int error = CheckStartThreads()) RaiseZmqError(FApi, "zmq_socket", error);
  }
  void* socket = FApi.zmq_socket(Handle(), static_cast<int>(type));
  if (socket == nullptr) RaiseZmqError(FApi, "zmq_socket", FApi.zmq_errno());
  FStarted.store(true);
  return socket;
}

TZmqSocket::TZmqSocket(TZmqContext& context, TZmqSocketType type)
    : FApi(Zmq()), FHandle(context.NewSocket(type), TClose{&FApi}), FType(type) {
  SetOption(ZMQ_LINGER, 0);
}

void TZmqSocket::Bind(const std::string& endpoint) {
  if (const int error = Retried(FApi, [&] { return FApi.zmq_bind(Handle(), endpoint.c_str()); }))
    RaiseZmqError(FApi, "zmq_bind(" + endpoint + ")", error);
}

void TZmqSocket::Connect(const std::string& endpoint) {
  if (const int error = Retried(FApi, [&] { return FApi.zmq_connect(Handle(), endpoint.c_str()); }))
    RaiseZmqError(FApi, "zmq_connect(" + endpoint + ")", error);
}

void TZmqSocket::Disconnect(const std::string& endpoint) {
  if (const int error = Retried(FApi, [&] { return FApi.zmq_disconnect(Handle(), endpoint.c_str()); }))
    RaiseZmqError(FApi, "zmq_disconnect(" + endpoint + ")", error);
}

void TZmqSocket::SetOption(int option, int value) {
  SetOptionBytes(option, &value, sizeof value);
}

void TZmqSocket::SetOption64(int option, std::int64_t value) {
  SetOptionBytes(option, &value, sizeof value);
}

void TZmqSocket::SetOptionBytes(int option, const void* value, std::size_t size) {
  if (const int error = Retried(FApi, [&] { return FApi.zmq_setsockopt(Handle(), option, value, size); }))
    RaiseZmqError(FApi, Format("zmq_setsockopt(%d)", {option}), error);
}

void TZmqSocket::SetRoutingId(std::string_view id) {
  if (const int error =
          Retried(FApi, [&] { return FApi.zmq_setsockopt(Handle(), ZMQ_ROUTING_ID, id.data(), id.size()); }))
    RaiseZmqError(FApi, "zmq_setsockopt(ZMQ_ROUTING_ID)", error);
}

std::string TZmqSocket::LastEndpoint() const {
  char endpoint[1024] = {};
  size_t size = sizeof endpoint;
  if (const int error =
          Retried(FApi, [&] { return FApi.zmq_getsockopt(Handle(), ZMQ_LAST_ENDPOINT, endpoint, &size); }))
    RaiseZmqError(FApi, "zmq_getsockopt(ZMQ_LAST_ENDPOINT)", error);
  return std::string(endpoint);
}

bool TZmqSocket::Send(TZmqMessage& message, bool dontWait) {
  const std::vector<std::string>& frames = message.Frames();
  if (frames.empty()) throw ERangeError("A message without frames cannot be sent");
  std::vector<std::string_view> views(frames.begin(), frames.end());
  if (!Send(views, dontWait)) return false;
  message.Clear();
  return true;
}

bool TZmqSocket::Send(std::span<const std::string_view> frames, bool dontWait) {
  if (frames.empty()) throw ERangeError("A message without frames cannot be sent");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const int flags = (dontWait ? ZMQ_DONTWAIT : 0) | (i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
    while (FApi.zmq_send(Handle(), frames[i].data(), frames[i].size(), flags) == -1) {
      const int error = FApi.zmq_errno();
      if (error == EINTR) continue;
      if (error == EAGAIN && i == 0) return false;
      RaiseZmqError(FApi, "zmq_send", error);
    }
  }
  return true;
}

bool TZmqSocket::Receive(TZmqMessage& out, int flags) {
  out.Clear();
  for (;;) {
    TZmqFrame frame(FApi);
    while (FApi.zmq_msg_recv(frame.Get(), Handle(), flags) == -1) {
      const int error = FApi.zmq_errno();
      if (error == EINTR) continue;
      if (error == EAGAIN && out.Empty()) return false;
      RaiseZmqError(FApi, "zmq_msg_recv", error);
    }
    out.AddBytes(frame.Bytes());
    if (!frame.More()) return true;
  }
}

short TZmqSocket::Poll(short events, long timeoutMs) {
  zmq_pollitem_t item{Handle(), 0, events, 0};
  ZmqPoll({&item, 1}, timeoutMs);
  return item.revents;
}

void TZmqSocket::Monitor(const std::string& endpoint, int events) {
  // An interrupted start closes the monitor's own socket again, so the call starts over from nothing.
  const std::lock_guard making(gMakeLock);
  if (const int error = Retried(FApi, [&] { return FApi.zmq_socket_monitor(Handle(), endpoint.c_str(), events); }))
    RaiseZmqError(FApi, "zmq_socket_monitor(" + endpoint + ")", error);
}

void TZmqSocket::StopMonitor() {
  if (const int error = Retried(FApi, [&] { return FApi.zmq_socket_monitor(Handle(), nullptr, 0); }))
    RaiseZmqError(FApi, "zmq_socket_monitor(stop)", error);
}

int ZmqPoll(std::span<zmq_pollitem_t> items, long timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const TZmqApi& api = Zmq();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  long timeout = timeoutMs;
  for (;;) {
    const int ready = api.zmq_poll(items.data(), static_cast<int>(items.size()), timeout);
    if (ready >= 0) return ready;
    const int error = api.zmq_errno();
    if (error != EINTR) RaiseZmqError(api, "zmq_poll", error);
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left > 0 ? static_cast<long>(left) : 0;
    }
  }
}

}  // namespace rtl

// Read by ThreadSanitizer alone, in programs built with it. libzmq and libpgm (which libzmq initialises with each
// context) synchronise their threads with atomics in code that is not instrumented, so the sanitizer sees their
// allocations, frees and lock set-up on different threads as unordered. Only what those libraries call is excused.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libzmq.so.5\n"
         "called_from_lib:libpgm-5.3.so.0\n";
}
