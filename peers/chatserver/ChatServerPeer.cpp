#include "peers/chatserver/ChatServerPeer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

namespace peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TErrorCode = beast::error_code;

namespace {

void AppendEscape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

// The next code point of UTF-8 text; U+FFFD for a byte that does not start a valid sequence.
unsigned NextCodePoint(const std::string& text, std::size_t& i) {
  // Reads through unsigned char so that bytes above 127 compare and shift as 128 to 255 rather
  // than as negative values.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i++);
  if (lead < 0x80) return lead;
  // The lead byte sets the number of continuation bytes: F0 to F4 take three, any other lead of E0
  // or above takes two, and C2 to DF take one; every lead below C2 that is not ASCII gives -1.
  const int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  // Here only the lead byte has been consumed, so the scan resumes at the very next byte.
  if (extra < 0 || i + extra > text.size()) return 0xFFFD;
  // 0x3F >> extra keeps the lead's payload bits: 0x1F for one continuation byte, 0x0F for two,
  // 0x07 for three. For example, C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
  unsigned code = lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // Because i has not moved past the lead yet, the byte that is not a continuation is read again
    // as the next lead.
    if ((byte(i + k) & 0xC0) != 0x80) return 0xFFFD;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The index moves past the continuation bytes only once all of them have checked out.
  i += extra;
  return code;
}

// A JSON string the way the client writes its own: pure ASCII, with the double quote, the backslash, control
// characters and everything above 127 as \u escapes of four upper-case hexadecimal digits.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned code = NextCodePoint(text, i);
    if (code >= 0x10000) {
      AppendEscape(out, 0xD800 + ((code - 0x10000) >> 10));
      AppendEscape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    } else if (code >= 0x80 || code < 0x20 || code == '"' || code == '\\') {
      AppendEscape(out, code);
    } else {
      out += static_cast<char>(code);
    }
  }
  return out + "\"";
}

}  // namespace

// The text is built by concatenation, so the member order and escaping are fixed: DataString comes
// before Kind, and the other members are present as empty strings.
std::string ChatMessageJson(const std::string& kind, const std::string& dataString) {
  return R"({"$type":"twsMessage","data":"","DataString":)" + Quoted(dataString) + R"(,"fn":"","guid":"","Kind":)" +
         Quoted(kind) + R"(,"MsgGuid":"","ReplyGuid":""})";
}

bool ParseChatMessage(const std::string& text, TChatFrame& frame) {
  // On invalid JSON the non-throwing parse returns a discarded value, which is not an object, so
  // bad text gives false and leaves frame unchanged.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return false;
  // Missing members and members of any non-string type read as empty, so for any object all three
  // fields are overwritten.
  const auto member = [&](const char* name) {
    const auto it = message.find(name);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  frame.Kind = member("Kind");
  frame.Guid = member("guid");
  frame.DataString = member("DataString");
  return true;
}

namespace {

// A random guid in the 8-4-4-4-12 form.
std::string NewGuid() {
  // Each thread has its own generator, seeded once, so concurrent callers share no generator
  // state.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string guid;
  // There are 32 digits, with a dash before digits 8, 12, 16 and 20; each digit takes the low four
  // bits of a fresh draw.
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) guid += '-';
    guid += kHex[random() & 15];
  }
  return guid;
}

// Builds the log form of text: at most 120 bytes, with control bytes shown as '.', plus "..." when
// the text was cut. A 200-byte text gives 120 bytes and the ellipsis.
std::string Shorten(const std::string& text) {
  constexpr std::size_t kMax = 120;
  std::string out;
  for (const char c : text.substr(0, kMax)) out += (static_cast<unsigned char>(c) < 32) ? '.' : c;
  return text.size() > kMax ? out + "..." : out;
}

// These are the same words that main.cpp's misbehave command accepts.
const char* Name(TChatMisbehaviour m) {
  switch (m) {
    case TChatMisbehaviour::None:
      return "none";
    case TChatMisbehaviour::Refuse:
      return "refuse";
    case TChatMisbehaviour::StallHandshake:
      return "stall";
    case TChatMisbehaviour::Close:
      return "close";
    case TChatMisbehaviour::GarbageFrame:
      return "garbage";
    case TChatMisbehaviour::OversizeFrame:
      return "oversize";
    case TChatMisbehaviour::BinaryFrame:
      return "binary";
    case TChatMisbehaviour::EmptyGuid:
      return "empty-guid";
    case TChatMisbehaviour::SecondGuid:
      return "second-guid";
    case TChatMisbehaviour::GuidWithCrLf:
      return "crlf-guid";
  }
  return "?";
}

}  // namespace

