/*
 * Holds package-wide endpoint state: the invalid end, the record whose two ends both point to it,
 * and one lock-free pool each for ends and records. The pointers start null and are set only by
 * the detail:: init functions, and every accessor calls Init before dereferencing. EndpointInfo's
 * setters fold platform data and end flags into one end. Acquire, clone and reverse take records
 * and ends from the pools, and none of them puts anything back.
 */
#include "server/libs/datatype/endpoint.h"

#include <fmt/format.h>

#include "server/libs/datatype/init.h"
#include "server/libs/datatype/lookup_key.h"
#include "server/libs/datatype/text.h"

namespace ombrix::datatype {

namespace {
EndpointInfo* invalidInfo = nullptr;
EndpointData* invalidData = nullptr;
pool::LockFreePool<EndpointInfo>* infoPool = nullptr;
pool::LockFreePool<EndpointData>* dataPool = nullptr;
}  // namespace

void detail::InitInvalidEndpoint() {
  invalidInfo = new EndpointInfo();
  // Both ends share one EndpointInfo, so INVALID_ENDPOINT_DATA is Valid.
  invalidData = new EndpointData{invalidInfo, invalidInfo};
}

void detail::InitEndpointPools() {
  infoPool = new pool::LockFreePool<EndpointInfo>([] { return new EndpointInfo(); });
  dataPool = new pool::LockFreePool<EndpointData>([] { return new EndpointData(); });
}

const EndpointInfo& INVALID_ENDPOINT_INFO() {
  Init();
  return *invalidInfo;
}
const EndpointData& INVALID_ENDPOINT_DATA() {
  Init();
  return *invalidData;
}
pool::LockFreePool<EndpointInfo>& endpointInfoPool() {
  Init();
  return *infoPool;
}
pool::LockFreePool<EndpointData>& endpointDataPool() {
  Init();
  return *dataPool;
}

void EndpointInfo::SetL3L2End(L3L2End e) {
  // Bit 0 gives L2End and values from 2 give L3End. For example, 3 sets both and, when L2EpcId is
  // known and L3EpcId is EPC_FROM_INTERNET, copies L2EpcId into L3EpcId. A cleared L2End also
  // clears IsVIPInterface.
  L2End = (e & 1) != 0;
  L3End = e >= L3_L2_END_TRUE_FALSE;
  if (e == L3_L2_END_TRUE_TRUE && L2EpcId != 0 && L3EpcId == EPC_FROM_INTERNET) L3EpcId = L2EpcId;
  if (!L2End) IsVIPInterface = false;
}

void EndpointInfo::SetL2Data(const PlatformData& d) {
  // Only a positive EpcId replaces L2EpcId, whereas SetL3Data takes any value, 0 and negatives
  // included.
  if (d.EpcId > 0) L2EpcId = d.EpcId;
  IsDevice = true;
  IsLocalMac = d.IsLocal;
}

void EndpointInfo::SetL3Data(const PlatformData& d) {
  L3EpcId = d.EpcId;
  IsDevice = true;
  IsLocalIp = d.IsLocal;
}

std::string EndpointInfo::String() const {
  return fmt::format(
      "{{RealIP: {} L2EpcId: {} L3EpcId: {} L2End: {} L3End: {} IsDevice: {} IsVIPInterface: {} IsVIP: {} "
      "IsLocalMac: {} IsLocalIp: {} }}",
      IPText(RealIP), L2EpcId, L3EpcId, BoolText(L2End), BoolText(L3End), BoolText(IsDevice),
      BoolText(IsVIPInterface), BoolText(IsVIP), BoolText(IsLocalMac), BoolText(IsLocalIp));
}

void EndpointData::SetL2End(const LookupKey& key) {
  constexpr uint16_t TAP_CLOUD = 3;
  if (key.TapType != TAP_CLOUD) return;
  if (SrcInfo) SrcInfo->L2End = key.L2End0;
  if (DstInfo) DstInfo->L2End = key.L2End1;
}

EndpointData* EndpointData::ReverseData() const {
  // The original is left untouched; the caller gets a new pooled record and pooled copies of both
  // ends.
  EndpointData* d = CloneEndpointData(*this);
  std::swap(d->SrcInfo, d->DstInfo);
  return d;
}

std::string EndpointData::String() const {
  return fmt::format("{{Src: {} Dst: {}}}", SrcInfo ? SrcInfo->String() : "<nil>",
                     DstInfo ? DstInfo->String() : "<nil>");
}

EndpointData* AcquireEndpointData(std::initializer_list<EndpointInfo*> infos) {
  EndpointData* d = endpointDataPool().Get();
  // No ends given takes two pooled ends, one given becomes the source, and two become source and
  // destination. Three or more leave both pointers as the pooled record held them.
  switch (infos.size()) {
    case 0:
      d->SrcInfo = endpointInfoPool().Get();
      d->DstInfo = endpointInfoPool().Get();
      break;
    case 1:
      d->SrcInfo = *infos.begin();
      d->DstInfo = endpointInfoPool().Get();
      break;
    case 2:
      d->SrcInfo = infos.begin()[0];
      d->DstInfo = infos.begin()[1];
      break;
    default:
      break;
  }
  return d;
}

EndpointData* CloneEndpointData(const EndpointData& d) {
  EndpointData* c = endpointDataPool().Get();
  // Cleared first, so that an absent end stays null in the clone whatever the pooled record held.
  c->SrcInfo = nullptr;
  c->DstInfo = nullptr;
  if (d.SrcInfo) {
    c->SrcInfo = endpointInfoPool().Get();
    *c->SrcInfo = *d.SrcInfo;
  }
  if (d.DstInfo) {
    c->DstInfo = endpointInfoPool().Get();
    *c->DstInfo = *d.DstInfo;
  }
  return c;
}

}  // namespace ombrix::datatype
