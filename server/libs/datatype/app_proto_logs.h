// Application-protocol request logs: one request, response or session of a
// layer-7 protocol, with a protocol-independent base and one detail record.
//
// Interface
//   AppProtoHead, AppProtoLogsBaseInfo   the base part; WriteToPB fills the
//                      flow-log messages of the same names.
//   ProtoSpecialInfo   what every detail offers: Merge (a response's detail
//                      into its request's; another kind is ignored), String,
//                      WriteToPB (with the record's message type).
//   HTTPInfo, DNSInfo, MysqlInfo, RedisInfo, DubboInfo, KafkaInfo, MqttInfo
//                      the details, each pooled (Acquire<Name>).
//   AppProtoLogsData   base + detail + reference count, from
//                      appProtoLogsDataPool (AcquireAppProtoLogsData gives
//                      count 1). ReleaseAppProtoLogsData drops a reference;
//                      at zero the detail goes back to the pool of its own
//                      kind and the zeroed record to its pool; releasing
//                      more often than taken changes nothing.
//   TrimCommand        the leading keyword of a statement, upper case.
//   GetDNSQueryType, DnsCommandString, MysqlCommandString, KafkaCommandString.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "server/libs/codec/codec.h"
#include "server/libs/datatype/flow.h"
#include "server/libs/datatype/pb/flow_log.pb.h"
#include "server/libs/datatype/tap_port.h"
#include "server/libs/pool/reference_count.h"

namespace ombrix::proto {
class Message;
}

namespace ombrix::datatype {

enum LogMessageType : uint8_t { MSG_T_REQUEST = 0, MSG_T_RESPONSE = 1, MSG_T_SESSION = 2, MSG_T_OTHER = 3, MSG_T_MAX = 4 };
std::string_view String(LogMessageType t);

inline constexpr uint8_t STATUS_OK = 0, STATUS_ERROR = 1, STATUS_NOT_EXIST = 2, STATUS_SERVER_ERROR = 3,
                         STATUS_CLIENT_ERROR = 4;
inline constexpr int32_t L7PROTOCOL_LOG_RESP_CODE_NONE = -32768;
inline constexpr uint8_t MYSQL_RESPONSE_CODE_OK = 0, MYSQL_RESPONSE_CODE_EOF = 254, MYSQL_RESPONSE_CODE_ERR = 255;
inline constexpr uint8_t COM_QUERY = 3;

extern const std::array<std::string_view, 256> DnsCommandString;
extern const std::array<std::string_view, 32> MysqlCommandString;
extern const std::array<std::string_view, 68> KafkaCommandString;

std::string GetDNSQueryType(uint16_t queryType);
std::string TrimCommand(std::string_view sql, int commandMaxLength);

struct AppProtoHead {
  L7Protocol Proto = L7_PROTOCOL_UNKNOWN;
  LogMessageType MsgType = MSG_T_REQUEST;
  uint8_t Status = 0;
  uint16_t Code = 0;
  int64_t RRT = 0;  // nanoseconds

  void WriteToPB(pb::AppProtoHead& p) const;
};

struct AppProtoLogsBaseInfo {
  int64_t StartTime = 0, EndTime = 0;  // nanoseconds
  uint64_t FlowId = 0;
  datatype::TapPort TapPort;
  uint16_t VtapId = 0;
  uint16_t TapType = 0;
  bool IsIPv6 = false;
  uint8_t TapSide = 0;
  datatype::AppProtoHead AppProtoHead;
  uint64_t MacSrc = 0, MacDst = 0;
  uint32_t IPSrc = 0, IPDst = 0;
  std::array<uint8_t, 16> IP6Src{}, IP6Dst{};
  int32_t L3EpcIDSrc = 0, L3EpcIDDst = 0;
  uint16_t PortSrc = 0, PortDst = 0;
  uint32_t ReqTcpSeq = 0, RespTcpSeq = 0;
  uint8_t Protocol = 0;
  bool IsVIPInterfaceSrc = false, IsVIPInterfaceDst = false;

  void WriteToPB(pb::AppProtoLogsBaseInfo& p) const;
  std::string String() const;
};

class ProtoSpecialInfo {
 public:
  virtual ~ProtoSpecialInfo() = default;
  virtual void Merge(const ProtoSpecialInfo& other) = 0;
  virtual std::string String() const = 0;
  virtual void WriteToPB(pb::AppProtoLogsData& p, LogMessageType msgType) const = 0;
  // Zeroes the detail and puts it back into the pool of its kind.
  virtual void release() = 0;
};

struct HTTPInfo final : ProtoSpecialInfo {
  static constexpr const char* kPoolTypeName = "datatype.HTTPInfo";
  uint32_t StreamID = 0;
  std::string Version, TraceID, SpanID, Method, Path, Host, ClientIP, XRequestId;
  int64_t ReqContentLength = 0, RespContentLength = 0;

