/*
 * Holds the pooled per-protocol log details (HTTP, DNS, MySQL, Redis, Dubbo, Kafka, MQTT) and the
 * AppProtoLogsData record that points at one of them, and turns them into the pb flow-log message
 * and into debug text. Records and details come from lock-free pools reached only after Init() has
 * run. Releasing an object resets it to defaults before it goes back. Merge copies response-side
 * fields from a detail of the same type. WriteToPB fills the base fields, then a response status
 * and code from the head, then lets the detail add its request and response fields as the message
 * type allows.
 */
#include "server/libs/datatype/app_proto_logs.h"

#include <chrono>

#include <fmt/format.h>

#include "base/command/duration.h"
#include "server/libs/datatype/init.h"
#include "server/libs/datatype/text.h"

namespace ombrix::datatype {

// Names are set only for query types 0–16, 28 and 252–255; GetDNSQueryType checks those same
// ranges before indexing.
const std::array<std::string_view, 256> DnsCommandString = [] {
  std::array<std::string_view, 256> t{};
  const std::string_view low[] = {"",   "A",    "NS",  "MD",    "MF",    "CNAME", "SOA", "MB", "MG",
                                  "MR", "NULL", "WKS", "PTR",   "HINFO", "MINFO", "MX",  "TXT"};
  for (size_t i = 0; i < std::size(low); i++) t[i] = low[i];
  t[28] = "AAAA";
  t[252] = "AXFR";
  t[253] = "MAILB";
  t[254] = "MAILA";
  t[255] = "ANY";
  return t;
}();

const std::array<std::string_view, 32> MysqlCommandString = {
    "COM_SLEEP",         "COM_QUIT",           "COM_INIT_DB",         "COM_QUERY",
    "COM_FIELD_LIST",    "COM_CREATE_DB",      "COM_DROP_DB",         "COM_REFRESH",
    "COM_SHUTDOWN",      "COM_STATISTICS",     "COM_PROCESS_INFO",    "COM_CONNECT",
    "COM_PROCESS_KILL",  "COM_DEBUG",          "COM_PING",            "COM_TIME",
    "COM_DELAYED_INSERT", "COM_CHANGE_USER",   "COM_BINLOG_DUMP",     "COM_TABLE_DUMP",
    "COM_CONNECT_OUT",   "COM_REGISTER_SLAVE", "COM_STMT_PREPARE",    "COM_STMT_EXECUTE",
    "COM_STMT_SEND_LONG_DATA", "COM_STMT_CLOSE", "COM_STMT_RESET",    "COM_SET_OPTION",
    "COM_STMT_FETCH",    "COM_DAEMON",         "COM_BINLOG_DUMP_GTID", "COM_RESET_CONNECTION"};

// The listed names fill indices 0–51 in order, and the later keys are set one by one.
const std::array<std::string_view, 68> KafkaCommandString = [] {
  std::array<std::string_view, 68> t{};
  const std::string_view names[] = {
      "Produce", "Fetch", "ListOffsets", "Metadata", "LeaderAndIsr", "StopReplica", "UpdateMetadata",
      "ControlledShutdown", "OffsetCommit", "OffsetFetch", "FindCoordinator", "JoinGroup", "Heartbeat",
      "LeaveGroup", "SyncGroup", "DescribeGroups", "ListGroups", "SaslHandshake", "ApiVersions", "CreateTopics",
      "DeleteTopics", "DeleteRecords", "InitProducerId", "OffsetForLeaderEpoch", "AddPartitionsToTxn",
      "AddOffsetsToTxn", "EndTxn", "WriteTxnMarkers", "TxnOffsetCommit", "DescribeAcls", "CreateAcls",
      "DeleteAcls", "DescribeConfigs", "AlterConfigs", "AlterReplicaLogDirs", "DescribeLogDirs",
      "SaslAuthenticate", "CreatePartitions", "CreateDelegationToken", "RenewDelegationToken",
      "ExpireDelegationToken", "DescribeDelegationToken", "DeleteGroups", "ElectLeaders",
      "IncrementalAlterConfigs", "AlterPartitionReassignments", "ListPartitionReassignments", "OffsetDelete",
      "DescribeClientQuotas", "AlterClientQuotas", "DescribeUserScramCredentials", "AlterUserScramCredentials"};
  for (size_t i = 0; i < std::size(names); i++) t[i] = names[i];
  t[56] = "AlterIsr";
  t[57] = "UpdateFeatures";
  t[60] = "DescribeCluster";
  t[61] = "DescribeProducers";
  t[65] = "DescribeTransactions";
  t[66] = "ListTransactions";
  t[67] = "AllocateProducerIds";
  return t;
}();

std::string_view String(LogMessageType t) {
  switch (t) {
    case MSG_T_REQUEST: return "REQUEST";
    case MSG_T_RESPONSE: return "RESPONSE";
    case MSG_T_SESSION: return "SESSION";
    case MSG_T_OTHER: return "OTHER";
    default: return "UNKNOWN";
  }
}

std::string GetDNSQueryType(uint16_t t) {
  // Codes outside the named set become decimal text. For example 28 → "AAAA", but 29 → "29".
  if (t <= 16 || t == 28 || (t >= 252 && t <= 255)) return std::string(DnsCommandString[t]);
  return std::to_string(t);
}

namespace {

// ASCII letters and the letters of Latin-1.
bool isLetter(unsigned char c) {
  // OR-ing 0x20 folds ASCII upper case onto lower case, so one range test covers both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // Latin-1 letters are ª, µ, º and 0xC0–0xFF, except the multiplication and division signs 0xD7
  // and 0xF7.
  return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

// A session message carries both halves, so it counts as request side and as response side.
bool requestSide(LogMessageType t) { return t == MSG_T_REQUEST || t == MSG_T_SESSION; }
bool responseSide(LogMessageType t) { return t == MSG_T_RESPONSE || t == MSG_T_SESSION; }

// A text between double quotes with backslash escapes.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        else out.push_back(char(c));
    }
  }
  return out + "\"";
}

