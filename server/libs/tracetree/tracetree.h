// Trace records of version 18: one span (SpanTrace) and the tree of one
// trace (TraceTree), their binary forms over the byte codec, the tree's
// encoder and ClickHouse row writer, pools of both, and their text with
// field names ("{Name:value ...}").
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/libs/codec/codec.h"
#include "server/libs/ckdb/block.h"
#include "server/libs/pool/pool.h"

namespace ombrix::tracetree {

inline constexpr uint8_t SPAN_TRACE_VERSION = 18;
inline constexpr uint8_t TRACE_TREE_VERSION = 18;

// A 16-byte address, or none.
using IP6 = std::optional<std::array<uint8_t, 16>>;

struct SpanTrace {
  uint32_t Time = 0;  // a column of its own; Decode leaves it
  uint32_t EndTimeUsPart = 0;
  uint8_t AutoServiceType0 = 0, AutoServiceType1 = 0;
  uint32_t AutoServiceID0 = 0, AutoServiceID1 = 0;
  bool IsIPv4 = false;
  uint32_t IP40 = 0;
  IP6 IP60;
  uint32_t IP41 = 0;
  IP6 IP61;
  uint32_t ProcessId0 = 0, ProcessId1 = 0;
  uint16_t AgentId = 0;
  std::string ObservationPoint;
  uint32_t ReqTcpSeq = 0, RespTcpSeq = 0;
  std::string XRequestId0, XRequestId1;
  std::string SpanId, ParentSpanId;
  std::string AppService;
  std::string Topic;
  std::string RequestType;
  uint64_t SyscallTraceIDRequest = 0, SyscallTraceIDResponse = 0;
  uint64_t ResponseDuration = 0;
  uint8_t ResponseStatus = 0;

  // Reads a span at the decoder's position: the version error before any
  // field, or the decode-failure error when the bytes ran out.
  std::expected<void, std::string> Decode(codec::SimpleDecoder& d);
};

struct SpanInfo {
  uint8_t AutoServiceType0 = 0, AutoServiceType1 = 0;
  uint32_t AutoServiceID0 = 0, AutoServiceID1 = 0;
  std::string AppService0, AppService1;
  bool IsIPv4 = false;
  uint32_t IP40 = 0;
  IP6 IP60;
  uint32_t IP41 = 0;
  IP6 IP61;
};

struct NodeInfo {
  uint8_t AutoServiceType = 0;
  uint32_t AutoServiceID = 0;
  std::string AppService;
  bool IsIPv4 = false;
  uint32_t IP4 = 0;
  tracetree::IP6 IP6;
};

struct TreeNode {
  std::vector<SpanInfo> UniqParentSpanInfos;
  int32_t ParentNodeIndex = 0;
  struct NodeInfo NodeInfo;
  std::vector<int32_t> ChildIndices;  // not in the binary form
  uint8_t Level = 0;                  // not in the binary form
  std::string UID;                    // not in the binary form
  std::string Topic;
  uint64_t ResponseDurationSum = 0;
  uint32_t ResponseTotal = 0;
  uint32_t ResponseStatusServerErrorCount = 0;
};

class TraceTree {
 public:
  uint32_t Time = 0;
  uint64_t SearchIndex = 0;
  uint16_t OrgId = 0;
  std::string TraceId;
  std::vector<TreeNode> TreeNodes;

  // Fills TreeNodes from the encoded node list at the decoder's position
  // (reusing node storage when it is large enough); the other fields stay.
  std::expected<void, std::string> Decode(codec::SimpleDecoder& d);
  // Rebuilds the encoded node list from TreeNodes. At most 65535 nodes and
  // 65535 span infos per node; texts are cut to 255 bytes.
  void Encode();
  // The encoded node list of the last Encode.
  std::string_view Encoded() const { return encoded_.RefOfString(); }

  // Encodes and appends the row: Time, SearchIndex, TraceId, the encoded
  // node list.
  void WriteBlock(ckdb::Block& block);
  uint16_t OrgID() const { return OrgId; }
  // Back to the pool.
  void Release();

 private:
  friend void ReleaseTraceTree(TraceTree* t);
  codec::SimpleEncoder encoded_;
};

// Reads a tree's encoded node list one node at a time into storage reused
// from node to node and from tree to tree; each node comes out as it would
// from a fresh TraceTree. Holds no copy of the bytes: they must outlive the
// reading.
class TreeNodeReader {
 public:
  // Starts on `blob` and checks it whole before any node is handed out: the
  // error of TraceTree::Decode of a fresh tree, when that fails.
  std::expected<void, std::string> Start(std::span<const uint8_t> blob);
  // The next node, valid until the next call; none after the last.
  const TreeNode* Next();

 private:
  codec::SimpleDecoder d_;
  uint16_t left_ = 0;
  TreeNode node_;
};

pool::LockFreePool<SpanTrace>& poolSpanTrace();
pool::LockFreePool<TraceTree>& poolTraceTree();

SpanTrace* AcquireSpanTrace();
// Clears the span and puts it back; nothing for none.
void ReleaseSpanTrace(SpanTrace* s);
TraceTree* AcquireTraceTree();
// Clears every field, drops the encoded bytes, keeps the node storage
// (length 0) and puts the tree back; nothing for none.
void ReleaseTraceTree(TraceTree* t);

// "{Name:value ...}" in declaration order: texts unquoted, lists in
// brackets, nested records in braces, absent addresses as <nil>.
std::string FieldsText(const SpanTrace& s);
std::string FieldsText(const TreeNode& n);
// The same text appended to `out`.
void AppendFieldsText(std::string& out, const SpanTrace& s);
void AppendFieldsText(std::string& out, const TreeNode& n);

// The text of a 16-byte address: dotted for an IPv4-mapped one, else
// groups of hexadecimal with the longest run of zero groups as "::".
std::string IP6Text(const std::array<uint8_t, 16>& ip);
// Dotted text of an IPv4 address held as a number (first byte most
// significant).
std::string IP4Text(uint32_t ip);

}  // namespace ombrix::tracetree
