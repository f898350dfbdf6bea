// halcyra.check: one gRPC request per leaf, built from the group's flags,
// and the reply printed on standard output.
#include "cli/ctl/halcyra_check.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/command/output.h"
#include "cli/ctl/common/common.h"
#include "cli/ctl/common/savefile.h"
#include "base/json/write.h"
#include "cli/ctl/groups.h"
#include "message/pelorin/grpc/services.h"
#include "message/runtime/wire.h"

namespace ombrix::ctl {

using command::Args;
using command::Status;

// requestLine echoes this, so a run shows exactly what getConn read, plugin fields included, even
// for leaves that ignore them.
std::string ParamData::Text() const {
  return fmt::format(
      "{{CtrlIP:{} CtrlMac:{} GroupID:{} ClusterID:{} TeamID:{} RpcIP:{} RpcPort:{} Type:{} PluginType:{} "
      "PluginName:{} OrgID:{}}}",
      CtrlIP, CtrlMac, GroupID, ClusterID, TeamID, RpcIP, RpcPort, Type, PluginType, PluginName, OrgID);
}

// A function-local static, built on first use; getConn overwrites every one of its fields on each
// run, so nothing from an earlier run shows through.
ParamData& paramData() {
  static ParamData p;
  return p;
}

std::unique_ptr<grpc::ClientContext> Conn::Context() const {
  auto ctx = std::make_unique<grpc::ClientContext>();
  // A zero or negative timeout sets no deadline; a 5 s timeout makes the deadline now plus 5 s. A
  // context serves one call only, hence a fresh one each time.
  if (timeout > std::chrono::nanoseconds::zero())
    ctx->set_deadline(std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(timeout));
  return ctx;
}

// Must run before anything reads paramData: requestLine and every request builder take their
// values from what is stored here.
std::optional<Conn> getConn(command::Command& cmd) {
  ParamData& p = paramData();
  p.CtrlIP = cmd.GetString("cip");
  p.CtrlMac = cmd.GetString("cmac");
  p.GroupID = cmd.GetString("gid");
  p.TeamID = cmd.GetString("tid");
  p.ClusterID = cmd.GetString("cid");
  p.Type = cmd.GetString("type");
  p.PluginType = cmd.GetString("ptype");
  p.PluginName = cmd.GetString("pname");
  common::Server server = common::GetServerInfo(cmd);
  p.RpcIP = server.IP;
  // The port is kept as text only for Text(); the target is built from the number.
  p.RpcPort = std::to_string(server.RpcPort);
  // Narrowed to the 32-bit field the requests carry.
  p.OrgID = static_cast<uint32_t>(common::GetORGID(cmd));
  Conn c;
  c.target = pelorin::Target(server.IP, server.RpcPort);
  c.timeout = common::GetTimeout(cmd);
  // Creating a channel does not connect; a bad target or an unreachable
  // controller shows as the first call's error.
  c.cc = pelorin::Dial(c.target);
  // A null channel is the only failure caught here; everything else surfaces on the first call.
  if (!c.cc) {
    command::Out(fmt::format("grpc dial {} failed\n", c.target));
    return std::nullopt;
  }
  return c;
}

// JsonFormat(3, "{}") gives "\t3: {}\n".
std::string JsonFormat(size_t index, std::string_view json) { return fmt::format("\t{}: {}\n", index, json); }

// The top 16 bits are dropped: 0x0000000000ab gives "00:00:00:00:00:ab".
std::string MacText(uint64_t mac) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (mac >> 40) & 0xff, (mac >> 32) & 0xff,
                     (mac >> 24) & 0xff, (mac >> 16) & 0xff, (mac >> 8) & 0xff, mac & 0xff);
}

std::string IPv4Text(uint32_t ip) {
  return fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
}

std::string LocalTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Seconds the local calendar cannot hold fall back to the plain decimal number.
  if (localtime_r(&t, &tm) == nullptr) return std::to_string(seconds);
  char buf[64];
  // n is the count of characters strftime wrote, so the string holds no trailing bytes.
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

