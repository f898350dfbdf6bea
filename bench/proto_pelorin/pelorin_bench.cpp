// pelorin_bench: decode of the two big blocks of a sync reply, a
// PlatformData of 500,000 interfaces and a FlowAcls of 100,000 rules, with
// our generated code and with libprotobuf's parser of the same schema, in
// one run; encode of both too. Times are the best of several rounds; the
// first decode of each, and its peak memory, is measured in a fresh process
// (what a command does once); repeated decodes reuse one record.
//   pelorin_bench [interfaces [rules]]
//   pelorin_bench mem ours|lib:TYPE FILE   one decode (the fresh process)
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "bench/proto/fresh_decode.h"
#include "message/pelorin/pelorin.pb.h"
#include "pelorin.pb.h"

namespace {

namespace ours = ombrix::pelorin;

uint64_t rnd() {
  static uint64_t x = 88172645463325252ull;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

std::string ip4() {
  char b[32];
  std::snprintf(b, sizeof b, "10.%u.%u.%u", unsigned(rnd() % 256), unsigned(rnd() % 256), unsigned(rnd() % 256));
  return b;
}

ours::PlatformData makePlatform(int n) {
  ours::PlatformData d;
  d.Interfaces.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& f = d.Interfaces[static_cast<size_t>(i)];
    f.SetId(static_cast<uint32_t>(i));
    f.SetDeviceType(static_cast<uint32_t>(rnd() % 16));
    f.SetDeviceId(static_cast<uint32_t>(rnd() % 100000));
    f.SetIfType(3);
    f.SetEpcId(static_cast<uint32_t>(rnd() % 4000));
    f.SetLaunchServer(ip4());
    auto& r = f.IpResources.emplace_back();
    r.SetIp(ip4());
    r.SetMasklen(24);
    r.SetSubnetId(static_cast<uint32_t>(rnd() % 50000));
    f.SetRegionId(static_cast<uint32_t>(rnd() % 20));
    f.SetMac(rnd() & 0xffffffffffffull);
    f.SetPodNodeId(static_cast<uint32_t>(rnd() % 10000));
    f.SetAzId(static_cast<uint32_t>(rnd() % 60));
    f.SetPodId(static_cast<uint32_t>(rnd() % 200000));
    f.SetPodClusterId(static_cast<uint32_t>(rnd() % 8));
    f.SetVtapId(static_cast<uint32_t>(rnd() % 3000));
    f.SetIsVipInterface((rnd() & 1) != 0);
  }
  for (int i = 0; i < n / 100; ++i) {
    auto& c = d.Cidrs.emplace_back();
    c.SetPrefix(ip4() + "/24");
    c.SetType(ours::CidrType::LAN);
    c.SetEpcId(static_cast<int32_t>(rnd() % 4000));
  }
  return d;
}

ours::FlowAcls makeAcls(int n) {
  ours::FlowAcls a;
  a.FlowAcl_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& f = a.FlowAcl_[static_cast<size_t>(i)];
    f.SetId(static_cast<uint32_t>(i + 1));
    f.SetTapType(3);
    f.SetProtocol(6);
    f.SetSrcPorts("80,443");
    f.SetDstPorts(std::to_string(1024 + rnd() % 60000));
    f.SetVlan(static_cast<uint32_t>(rnd() % 4096));
    auto& act = f.NpbActions.emplace_back();
    act.SetTunnelType(ours::TunnelType::VXLAN);
    act.SetTunnelId(static_cast<uint32_t>(rnd() % 1000));
    act.SetTunnelIp(ip4());
    act.SetTapSide(ours::TapSide::BOTH);
    act.SetPayloadSlice(128);
    for (int k = 0; k < 3; ++k) f.SrcGroupIds.push_back(static_cast<int32_t>(rnd() % 50000));
    f.DstGroupIds = {-1, static_cast<int32_t>(rnd() % 50000)};
  }
  return a;
}

