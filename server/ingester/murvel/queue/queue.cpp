/*
 * Builds an ingester module's "queue" command. "show" lists queue names sorted and numbered,
 * "clear" sends one request, and "monitor" turns on monitoring of a named queue, then prints each
 * text message read from the returned connection. The monitor loop runs inside a
 * SignalSubscription, which records interrupt, quit, terminate and hangup into a fixed array of
 * atomics. The loop polls that array between reads, each read bounded by kMonitorPoll. Every exit
 * from the loop first restores the former signal handling and sends one monitor-off request.
 */
#include "server/ingester/murvel/queue/queue.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/command/output.h"
#include "server/libs/datatype/meta_packet.h"
#include "server/libs/datatype/metering.h"
#include "server/libs/gob/gob.h"
#include "server/libs/utils/logger.h"

namespace ombrix::murvel::queue {
namespace {

// Interrupt, quit, terminate and hangup while the monitor runs, in arrival
// order; a queue of ten, later ones dropped. Terminate and hangup (what
// kill, service managers and a closed terminal send) end the loop as an
// interrupt does, so the ingester's monitoring is turned off.
constexpr int kSignalQueue = 10;
// Shared by every subscription; arrivedCount counts every signal, including those past the tenth
// that find no slot.
std::atomic<int> arrived[kSignalQueue];
std::atomic<int> arrivedCount{0};

void onSignal(int sig) {
  // fetch_add claims the next slot using only atomics, which is what allows this to run inside a
  // handler.
  int i = arrivedCount.fetch_add(1, std::memory_order_relaxed);
  if (i < kSignalQueue) arrived[i].store(sig, std::memory_order_relaxed);
}

class SignalSubscription {
 public:
  SignalSubscription() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // a blocked read returns, so the signal is seen at once
    // The previous actions are saved in old_ so Stop can put them back.
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~SignalSubscription() { Stop(); }
  // Hands the signals back to their former handling.
  void Stop() {
    // Repeat calls do nothing, so an explicit Stop followed by the destructor restores the
    // handlers once.
    if (stopped_) return;
    stopped_ = true;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  // The first signal waiting, or 0.
  static int Waiting() {
    if (arrivedCount.load(std::memory_order_relaxed) == 0) return 0;
    // Returns the earliest recorded signal, not the latest.
    return arrived[0].load(std::memory_order_relaxed);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  struct sigaction old_[std::size(kSignals)] {};
  bool stopped_ = false;
};

const char* signalName(int sig) {
  switch (sig) {
    case SIGQUIT: return "quit";
    case SIGTERM: return "terminated";
    case SIGHUP: return "hangup";
    // SIGINT and any other number fall to "interrupt".
    default: return "interrupt";
  }
}

}  // namespace

debug::Exchange sendCmdOnly(uint16_t module, uint16_t operate) { return debug::SendToServer(module, operate); }

std::optional<debug::Conn> queueOperate(uint16_t module, uint16_t operate, const std::string& name) {
  // The queue name travels gob-encoded as the request's argument.
  std::string stream = gob::EncodeText(name);
  debug::Exchange x = debug::SendToServer(module, operate, stream);
  // A reply that carries no connection counts as failure as well; nothing is printed here.
  if (!x.ok() || !x.conn) return std::nullopt;
  return std::move(*x.conn);
}

// A plain substring test, so any error whose text contains "timeout" counts as a timeout.
bool isNotTimeout(const std::string& error) { return error.find("timeout") == std::string::npos; }

command::Status recvDebugMsg(uint16_t module, debug::Conn& conn, const std::string& name) {
  // Scoped to the loop, so the destructor restores the handlers on every return.
  SignalSubscription signals;
  for (;;) {
    if (int sig = SignalSubscription::Waiting()) {
      // Handlers are restored before the monitor-off request, so a signal arriving during cleanup
      // gets the former handling.
      signals.Stop();
      // The result of the off request is not checked.
      queueOperate(module, QUEUE_CMD_MONITOR_OFF, name);
      command::Out(fmt::format("signal {}\n", signalName(sig)));
      conn.Close();
      return command::Status::ok;
    }
    // A fresh deadline for each read wakes the loop at least every 500 ms to check for signals.
    conn.SetReadDeadline(std::chrono::steady_clock::now() + kMonitorPoll);
    auto got = debug::RecvFromServer(conn);
    if (!got) {
      // A signal cuts the read short: it is seen at the top.
      if (SignalSubscription::Waiting() || !isNotTimeout(got.error())) continue;
      signals.Stop();
      queueOperate(module, QUEUE_CMD_MONITOR_OFF, name);
      command::Out(fmt::format("ingesterctl.RecvFromMurvel: {}\n", got.error()));
      return command::Status::failed;
    }
    // Each message must decode as gob text; a bad one ends the monitor with failure.
    auto text = gob::DecodeText(*got);
    if (!text) {
      signals.Stop();
      queueOperate(module, QUEUE_CMD_MONITOR_OFF, name);
      command::Out(fmt::format("decoder.Decode: {}\n", text.error()));
      return command::Status::failed;
    }
    command::Out(*text + "\n");
    // Flushed per message so each one shows at once.
    command::FlushOut();
  }
}

std::unique_ptr<command::Command> RegisterCommand(uint16_t module, std::vector<std::string> names) {
  // Packet records may stand where a stream expects an open type.
  (void)gob::Register<datatype::MetaPacket>("*datatype.MetaPacket");
  (void)gob::Register<datatype::TaggedMetering>("*datatype.TaggedMetering");

  auto cmd = command::NewGroup("queue", "monitor queue module", "please run with 'show | monitor'.\n");
  cmd->AddCommand(command::NewCommand("show", "show queue list", {}, [module](command::Command&, const command::Args&) {
    debug::Exchange x = sendCmdOnly(module, QUEUE_CMD_SHOW);
    if (!x.ok()) {
      command::Out(x.error + "\n");
      return command::Status::failed;
    }
    std::vector<std::string> list;
    // On a decode failure, the error is printed with whatever names were decoded before it.
    if (auto r = gob::Decoder(x.reply).Decode(list); !r) {
      command::Out(fmt::format("{}: &[{}]\n", r.error(), fmt::join(list, " ")));
      return command::Status::failed;
    }
    // Sorted before numbering, so the numbers follow name order, starting at 1, right-aligned to
    // width 3.
    std::sort(list.begin(), list.end());
    std::string out = "Queue List:\n";
    for (size_t i = 0; i < list.size(); i++) out += fmt::format("\t{:3}:\t\t\t\t{}\n", i + 1, list[i]);
    command::Out(out);
    return command::Status::ok;
  }));
  // The reference is kept so the completion names can be attached below.
  auto& monitor = cmd->AddCommand(command::NewCommand(
      "monitor {name}", "monitor queue put data", {}, [module](command::Command&, const command::Args& args) {
        if (args.size() != 1) {
          command::Out("please run with '{queue-name}'.\n");
          return command::Status::failed;
        }
        auto conn = queueOperate(module, QUEUE_CMD_MONITOR_ON, args[0]);
        // A failed monitor-on request returns failure without printing anything.
        if (!conn) return command::Status::failed;
        return recvDebugMsg(module, *conn, args[0]);
      }));
  monitor.validArgs = std::move(names);
  cmd->AddCommand(command::NewCommand("clear", "clear all queue", {}, [module](command::Command&, const command::Args&) {
    // Prints nothing either way; only the status shows the result.
    return sendCmdOnly(module, QUEUE_CMD_CLEAR).ok() ? command::Status::ok : command::Status::failed;
  }));
  return cmd;
}

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = utils::NamedLogger("queue_manager");
  return *log;
}

void Init() { Log(); }

}  // namespace ombrix::murvel::queue
