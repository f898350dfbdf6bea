/*
 * Implements the compact tag: pooled making, copying and return of a tag with its field record,
 * the message code, and the line-protocol text. NewMiniTag, CloneMiniTag and ReleaseMiniTag pair
 * each tag with one field record from the package pools. ReleaseMiniTag zeroes both records before
 * pooling them, so the next NewMiniTag starts from empty records. MarshalTo writes one
 * ",key=value" pair per set code bit in a fixed order, and ToKVString and String are built on it.
 */
#include "server/libs/flow-metrics/mini_tag.h"

#include <algorithm>

#include <fmt/format.h>

#include "server/libs/flow-metrics/package.h"
#include "server/libs/flow-metrics/text_writer.h"

namespace ombrix::flow_metrics {

void MiniField::SetIP(std::span<const uint8_t> ip) {
  // Bytes past the input keep their old values: a 4-byte address set over a 16-byte one leaves
  // bytes 4 to 15 as they were.
  std::copy_n(ip.begin(), std::min(ip.size(), rawIP.size()), rawIP.begin());
}

void MiniField::SetIP1(std::span<const uint8_t> ip) {
  std::copy_n(ip.begin(), std::min(ip.size(), rawIP1.size()), rawIP1.begin());
}

MiniTag* NewMiniTag() {
  MiniTag* t = MiniTagPool().Get();
  t->field = MiniFieldPool().Get();
  return t;
}

MiniTag* CloneMiniTag(const MiniTag& src) {
  MiniTag* t = NewMiniTag();
  // A source with no field record leaves the clone with the zeroed record it got from the pool.
  if (src.field != nullptr) *t->field = *src.field;
  t->Code = src.Code;
  t->id = src.id;
  return t;
}

void ReleaseMiniTag(MiniTag* t) {
  if (t == nullptr) return;
  if (t->field != nullptr) {
    *t->field = MiniField();
    MiniFieldPool().Put(t->field);
  }
  t->field = nullptr;
  t->Code = 0;
  t->id.clear();
  MiniTagPool().Put(t);
}

Tagger* MiniTag::Clone() const { return CloneMiniTag(*this); }
void MiniTag::Release() { ReleaseMiniTag(this); }

std::expected<void, std::string> MiniTag::Decode(codec::SimpleDecoder&) {
  return std::unexpected(std::string("not supported"));
}

uint64_t MiniTag::MessageCode() const {
  // Example: IP|IPPath|Direction comes out as IP|IPPath|TAPSide, while IP|Direction is returned as
  // it is.
  if ((Code & code::Direction) && flow_metrics::HasEdgeTagField(Code)) {
    return (Code & ~code::Direction) | code::TAPSide;
  }
  return Code;
}

size_t MiniTag::MarshalTo(std::span<char> out) const {
  TextWriter w(out);
  if (field == nullptr) return 0;
  const MiniField& f = *field;
  const uint64_t c = Code;
  auto u = [&w](std::string_view k, uint64_t v) {
    w.Put(k);
    w.PutU64(v);
  };
  auto epc = [&w](std::string_view k, int16_t v) {
    char scratch[8];
    w.Put(k);
    w.Put(marshalUint16WithSpecialID(v, scratch));
  };
  // Both the single address and the address pair end with this pair, chosen by IsIPv6 and not by
  // the code.
  std::string_view version = f.IsIPv6 != 0 ? ",ip_version=6" : ",ip_version=4";
  if (f.GlobalThreadID != 0) u(",_tid=", f.GlobalThreadID);
  if (c & code::ACLGID) u(",acl_gid=", f.ACLGID);
  if (c & code::Direction) {
    // A direction that is neither client-to-server nor server-to-client, such as LocalToLocal,
    // writes no pair at all.
    if (IsClientToServer(f.Direction)) w.Put(",direction=c2s");
    else if (IsServerToClient(f.Direction)) w.Put(",direction=s2c");
  }
  if (c & code::IP) {
    w.Put(",ip=");
    PutIPv6(w, f.IP());
    w.Put(version);
  }
  if (c & code::IPPath) {
    w.Put(",ip_0=");
    PutIPv6(w, f.IP());
    w.Put(",ip_1=");
    PutIPv6(w, f.IP1());
    w.Put(version);
  }
  if (c & code::L3EpcID) epc(",l3_epc_id=", f.L3EpcID);
  if (c & code::L3EpcIDPath) epc(",l3_epc_id_0=", f.L3EpcID), epc(",l3_epc_id_1=", f.L3EpcID1);
  if (c & code::Protocol) u(",protocol=", f.Protocol);
  if (c & code::ServerPort) u(",server_port=", f.ServerPort);
  if (c & code::TunnelIPID) u(",tunnel_ip_id=", f.TunnelIPID);
  if (c & code::TAPPort) {
    w.Put(",capture_nic=");
    // putTAPPort writes straight into the writer's free space and returns its length, which
    // Advance then counts; 0x3000000a0000001f comes out as 0000001f.
    w.Advance(putTAPPort(w.Rest(), f.TAPPort));
  }
  if (c & code::TAPType) u(",capture_network_type_id=", f.TAPType);
  if (c & code::VTAPID) u(",agent_id=", f.VTAPID);
  return w.Len();
}

std::string MiniTag::ToKVString() const {
  char buf[MAX_STRING_LENGTH];
  return std::string(buf, MarshalTo(buf));
}

std::string MiniTag::String() const { return "fields:" + ToKVString() + fmt::format(" code:x{:016x}", Code); }

}  // namespace ombrix::flow_metrics