std::string hexU(uint64_t v) { return fmt::format("0x{:x}", v); }

std::string durationText(int64_t ns) { return command::FormatDuration(std::chrono::nanoseconds(ns)); }

// The response message of step 2, or a new one for a detail written alone.
pb::L7Response& resp(pb::AppProtoLogsData& p) { return p.Resp.ensure(); }

// A response with no code set gets L7PROTOCOL_LOG_RESP_CODE_NONE, so the message never carries a
// zero code.
void codeNoneWhenZero(pb::AppProtoLogsData& p) {
  auto& r = resp(p);
  if (r.Code == 0) r.Code = L7PROTOCOL_LOG_RESP_CODE_NONE;
}

template <class T>
pool::LockFreePool<T>* newPool() {
  return new pool::LockFreePool<T>([] { return new T(); });
}

// These stay null until the detail::Init…Pools functions assign them.
pool::LockFreePool<HTTPInfo>* httpPool = nullptr;
pool::LockFreePool<DNSInfo>* dnsPool = nullptr;
pool::LockFreePool<MysqlInfo>* mysqlPool = nullptr;
pool::LockFreePool<RedisInfo>* redisPool = nullptr;
pool::LockFreePool<DubboInfo>* dubboPool = nullptr;
pool::LockFreePool<KafkaInfo>* kafkaPool = nullptr;
pool::LockFreePool<MqttInfo>* mqttPool = nullptr;
pool::LockFreePool<AppProtoLogsData>* logsPool = nullptr;

template <class T>
T* acquire(pool::LockFreePool<T>*& p) {
  // Init() runs before the pool pointer is read, since the pointer is null until the pools are
  // created.
  Init();
  return p->Get();
}

template <class T>
void zeroAndPut(T* d, pool::LockFreePool<T>*& p) {
  *d = T();
  Init();
  p->Put(d);
}

}  // namespace

void detail::InitKafkaMqttPools() {
  kafkaPool = newPool<KafkaInfo>();
  mqttPool = newPool<MqttInfo>();
}