  void Merge(const ProtoSpecialInfo& other) override;
  std::string String() const override;
  void WriteToPB(pb::AppProtoLogsData& p, LogMessageType msgType) const override;
  void release() override;
};

struct DNSInfo final : ProtoSpecialInfo {
  static constexpr const char* kPoolTypeName = "datatype.DNSInfo";
  uint16_t TransID = 0;
  uint16_t QueryType = 0;
  std::string QueryName, Answers;

  void Merge(const ProtoSpecialInfo& other) override;
  std::string String() const override;
  void WriteToPB(pb::AppProtoLogsData& p, LogMessageType msgType) const override;
  void release() override;
};

struct MysqlInfo final : ProtoSpecialInfo {
  static constexpr const char* kPoolTypeName = "datatype.MysqlInfo";
  uint8_t ProtocolVersion = 0;
  std::string ServerVersion;
  uint32_t ServerThreadID = 0;
  uint8_t Command = 0;
  std::string Context;
  uint8_t ResponseCode = 0;
  uint16_t ErrorCode = 0;
  uint64_t AffectedRows = 0;
  std::string ErrorMessage;

  void Merge(const ProtoSpecialInfo& other) override;
  std::string String() const override;
  void WriteToPB(pb::AppProtoLogsData& p, LogMessageType msgType) const override;
  void release() override;
};

struct RedisInfo final : ProtoSpecialInfo {
  static constexpr const char* kPoolTypeName = "datatype.RedisInfo";
  std::string Request, RequestType, Response, Status, Error;

  void Merge(const ProtoSpecialInfo& other) override;
  std::string String() const override;
  void WriteToPB(pb::AppProtoLogsData& p, LogMessageType msgType) const override;
  void release() override;
};

struct DubboInfo final : ProtoSpecialInfo {
  static constexpr const char* kPoolTypeName = "datatype.DubboInfo";
  uint8_t SerialID = 0;
  uint8_t Type = 0;
  int64_t ID = 0;
  int32_t ReqBodyLen = 0;
  std::string DubboVersion, ServiceName, ServiceVersion, MethodName, TraceId;
  int32_t RespBodyLen = 0;

  void Merge(const ProtoSpecialInfo& other) override;
  std::string String() const override;
  void WriteToPB(pb::AppProtoLogsData& p, LogMessageType msgType) const override;
  void release() override;
};

struct KafkaInfo final : ProtoSpecialInfo {
  static constexpr const char* kPoolTypeName = "datatype.KafkaInfo";
  uint32_t CorrelationId = 0;
  int32_t ReqMsgSize = 0;
  uint16_t ApiVersion = 0;
  uint16_t ApiKey = 0;
  std::string ClientID;
  int32_t RespMsgSize = 0;

  void Merge(const ProtoSpecialInfo& other) override;
  std::string String() const override;
  void WriteToPB(pb::AppProtoLogsData& p, LogMessageType msgType) const override;
  void release() override;
};

struct MqttInfo final : ProtoSpecialInfo {
  static constexpr const char* kPoolTypeName = "datatype.MqttInfo";
  std::string MqttType;
  int32_t ReqMsgSize = 0;
  uint16_t ProtoVersion = 0;
  std::string ClientID;
  int32_t RespMsgSize = 0;

  void Merge(const ProtoSpecialInfo& other) override;
  std::string String() const override;
  void WriteToPB(pb::AppProtoLogsData& p, LogMessageType msgType) const override;
  void release() override;
};

HTTPInfo* AcquireHTTPInfo();
DNSInfo* AcquireDNSInfo();
MysqlInfo* AcquireMysqlInfo();
RedisInfo* AcquireRedisInfo();
DubboInfo* AcquireDubboInfo();
KafkaInfo* AcquireKafkaInfo();
MqttInfo* AcquireMqttInfo();

struct AppProtoLogsData : AppProtoLogsBaseInfo, pool::ReferenceCount {
  static constexpr const char* kPoolTypeName = "datatype.AppProtoLogsData";
  ProtoSpecialInfo* Detail = nullptr;

  void WriteToPB(pb::AppProtoLogsData& p) const;
  // The holder must be a flow-log AppProtoLogsData message.
  std::expected<void, std::string> EncodePB(codec::SimpleEncoder& e, proto::Message& holder) const;
  void Release();
  // "base info: %s, Detail info: %s" ("<nil>" without a detail).
  std::string String() const;
};

AppProtoLogsData* AcquireAppProtoLogsData();
pool::ReleaseResult ReleaseAppProtoLogsData(AppProtoLogsData* d);
pool::LockFreePool<AppProtoLogsData>& appProtoLogsDataPool();

namespace detail {
void InitKafkaMqttPools();
void InitAppProtoLogPools();
}  // namespace detail

}  // namespace ombrix::datatype
