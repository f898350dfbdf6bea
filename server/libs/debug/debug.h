// The ingester debug client: one request datagram holding a DebugMessage in
// the value encoding, and the reply in one datagram (modules up to
// MODULE_MAX) or a run of chunks (higher modules).
//
// Interface
//   DebugMessage        module, operation, result code, argument bytes.
//   EncodeRequest / DecodeMessage   a DebugMessage as a whole stream.
//   SetTarget           hostIp and hostPort of every request.
//   SetReplyTimeout     the read deadline set at connecting (60 s).
//   Conn                a UDP socket connected to the target, with a read
//                       deadline that holds until it is set again.
//   SendToServer        sends one request and reads its reply.
//   RecvFromServer      one reply datagram's Args, or an error.
//   RecvFromServerMulti the joined Args of a run of chunks.
//   CommmandGetResult   text in, text out (the simple commands).
//   CmdHelper, ClientRegisterSimple   a simple command with its operations.
//   RegisterLogLevelCommand           the "loglevel" command.
//
// Errors are the texts the commands print: "read udp A->B: i/o timeout",
// "msg.Result != 0", the value encoding's decode errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command/command.h"

namespace spdlog {
class logger;
}

namespace ombrix::debug {

using ModuleId = uint16_t;

inline constexpr int UDP_MAXLEN = 9710;
inline constexpr size_t MAX_PAYLOAD_LEN = 9582;
inline constexpr ModuleId MODULE_MAX = 32;
inline constexpr int DEFAULT_LISTEN_PORT = 9528;
inline constexpr ModuleId LOG_LEVEL_CMD = 20;
inline constexpr uint16_t LOG_LEVEL_CMD_SHOW = 0;
inline constexpr uint16_t LOG_LEVEL_CMD_SET = 1;

struct DebugMessage {
  ModuleId Module = 0;
  uint16_t Operate = 0;
  uint32_t Result = 0;
  std::string Args;
};

// A fresh encoder's stream: the definition of DebugMessage, then `m`.
std::string EncodeRequest(const DebugMessage& m);
// Reads one DebugMessage from the start of `stream` (fields by name).
std::expected<DebugMessage, std::string> DecodeMessage(std::string_view stream);

// Where requests go: `ip` (":" inside means IPv6, sent in brackets; empty
// means the local host) and `port`. Initially "0.0.0.0" and 9528.
void SetTarget(std::string ip, int port);
const std::string& HostIP();
int HostPort();

// How long after connecting a request's reply may take (60 s).
void SetReplyTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds ReplyTimeout();

// A UDP socket connected to one peer: only its datagrams are read.
class Conn {
 public:
  // Resolves `host` and connects; the error reads "dial udp ...: ...".
  static std::expected<Conn, std::string> Dial(const std::string& host, int port);

  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  ~Conn();

  void SetReadDeadline(std::chrono::steady_clock::time_point deadline);
  // Reads one datagram into `buf` (cut to its size). Fails with
  // "read udp L->R: i/o timeout" after the deadline, with the socket's
  // error otherwise (a signal's interruption included).
  std::expected<size_t, std::string> Read(char* buf, size_t size);
  // Writes `data` as one datagram; the result is not reported.
  void Write(std::string_view data);
  void Close();
  bool Open() const { return fd_ >= 0; }

 private:
  explicit Conn(int fd) : fd_(fd) {}
  std::string errorPrefix() const;
  int fd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// What SendToServer gives back: the connection (when one was made), the
// reply's Args and the error (empty: none).
struct Exchange {
  std::optional<Conn> conn;
  std::string reply;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Sends module, operation and `args` (none: empty Args) to the target and
// reads the reply: one datagram up to MODULE_MAX, a run of chunks above.
Exchange SendToServer(ModuleId module, uint16_t operate, std::optional<std::string_view> args = {});
// One reply datagram: its Args, or the read, decode or "msg.Result != 0" error.
std::expected<std::string, std::string> RecvFromServer(Conn& conn);
// Chunks until one shorter than MAX_PAYLOAD_LEN; the error comes with what
// was joined so far.
struct Joined {
  std::string data;
  std::string error;
};
Joined RecvFromServerMulti(Conn& conn);
// The argument text as the request's Args; the reply as text. Errors are
// also logged as warnings.
std::expected<std::string, std::string> CommmandGetResult(ModuleId module, uint16_t operate, std::string_view arg);

// The package logger, named after the program's invocation name.
spdlog::logger& Log();

// One operation of a simple command: its use text (first word: the name)
// and its short help.
struct CmdHelper {
  std::string Cmd;
  std::string Helper;
};

// A command for `module`: with operations, each a sub-command sending its
// index; without, the command itself sends operation 0. The first
// argument goes as the request's text; the reply is printed.
std::unique_ptr<command::Command> ClientRegisterSimple(ModuleId module, std::string use, std::string shortText,
                                                       std::vector<CmdHelper> operations);

std::unique_ptr<command::Command> RegisterLogLevelCommand();

// Makes the package logger (start-up of the ingester tree).
void Init();

}  // namespace ombrix::debug