namespace {

// The compact text form of a bytes value, quotes included: runs of
// printable ASCII appended whole, the rest escaped as the record's String
// writes them.
void appendTextQuoted(std::string_view v, fmt::memory_buffer& b) {
  b.push_back('"');
  // start marks the first byte of the pending printable run, which is copied in one append when an
  // escape interrupts it or at the end.
  size_t start = 0;
  for (size_t k = 0; k < v.size(); ++k) {
    const auto c = static_cast<unsigned char>(v[k]);
    // Printable ASCII other than the quote and the backslash joins the run untouched.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') continue;
    b.append(v.data() + start, v.data() + k);
    start = k + 1;
    switch (c) {
      case '\n': b.append(std::string_view("\\n")); break;
      case '\r': b.append(std::string_view("\\r")); break;
      case '\t': b.append(std::string_view("\\t")); break;
      case '"': b.append(std::string_view("\\\"")); break;
      case '\\': b.append(std::string_view("\\\\")); break;
      default: {
        // Any other byte becomes three octal digits: 0x07 gives \007 and 0xff gives \377; c >> 6
        // is at most 3, so the first digit always fits.
        const char oct[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                             static_cast<char>('0' + (c & 7))};
        b.append(oct, oct + 4);
      }
    }
  }
  b.append(v.data() + start, v.data() + v.size());
  b.push_back('"');
}

// An address as its String() writes it (fields set, each and a blank),
// without a text writer per address.
void appendIpResourceText(const pelorin::IpResource& r, fmt::memory_buffer& b) {
  // Unknown fields are printed only by the record's own String(), so such a record takes that
  // slower path instead.
  if (!r.XXX_unrecognized.empty()) {
    const std::string t = r.String();
    b.append(t.data(), t.data() + t.size());
    return;
  }
  if (r.HasIp()) {
    b.append(std::string_view("ip:"));
    appendTextQuoted(r.GetIp(), b);
    b.push_back(' ');
  }
  if (r.HasMasklen()) fmt::format_to(std::back_inserter(b), FMT_COMPILE("masklen:{} "), r.GetMasklen());
  if (r.HasSubnetId()) fmt::format_to(std::back_inserter(b), FMT_COMPILE("subnet_id:{} "), r.GetSubnetId());
}

// formatString into `b` (cleared first), so one buffer serves every line.
// fmt's own buffer: formatting through a string's back_inserter goes a
// character at a time.
void appendInterfaceText(const pelorin::Interface& i, fmt::memory_buffer& b) {
  // Cleared so a buffer reused across interfaces holds only this interface.
  b.clear();
  const uint64_t mac = i.GetMac();
  // The label AgentId shows the record's vtap id.
  fmt::format_to(std::back_inserter(b),
                 FMT_COMPILE("Id: {} Mac: {:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x} EpcId: {} DeviceType: {} "
                             "DeviceId: {} IfType: {} LaunchServer: {} LaunchServerId: {} RegionId: {} AzId: {}, "
                             "PodGroupId: {}, PodNsId: {}, PodId: {}, PodClusterId: {}, PodGroupType: {}, "
                             "NetnsId: {}, AgentId: {}, IsVipInterface: {} "),
                 i.GetId(), (mac >> 40) & 0xff, (mac >> 32) & 0xff, (mac >> 24) & 0xff, (mac >> 16) & 0xff,
                 (mac >> 8) & 0xff, mac & 0xff, i.GetEpcId(), i.GetDeviceType(), i.GetDeviceId(), i.GetIfType(),
                 i.GetLaunchServer(), i.GetLaunchServerId(), i.GetRegionId(), i.GetAzId(), i.GetPodGroupId(),
                 i.GetPodNsId(), i.GetPodId(), i.GetPodClusterId(), i.GetPodGroupType(), i.GetNetnsId(),
                 i.GetVtapId(), i.GetIsVipInterface());
  // PodNodeId appears only when it is nonzero.
  if (i.GetPodNodeId() != 0) fmt::format_to(std::back_inserter(b), FMT_COMPILE("PodNodeId: {} "), i.GetPodNodeId());
  const auto& ips = i.GetIpResources();
  if (!ips.empty()) {
    b.append(std::string_view("IpResources: ["));
    for (size_t k = 0; k < ips.size(); ++k) {
      // Each address already ends in a blank, so between two addresses there are two blanks.
      if (k > 0) b.push_back(' ');
      appendIpResourceText(ips[k], b);
    }
    b.push_back(']');
  }
}

}  // namespace

// Allocates a buffer per call; the platform printer's fast path reuses one buffer through
// appendInterfaceText instead.
std::string formatString(const pelorin::Interface& i) {
  fmt::memory_buffer b;
  appendInterfaceText(i, b);
  return fmt::to_string(b);
}

// Enum fields print as their int32 numbers and addresses as dotted quads.
std::string formatEntries(const pelorin::GPIDSyncEntry& e) {
  return fmt::format(
      "{{protocol: {}, epc_id_1: {}, ipv4_1: {}, port_1: {}, pid_1: {}, epc_id_0: {}, ipv4_0: {}, port_0: {}, "
      "pid_0: {}, epc_id_real: {}, ipv4_real: {}, port_real: {}, pid_real: {}, role_real: {}, netns_idx: {}}}",
      static_cast<int32_t>(e.GetProtocol()), e.GetEpcId_1(), IPv4Text(e.GetIpv4_1()), e.GetPort_1(),
      e.GetPid_1(), e.GetEpcId_0(), IPv4Text(e.GetIpv4_0()), e.GetPort_0(), e.GetPid_0(), e.GetEpcIdReal(),
      IPv4Text(e.GetIpv4Real()), e.GetPortReal(), e.GetPidReal(), static_cast<int32_t>(e.GetRoleReal()),
      e.GetNetnsIdx());
}