double ms(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double best(int rounds, const std::function<void()>& fn) {
  double b = 1e18;
  for (int i = 0; i < rounds; ++i) b = std::min(b, ms(fn));
  return b;
}

template <class Ours, class Lib>
bool compare(const char* self, const char* name, const std::string& bytes) {
  // Both parse to records that write the same bytes again.
  Ours o;
  Lib l;
  if (!o.Unmarshal(bytes) || !l.ParseFromString(bytes)) {
    std::printf("%s: decode failed\n", name);
    return false;
  }
  if (*o.Marshal() != bytes || l.SerializeAsString() != bytes) {
    std::printf("%s: encodings differ\n", name);
    return false;
  }
  const std::string path = ombrix::bench::TempFile(bytes);
  if (path.empty()) return false;
  const auto first_ours = ombrix::bench::BestFresh(3, self, (std::string("ours:") + name).c_str(), path);
  const auto first_lib = ombrix::bench::BestFresh(3, self, (std::string("lib:") + name).c_str(), path);
  unlink(path.c_str());
  // Repeated decode: one record, cleared and decoded again, as a server's
  // decoder does (libprotobuf's parse clears the record itself).
  Ours again;
  Lib lib_again;
  double dec_ours = best(5, [&] { again.Clear(); (void)again.Unmarshal(bytes); });
  double dec_lib = best(5, [&] { (void)lib_again.ParseFromString(bytes); });
  double enc_ours = best(5, [&] { (void)o.Marshal(); });
  double enc_lib = best(5, [&] { (void)l.SerializeAsString(); });
  std::printf("%s, %.1f MB\n", name, static_cast<double>(bytes.size()) / 1e6);
  std::printf("| | ours | libprotobuf | ratio |\n|---|---|---|---|\n");
  std::printf("| first decode, fresh process | %.0f ms | %.0f ms | %.2f |\n", first_ours.ms, first_lib.ms,
              first_ours.ms / first_lib.ms);
  std::printf("| repeated decode, best of 5 | %.0f ms | %.0f ms | %.2f |\n", dec_ours, dec_lib, dec_ours / dec_lib);
  std::printf("| encode, best of 5 | %.0f ms | %.0f ms | %.2f |\n", enc_ours, enc_lib, enc_ours / enc_lib);
  std::printf("| peak memory of a first decode | %ld KiB | %ld KiB | %.2f |\n\n", first_ours.kib, first_lib.kib,
              static_cast<double>(first_ours.kib) / static_cast<double>(first_lib.kib));
  return true;
}

// The child of a fresh-process decode: WHICH is ours:TYPE or lib:TYPE.
int memMode(const std::string& which, const std::string& path) {
  // Records are left to the process exit, as a command does.
  auto run = [&](auto* rec) {
    return ombrix::bench::ChildDecode(path, [&](const std::string& b) {
      if constexpr (requires { rec->ParseFromString(b); }) {
        return rec->ParseFromString(b);
      } else {
        return rec->Unmarshal(b).has_value();
      }
    });
  };
  if (which == "ours:PlatformData") return run(new ours::PlatformData);
  if (which == "lib:PlatformData") return run(new pelorin::PlatformData);
  if (which == "ours:FlowAcls") return run(new ours::FlowAcls);
  if (which == "lib:FlowAcls") return run(new pelorin::FlowAcls);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "mem") return memMode(argv[2], argv[3]);
  const int interfaces = argc > 1 ? std::atoi(argv[1]) : 500000;
  const int rules = argc > 2 ? std::atoi(argv[2]) : 100000;
  const std::string platform = *makePlatform(interfaces).Marshal();
  const std::string acls = *makeAcls(rules).Marshal();
  bool ok = compare<ours::PlatformData, pelorin::PlatformData>(argv[0], "PlatformData", platform);
  ok = compare<ours::FlowAcls, pelorin::FlowAcls>(argv[0], "FlowAcls", acls) && ok;
  return ok ? 0 : 1;
}
