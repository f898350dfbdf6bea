#include "server/ingester/ingesterctl/cmd/cmd.h"

namespace ombrix::ingesterctl {
namespace {

struct Target {
  std::string ip;
  uint32_t orgID = 0;
};

Target& target() {
  static Target t;
  return t;
}

}  // namespace

const std::string& IngesterIP() { return target().ip; }
uint32_t IngesterOrgID() { return target().orgID; }

void RegisterIngesterCommand(command::Command& root) {
  target().ip = root.GetString("ip");
  target().orgID = root.GetUint32("org-id");
  root.AddCommand(std::make_unique<command::Command>("ingester", "Ingester debug commands"));
  command::WriteFileAtomic(kCompletionPath, command::BashCompletion(root));
}

}  // namespace ombrix::ingesterctl
