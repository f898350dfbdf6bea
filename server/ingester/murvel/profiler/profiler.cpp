/*
 * Builds the "profiler" command with "on", "off" and "status" leaves. Each leaf sends its operate
 * code under PROFILER_CMD through the debug client, then prints the error or the reply with
 * surrounding whitespace trimmed. Also holds the "profile" logger, made on the first Log call,
 * which Init forces at start-up.
 */
#include "server/ingester/murvel/profiler/profiler.h"

#include "base/command/output.h"
#include "server/libs/debug/debug.h"
#include "server/libs/utils/logger.h"

namespace ombrix::murvel::profiler {
namespace {

// Trims ASCII whitespace at both ends; an empty or all-whitespace input gives an empty view.
std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // The length runs from the first to the last non-space character inclusive: "  on \n" gives b=2,
  // last=3, so "on".
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::unique_ptr<command::Command> RegisterProfilerCommand() {
  auto cmd = command::NewCommand("profiler", "enable/disable murvel profiler option");
  struct Op {
    const char* use;
    const char* help;
    uint16_t operate;
  };
  for (const Op& op : {Op{"on", "enable murvel profiler option", CONFIG_CMD_PROFILER_ON},
                       Op{"off", "disable murvel profiler option", CONFIG_CMD_PROFILER_OFF},
                       Op{"status", "show murvel profiler status", CONFIG_CMD_PROFILER_STATUS}}) {
    // Each leaf captures its own operate code by value.
    cmd->AddCommand(command::NewCommand(op.use, op.help, {}, [operate = op.operate](command::Command&, const command::Args&) {
      debug::Exchange x = debug::SendToServer(PROFILER_CMD, operate);
      if (!x.ok()) {
        command::Out(x.error + "\n");
        return command::Status::failed;
      }
      command::Out(std::string(trimSpace(x.reply)) + "\n");
      return command::Status::ok;
    }));
  }
  return cmd;
}

spdlog::logger& Log() {
  // A function-local static, so it is created once, on the first call, even when several threads
  // call at once.
  static const std::shared_ptr<spdlog::logger> log = utils::NamedLogger("profile");
  return *log;
}

void Init() { Log(); }

}  // namespace ombrix::murvel::profiler
