/*
 * Checks the application-protocol log types through their public calls: keyword trimming, the name
 * tables, how each detail merges a response into its request, the conversion of a record and its
 * detail into flow-log messages and the codec, the reference-counted release path, and the text
 * forms. Most tests run table cases through one call and stream the failing input beside the
 * expectation.
 */
#include "server/libs/datatype/app_proto_logs.h"

#include <gtest/gtest.h>

#include "message/runtime/testing.h"
#include "server/libs/datatype/pb/flow_log.h"

namespace ombrix::datatype {
namespace {

using proto::testing::Hex;

// The cases pin the trimming rules at a limit of 8: leading spaces and whole block comments are
// skipped, the keyword ends at the first non-letter and is cut at the limit ("insertion" gives
// "INSERTIO"), and a tab, an unclosed comment, an opening parenthesis or nothing left gives an
// empty string.
TEST(TrimCommand, KeywordOfAStatement) {
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"  select * from t", "SELECT"},
      {"insertion", "INSERTIO"},
      {"/* hint */update t set a=1", "UPDATE"},
      {"/* a */ /* b */delete from t", "DELETE"},
      {"/* not closed select", ""},
      {"\tselect 1", ""},
      {"/* only */", ""},
      {"    ", ""},
      {"", ""},
      {"(select 1)", ""},
      {"Insert(x)", "INSERT"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimCommand(c.sql, 8), c.want) << c.sql;
}

TEST(AppProtoLogs, NameTables) {
  // Known DNS codes map to names, 0 maps to an empty string and codes without a name come back as
  // decimal text; a message type outside the enum prints as "UNKNOWN".
  EXPECT_EQ(GetDNSQueryType(1), "A");
  EXPECT_EQ(GetDNSQueryType(28), "AAAA");
  EXPECT_EQ(GetDNSQueryType(255), "ANY");
  EXPECT_EQ(GetDNSQueryType(0), "");
  EXPECT_EQ(GetDNSQueryType(65), "65");
  EXPECT_EQ(GetDNSQueryType(257), "257");
  EXPECT_EQ(String(MSG_T_SESSION), "SESSION");
  EXPECT_EQ(String(LogMessageType(9)), "UNKNOWN");

  // Kafka keys index the 68-entry KafkaCommandString: 67 is the last name, 52 is an empty entry
  // that stays empty, and 68 or more fall back to decimal.
  const struct {
    uint16_t key;
    const char* want;
  } kafka[] = {{3, "Metadata"}, {52, ""}, {67, "AllocateProducerIds"}, {68, "68"}, {300, "300"}};
  for (const auto& c : kafka) {
    KafkaInfo k;
    k.ApiKey = c.key;
    pb::AppProtoLogsData m;
    k.WriteToPB(m, MSG_T_REQUEST);
    EXPECT_EQ(m.Req->ReqType, c.want) << c.key;
  }
  // MQTT versions 3, 4 and 5 get release names and others their number; with MSG_T_OTHER both
  // lengths come out as -1 and no request part is created.
  const struct {
    uint16_t v;
    const char* want;
  } mqtt[] = {{3, "3.1"}, {4, "3.1.1"}, {5, "5.0"}, {6, "6"}};
  for (const auto& c : mqtt) {
    MqttInfo q;
    q.ProtoVersion = c.v;
    pb::AppProtoLogsData m;
    q.WriteToPB(m, MSG_T_OTHER);
    EXPECT_EQ(m.Version, c.want);
    EXPECT_EQ(m.ReqLen, -1);
    EXPECT_EQ(m.RespLen, -1);
    EXPECT_FALSE(m.Req);
  }
}

// An INSERT or UPDATE query takes the response's affected-row count, while a SELECT, an empty
// statement or another command does not; the response code, error code and message are copied in
// every case and the response itself is left as it was.
TEST(AppProtoLogs, MergeRules) {
  const struct {
    uint8_t command;
    const char* context;
    uint64_t want;
  } mysql[] = {{COM_QUERY, "insert into t values (1)", 5},
               {COM_QUERY, " UPDATE t", 5},
               {COM_QUERY, "select 1", 0},
               {COM_QUERY, "", 0},
               {22, "insert into t", 0}};
  for (const auto& c : mysql) {
    MysqlInfo req;
    req.Command = c.command;
    req.Context = c.context;
    MysqlInfo resp;
    resp.AffectedRows = 5;
    resp.ResponseCode = MYSQL_RESPONSE_CODE_ERR;
    resp.ErrorCode = 1064;
    resp.ErrorMessage = "syntax";
    req.Merge(resp);
    EXPECT_EQ(req.AffectedRows, c.want) << c.context;
    EXPECT_EQ(req.ResponseCode, MYSQL_RESPONSE_CODE_ERR);
    EXPECT_EQ(req.ErrorCode, 1064);
    EXPECT_EQ(req.ErrorMessage, "syntax");
    EXPECT_EQ(resp.AffectedRows, 5u);
  }

  // HTTP keeps its own trace id, takes span id, request id and response length from the response,
  // but not request fields such as the method; a detail of another kind changes nothing.
  HTTPInfo h;
  h.TraceID = "mine";
  HTTPInfo r;
  r.TraceID = "theirs";
  r.SpanID = "s";
  r.XRequestId = "x";
  r.RespContentLength = 9;
  r.Method = "GET";
  h.Merge(r);
  EXPECT_EQ(h.TraceID, "mine");
  EXPECT_EQ(h.SpanID, "s");
  EXPECT_EQ(h.XRequestId, "x");
  EXPECT_EQ(h.RespContentLength, 9);
  EXPECT_EQ(h.Method, "");
  h.Merge(DNSInfo{});  // another kind: ignored
  EXPECT_EQ(h.RespContentLength, 9);

  // Redis takes response and error but not the request; DNS takes the answers and Dubbo the
  // response body length.
  RedisInfo a, b;
  b.Response = "OK";
  b.Error = "e";
  b.Request = "GET";
  a.Merge(b);
  EXPECT_EQ(a.Response, "OK");
  EXPECT_EQ(a.Error, "e");
  EXPECT_EQ(a.Request, "");
  DNSInfo d, e;
  e.Answers = "1.2.3.4";
  d.Merge(e);
  EXPECT_EQ(d.Answers, "1.2.3.4");
  DubboInfo du, du2;
  du2.RespBodyLen = 4;
  du.Merge(du2);
  EXPECT_EQ(du.RespBodyLen, 4);
}

// A pooled record with a Redis session detail goes through the whole path: conversion, codec
// encoding, then release while holding an extra reference.
TEST(AppProtoLogs, ConversionOfRecordsAndDetails) {
  AppProtoLogsData* r = AcquireAppProtoLogsData();
  r->StartTime = 5;
  r->FlowId = 9;
  r->IPSrc = 0x0a000001;
  r->AppProtoHead = {L7_PROTOCOL_REDIS, MSG_T_SESSION, STATUS_OK, 0, 100};
  RedisInfo* redis = AcquireRedisInfo();
  redis->RequestType = "GET";
  redis->Request = "GET k";
  redis->Response = "v";
  r->Detail = redis;
  pb::AppProtoLogsData* m = pb::pbAppProtoLogsDataPool().Get();
  r->WriteToPB(*m);
  EXPECT_EQ(m->Base->FlowId, 9u);
  // An IPv4 record writes the IPv6 source as 16 zero bytes.
  EXPECT_EQ(m->Base->GetIp6Src(), std::string(16, '\0'));
  EXPECT_EQ(m->Base->Head->Proto, 80u);
  EXPECT_EQ(m->Base->Head->Rrt, 100u);
  // A head code of 0 is written as L7PROTOCOL_LOG_RESP_CODE_NONE.
  EXPECT_EQ(m->Resp->Code, L7PROTOCOL_LOG_RESP_CODE_NONE);
  EXPECT_EQ(m->Resp->Result, "v");
  EXPECT_EQ(m->Req->ReqType, "GET");
  EXPECT_EQ(m->ReqLen, -1);

  // A non-zero head code stays.
  r->AppProtoHead.Code = 500;
  r->WriteToPB(*m);
  EXPECT_EQ(m->Resp->Code, 500);
  // The message goes back to its own pool once checked.
  pb::ReleasePbAppProtoLogsData(m);

  // A request-only record: no new resp, lengths from the detail or -1.
  HTTPInfo* http = AcquireHTTPInfo();
  http->Method = "GET";
  http->Host = "h";
  http->Path = "/p";
  http->XRequestId = "x";
  // Only the low 32 bits of the length reach the message: 0x1'0000'0007 is written as 7.
  http->ReqContentLength = 0x1'0000'0007;
  http->StreamID = 3;
  http->TraceID = "t";
  AppProtoLogsData req;
  req.AppProtoHead = {L7_PROTOCOL_HTTP_1, MSG_T_REQUEST, 0, 0, 0};
  req.Detail = http;
  // A default-constructed message shows which parts the writer creates.
  pb::AppProtoLogsData fresh;
  req.WriteToPB(fresh);
  EXPECT_FALSE(fresh.Resp);
  EXPECT_EQ(fresh.ReqLen, 7);
  EXPECT_EQ(fresh.RespLen, -1);
  EXPECT_EQ(fresh.ExtInfo->XRequestId_0, "x");
  EXPECT_EQ(fresh.ExtInfo->RequestId, 3u);
  EXPECT_EQ(fresh.TraceInfo_->TraceId, "t");
  EXPECT_EQ(fresh.Req->Resource, "/p");

  // A detail of the wrong kind for the protocol adds nothing.
  req.AppProtoHead.Proto = L7_PROTOCOL_DNS;
  pb::AppProtoLogsData skipped;
  req.WriteToPB(skipped);
  EXPECT_FALSE(skipped.Req);
  // The lengths stay at the message default 0 rather than -1, since the detail writer never ran.
  EXPECT_EQ(skipped.ReqLen, 0);

  // The codec form, and a holder of another kind.
  codec::SimpleEncoder e;
  e.Init({});
  pb::AppProtoLogsData holder;
  // The encoder output is four bytes longer than the holder's encoded size.
  ASSERT_TRUE(r->EncodePB(e, holder));
  EXPECT_EQ(e.Len(), 4 + holder.Size());
  pb::Flow wrong;
  auto bad = r->EncodePB(e, wrong);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid interface type, should be *pb.AppProtoLogsData");

  // With a second reference the first release only drops the count and leaves the fields; the
  // second zeroes the record and returns its Redis detail, zeroed, to the pool; a third reports
  // over-release.
  r->AddReferenceCount();
  EXPECT_EQ(ReleaseAppProtoLogsData(r), pool::ReleaseResult::stillReferenced);
  EXPECT_EQ(r->FlowId, 9u);
  EXPECT_EQ(ReleaseAppProtoLogsData(r), pool::ReleaseResult::recycle);
  EXPECT_EQ(r->FlowId, 0u);
  EXPECT_EQ(r->Detail, nullptr);
  EXPECT_EQ(redis->Response, "");
  EXPECT_EQ(ReleaseAppProtoLogsData(r), pool::ReleaseResult::overReleased);
  // The stack record never releases its detail, so the pooled HTTP detail goes back by hand.
  http->release();
}

// Each detail writer is compared with the exact bytes of the marshaled message, so a change to
// field numbers, defaults or encodings shows up here.
TEST(AppProtoLogs, DetailWriters) {
  struct Case {
    const char* name;
    ProtoSpecialInfo* detail;
    LogMessageType type;
    const char* want;  // the message's hex
  };
  MysqlInfo mysql;
  mysql.Command = 3;
  mysql.Context = "select";
  // AffectedRows and the Dubbo ID are set above 32 bits to pin how the writers store wide values.
  mysql.AffectedRows = 0x1'0000'0002;
  mysql.ErrorCode = 0;
  DNSInfo dns;
  dns.TransID = 7;
  dns.QueryType = 1;
  dns.QueryName = "a";
  dns.Answers = "b";
  DubboInfo dubbo;
  dubbo.DubboVersion = "2";
  dubbo.ID = 0x1'0000'0003;
  dubbo.ServiceName = "s";
  dubbo.MethodName = "m";
  dubbo.ReqBodyLen = 4;
  dubbo.RespBodyLen = 5;
  KafkaInfo kafka;
  kafka.CorrelationId = 8;
  kafka.ReqMsgSize = 1;
  kafka.RespMsgSize = 2;
  MqttInfo mqtt;
  mqtt.MqttType = "PUBLISH";
  mqtt.ClientID = "c";
  mqtt.ProtoVersion = 4;
  mqtt.ReqMsgSize = 3;
  const Case cases[] = {
      // req (11) {req_type COM_QUERY, resource select}; resp (12) {code -32768}; row_effect 2
      {"mysql session", &mysql, MSG_T_SESSION,
       "48 ff ff ff ff ff ff ff ff ff 01 50 ff ff ff ff ff ff ff ff ff 01 5a 13 0a 09 43 4f 4d 5f 51 55 45 52 59 1a "
       "06 73 65 6c 65 63 74 62 0b 10 80 80 fe ff ff ff ff ff ff 01 80 01 02"},
      {"dns response", &dns, MSG_T_RESPONSE,
       "48 ff ff ff ff ff ff ff ff ff 01 50 ff ff ff ff ff ff ff ff ff 01 62 0e 10 80 80 fe ff ff ff ff ff ff 01 22 "
       "01 62 7a 02 18 07"},
      {"dubbo request", &dubbo, MSG_T_REQUEST,
       "48 04 50 ff ff ff ff ff ff ff ff ff 01 5a 06 12 01 73 1a 01 6d 6a 01 32 7a 02 18 03"},
      {"kafka session", &kafka, MSG_T_SESSION, "48 01 50 02 5a 09 0a 07 50 72 6f 64 75 63 65 7a 02 18 08"},
      {"mqtt request", &mqtt, MSG_T_REQUEST,
       "48 03 50 ff ff ff ff ff ff ff ff ff 01 5a 0c 0a 07 50 55 42 4c 49 53 48 12 01 63 6a 05 33 2e 31 2e 31"},
  };
  for (const auto& c : cases) {
    pb::AppProtoLogsData m;
    c.detail->WriteToPB(m, c.type);
    EXPECT_EQ(Hex(*m.Marshal()), c.want) << c.name;
  }
}

// Durations print in units such as 1m30s and 250ms, the IPv4 source as dotted text, and the MAC
// fields are left out while both are zero.
TEST(AppProtoLogs, Texts) {
  AppProtoLogsData r;
  r.StartTime = 90'000'000'000;
  r.AppProtoHead = {L7_PROTOCOL_HTTP_1, MSG_T_RESPONSE, 1, 404, 250'000'000};
  r.IPSrc = 0x0a000001;
  EXPECT_EQ(r.String(),
            "base info: StartTime: 1m30s EndTime: 0s FlowId: 0 VtapId: 0 TapType: 0 TapPort: LMAC@none@00:00:00:00 "
            "Proto: HTTP MsgType: RESPONSE Code: 404 Status: 1 RRT: 250ms TapSide: 0 IsVIPInterfaceSrc: false "
            "IsVIPInterfaceDst: false IPSrc: 10.0.0.1 IPDst: 0.0.0.0 Protocol: 0 PortSrc: 0 PortDst: 0 L3EpcIDSrc: 0 "
            "L3EpcIDDst: 0 ReqTcpSeq: 0 RespTcpSeq: 0, Detail info: <nil>");
  r.MacSrc = 1;
  // Once a MAC is non-zero, both appear just before IPSrc as colon-separated six-byte text.
  EXPECT_NE(r.String().find("MacSrc: 00:00:00:00:00:01 MacDst: 00:00:00:00:00:00 IPSrc"), std::string::npos);
  KafkaInfo k;
  k.CorrelationId = 255;
  k.ReqMsgSize = -1;
  k.ClientID = "a\"b\n";
  // The detail text shows unsigned fields in hex, signed ones in decimal and strings quoted with
  // escapes.
  EXPECT_EQ(k.String(),
            "&datatype.KafkaInfo{CorrelationId:0xff, ReqMsgSize:-1, ApiVersion:0x0, ApiKey:0x0, "
            "ClientID:\"a\\\"b\\n\", RespMsgSize:0}");
}

}  // namespace
}  // namespace ombrix::datatype