void detail::InitAppProtoLogPools() {
  httpPool = newPool<HTTPInfo>();
  dnsPool = newPool<DNSInfo>();
  logsPool = newPool<AppProtoLogsData>();
  dubboPool = newPool<DubboInfo>();
  mysqlPool = newPool<MysqlInfo>();
  redisPool = newPool<RedisInfo>();
}

HTTPInfo* AcquireHTTPInfo() { return acquire(httpPool); }
DNSInfo* AcquireDNSInfo() { return acquire(dnsPool); }
MysqlInfo* AcquireMysqlInfo() { return acquire(mysqlPool); }
RedisInfo* AcquireRedisInfo() { return acquire(redisPool); }
DubboInfo* AcquireDubboInfo() { return acquire(dubboPool); }
KafkaInfo* AcquireKafkaInfo() { return acquire(kafkaPool); }
MqttInfo* AcquireMqttInfo() { return acquire(mqttPool); }
void HTTPInfo::release() { zeroAndPut(this, httpPool); }
void DNSInfo::release() { zeroAndPut(this, dnsPool); }
void MysqlInfo::release() { zeroAndPut(this, mysqlPool); }
void RedisInfo::release() { zeroAndPut(this, redisPool); }
void DubboInfo::release() { zeroAndPut(this, dubboPool); }
void KafkaInfo::release() { zeroAndPut(this, kafkaPool); }
void MqttInfo::release() { zeroAndPut(this, mqttPool); }

pool::LockFreePool<AppProtoLogsData>& appProtoLogsDataPool() {
  Init();
  return *logsPool;
}

AppProtoLogsData* AcquireAppProtoLogsData() {
  AppProtoLogsData* d = appProtoLogsDataPool().Get();
  // Pooled records arrive with whatever count they had when released, so the count is reset here.
  d->ReferenceCount::Reset();
  return d;
}

pool::ReleaseResult ReleaseAppProtoLogsData(AppProtoLogsData* d) {
  // The cleanup first hands the detail back to its own pool, then clears the record. Clearing
  // first would lose the detail pointer.
  return pool::ReleaseToPool(appProtoLogsDataPool(), d, [](AppProtoLogsData& r) {
    if (r.Detail != nullptr) r.Detail->release();
    r = AppProtoLogsData();
  });
}

void AppProtoLogsData::Release() { ReleaseAppProtoLogsData(this); }

std::string TrimCommand(std::string_view sql, int commandMaxLength) {
  if (sql.size() > 2 && sql.starts_with("/*")) {
    const size_t end = sql.rfind("*/");
    if (end == std::string_view::npos) return {};
    sql.remove_prefix(end + 2);
  }
  // Leading spaces widen the window, so the limit counts only the word itself. For example, with a
  // limit of 8, "  select * from t" skips two spaces, reads "select", stops at the next space and
  // returns "SELECT". A longer word is cut at the limit.
  int window = commandMaxLength;
  int start = -1;
  int i = 0;
  for (; i < window && size_t(i) < sql.size(); i++) {
    const unsigned char c = sql[i];
    if (start < 0) {
      if (c == ' ') {
        window++;
        continue;
      }
      // The first non-space byte must be a letter, or the text has no command word.
      if (!isLetter(c)) return {};
      start = i;
    } else if (!isLetter(c)) {
      break;
    }
  }
  if (start < 0) return {};
  std::string word(sql.substr(start, i - start));
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return word;
}

// ---------------------------------------------------------------------------
// Merges.

void HTTPInfo::Merge(const ProtoSpecialInfo& other) {
  auto* o = dynamic_cast<const HTTPInfo*>(&other);
  if (o == nullptr) return;
  // The response length always comes from the other detail, while the ids only fill ones that are
  // still empty.
  RespContentLength = o->RespContentLength;
  if (XRequestId.empty()) XRequestId = o->XRequestId;
  if (TraceID.empty()) TraceID = o->TraceID;
  if (SpanID.empty()) SpanID = o->SpanID;
}