// The server's thread, acceptor and sessions. Everything here runs on that thread.
class TChatServerPeer::TServer {
 public:
  class TSession;

  // Each setup step runs only if the previous one succeeded, so the first error is the one thrown.
  // With port 0 the system picks the port, which is read back from local_endpoint. Accept is
  // queued before the thread starts, so run has work to do and does not return at once.
  TServer(TChatServerPeer& peer, int port) : FPeer(peer), FAcceptor(FIo) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    TErrorCode ec;
    FAcceptor.open(endpoint.protocol(), ec);
    if (!ec) FAcceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) FAcceptor.bind(endpoint, ec);
    if (!ec) FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      throw std::runtime_error("chat server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    FPort = FAcceptor.local_endpoint().port();
    Accept();
    FThread = std::thread([this] { FIo.run(); });
  }

  // stop makes run return while handlers are still pending; joining here, before any member is
  // destroyed, keeps the thread from touching them afterwards.
  ~TServer() {
    FIo.stop();
    FThread.join();
  }

  int Port() const { return FPort; }

  // This can be called from any thread: posting moves the work onto the server thread, the only
  // one that touches FSessions.
  void SendToAll(std::string text) {
    asio::post(FIo, [this, text = std::move(text)] { ForEachSession([&](TSession& s) { s.Send(text, false); }); });
  }

  void CloseAll() {
    asio::post(FIo, [this] { ForEachSession([](TSession& s) { s.Close(); }); });
  }

  // Each pending handler captures a shared_ptr that keeps the session alive. FSessions holds only
  // weak pointers, so a session ends once its reads and writes stop, unless FStalled holds it.
  class TSession : public std::enable_shared_from_this<TSession> {
   public:
    TSession(TServer& server, int id, tcp::socket socket) : FServer(server), FId(id), FStream(std::move(socket)) {}

    void Start() {
      http::async_read(FStream, FBuffer, FRequest,
                       [self = shared_from_this()](TErrorCode ec, std::size_t) { self->OnRequest(ec); });
    }

    // A websocket stream allows one write at a time. Only the push that makes the queue non-empty
    // starts WriteNext, and later frames wait their turn. Frames are dropped before the handshake
    // and once closing has begun.
    void Send(std::string text, bool binary) {
      if (!FWs || FClosing) return;
      FOutbox.push_back({std::move(text), binary});
      if (FOutbox.size() == 1) WriteNext();
    }

    // FClosing blocks further sends and a second close. The close result is ignored; the read loop
    // then ends with an error.
    void Close() {
      if (!FWs || FClosing) return;
      FClosing = true;
      FWs->async_close(websocket::close_code::normal, [self = shared_from_this()](TErrorCode) {});
    }

   private:
    TChatServerPeer& Peer() { return FServer.FPeer; }

    // The misbehaviour is read once per request. Stall keeps the session alive in FStalled without
    // answering, so the client waits indefinitely. Refuse, or any request that is not an upgrade,
    // gets 403 and a shutdown.
    void OnRequest(TErrorCode ec) {
      if (ec) return;
      const TChatMisbehaviour misbehaviour = Peer().Misbehaviour();
      if (misbehaviour == TChatMisbehaviour::StallHandshake) {
        Peer().Print("session " + std::to_string(FId) + ": stalling the handshake");
        FServer.FStalled.push_back(shared_from_this());
        return;
      }
      if (misbehaviour == TChatMisbehaviour::Refuse || !websocket::is_upgrade(FRequest)) {
        Peer().Print("session " + std::to_string(FId) + ": refused");
        // The response is shared and captured by the handler so that it outlives the asynchronous
        // write.
        auto response = std::make_shared<http::response<http::string_body>>(http::status::forbidden, 11);
        response->set(http::field::connection, "close");
        response->body() = "refused";
        response->prepare_payload();
        http::async_write(FStream, *response, [self = shared_from_this(), response](TErrorCode, std::size_t) {
          TErrorCode ignored;
          self->FStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
        return;
      }
      // The TCP stream moves into the websocket stream, and FStream is not used again on this
      // path.
      FWs.emplace(std::move(FStream));
      FWs->read_message_max(64 * 1024 * 1024);
      FWs->async_accept(FRequest, [self = shared_from_this()](TErrorCode ec) {
        if (ec) return;
        // A session joins FSessions only after a successful handshake, so SendToAll and CloseAll
        // skip sessions still in the handshake.
        self->FServer.FSessions.push_back(self);
        self->Peer().Print("session " + std::to_string(self->FId) + ": connected");
        self->Read();
      });
    }

    void Read() {
      // Each message is read whole into FFrames, copied out and consumed before the next read.
      // Answer runs before Record, so any reply is already queued when WaitFor sees the frame. Any
      // error, including a normal close, ends the loop and releases this handler's hold on the
      // session.
      FWs->async_read(FFrames, [self = shared_from_this()](TErrorCode ec, std::size_t) {
        if (ec) {
          self->Peer().Print("session " + std::to_string(self->FId) + ": closed (" + ec.message() + ")");
          return;
        }
        TChatFrame frame;
        frame.Session = self->FId;
        frame.Binary = !self->FWs->got_text();
        frame.Text = beast::buffers_to_string(self->FFrames.data());
        self->FFrames.consume(self->FFrames.size());
        // The parse result is ignored: for text that is not an object, Kind stays empty, and
        // Record then logs the raw text.
        if (!frame.Binary) ParseChatMessage(frame.Text, frame);
        self->Answer(frame);
        self->Peer().Record(std::move(frame));
        self->Read();
      });
    }

    // "mktext" is echoed under every misbehaviour. For "mkinit", Close, EmptyGuid and GuidWithCrLf
    // replace the normal guid, while SecondGuid, GarbageFrame, OversizeFrame and BinaryFrame send
    // the normal guid first and then their extra frame. Other kinds get no answer.
    void Answer(const TChatFrame& frame) {
      if (frame.Kind == "mktext") return Send(ChatMessageJson("mktext", frame.DataString), false);
      if (frame.Kind != "mkinit") return;
      const TChatMisbehaviour misbehaviour = Peer().Misbehaviour();
      switch (misbehaviour) {
        case TChatMisbehaviour::Close:
          return Close();
        case TChatMisbehaviour::EmptyGuid:
          return SendGuid("");
        case TChatMisbehaviour::GuidWithCrLf:
          return SendGuid(NewGuid() + "\r\nX-Injected: 1");
        default:
          break;
      }
      SendGuid(NewGuid());
      switch (misbehaviour) {
        case TChatMisbehaviour::SecondGuid:
          return SendGuid(NewGuid());
        case TChatMisbehaviour::GarbageFrame:
          return Send("this is not a message {\"", false);
        case TChatMisbehaviour::OversizeFrame:
          return Send(std::string(OversizeFrameBytes, 'x'), false);
        case TChatMisbehaviour::BinaryFrame:
          return Send(std::string("\x00\x01\x02\xff", 4), true);
        default:
          return;
      }
    }

    // The guid is recorded before it is queued, so Guids lists it even when Send drops the frame
    // because the session is closing.
    void SendGuid(const std::string& guid) {
      Peer().Assigned(guid);
      Send(ChatMessageJson("mkGuid", guid), false);
    }

    // The binary flag is set per frame because it applies to the whole stream. The front entry's
    // buffer stays valid until the handler pops it. On error the queue is emptied, so a later Send
    // starts writing again.
    void WriteNext() {
      FWs->binary(FOutbox.front().second);
      FWs->async_write(asio::buffer(FOutbox.front().first), [self = shared_from_this()](TErrorCode ec, std::size_t) {
        self->FOutbox.pop_front();
        if (ec) {
          self->FOutbox.clear();
          return;
        }
        if (!self->FOutbox.empty()) self->WriteNext();
      });
    }

    TServer& FServer;
    int FId;
    beast::tcp_stream FStream;
    beast::flat_buffer FBuffer;
    http::request<http::string_body> FRequest;
    std::optional<websocket::stream<beast::tcp_stream>> FWs;
    beast::flat_buffer FFrames;
    std::deque<std::pair<std::string, bool>> FOutbox;
    bool FClosing = false;
  };

 private:
  // Each socket gets no_delay and the next id from the peer's counter, starting at 1, before the
  // next accept is queued. An accept error stops accepting for good.
  void Accept() {
    FAcceptor.async_accept([this](TErrorCode ec, tcp::socket socket) {
      if (ec) return;
      TErrorCode ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      const int id = FPeer.CountAccepted();
      std::make_shared<TSession>(*this, id, std::move(socket))->Start();
      Accept();
    });
  }

  template <class F>
  void ForEachSession(F f) {
    // Sessions that have ended are dropped before f runs on each live one.
    std::erase_if(FSessions, [](const std::weak_ptr<TSession>& s) { return s.expired(); });
    for (const auto& weak : FSessions)
      if (auto session = weak.lock()) f(*session);
  }

  TChatServerPeer& FPeer;
  asio::io_context FIo;
  tcp::acceptor FAcceptor;
  int FPort = 0;
  std::vector<std::weak_ptr<TSession>> FSessions;
  // These strong references keep stalled sessions and their sockets open until the server is
  // destroyed.
  std::vector<std::shared_ptr<TSession>> FStalled;
  std::thread FThread;
};

TChatServerPeer::TChatServerPeer(int port) : FPort(port) {}

TChatServerPeer::~TChatServerPeer() {
  Stop();
}

// FPort is replaced with the bound port, so after starting with 0, Port reports the port that was
// chosen.
void TChatServerPeer::Start() {
  if (FServer) throw std::logic_error("chat server: already started");
  FServer = std::make_unique<TServer>(*this, FPort);
  FPort = FServer->Port();
}

// Destroying TServer stops and joins its thread; resetting an empty pointer does nothing, so
// calling Stop again is harmless.
void TChatServerPeer::Stop() {
  FServer.reset();
}

int TChatServerPeer::Port() const {
  return FPort;
}

void TChatServerPeer::SetMisbehaviour(TChatMisbehaviour misbehaviour) {
  {
    std::lock_guard lock(FLock);
    FMisbehaviour = misbehaviour;
  }
  Print(std::string("misbehaviour: ") + Name(misbehaviour));
}

TChatMisbehaviour TChatServerPeer::Misbehaviour() const {
  std::lock_guard lock(FLock);
  return FMisbehaviour;
}

// Before Start or after Stop, nothing is sent.
void TChatServerPeer::SendToAll(const std::string& kind, const std::string& dataString) {
  if (FServer) FServer->SendToAll(ChatMessageJson(kind, dataString));
}

void TChatServerPeer::CloseAll() {
  if (FServer) FServer->CloseAll();
}

std::vector<TChatFrame> TChatServerPeer::Received() const {
  std::lock_guard lock(FLock);
  return FReceived;
}

std::vector<std::string> TChatServerPeer::Guids() const {
  std::lock_guard lock(FLock);
  return FGuids;
}

int TChatServerPeer::Accepted() const {
  std::lock_guard lock(FLock);
  return FAccepted;
}

// This runs on the server thread for each accepted socket; the pre-increment makes the first id 1.
int TChatServerPeer::CountAccepted() {
  std::lock_guard lock(FLock);
  return ++FAccepted;
}

// The predicate runs under FLock at the start, on each notify from Record, and at the timeout; the
// result says whether it came true.
bool TChatServerPeer::WaitFor(const std::function<bool(const std::vector<TChatFrame>&)>& predicate,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, timeout, [&] { return predicate(FReceived); });
}

