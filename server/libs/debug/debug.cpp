/*
 * Implements the client side of the ingester debug protocol. A DebugMessage request is encoded as
 * one stream and sent over a freshly dialled, connected UDP socket. The reply is read as one
 * datagram, or as a run of chunks joined until a short one arrives. The target address and the
 * reply timeout live in one process-wide Target that every SendToServer call reads.
 * CommmandGetResult wraps SendToServer for text commands, and the command builders at the end turn
 * it into sub-commands that print the reply or the error text.
 */
#include "server/libs/debug/debug.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/command/output.h"
#include "base/command/pad.h"
#include "server/libs/gob/gob.h"
#include "server/libs/utils/logger.h"

namespace ombrix::debug {
namespace {

// Process-wide settings read by every request; SetTarget and SetReplyTimeout change these
// defaults.
struct Target {
  std::string ip = "0.0.0.0";
  int port = DEFAULT_LISTEN_PORT;
  std::chrono::milliseconds timeout{60000};
};

// A function-local static, so the settings exist on first use whatever the static initialisation
// order.
Target& target() {
  static Target t;
  return t;
}

// A run of chunks is cut off here: a peer that never ends a run within the
// deadline must not take all memory.
constexpr size_t kMaxJoined = size_t(256) << 20;

// The field order here fixes the field numbers 0 to 3 that EncodeRequest writes; reordering it
// changes the bytes sent.
const gob::Type& messageType() {
  static const gob::Type t = gob::Type::Struct(
      "DebugMessage",
      {{"Module", gob::kUint}, {"Operate", gob::kUint}, {"Result", gob::kUint}, {"Args", gob::kBytes}});
  return t;
}

// strerror's text as the rest of the messages write it: lower case first.
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // Lowers only a leading capital that is not followed by another capital: "Connection refused"
  // becomes "connection refused", while a text starting with two capitals keeps its case.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = char(s[0] - 'A' + 'a');
  }
  return s;
}

std::string hostPort(const std::string& host, int port) {
  // A colon marks an IPv6 literal, which is bracketed so the port stays readable: "::1" with 9528
  // gives "[::1]:9528".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string addressText(const sockaddr_storage& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET6) {
    auto* s = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &s->sin6_addr, text, sizeof text);
    return fmt::format("[{}]:{}", text, ntohs(s->sin6_port));
  }
  auto* s = reinterpret_cast<const sockaddr_in*>(&a);
  inet_ntop(AF_INET, &s->sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(s->sin_port));
}

}  // namespace

std::string EncodeRequest(const DebugMessage& m) {
  std::string out;
  // Room for the type definition, a small header and the argument bytes, so the encoder rarely
  // grows the string.
  out.reserve(messageType().Definition().size() + 16 + m.Args.size());
  gob::Encoder e(out);
  gob::StructWriter w = e.BeginStruct(messageType());
  w.Uint(0, m.Module);
  w.Uint(1, m.Operate);
  w.Uint(2, m.Result);
  w.Bytes(3, m.Args);
  (void)w.End();  // no hooked fields: cannot fail
  return out;
}

std::expected<DebugMessage, std::string> DecodeMessage(std::string_view stream) {
  DebugMessage m;
  // Fields are bound by name, so the type id and field order the peer's stream uses don't matter;
  // m is filled in place and returned only on success.
  const gob::FieldSink fields[] = {gob::UintField("Module", &m.Module), gob::UintField("Operate", &m.Operate),
                                   gob::UintField("Result", &m.Result), gob::BytesField("Args", &m.Args)};
  if (auto r = gob::Decoder(stream).Decode(gob::StructTarget{"DebugMessage", fields}); !r) {
    return std::unexpected(r.error());
  }
  return m;
}

// Takes effect on the next Dial; an already open Conn keeps its peer.
void SetTarget(std::string ip, int port) {
  target().ip = std::move(ip);
  target().port = port;
}
const std::string& HostIP() { return target().ip; }
int HostPort() { return target().port; }
void SetReplyTimeout(std::chrono::milliseconds timeout) { target().timeout = timeout; }
std::chrono::milliseconds ReplyTimeout() { return target().timeout; }