void DNSInfo::Merge(const ProtoSpecialInfo& other) {
  if (auto* o = dynamic_cast<const DNSInfo*>(&other)) Answers = o->Answers;
}

void MysqlInfo::Merge(const ProtoSpecialInfo& other) {
  auto* o = dynamic_cast<const MysqlInfo*>(&other);
  if (o == nullptr) return;
  ResponseCode = o->ResponseCode;
  // Affected rows are kept only for queries whose first word is INSERT, UPDATE or DELETE. For
  // example "update t set a=1" trims to "UPDATE", so the response's row count is copied.
  if (Command == COM_QUERY && !Context.empty()) {
    const std::string kw = TrimCommand(Context, 8);
    if (kw == "INSERT" || kw == "UPDATE" || kw == "DELETE") AffectedRows = o->AffectedRows;
  }
  ErrorCode = o->ErrorCode;
  ErrorMessage = o->ErrorMessage;
}

void RedisInfo::Merge(const ProtoSpecialInfo& other) {
  auto* o = dynamic_cast<const RedisInfo*>(&other);
  if (o == nullptr) return;
  Response = o->Response;
  Status = o->Status;
  Error = o->Error;
}

void DubboInfo::Merge(const ProtoSpecialInfo& other) {
  if (auto* o = dynamic_cast<const DubboInfo*>(&other)) RespBodyLen = o->RespBodyLen;
}
void KafkaInfo::Merge(const ProtoSpecialInfo& other) {
  if (auto* o = dynamic_cast<const KafkaInfo*>(&other)) RespMsgSize = o->RespMsgSize;
}
void MqttInfo::Merge(const ProtoSpecialInfo& other) {
  if (auto* o = dynamic_cast<const MqttInfo*>(&other)) RespMsgSize = o->RespMsgSize;
}

// ---------------------------------------------------------------------------
// Conversion into the flow-log message.

void AppProtoHead::WriteToPB(pb::AppProtoHead& p) const {
  p.Proto = Proto;
  p.MsgType = MsgType;
  p.Rrt = uint64_t(RRT);
}

void AppProtoLogsBaseInfo::WriteToPB(pb::AppProtoLogsBaseInfo& p) const {
  p.StartTime = uint64_t(StartTime);
  p.EndTime = uint64_t(EndTime);
  p.FlowId = FlowId;
  p.TapPort = TapPort;
  p.VtapId = VtapId;
  p.TapType = TapType;
  p.IsIpv6 = IsIPv6;
  p.TapSide = TapSide;
  p.MacSrc = MacSrc;
  p.MacDst = MacDst;
  p.IpSrc = IPSrc;
  p.IpDst = IPDst;
  p.Ip6Src.assign(reinterpret_cast<const char*>(IP6Src.data()), IP6Src.size());
  p.Ip6Dst.assign(reinterpret_cast<const char*>(IP6Dst.data()), IP6Dst.size());
  p.L3EpcIdSrc = L3EpcIDSrc;
  p.L3EpcIdDst = L3EpcIDDst;
  p.PortSrc = PortSrc;
  p.PortDst = PortDst;
  p.Protocol = Protocol;
  p.IsVipInterfaceSrc = IsVIPInterfaceSrc;
  p.IsVipInterfaceDst = IsVIPInterfaceDst;
  p.ReqTcpSeq = ReqTcpSeq;
  p.RespTcpSeq = RespTcpSeq;
  AppProtoHead.WriteToPB(p.Head.ensure());
}

