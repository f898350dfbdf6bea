/*
 * Finds a default local address for --ip by asking the kernel over rtnetlink, then builds and runs
 * the root command. netlinkDump sends one dump request and passes each reply message to a
 * callback. GetDefaultRouteIP uses it to collect the output interfaces of the main-table IPv4
 * default routes. For each of those it runs interfaceAddresses, which is a second, full address
 * dump. Execute computes that address as the --ip default every time it builds the root, answers
 * --version after an early parse of the root flags, and only then registers the groups and runs
 * the line.
 */
#include "cli/ctl/cli.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/groups.h"
#include "server/common/local_time.h"
#include "server/controller/common/common.h"
#include "server/controller/db/mysql/pcap_policy.h"
#include "server/ingester/ingesterctl/cmd/cmd.h"

namespace ombrix::ctl {
namespace {

// Sends one netlink dump request and hands every message of the reply to
// `each`. Returns false when the request cannot be made or read.
bool netlinkDump(int type, unsigned char family,
                 const std::function<void(const nlmsghdr*)>& each) {
  // SOCK_CLOEXEC keeps the socket out of child processes; once it is open, every path below ends
  // at the close before the return.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  // rtmsg and ifaddrmsg both start with the family byte; the rest stays 0.
  struct {
    nlmsghdr h;
    unsigned char family;
    char pad[15];
  } req{};
  // Only the family-sized header counts toward the length: 16 + 12 = 28 bytes for a route request,
  // 16 + 8 = 24 for an address request, so the unused pad bytes are not sent.
  req.h.nlmsg_len = NLMSG_LENGTH(type == RTM_GETROUTE ? sizeof(rtmsg) : sizeof(ifaddrmsg));
  req.h.nlmsg_type = uint16_t(type);
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                   sizeof kernel) >= 0;
  // Each recv takes up to 64 KiB; a dump too large for one datagram arrives in several, and the
  // outer loop keeps reading until NLMSG_DONE.
  std::vector<char> buf(1 << 16);
  bool done = false;
  while (ok && !done) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      ok = false;
      break;
    }
    size_t len = size_t(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, len);
         h = NLMSG_NEXT(h, len)) {
      // NLMSG_DONE ends the multi-part dump; without this check the loop would block in recv
      // waiting for more.
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      // An error message makes the whole dump fail, but the messages already handed to `each` stay
      // delivered.
      if (h->nlmsg_type == NLMSG_ERROR) {
        ok = false;
        break;
      }
      each(h);
    }
  }
  close(fd);
  return ok;
}

// Addresses of interface `index` in the order the kernel lists them.
std::vector<std::string> interfaceAddresses(int index) {
  std::vector<std::string> out;
  // AF_UNSPEC asks for IPv4 and IPv6 addresses alike, so the list can hold both families, in the
  // kernel's order; each call dumps the addresses of every interface and keeps one.
  netlinkDump(RTM_GETADDR, AF_UNSPEC, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWADDR) return;
    auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (int(ifa->ifa_index) != index) return;
    int len = int(IFA_PAYLOAD(h));
    const void* addr = nullptr;
    const void* local = nullptr;
    for (auto* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == IFA_ADDRESS) addr = RTA_DATA(a);
      if (a->rta_type == IFA_LOCAL) local = RTA_DATA(a);
    }
    // For point-to-point links IFA_ADDRESS is the peer; the local one is ours.
    const void* mine = local ? local : addr;
    if (!mine) return;
    char text[INET6_ADDRSTRLEN] = {};
    // inet_ntop reads 4 or 16 bytes according to ifa_family; an address it cannot convert is
    // dropped.
    if (inet_ntop(ifa->ifa_family, mine, text, sizeof text)) out.emplace_back(text);
  });
  return out;
}

}  // namespace

std::string GetDefaultRouteIP() {
  // Stays the answer when the dump fails, when no default route is found, or when none of their
  // interfaces has an address.
  std::string choice = "127.0.0.1";
  std::vector<int> defaultLinks;
  // The result is not checked: a failed dump leaves only the routes seen so far, and the fallback
  // covers having none.
  netlinkDump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    int len = int(RTM_PAYLOAD(h));
    // rtm_table is a single byte; the RTA_TABLE attribute, when present, carries the full 32-bit
    // table id and replaces it.
    uint32_t table = rt->rtm_table;
    bool hasDst = false;
    int oif = 0;
    for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == RTA_DST) hasDst = true;
      if (a->rta_type == RTA_OIF) std::memcpy(&oif, RTA_DATA(a), sizeof oif);
      if (a->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(a), sizeof table);
    }
    // A route without RTA_DST is a default route; default routes from tables other than main are
    // skipped.
    if (table != RT_TABLE_MAIN || hasDst) return;
    defaultLinks.push_back(oif);
  });
  for (int link : defaultLinks) {
    // oif stays 0 when the route carries no RTA_OIF attribute, and such entries are passed over.
    if (link <= 0) continue;
    auto addrs = interfaceAddresses(link);
    if (addrs.empty()) continue;
    // Later routes overwrite earlier ones: with default routes via interfaces 2 then 3, both
    // having addresses, the first address of interface 3 wins.
    choice = addrs.front();
  }
  return choice;
}

void InitPackages() {
  servercommon::Init();
  mysql::Init();
  controller::common::Init();
}

int Execute(std::string_view version, const std::vector<std::string>& args) {
  using namespace std::chrono_literals;
  auto root = std::make_unique<Command>("ombrix-ctl", "ombrix server tool");
  auto& pf = root->PersistentFlags();
  pf.Bool("version", 'v', false, "ombrix-ctl version");
  pf.String("ip", 'i', GetDefaultRouteIP(), "ombrix-server service ip");
  pf.Uint32("api-port", 0, 30417, "ombrix-server service node port");
  pf.Uint32("rpc-port", 0, 30035, "ombrix-server service grpc port");
  pf.Uint32("svc-port", 0, 20417, "ombrix-server service http port");
  pf.Uint32("org-id", 0, 1, fmt::format("organization id (default {})", 1));
  pf.Duration("timeout", 0, 30s, "ombrix-ctl timeout");

  // Root flags are read before any group exists, so --version is answered without building the
  // subcommands.
  root->ParseRootFlagsEarly(args);
  if (root->GetBool("version")) {
    command::Out(version);
    return command::kExitOk;
  }

  using Register = std::unique_ptr<Command> (*)();
  // Each registrar builds a new group, and they are added to the root in this order.
  for (Register r : {RegisterAgentCommand, RegisterAgentUpgradeCommand, RegisterAgentGroupCommand,
                     RegisterAgentGroupConfigCommand, RegisterDomainCommand,
                     RegisterSubDomainCommand, RegisterGenesisCommand, RegisterCloudCommand,
                     RegisterRecorderCommand, RegisterHalcyraCommand, RegisterVPCCommend,
                     RegisterServerCommand, RegisterRepoCommand, RegisterPluginCommand,
                     RegisterPrometheusCommand, RegisterPromQLCommand,
                     RegisterPcapPolicyCommand}) {
    root->AddCommand(r());
  }
  // The framework's own commands come before the ingester registration so
  // that the completion script it writes covers them too.
  root->AddDefaultCommands();
  // Takes the root itself, so it attaches its commands after the default commands already added.
  ingesterctl::RegisterIngesterCommand(*root);
  return root->Run(args);
}

}  // namespace ombrix::ctl