std::string formatGlobalEntry(const pelorin::GlobalGPIDEntry& e) {
  return fmt::format(
      "{{ protocol: {}, agent_id_1: {}, epc_id_1: {}, ipv4_1: {}, port_1: {}, pid_1: {}, gpid_1: {} "
      "agent_id_0: {}, epc_id_0: {}, ipv4_0: {}, port_0: {}, pid_0: {}, gpid_0: {}, netns_idx: {}}}",
      static_cast<int32_t>(e.GetProtocol()), e.GetAgentId_1(), e.GetEpcId_1(), IPv4Text(e.GetIpv4_1()),
      e.GetPort_1(), e.GetPid_1(), e.GetGpid_1(), e.GetAgentId_0(), e.GetEpcId_0(), IPv4Text(e.GetIpv4_0()),
      e.GetPort_0(), e.GetPid_0(), e.GetGpid_0(), e.GetNetnsIdx());
}

std::string formatRealEntry(const pelorin::RealClientToRealServer& e) {
  return fmt::format(
      "{{epc_id_1: {}, ipv4_1: {}, port_1: {}, epc_id_0: {}, ipv4_0: {}, port_0: {}, epc_id_real: {}, "
      "ipv4_real: {}, port_real: {}, pid_real: {}, agent_id_real: {}}}",
      e.GetEpcId_1(), IPv4Text(e.GetIpv4_1()), e.GetPort_1(), e.GetEpcId_0(), IPv4Text(e.GetIpv4_0()),
      e.GetPort_0(), e.GetEpcIdReal(), IPv4Text(e.GetIpv4Real()), e.GetPortReal(), e.GetPidReal(),
      e.GetAgentIdReal());
}

std::string formatRVEntry(const pelorin::RipToVip& e) {
  return fmt::format("{{protocol: {}, epc_id: {}, r_ipv4: {}, r_port: {},  v_ipv4: {}, v_port: {}, }}",
                     static_cast<int32_t>(e.GetProtocol()), e.GetEpcId(), IPv4Text(e.GetRIpv4()), e.GetRPort(),
                     IPv4Text(e.GetVIpv4()), e.GetVPort());
}

namespace {

// Standard output in large pieces: a platform data of half a million
// interfaces is as many lines.
class Sink {
 public:
  // Flushing starts at kChunk; the extra 4096 bytes give the append that crosses the threshold
  // room without growing the buffer.
  Sink() { buf_.reserve(kChunk + 4096); }
  // Flushes what is left when a leaf returns, on failure paths too, so decode errors put through
  // the sink stay in order with the lines before them.
  ~Sink() { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // A piece larger than kChunk is appended whole and then flushed, never split.
  void put(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kChunk) flush();
  }
  // A header line: the label, and where a value follows, a blank and it.
  template <class V>
  void header(std::string_view label, const V& value) {
    put(fmt::format("{} {}\n", label, value));
  }
  void line(std::string_view s) {
    // The text goes in directly and put("\n") does the flush check, so no joined temporary is
    // built.
    buf_.append(s);
    put("\n");
  }
  // The numbered item of a text: printed as a JSON string.
  void textItem(size_t n, std::string_view text) {
    // 24 bytes fit the tab, a 20-digit size_t and ": ", 23 in all.
    char num[24];
    auto end = fmt::format_to(num, "\t{}: ", n);
    buf_.append(num, end);
    json::QuoteTo(text, true, buf_);
    put("\n");
  }
  // The numbered item of a record: its JSON form, schema names in order.
  void recordItem(size_t n, const proto::Message& m) {
    // Object keys come out in schema member order, not sorted.
    put(JsonFormat(n, json::Write(m.ToJSON(), {.order = json::KeyOrder::member})));
  }
  template <class T>
  void records(const ::ombrix::proto::RecordList<T>& list) {
    size_t n = 0;
    // Numbering starts at 1 for each list.
    for (const T& m : list) recordItem(++n, m);
  }
  void flush() {
    if (!buf_.empty()) command::Out(buf_);
    buf_.clear();
  }