void HTTPInfo::WriteToPB(pb::AppProtoLogsData& p, LogMessageType t) const {
  // Both lengths start at -1, so a side this message type lacks stays marked as unknown.
  p.ReqLen = p.RespLen = -1;
  p.Version = Version;
  auto& trace = p.TraceInfo_.emplace();
  trace.TraceId = TraceID;
  trace.SpanId = SpanID;
  if (requestSide(t)) {
    auto& req = p.Req.emplace();
    req.ReqType = Method;
    req.Domain = Host;
    req.Resource = Path;
    auto& ext = p.ExtInfo.emplace();
    ext.ClientIp = ClientIP;
    ext.RequestId = StreamID;
    ext.XRequestId_0 = XRequestId;
    p.ReqLen = int32_t(ReqContentLength);
  }
  if (responseSide(t)) {
    // On the response side the x-request-id goes into the existing extension info, or into a new
    // one when there is none.
    if (!XRequestId.empty()) p.ExtInfo.ensure().XRequestId_0 = XRequestId;
    p.RespLen = int32_t(RespContentLength);
  }
}

void DNSInfo::WriteToPB(pb::AppProtoLogsData& p, LogMessageType t) const {
  p.ReqLen = p.RespLen = -1;
  if (TransID != 0) p.ExtInfo.emplace().RequestId = TransID;
  if (requestSide(t)) {
    auto& req = p.Req.emplace();
    req.ReqType = GetDNSQueryType(QueryType);
    req.Resource = QueryName;
  }
  if (responseSide(t)) {
    // resp() reuses the response that AppProtoLogsData::WriteToPB made for response-side messages,
    // keeping its status and code.
    resp(p).Result = Answers;
    codeNoneWhenZero(p);
  }
}

void MysqlInfo::WriteToPB(pb::AppProtoLogsData& p, LogMessageType t) const {
  p.ReqLen = p.RespLen = -1;
  p.RowEffect = uint32_t(AffectedRows);
  if (requestSide(t)) {
    auto& req = p.Req.emplace();
    // Command values 0–31 map to their names, and larger ones become decimal text.
    req.ReqType = Command < MysqlCommandString.size() ? std::string(MysqlCommandString[Command]) : std::to_string(Command);
    req.Resource = Context;
  }
  if (responseSide(t)) {
    auto& r = resp(p);
    // The MySQL error code replaces the code copied from the head, and a zero error code becomes
    // the NONE code.
    r.Code = ErrorCode;
    r.Exception = ErrorMessage;
    codeNoneWhenZero(p);
  }
}

void RedisInfo::WriteToPB(pb::AppProtoLogsData& p, LogMessageType t) const {
  p.ReqLen = p.RespLen = -1;
  if (requestSide(t)) {
    auto& req = p.Req.emplace();
    req.ReqType = RequestType;
    req.Resource = Request;
  }
  if (responseSide(t)) {
    auto& r = resp(p);
    r.Result = Response;
    r.Exception = Error;
    codeNoneWhenZero(p);
  }
}

void DubboInfo::WriteToPB(pb::AppProtoLogsData& p, LogMessageType t) const {
  p.ReqLen = p.RespLen = -1;
  p.Version = DubboVersion;
  if (!TraceId.empty()) p.TraceInfo_.emplace().TraceId = TraceId;
  if (requestSide(t)) {
    auto& req = p.Req.emplace();
    req.Domain = ServiceName;
    req.Resource = MethodName;
    if (ID != 0) p.ExtInfo.emplace().RequestId = uint32_t(ID);
    p.ReqLen = ReqBodyLen;
  }
  if (responseSide(t)) p.RespLen = RespBodyLen;
}

void KafkaInfo::WriteToPB(pb::AppProtoLogsData& p, LogMessageType t) const {
  p.ReqLen = p.RespLen = -1;
  if (CorrelationId != 0) p.ExtInfo.emplace().RequestId = CorrelationId;
  if (requestSide(t)) {
    p.Req.emplace().ReqType =
        ApiKey < KafkaCommandString.size() ? std::string(KafkaCommandString[ApiKey]) : std::to_string(ApiKey);
    p.ReqLen = ReqMsgSize;
  }
  if (responseSide(t)) p.RespLen = RespMsgSize;
}