// ---------------------------------------------------------------------------
// Conn.

std::expected<Conn, std::string> Conn::Dial(const std::string& host, int port) {
  // No host: the local system.
  const std::string h = host.empty() ? "127.0.0.1" : host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // AI_NUMERICSERV: the port text is never looked up as a service name.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (port < 0 || port > 65535) return std::unexpected(fmt::format("dial udp {}: invalid port", hostPort(h, port)));
  if (int rc = getaddrinfo(h.c_str(), service.c_str(), &hints, &res); rc != 0) {
    return std::unexpected(fmt::format("dial udp: lookup {}: {}", h, gai_strerror(rc)));
  }
  std::string error;
  // Each resolved address is tried in turn. The first one that connects is returned; if none does,
  // the text of the last failure is returned.
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = fmt::format("dial udp {}: socket: {}", hostPort(h, port), errnoText(errno));
      continue;
    }
    // Connecting a UDP socket sends nothing; it fixes the peer, so the kernel delivers only that
    // peer's datagrams and reports its ICMP errors, such as connection refused, on later reads.
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      error = fmt::format("dial udp {}: connect: {}", hostPort(h, port), errnoText(errno));
      close(fd);
      continue;
    }
    // res is freed on both exits; the returned Conn owns the descriptor.
    freeaddrinfo(res);
    return Conn(fd);
  }
  freeaddrinfo(res);
  return std::unexpected(error);
}

// The source is left with fd_ -1 so its destructor closes nothing.
Conn::Conn(Conn&& other) noexcept : fd_(other.fd_), deadline_(other.deadline_) { other.fd_ = -1; }

Conn& Conn::operator=(Conn&& other) noexcept {
  // A self-move does nothing; otherwise the current socket is closed before taking the other's.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    deadline_ = other.deadline_;
    other.fd_ = -1;
  }
  return *this;
}

Conn::~Conn() { Close(); }

void Conn::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void Conn::SetReadDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

std::string Conn::errorPrefix() const {
  sockaddr_storage local{}, remote{};
  socklen_t ll = sizeof local, rl = sizeof remote;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &ll);
  getpeername(fd_, reinterpret_cast<sockaddr*>(&remote), &rl);
  return "read udp " + addressText(local) + "->" + addressText(remote);
}