 private:
  // 64 KiB of output per write.
  static constexpr size_t kChunk = 1 << 16;
  std::string buf_;
};

std::string callError(const pelorin::RpcError& e) { return e.text() + "\n"; }

// Reads paramData, so it must follow getConn.
void requestLine(const Conn& c) {
  command::Out(fmt::format("request halcyra({}), params({})\n", c.target, paramData().Text()));
}

// Decodes the bytes of a reply field into `m`. Absent bytes give false and
// print nothing; bytes that do not decode print why and fail `ok`.
template <class M>
bool decodeNested(Sink& out, ::ombrix::proto::OptionalBytes bytes, std::string_view field, M& m, bool& ok) {
  // Absent and undecodable both return false; ok tells them apart, and callers return it, so
  // absent bytes print only the header and succeed while bad bytes fail.
  if (!bytes) return false;
  if (auto r = m.Unmarshal(*bytes); !r) {
    out.put(fmt::format("decode {} failed, ({})\n", field, r.error().text()));
    ok = false;
    return false;
  }
  return true;
}

// A reply printer; false when it printed a failure. The platform data
// printer drops the reply's bytes once decoded (no other printer reads
// them), so a large reply is not held twice while it prints.
using CmdExecute = bool (*)(pelorin::SyncResponse&, Sink&);

// The element spans of a PlatformData's four lists, so that a platform data
// of half a million interfaces is printed one record at a time instead of
// being held decoded whole (several times its encoded size). Every element
// is decoded once here, so a malformed one is found before anything is
// printed. Anything the scan does not expect (an unknown field, another wire
// type) leaves it to the full decoder.
struct PlatformDataSpans {
  using Span = std::pair<size_t, size_t>;  // offset and length in the bytes
  // Offsets are into the bytes given to Scan, and are valid only while those bytes live.
  std::vector<Span> interfaces, peerConnections, cidrs, gprocessInfos;