void MqttInfo::WriteToPB(pb::AppProtoLogsData& p, LogMessageType t) const {
  p.ReqLen = p.RespLen = -1;
  // Versions 3, 4 and 5 are shown as 3.1, 3.1.1 and 5.0; any other value is shown as its number.
  switch (ProtoVersion) {
    case 3: p.Version = "3.1"; break;
    case 4: p.Version = "3.1.1"; break;
    case 5: p.Version = "5.0"; break;
    default: p.Version = std::to_string(ProtoVersion);
  }
  if (requestSide(t)) {
    auto& req = p.Req.emplace();
    req.ReqType = MqttType;
    req.Domain = ClientID;
    p.ReqLen = ReqMsgSize;
  }
  if (responseSide(t)) p.RespLen = RespMsgSize;
}

void AppProtoLogsData::WriteToPB(pb::AppProtoLogsData& p) const {
  AppProtoLogsBaseInfo::WriteToPB(p.Base.ensure());
  const datatype::AppProtoHead& h = AppProtoHead;
  // The response must exist before the detail writes, so detail code that reuses it through resp()
  // keeps this status and code.
  if (responseSide(h.MsgType)) {
    auto& r = p.Resp.emplace();
    r.Status = h.Status;
    r.Code = h.Code;
  }
  if (Detail == nullptr) return;
  // The detail writes only if its actual type matches the head's protocol, so a mismatched or
  // unknown protocol adds no detail fields.
  bool kind = false;
  switch (h.Proto) {
    case L7_PROTOCOL_HTTP_1:
    case L7_PROTOCOL_HTTP_2: kind = dynamic_cast<const HTTPInfo*>(Detail) != nullptr; break;
    case L7_PROTOCOL_DUBBO: kind = dynamic_cast<const DubboInfo*>(Detail) != nullptr; break;
    case L7_PROTOCOL_MYSQL: kind = dynamic_cast<const MysqlInfo*>(Detail) != nullptr; break;
    case L7_PROTOCOL_REDIS: kind = dynamic_cast<const RedisInfo*>(Detail) != nullptr; break;
    case L7_PROTOCOL_KAFKA: kind = dynamic_cast<const KafkaInfo*>(Detail) != nullptr; break;
    case L7_PROTOCOL_MQTT: kind = dynamic_cast<const MqttInfo*>(Detail) != nullptr; break;
    case L7_PROTOCOL_DNS: kind = dynamic_cast<const DNSInfo*>(Detail) != nullptr; break;
    default: break;
  }
  if (kind) Detail->WriteToPB(p, h.MsgType);
}

// The holder must be a pb::AppProtoLogsData. It is filled and then written as a length-prefixed
// protobuf frame.
std::expected<void, std::string> AppProtoLogsData::EncodePB(codec::SimpleEncoder& e, proto::Message& holder) const {
  auto* m = dynamic_cast<pb::AppProtoLogsData*>(&holder);
  if (m == nullptr) return std::unexpected("invalid interface type, should be *pb.AppProtoLogsData");
  WriteToPB(*m);
  codec::PBAdapter<pb::AppProtoLogsData> adapter(*m);
  e.WritePB(adapter);
  return {};
}

// ---------------------------------------------------------------------------
// Texts.

std::string AppProtoLogsBaseInfo::String() const {
  const datatype::AppProtoHead& h = AppProtoHead;
  std::string s = fmt::format(
      "StartTime: {} EndTime: {} FlowId: {} VtapId: {} TapType: {} TapPort: {} Proto: {} MsgType: {} Code: {} "
      "Status: {} RRT: {} TapSide: {} IsVIPInterfaceSrc: {} IsVIPInterfaceDst: {} ",
      durationText(StartTime), durationText(EndTime), FlowId, VtapId, TapType, TapPort.String(),
      datatype::String(h.Proto, false), datatype::String(h.MsgType), h.Code, h.Status, durationText(h.RRT), TapSide,
      BoolText(IsVIPInterfaceSrc), BoolText(IsVIPInterfaceDst));
  // MAC addresses appear only when at least one is non-zero, and the IPv6 flag chooses which pair
  // of addresses is printed.
  if (MacSrc != 0 || MacDst != 0) s += fmt::format("MacSrc: {} MacDst: {} ", MacText(MacSrc), MacText(MacDst));
  if (IsIPv6) s += fmt::format("IP6Src: {} IP6Dst: {} ", IPText(IP6Src), IPText(IP6Dst));
  else s += fmt::format("IPSrc: {} IPDst: {} ", IPv4Text(IPSrc), IPv4Text(IPDst));
  return s + fmt::format(
                 "Protocol: {} PortSrc: {} PortDst: {} L3EpcIDSrc: {} L3EpcIDDst: {} ReqTcpSeq: {} RespTcpSeq: {}",
                 Protocol, PortSrc, PortDst, L3EpcIDSrc, L3EpcIDDst, ReqTcpSeq, RespTcpSeq);
}

