#include "server/ingester/ingesterctl/cmd/decode_trace.h"

#include <fmt/format.h>

#include "cli/command/output.h"

namespace ombrix::ingesterctl {

namespace {

constexpr const char* kLeafShort = "<trace-id> [ck-passwork]";
constexpr uint16_t kClickHousePort = 9000;

std::expected<void, std::string> decodeTrace(const std::string& host, const std::string& user,
                                             const std::string& password, const std::string& table,
                                             uint16_t port, const std::string& traceID, uint16_t orgID) {
  (void)user, (void)password, (void)table, (void)traceID, (void)orgID;
  return std::unexpected(fmt::format("connect to ck({}:{}) failed. not built yet", host, port));
}

}  // namespace

std::unique_ptr<command::Command> RegisterDecodeTraceCommand(const std::string& host, uint16_t orgID) {
  auto group = command::NewCommand("decode-trace",
                                   "decode-trace <trace_tree|span_with_trace_id> <trace_id> [ck-password]");
  for (const char* table : {"trace_tree", "span_with_trace_id"}) {
    std::string name = table;
    group->AddCommand(command::NewCommand(
        name, kLeafShort, {}, [host, orgID, name](command::Command&, const command::Args& args) {
          if (args.empty() || args.size() > 2) {
            command::Out(std::string(kLeafShort) + "\n");
            return command::Status::failed;
          }
          const std::string password = args.size() == 2 ? args[1] : std::string();
          auto r = decodeTrace(host, "default", password, name, kClickHousePort, args[0], orgID);
          if (!r) {
            command::Out(r.error() + "\n");
            return command::Status::failed;
          }
          return command::Status::ok;
        }));
  }
  return group;
}

}  // namespace ombrix::ingesterctl
