// What the platform lookup knows of the two ends of a packet.
//
// Interface
//   EndpointInfo     one end: EPC ids, end and device flags; SetL3L2End,
//                    SetL2Data/SetL3Data (from a PlatformData), GetL3Epc.
//   EndpointData     references to the source and destination ends (either
//                    may be absent); ReverseData gives a pooled clone with
//                    the ends exchanged.
//   AcquireEndpointData / CloneEndpointData   records from the package
//                    pools; nothing here puts them back, their owner does.
//   INVALID_ENDPOINT_INFO / INVALID_ENDPOINT_DATA   the all-zero end and the
//                    record whose two ends refer to it.
//
// Ownership: an EndpointData refers to EndpointInfo records it does not
// own; a clone copies them into pooled records but shares RealIP's bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "server/libs/pool/pool.h"

namespace ombrix::datatype {

struct LookupKey;

using L3L2End = int;
inline constexpr L3L2End L3_L2_END_FALSE_FALSE = 0, L3_L2_END_FALSE_TRUE = 1, L3_L2_END_TRUE_FALSE = 2,
                         L3_L2_END_TRUE_TRUE = 3, L3_L2_END_MAX = 4;

inline constexpr int32_t EPC_UNKNOWN = 0, EPC_FROM_OMBRIX = -1, EPC_FROM_INTERNET = -2, GROUP_INTERNET = -2;

struct IpNet {
  std::vector<uint8_t> RawIp;
  uint32_t Netmask = 0;
  uint32_t SubnetId = 0;
};

// The platform record an end is filled from.
struct PlatformData {
  uint64_t Mac = 0;
  std::vector<IpNet> Ips;
  int32_t EpcId = 0;
  uint32_t Id = 0, RegionId = 0, PodClusterId = 0, PodNodeId = 0;
  uint8_t IfType = 0, DeviceType = 0;
  bool IsVIPInterface = false, SkipMac = false, IsLocal = false;
};

struct EndpointInfo {
  static constexpr const char* kPoolTypeName = "datatype.EndpointInfo";

  std::span<const uint8_t> RealIP;
  int32_t L2EpcId = 0;
  int32_t L3EpcId = 0;
  bool L2End = false, L3End = false, IsDevice = false, IsVIPInterface = false, IsVIP = false, IsLocalMac = false,
       IsLocalIp = false;

  void SetL3L2End(L3L2End e);
  L3L2End GetL3L2End() const { return L3L2End(L2End) + (L3End ? 2 : 0); }
  void SetL2Data(const PlatformData& d);
  void SetL3Data(const PlatformData& d);
  // The EPC id in 16 bits; 0 reads as 65534 (EPC_FROM_INTERNET).
  uint16_t GetL3Epc() const { return L3EpcId == 0 ? uint16_t(65534) : uint16_t(L3EpcId); }
  std::string String() const;
};

struct EndpointData {
  static constexpr const char* kPoolTypeName = "datatype.EndpointData";

  EndpointInfo* SrcInfo = nullptr;
  EndpointInfo* DstInfo = nullptr;

  bool Valid() const { return SrcInfo != nullptr; }
  // Only for cloud packets: the ends' L2End flags from the key.
  void SetL2End(const LookupKey& key);
  EndpointData* ReverseData() const;
  // "{Src: %v Dst: %v}".
  std::string String() const;
};

EndpointData* AcquireEndpointData(std::initializer_list<EndpointInfo*> infos = {});
EndpointData* CloneEndpointData(const EndpointData& d);

const EndpointInfo& INVALID_ENDPOINT_INFO();
const EndpointData& INVALID_ENDPOINT_DATA();

pool::LockFreePool<EndpointInfo>& endpointInfoPool();
pool::LockFreePool<EndpointData>& endpointDataPool();

namespace detail {
void InitInvalidEndpoint();
void InitEndpointPools();
}  // namespace detail

}  // namespace ombrix::datatype