std::string AppProtoLogsData::String() const {
  // A record with no detail prints "<nil>" in its place.
  return fmt::format("base info: {}, Detail info: {}", AppProtoLogsBaseInfo::String(),
                     Detail ? Detail->String() : "<nil>");
}

std::string HTTPInfo::String() const {
  return fmt::format(
      "&datatype.HTTPInfo{{StreamID:{}, Version:{}, TraceID:{}, SpanID:{}, Method:{}, Path:{}, Host:{}, "
      "ClientIP:{}, XRequestId:{}, ReqContentLength:{}, RespContentLength:{}}}",
      hexU(StreamID), quote(Version), quote(TraceID), quote(SpanID), quote(Method), quote(Path), quote(Host),
      quote(ClientIP), quote(XRequestId), ReqContentLength, RespContentLength);
}

std::string DNSInfo::String() const {
  return fmt::format("&datatype.DNSInfo{{TransID:{}, QueryType:{}, QueryName:{}, Answers:{}}}", hexU(TransID),
                     hexU(QueryType), quote(QueryName), quote(Answers));
}

std::string MysqlInfo::String() const {
  return fmt::format(
      "&datatype.MysqlInfo{{ProtocolVersion:{}, ServerVersion:{}, ServerThreadID:{}, Command:{}, Context:{}, "
      "ResponseCode:{}, ErrorCode:{}, AffectedRows:{}, ErrorMessage:{}}}",
      hexU(ProtocolVersion), quote(ServerVersion), hexU(ServerThreadID), hexU(Command), quote(Context),
      hexU(ResponseCode), hexU(ErrorCode), hexU(AffectedRows), quote(ErrorMessage));
}

std::string RedisInfo::String() const {
  return fmt::format("&datatype.RedisInfo{{Request:{}, RequestType:{}, Response:{}, Status:{}, Error:{}}}",
                     quote(Request), quote(RequestType), quote(Response), quote(Status), quote(Error));
}

std::string DubboInfo::String() const {
  return fmt::format(
      "&datatype.DubboInfo{{SerialID:{}, Type:{}, ID:{}, ReqBodyLen:{}, DubboVersion:{}, ServiceName:{}, "
      "ServiceVersion:{}, MethodName:{}, TraceId:{}, RespBodyLen:{}}}",
      hexU(SerialID), hexU(Type), ID, ReqBodyLen, quote(DubboVersion), quote(ServiceName), quote(ServiceVersion),
      quote(MethodName), quote(TraceId), RespBodyLen);
}

std::string KafkaInfo::String() const {
  return fmt::format(
      "&datatype.KafkaInfo{{CorrelationId:{}, ReqMsgSize:{}, ApiVersion:{}, ApiKey:{}, ClientID:{}, "
      "RespMsgSize:{}}}",
      hexU(CorrelationId), ReqMsgSize, hexU(ApiVersion), hexU(ApiKey), quote(ClientID), RespMsgSize);
}

std::string MqttInfo::String() const {
  return fmt::format(
      "&datatype.MqttInfo{{MqttType:{}, ReqMsgSize:{}, ProtoVersion:{}, ClientID:{}, RespMsgSize:{}}}",
      quote(MqttType), ReqMsgSize, hexU(ProtoVersion), quote(ClientID), RespMsgSize);
}

}  // namespace ombrix::datatype