std::expected<size_t, std::string> Conn::Read(char* buf, size_t size) {
  // A closed or moved-from Conn fails at once instead of polling descriptor -1.
  if (fd_ < 0) return std::unexpected("read udp: use of closed network connection");
  for (;;) {
    int wait = -1;
    if (deadline_) {
      // Rounded up, so a fraction of a millisecond left still waits instead of timing out early:
      // 0.4 ms left waits 1 ms.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(errorPrefix() + ": i/o timeout");
      // Clamped to poll's int range; with no deadline, wait stays -1 and poll blocks without
      // limit.
      wait = left.count() > INT32_MAX ? INT32_MAX : int(left.count());
    }
    pollfd p{fd_, POLLIN, 0};
    int rc = poll(&p, 1, wait);
    if (rc < 0) return std::unexpected(errorPrefix() + ": " + errnoText(errno));
    if (rc == 0) continue;  // the deadline is checked at the top
    // MSG_DONTWAIT keeps a wakeup that finds nothing from blocking past the deadline; EAGAIN loops
    // back to the deadline check. A datagram longer than size is cut, and n counts only the kept
    // bytes.
    ssize_t n = recv(fd_, buf, size, MSG_DONTWAIT);
    if (n >= 0) return size_t(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return std::unexpected(errorPrefix() + ": " + errnoText(errno));
  }
}

void Conn::Write(std::string_view data) {
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
  if (fd_ >= 0) (void)send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
}

// ---------------------------------------------------------------------------
// Requests.

Exchange SendToServer(ModuleId module, uint16_t operate, std::optional<std::string_view> args) {
  Exchange x;
  // Every request dials a new socket, so datagrams left over from an earlier exchange arrive at a
  // closed socket and can't be read as this reply.
  auto conn = Conn::Dial(HostIP(), HostPort());
  if (!conn) {
    x.error = conn.error();
    return x;
  }
  // The connection is handed back in the Exchange, which keeps the socket open after this returns.
  x.conn.emplace(std::move(*conn));
  // One deadline, set before sending, covers the whole reply, every chunk of a run included.
  x.conn->SetReadDeadline(std::chrono::steady_clock::now() + ReplyTimeout());
  DebugMessage m;
  m.Module = module;
  m.Operate = operate;
  if (args) m.Args.assign(*args);
  x.conn->Write(EncodeRequest(m));
  if (module <= MODULE_MAX) {
    auto reply = RecvFromServer(*x.conn);
    if (reply) {
      x.reply = std::move(*reply);
    } else {
      x.error = reply.error();
    }
  } else {
    Joined j = RecvFromServerMulti(*x.conn);
    x.reply = std::move(j.data);
    x.error = std::move(j.error);
  }
  return x;
}

std::expected<std::string, std::string> RecvFromServer(Conn& conn) {
  // UDP_MAXLEN bounds one read; a longer datagram is cut by Read and then fails to decode.
  std::string buf(UDP_MAXLEN, '\0');
  auto n = conn.Read(buf.data(), buf.size());
  if (!n) return std::unexpected(n.error());
  // Only the datagram's own bytes are decoded: a stream that claims more
  // than arrived is cut, not padded with the buffer's zeros.
  auto m = DecodeMessage(std::string_view(buf.data(), *n));
  if (!m) return std::unexpected(m.error());
  // Any non-zero Result is an error, whatever Args holds.
  if (m->Result != 0) return std::unexpected("msg.Result != 0");
  return std::move(m->Args);
}

Joined RecvFromServerMulti(Conn& conn) {
  Joined j;
  for (;;) {
    auto chunk = RecvFromServer(conn);
    if (!chunk) {
      j.error = chunk.error();
      return j;
    }
    // A chunk of at least MAX_PAYLOAD_LEN bytes means more follow; a shorter one, the empty one
    // included, ends the run. Example: 9582 + 9582 + 836 bytes join to 20000.
    if (chunk->size() >= MAX_PAYLOAD_LEN) {
      // Checked before appending, so data never grows past kMaxJoined and still holds the chunks
      // joined so far.
      if (j.data.size() + chunk->size() > kMaxJoined) {
        j.error = fmt::format("reply longer than {} bytes", kMaxJoined);
        return j;
      }
      j.data += *chunk;
      continue;
    }
    // A lone short chunk is moved rather than copied.
    if (j.data.empty()) {
      j.data = std::move(*chunk);
    } else {
      j.data += *chunk;
    }
    return j;
  }
}

spdlog::logger& Log() {
  // Made on the first call and kept for the life of the process.
  static const std::shared_ptr<spdlog::logger> log = utils::NamedLogger(program_invocation_name);
  return *log;
}

// Calls Log only for its side effect of creating the logger.
void Init() { Log(); }

std::expected<std::string, std::string> CommmandGetResult(ModuleId module, uint16_t operate, std::string_view arg) {
  std::optional<std::string_view> args;
  // An empty argument becomes no Args at all, so both send the same bytes.
  if (!arg.empty()) args = arg;
  Exchange x = SendToServer(module, operate, args);
  if (!x.ok()) {
    Log().warn("{}", x.error);
    return std::unexpected(x.error);
  }
  return std::move(x.reply);
}

// ---------------------------------------------------------------------------
// Commands.

namespace {

command::Status sendSimple(ModuleId module, uint16_t operate, const command::Args& args) {
  // Only the first argument is sent; any further ones are ignored.
  auto r = CommmandGetResult(module, operate, args.empty() ? std::string_view() : std::string_view(args[0]));
  if (!r) {
    command::Out("Get result failed " + r.error() + "\n");
    return command::Status::failed;
  }
  command::Out(*r + "\n");
  return command::Status::ok;
}

// Sends module|level under LOG_LEVEL_CMD and gives back the level the
// ingester answers; failures are printed.
std::optional<std::string> logLevelExchange(uint16_t operate, const std::string& module, const std::string& level) {
  // The request's Args is the text "module|level" in the value encoding, not raw bytes; show sends
  // an empty level.
  std::string stream = gob::EncodeText(module + "|" + level);
  Exchange x = SendToServer(LOG_LEVEL_CMD, operate, stream);
  if (!x.ok()) {
    command::Out(x.error + "\n");
    return std::nullopt;
  }
  // The reply's Args is decoded the same way to get the level text back.
  auto got = gob::DecodeText(x.reply);
  if (!got) {
    command::Out(got.error() + ": \n");
    return std::nullopt;
  }
  return *got;
}

}  // namespace

std::unique_ptr<command::Command> ClientRegisterSimple(ModuleId module, std::string use, std::string shortText,
                                                       std::vector<CmdHelper> operations) {
  auto cmd = command::NewCommand(std::move(use), std::move(shortText));
  // Without operations, the command itself sends operation 0 with its first argument.
  if (operations.empty()) {
    cmd->action = [module](command::Command&, const command::Args& args) { return sendSimple(module, 0, args); };
    return cmd;
  }
  // With operations, the parent command only prints this list, with each use text padded to 32
  // columns.
  std::string list = "please run with arguments: ";
  for (const CmdHelper& op : operations) {
    list += "\n    " + command::PadRight(op.Cmd, 32) + " : " + op.Helper;
  }
  list += "\n";
  cmd->action = [list](command::Command&, const command::Args&) {
    command::Out(list);
    return command::Status::ok;
  };
  for (size_t i = 0; i < operations.size(); i++) {
    // The operation number is the position in operations, so reordering the vector changes what
    // each sub-command sends.
    auto op = uint16_t(i);
    cmd->AddCommand(command::NewCommand(
        operations[i].Cmd, operations[i].Helper, {},
        [module, op](command::Command&, const command::Args& args) { return sendSimple(module, op, args); }));
  }
  return cmd;
}

std::unique_ptr<command::Command> RegisterLogLevelCommand() {
  auto cmd = command::NewGroup("loglevel", "control log level", "please run with arguments 'show | set'.\n");
  cmd->AddCommand(command::NewCommand(
      "show [module]", "show current module log Level", {}, [](command::Command&, const command::Args& args) {
        // Any count other than exactly one argument asks about the empty module.
        std::string module = args.size() == 1 ? args[0] : "";
        auto level = logLevelExchange(LOG_LEVEL_CMD_SHOW, module, "");
        if (!level) return command::Status::failed;
        command::Out(fmt::format("Current module({}) log level: {}\n", module, *level));
        return command::Status::ok;
      }));
  cmd->AddCommand(command::NewCommand(
      "set [module] {loglevel}", "set [module] log level 'debug|info|warning|error'", {},
      [](command::Command&, const command::Args& args) {
        std::string module, level;
        // One argument is the level alone, and two are module then level. Any other count leaves
        // level empty and fails the check below.
        if (args.size() == 1) {
          level = args[0];
        } else if (args.size() == 2) {
          module = args[0];
          level = args[1];
        }
        if (level != "debug" && level != "info" && level != "warning" && level != "error") {
          command::Out("please run with loglevel 'debug|info|warning|error'.\n");
          return command::Status::failed;
        }
        auto got = logLevelExchange(LOG_LEVEL_CMD_SET, module, level);
        if (!got) return command::Status::failed;
        // Prints the level the ingester answered, not the one requested.
        command::Out(fmt::format("module({}) set log level: {}\n", module, *got));
        return command::Status::ok;
      }));
  return cmd;
}

}  // namespace ombrix::debug