void TChatServerPeer::Clear() {
  std::lock_guard lock(FLock);
  FReceived.clear();
}

void TChatServerPeer::SetPrinter(std::function<void(const std::string&)> printer) {
  std::lock_guard lock(FLock);
  FPrinter = std::move(printer);
}

// Printing happens before the lock is taken, so the printer never runs under FLock. Frames without
// a Kind log their raw text; the others log kind, guid and data. notify_all comes after the lock
// is released.
void TChatServerPeer::Record(TChatFrame frame) {
  Print("session " + std::to_string(frame.Session) + (frame.Binary ? ": binary " : ": ") +
        (frame.Kind.empty() ? "" : "kind=" + frame.Kind + " guid=\"" + Shorten(frame.Guid) + "\" data=\"") +
        Shorten(frame.Kind.empty() ? frame.Text : frame.DataString) + (frame.Kind.empty() ? "" : "\""));
  {
    std::lock_guard lock(FLock);
    FReceived.push_back(std::move(frame));
  }
  FChanged.notify_all();
}

void TChatServerPeer::Assigned(const std::string& guid) {
  {
    std::lock_guard lock(FLock);
    FGuids.push_back(guid);
  }
  Print("assigned guid \"" + Shorten(guid) + "\"");
}

// The printer is copied under the lock and called outside it, so SetPrinter on another thread
// cannot race the call, and a printer that calls back into the peer does not deadlock.
void TChatServerPeer::Print(const std::string& line) {
  std::function<void(const std::string&)> printer;
  {
    std::lock_guard lock(FLock);
    printer = FPrinter;
  }
  if (printer) printer(line);
}

}  // namespace peers