  static std::optional<PlatformDataSpans> Scan(std::string_view bytes) {
    PlatformDataSpans s;
    pelorin::Interface i;
    pelorin::PeerConnection pc;
    pelorin::Cidr c;
    pelorin::GProcessInfo g;
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t at = 0;
    // Every top-level field must be length-delimited (wire type 2, key & 7) with field number 1,
    // 3, 4 or 5 (key >> 3); key 0x0A is field 1 as type 2. Anything else, field 2 included,
    // returns none and the caller falls back to the full decode.
    while (at < n) {
      uint64_t key;
      if (proto::ReadVarint(d, n, at, key) != proto::WireStatus::ok) return std::nullopt;
      size_t end;
      // After this, at points at the element's payload and end just past it.
      if ((key & 7) != 2 || proto::ReadLength(d, n, at, end) != proto::WireStatus::ok) return std::nullopt;
      const std::string_view elem = bytes.substr(at, end - at);
      std::vector<Span>* list = nullptr;
      proto::Message* scratch = nullptr;
      switch (key >> 3) {
        case 1: list = &s.interfaces, scratch = &i; break;
        case 3: list = &s.peerConnections, scratch = &pc; break;
        case 4: list = &s.cidrs, scratch = &c; break;
        case 5: list = &s.gprocessInfos, scratch = &g; break;
        default: return std::nullopt;
      }
      // One scratch record per type serves every element, so it is cleared before each decode.
      scratch->Clear();
      // A bad element ends the scan, and the full decoder then reports the error, so nothing is
      // printed before it.
      if (!scratch->Unmarshal(elem)) return std::nullopt;
      list->emplace_back(at, end - at);
      at = end;
    }
    return s;
  }
};

template <class M, class Print>
void eachSpan(std::string_view bytes, const std::vector<PlatformDataSpans::Span>& spans, Print print) {
  // One record reused for every element; numbering starts at 1 per list.
  M m;
  size_t n = 0;
  for (auto [off, len] : spans) {
    m.Clear();
    (void)m.Unmarshal(bytes.substr(off, len));  // decoded well in the scan
    print(++n, m);
  }
}

// The platform data printer: the bytes come from `kept` when the call left
// them in the reply's buffer, else from the record, moved out so that its
// copy is freed, not kept for reuse.
bool printPlatformData(pelorin::SyncResponse& r, const pelorin::KeptBytes* kept, Sink& out) {
  // The version header prints even when no data follows.
  out.header("PlatformData version:", r.GetVersionPlatformData());
  std::string owned;
  std::string_view bytes;
  // The bytes the call kept in its receive buffer take precedence over the record's copy.
  if (kept != nullptr && kept->bytes()) {
    bytes = *kept->bytes();
  } else if (r.HasPlatformData()) {
    // owned lives until return, backing bytes and every span into them.
    owned = std::move(r.MutablePlatformData());
    r.ClearPlatformData();
    bytes = owned;
  } else {
    // No platform data at all: only the version line is printed.
    return true;
  }
  if (auto spans = PlatformDataSpans::Scan(bytes)) {
    out.line("interfaces:");
    // One text buffer reused across all interfaces, however many there are.
    fmt::memory_buffer text;
    eachSpan<pelorin::Interface>(bytes, spans->interfaces, [&](size_t n, const pelorin::Interface& i) {
      appendInterfaceText(i, text);
      out.textItem(n, std::string_view(text.data(), text.size()));
    });
    auto record = [&](size_t n, const proto::Message& m) { out.recordItem(n, m); };
    out.line("peer connections:");
    eachSpan<pelorin::PeerConnection>(bytes, spans->peerConnections, record);
    out.line("cidrs:");
    eachSpan<pelorin::Cidr>(bytes, spans->cidrs, record);
    out.line("gprocess infos:");
    eachSpan<pelorin::GProcessInfo>(bytes, spans->gprocessInfos, record);
    return true;
  }
  // The slow path decodes the whole record at once; a decode error goes through the sink and fails
  // the printer.
  pelorin::PlatformData pd;
  if (auto d = pd.Unmarshal(bytes); !d) {
    out.put(fmt::format("decode {} failed, ({})\n", "platform_data", d.error().text()));
    return false;
  }
  out.line("interfaces:");
  size_t n = 0;
  for (const auto& i : pd.Interfaces) out.textItem(++n, formatString(i));
  out.line("peer connections:");
  out.records(pd.PeerConnections);
  out.line("cidrs:");
  out.records(pd.Cidrs);
  out.line("gprocess infos:");
  out.records(pd.GprocessInfos);
  return true;
}

// Also serves as a marker: initCmd compares printer pointers against it to route to
// printPlatformData with the kept bytes.
bool platformData(pelorin::SyncResponse& r, Sink& out) { return printPlatformData(r, nullptr, out); }

bool ipGroups(pelorin::SyncResponse& r, Sink& out) {
  out.header("Groups version:", r.GetVersionGroups());
  bool ok = true;
  pelorin::Groups g;
  if (!decodeNested(out, r.GetGroups(), "groups", g, ok)) return ok;
  out.line("Groups data:");
  out.records(g.Groups_);
  out.line("Services data:");
  out.records(g.Svcs);
  return true;
}

bool flowAcls(pelorin::SyncResponse& r, Sink& out) {
  out.header("flow Acls version:", r.GetVersionAcls());
  bool ok = true;
  pelorin::FlowAcls a;
  if (!decodeNested(out, r.GetFlowAcls(), "flow_acls", a, ok)) return ok;
  // Ascending id, so the output order does not follow the order of the reply.
  std::sort(a.FlowAcl_.begin(), a.FlowAcl_.end(),
            [](const pelorin::FlowAcl& x, const pelorin::FlowAcl& y) { return x.GetId() < y.GetId(); });
  out.line("flow Acls:");
  out.records(a.FlowAcl_);
  return true;
}

bool tapTypes(pelorin::SyncResponse& r, Sink& out) {
  out.line("taptypes:");
  out.records(r.TapTypes);
  return true;
}

bool segments(pelorin::SyncResponse& r, Sink& out) {
  out.line("local_segments:");
  out.records(r.LocalSegments);
  out.line("remote_segments:");
  out.records(r.RemoteSegments);
  return true;
}

bool containers(pelorin::SyncResponse& r, Sink& out) {
  out.line("containers:");
  out.records(r.Containers);
  return true;
}

bool vpcIP(pelorin::SyncResponse& r, Sink& out) {
  out.line("agent_ip:");
  out.records(r.VtapIps);
  out.line("pod_ip:");
  out.records(r.PodIps);
  return true;
}

// A missing message prints as "<nil>".
std::string multiLine(const proto::Message* m) { return m ? m->TextString() : "<nil>"; }

bool configData(pelorin::SyncResponse& r, Sink& out) {
  out.line("config:");
  out.line(multiLine(r.GetConfig()));
  out.header("revision:", r.GetRevision());
  out.header("self_update_url:", r.GetSelfUpdateUrl());
  out.line("");
  out.line("Analyzerconfig:");
  out.line(multiLine(r.GetAnalyzerConfig()));
  return true;
}

bool skipInterface(pelorin::SyncResponse& r, Sink& out) {
  out.line("SkipInterface:");
  size_t n = 0;
  // Each skip entry is a quoted text item such as "mac: 00:16:3e:11:22:33".
  for (const auto& s : r.SkipInterface_) out.textItem(++n, "mac: " + MacText(s.GetMac()));
  return true;
}

bool localServers(pelorin::SyncResponse& r, Sink& out) {
  out.line("localServers:");
  out.records(r.OmbrixServerInstances);
  return true;
}

// One request, one reply, and every printer run in order against that reply.
Status initCmd(command::Command& cmd, const std::vector<CmdExecute>& printers) {
  auto conn = getConn(cmd);
  if (!conn) return Status::failed;
  const ParamData& p = paramData();
  pelorin::SyncRequest req;
  // Type decides the request: pelorin sends group, cluster and team; analyzer sends them empty.
  // Any other type fails before any request.
  if (p.Type == "pelorin") {
    req.SetProcessName("pelorin");
    req.SetVtapGroupIdRequest(p.GroupID);
    req.SetKubernetesClusterId(p.ClusterID);
    req.SetTeamId(p.TeamID);
  } else if (p.Type == "analyzer") {
    req.SetProcessName("analyzer");
    req.SetVtapGroupIdRequest("");
    req.SetKubernetesClusterId("");
    req.SetTeamId("");
  } else {
    command::Out(fmt::format("type({}) muste be in [pelorin, analyzer]", p.Type));
    return Status::failed;
  }
  // Printed only once the type is known to be valid.
  requestLine(*conn);
  req.SetCtrlIp(p.CtrlIP);
  req.SetCtrlMac(p.CtrlMac);
  req.SetOrgId(p.OrgID);
  auto client = pelorin::NewSynchronizerClient(conn->cc);
  auto ctx = conn->Context();
  // The platform data stays in the reply's receive buffer (a copy of up to
  // 200 MiB saved) and is freed once printed.
  pelorin::KeptBytes kept;
  // The same type picks the RPC: Sync for pelorin, AnalyzerSync for analyzer.
  auto resp = p.Type == "pelorin" ? client.Sync(req, ctx.get(), kept) : client.AnalyzerSync(req, ctx.get(), kept);
  if (!resp) {
    command::Out(callError(resp.error()));
    return Status::failed;
  }
  // Created after the call, so a call error goes straight out and no sink output precedes it.
  Sink out;
  bool ok = true;
  for (CmdExecute print : printers) {
    // A pointer comparison; kept is reset right after, freeing its buffer before the later
    // printers of "all" run.
    if (print == platformData) {
      ok = printPlatformData(*resp, &kept, out) && ok;
      kept.Reset();
    } else {
      // print comes before && so every printer runs even after one has failed; the run fails if
      // any did.
      ok = print(*resp, out) && ok;
    }
  }
  return ok ? Status::ok : Status::failed;
}

// ---- the leaves that send no Sync request ----

pelorin::GPIDSyncRequest gpidRequest(const ParamData& p) {
  // Control address, control mac and team: the fields every GPID debug request here sends.
  pelorin::GPIDSyncRequest r;
  r.SetCtrlIp(p.CtrlIP);
  r.SetCtrlMac(p.CtrlMac);
  r.SetTeamId(p.TeamID);
  return r;
}

// The common road of a unary leaf: connection, request line, one call
// (`call` gets the connection and the call's context) and the printing of
// its reply, or the call's error.
template <class Call, class Print>
Status unaryLeaf(command::Command& cmd, Call call, Print print) {
  // The printer's work is not checked: once the call succeeds the leaf reports ok.
  auto conn = getConn(cmd);
  if (!conn) return Status::failed;
  requestLine(*conn);
  auto ctx = conn->Context();
  auto resp = call(*conn, ctx.get());
  if (!resp) {
    command::Out(callError(resp.error()));
    return Status::failed;
  }
  Sink out;
  print(*resp, out);
  return Status::ok;
}

template <class T, class F>
void textItems(Sink& out, const ::ombrix::proto::RecordList<T>& list, F format) {
  size_t n = 0;
  // Items are numbered from 1 in list order.
  for (const T& e : list) out.textItem(++n, format(e));
}

Status gpidAgentResponse(command::Command& cmd) {
  return unaryLeaf(
      cmd,
      [](const Conn& c, grpc::ClientContext* ctx) {
        return pelorin::NewSynchronizerClient(c.cc).GPIDSync(gpidRequest(paramData()), ctx);
      },
      [](const pelorin::GPIDSyncResponse& r, Sink& out) {
        out.line("gpid:");
        textItems(out, r.Entries, formatEntries);
      });
}

Status gpidGlobalTable(command::Command& cmd) {
  return unaryLeaf(
      cmd,
      [](const Conn& c, grpc::ClientContext* ctx) {
        // This request carries only the team id.
        pelorin::GPIDSyncRequest req;
        req.SetTeamId(paramData().TeamID);
        return pelorin::NewDebugClient(c.cc).DebugGPIDGlobalData(req, ctx);
      },
      [](const pelorin::GPIDGlobalData& r, Sink& out) {
        out.line("GPIDGlobalData:");
        textItems(out, r.Entries, formatGlobalEntry);
      });
}

Status gpidAgentRequest(command::Command& cmd) {
  return unaryLeaf(
      cmd,
      [](const Conn& c, grpc::ClientContext* ctx) {
        return pelorin::NewDebugClient(c.cc).DebugGPIDVTapData(gpidRequest(paramData()), ctx);
      },
      [](const pelorin::GPIDVTapData& r, Sink& out) {
        const pelorin::GPIDSyncRequest* s = r.SyncRequest_.get();
        // Without an echoed request its fields print as defaults and no entries follow.
        const pelorin::GPIDSyncRequest& q = s ? *s : pelorin::GPIDSyncRequest::default_instance();
        out.put(fmt::format("response(ctrl_ip: {} ctrl_mac: {} agent_id: {} update_time: {})\n", q.GetCtrlIp(),
                            q.GetCtrlMac(), q.GetVtapId(), LocalTimeText(r.GetUpdateTime())));
        out.line("Entries:");
        textItems(out, q.Entries, formatEntries);
      });
}

Status realGlobal(command::Command& cmd) {
  return unaryLeaf(
      cmd,
      [](const Conn& c, grpc::ClientContext* ctx) {
        return pelorin::NewDebugClient(c.cc).DebugRealGlobalData(gpidRequest(paramData()), ctx);
      },
      [](const pelorin::RealGlobalData& r, Sink& out) {
        out.line("Entries:");
        textItems(out, r.Entries, formatRealEntry);
      });
}

Status ripToVip(command::Command& cmd) {
  return unaryLeaf(
      cmd,
      [](const Conn& c, grpc::ClientContext* ctx) {
        return pelorin::NewDebugClient(c.cc).DebugRIPToVIP(gpidRequest(paramData()), ctx);
      },
      [](const pelorin::RVData& r, Sink& out) {
        out.line("Entries:");
        textItems(out, r.Entries, formatRVEntry);
      });
}

Status agentCache(command::Command& cmd) {
  return unaryLeaf(
      cmd,
      [](const Conn& c, grpc::ClientContext* ctx) {
        const ParamData& p = paramData();
        pelorin::AgentCacheRequest req;
        req.SetCtrlIp(p.CtrlIP);
        req.SetCtrlMac(p.CtrlMac);
        req.SetTeamId(p.TeamID);
        return pelorin::NewDebugClient(c.cc).DebugAgentCache(req, ctx);
      },
      [](const pelorin::AgentCacheResponse& r, Sink& out) { out.line(std::string(r.GetContent().value_or(""))); });
}

Status universalTagName(command::Command& cmd) {
  return unaryLeaf(
      cmd,
      [](const Conn& c, grpc::ClientContext* ctx) {
        pelorin::UniversalTagNameMapsRequest req;
        req.SetOrgId(paramData().OrgID);
        return pelorin::NewSynchronizerClient(c.cc).GetUniversalTagNameMaps(req, ctx);
      },
      [](const pelorin::UniversalTagNameMapsResponse& r, Sink& out) {
        // Tab-indented JSON, keys in member order.
        out.line(json::Write(r.ToJSON(), {.indent = "\t", .order = json::KeyOrder::member}));
      });
}

Status orgIDs(command::Command& cmd) {
  return unaryLeaf(
      cmd,
      [](const Conn& c, grpc::ClientContext* ctx) {
        return pelorin::NewSynchronizerClient(c.cc).GetOrgIDs(pelorin::OrgIDsRequest(), ctx);
      },
      [](const pelorin::OrgIDsResponse& r, Sink& out) { out.line(r.String()); });
}

// ---- plugin ----

std::string md5Hex(std::string_view data) {
  // EVP_MAX_MD_SIZE bounds any digest; MD5 fills 16 bytes, giving 32 hex characters. A failed
  // digest gives an empty string.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Status plugin(command::Command& cmd) {
  auto conn = getConn(cmd);
  if (!conn) return Status::failed;
  requestLine(*conn);
  const ParamData& p = paramData();
  // Only wasm is accepted; the check comes after the request line is printed.
  if (p.PluginType != "wasm") {
    command::Out(fmt::format("request pluginType({}) not supported, pluginType must be in [wasm]\n", p.PluginType));
    return Status::failed;
  }
  // The saved file is named "wasm-<pname>", rejected below when it holds a slash.
  const std::string name = p.PluginType + "-" + p.PluginName;
  if (name.find('/') != std::string::npos) {
    command::Out(fmt::format("save plugin({}) fail the file name must not hold \"/\"\n", name));
    return Status::failed;
  }
  pelorin::PluginRequest req;
  req.SetCtrlIp(p.CtrlIP);
  req.SetCtrlMac(p.CtrlMac);
  req.SetPluginType(pelorin::PluginType::WASM);
  req.SetPluginName(p.PluginName);
  req.SetTeamId(p.TeamID);
  // One context covers the whole stream, so the timeout bounds the full download.
  auto stream = pelorin::NewSynchronizerClient(conn->cc).Plugin(req, conn->Context());
  if (!stream) {
    command::Out(callError(stream.error()));
    return Status::failed;
  }
  std::string image;
  std::string md5;
  pelorin::PluginResponse chunk;
  for (;;) {
    // Reset each round so a chunk without content does not repeat the previous one.
    chunk.Reset();
    auto r = (*stream)->RecvMsg(chunk);
    if (!r) {
      // End of stream is the normal exit; any other error fails with nothing saved.
      if (!r.error().end_of_stream) {
        command::Out("<nil> " + callError(r.error()));
        return Status::failed;
      }
      break;
    }
    if (chunk.HasContent()) image += *chunk.GetContent();
    // Overwritten on every chunk, so the last chunk's md5 is the one kept.
    md5 = chunk.GetMd5();
  }
  // The stream is released before the file is written.
  stream->reset();
  if (auto saved = common::SaveFile(name, image); !saved) {
    command::Out(fmt::format("save plugin({}) fail {}\n", name, saved.error()));
    return Status::failed;
  }
  command::Out(fmt::format("save plugin({}) success, md5={}\n", name, md5));
  // An empty reported md5 skips the check; a mismatch only warns on standard error and the leaf
  // still succeeds.
  if (!md5.empty()) {
    if (std::string got = md5Hex(image); got != md5)
      command::Err(fmt::format("WARNING: plugin({}) md5 {} does not match the md5 {} the server reported\n", name,
                               got, md5));
  }
  return Status::ok;
}

// One leaf of the group: its name, short help and the function it runs.
struct Leaf {
  const char* name;
  const char* shortText;
  std::function<Status(command::Command&)> run;
};

// A leaf that sends one Sync or AnalyzerSync request and runs `printers`.
std::function<Status(command::Command&)> sync(std::vector<CmdExecute> printers) {
  // The printer list is captured by value, so each leaf owns its own copy.
  return [printers = std::move(printers)](command::Command& cmd) { return initCmd(cmd, printers); };
}

// Table order is the order of the subcommands; "all" sends one request and runs its printers in
// the order listed.
std::vector<Leaf> regiterCommand() {
  return {
      {"platform-data", "get platform-data from ombrix-server", sync({platformData})},
      {"ip-groups", "get ip groups from ombrix-servr", sync({ipGroups})},
      {"flow-acls", "get flow-acls from ombrix-server", sync({flowAcls})},
      {"tap-types", "get tap-types from ombrix-server", sync({tapTypes})},
      {"config", "get config from ombrix-server", sync({configData})},
      {"segments", "get segments from ombrix-server", sync({segments})},
      {"containers", "get containers from ombrix-server", sync({containers})},
      {"vpc-ip", "get vpc-ip from ombrix-server", sync({vpcIP})},
      {"skip-interface", "get skip-interface from ombrix-server", sync({skipInterface})},
      {"local-servers", "get local-servers from ombrix-server", sync({localServers})},
      {"gpid-agent-response", "get gpid-agent-response from ombrix-server", gpidAgentResponse},
      {"gpid-global-table", "get gpid-global-table from ombrix-server", gpidGlobalTable},
      {"gpid-agent-request", "get gpid-agent-request from ombrix-server", gpidAgentRequest},
      {"realclient-to-realserver", "get realclient-to-realserver from ombrix-server", realGlobal},
      {"rip-to-vip", "get rip-to-vip from ombrix-server", ripToVip},
      {"plugin", "get plugin from ombrix-server", plugin},
      {"agent-cache", "get agent-cache from ombrix-server", agentCache},
      {"all", "get all data from ombrix-server",
       sync({platformData, ipGroups, flowAcls, tapTypes, segments, containers, vpcIP, configData, skipInterface,
             localServers})},
      {"universal-tag-name", "get universal tag name map from ombrix-server", universalTagName},
      {"orgIDs", "get orgIDs from ombrix-server", orgIDs},
  };
}

}  // namespace

std::unique_ptr<Command> RegisterHalcyraCommand() {
  auto g = std::make_unique<Command>("halcyra.check", "pull grpc data from ombrix-server");
  // Persistent, so every leaf reads them; type defaults to pelorin and ptype to wasm.
  auto& f = g->PersistentFlags();
  f.String("cip", 0, "", "agent ctrl ip");
  f.String("cmac", 0, "", "agent ctrl mac");
  f.String("gid", 0, "", "agent group ID");
  f.String("tid", 0, "", "agent team ID");
  f.String("cid", 0, "", "agent k8s cluster ID");
  f.String("type", 0, "pelorin", "request type pelorin/analyzer");
  f.String("ptype", 0, "wasm", "request plugin type");
  f.String("pname", 0, "", "request plugin name");
  for (Leaf& l : regiterCommand()) {
    g->AddCommand(command::NewCommand(l.name, l.shortText, "",
                                      [run = std::move(l.run)](Command& cmd, const Args&) { return run(cmd); }));
  }
  return g;
}

}  // namespace ombrix::ctl
