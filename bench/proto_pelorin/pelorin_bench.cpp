// pelorin_bench: decode of the two big blocks of a sync reply, a
// PlatformData of 500,000 interfaces and a FlowAcls of 100,000 rules, with
// our generated code and with libprotobuf's parser of the same schema, in
// one run; encode of both too. Times are the best of several rounds; the
// first decode of each runs in a fresh heap (what a command does once).
//   pelorin_bench [interfaces [rules]]
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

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
    f.Id = static_cast<uint32_t>(i);
    f.DeviceType_ = static_cast<uint32_t>(rnd() % 16);
    f.DeviceId = static_cast<uint32_t>(rnd() % 100000);
    f.IfType = 3;
    f.EpcId = static_cast<uint32_t>(rnd() % 4000);
    f.LaunchServer = ip4();
    auto& r = f.IpResources.emplace_back();
    r.Ip_ = ip4();
    r.Masklen = 24;
    r.SubnetId = static_cast<uint32_t>(rnd() % 50000);
    f.RegionId = static_cast<uint32_t>(rnd() % 20);
    f.Mac = rnd() & 0xffffffffffffull;
    f.PodNodeId = static_cast<uint32_t>(rnd() % 10000);
    f.AzId = static_cast<uint32_t>(rnd() % 60);
    f.PodId = static_cast<uint32_t>(rnd() % 200000);
    f.PodClusterId = static_cast<uint32_t>(rnd() % 8);
    f.VtapId = static_cast<uint32_t>(rnd() % 3000);
    f.IsVipInterface = (rnd() & 1) != 0;
  }
  for (int i = 0; i < n / 100; ++i) {
    auto& c = d.Cidrs.emplace_back();
    c.Prefix = ip4() + "/24";
    c.Type = ours::CidrType::LAN;
    c.EpcId = static_cast<int32_t>(rnd() % 4000);
  }
  return d;
}

ours::FlowAcls makeAcls(int n) {
  ours::FlowAcls a;
  a.FlowAcl_.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& f = a.FlowAcl_[static_cast<size_t>(i)];
    f.Id = static_cast<uint32_t>(i + 1);
    f.TapType_ = 3;
    f.Protocol = 6;
    f.SrcPorts = "80,443";
    f.DstPorts = std::to_string(1024 + rnd() % 60000);
    f.Vlan = static_cast<uint32_t>(rnd() % 4096);
    auto& act = f.NpbActions.emplace_back();
    act.TunnelType_ = ours::TunnelType::VXLAN;
    act.TunnelId = static_cast<uint32_t>(rnd() % 1000);
    act.TunnelIp = ip4();
    act.TapSide_ = ours::TapSide::BOTH;
    act.PayloadSlice = 128;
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
bool compare(const char* name, const std::string& bytes) {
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
  double first_ours = ms([&] { Ours r; (void)r.Unmarshal(bytes); });
  double first_lib = ms([&] { Lib r; (void)r.ParseFromString(bytes); });
  double dec_ours = best(5, [&] { Ours r; (void)r.Unmarshal(bytes); });
  double dec_lib = best(5, [&] { Lib r; (void)r.ParseFromString(bytes); });
  double enc_ours = best(5, [&] { (void)o.Marshal(); });
  double enc_lib = best(5, [&] { (void)l.SerializeAsString(); });
  std::printf("%s, %.1f MB\n", name, static_cast<double>(bytes.size()) / 1e6);
  std::printf("| | ours | libprotobuf | ratio |\n|---|---|---|---|\n");
  std::printf("| first decode | %.0f ms | %.0f ms | %.2f |\n", first_ours, first_lib, first_ours / first_lib);
  std::printf("| decode, best of 5 | %.0f ms | %.0f ms | %.2f |\n", dec_ours, dec_lib, dec_ours / dec_lib);
  std::printf("| encode, best of 5 | %.0f ms | %.0f ms | %.2f |\n\n", enc_ours, enc_lib, enc_ours / enc_lib);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int interfaces = argc > 1 ? std::atoi(argv[1]) : 500000;
  const int rules = argc > 2 ? std::atoi(argv[2]) : 100000;
  const std::string platform = *makePlatform(interfaces).Marshal();
  const std::string acls = *makeAcls(rules).Marshal();
  bool ok = compare<ours::PlatformData, pelorin::PlatformData>("PlatformData", platform);
  ok = compare<ours::FlowAcls, pelorin::FlowAcls>("FlowAcls", acls) && ok;
  return ok ? 0 : 1;
}
