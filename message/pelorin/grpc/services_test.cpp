// The Synchronizer and Debug calls against the gRPC fixture, a real server
// built from the same service definitions, on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>

#include "message/pelorin/grpc/services.h"
#include "message/runtime/testing.h"
#include "tests/fixtures/grpc/grpc_fixture.h"

namespace ombrix::pelorin {
namespace {

using fixtures::GrpcFixture;
using proto::testing::Hex;
using proto::testing::Unhex;

// Connects to the fixture's own port on the IPv4 loopback; the fixture reports the port as a wider
// integer, which is narrowed here to the 16 bits Dial takes.
std::shared_ptr<grpc::Channel> dial(const GrpcFixture& f) { return Dial("127.0.0.1", static_cast<uint16_t>(f.port())); }

// The synchronisation check's analyzer request (36 bytes on the wire).
SyncRequest analyzerRequest() {
  // Each empty string is set rather than left unset, so it goes out as a present field of length
  // zero; the exact 36 request bytes checked in the first test include every one of these fields.
  SyncRequest r;
  r.SetProcessName("analyzer");
  r.SetCtrlIp("10.0.0.1");
  r.SetCtrlMac("");
  r.SetVtapGroupIdRequest("");
  r.SetTeamId("");
  r.SetKubernetesClusterId("");
  r.SetOrgId(1);
  return r;
}

// The server answers Sync and AnalyzerSync from separate canned replies and records every request
// it receives, so the test checks both what the client decoded and the exact bytes it sent.
TEST(SynchronizerClient, SyncCarriesTheRequestAndTheReplyExactly) {
  GrpcFixture f;
  // Each test stops here unless the fixture reports that it came up usable.
  ASSERT_TRUE(f.ok());
  f.sync().sync.reply.SetStatus(Status::SUCCESS);
  f.sync().sync.reply.SetVersionPlatformData(5);
  // An empty platform_data is set as present, which lets the checks below tell a present empty
  // block from an absent one after the round trip.
  f.sync().sync.reply.SetPlatformData(std::string());
  f.sync().sync.reply.SetRevision("r1");
  // AnalyzerSync gets a different revision from Sync, so its reply shows which handler answered.
  f.sync().analyzer_sync.reply.SetRevision("analyzer");

  auto client = NewSynchronizerClient(dial(f));
  auto r = client.Sync(analyzerRequest());
  // The streamed error text is evaluated only when the assertion fails, so r.error() is never
  // reached when r holds a reply.
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Whole-record equality: every field the server set must come back as it was set.
  EXPECT_EQ(*r, f.sync().sync.reply);
  ASSERT_TRUE(r->GetPlatformData().has_value());
  EXPECT_TRUE(r->GetPlatformData()->empty());

  auto a = client.AnalyzerSync(analyzerRequest());
  ASSERT_TRUE(a.has_value()) << a.error().text();
  EXPECT_EQ(a->GetRevision(), "analyzer");

  // received() lists the calls in the order the server got them, each with its method name and raw
  // request bytes, so the second entry must be AnalyzerSync.
  auto got = f.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "Sync");
  EXPECT_EQ(got[1].method, "AnalyzerSync");
  // These bytes are the same as the SyncRequest worked example in the messages tests, so client
  // and server agree on how analyzerRequest is encoded.
  EXPECT_EQ(Hex(got[0].request),
            "3a 08 61 6e 61 6c 79 7a 65 72 aa 01 08 31 30 2e 30 2e 30 2e 31 ca 01 00 d2 01 00 ea 01 00 ea 02 00 90 03 01");
}

// A buffer of several slices, as a large reply arrives.
grpc::ByteBuffer slices(const std::string& bytes) {
  // Cuts the bytes into three-byte slices, for example 7 bytes into slices of 3, 3 and 1, so keys
  // and lengths straddle slice edges and the decoders must read across them.
  std::vector<grpc::Slice> parts;
  for (size_t at = 0; at < bytes.size(); at += 3) parts.emplace_back(bytes.substr(at, 3));
  return grpc::ByteBuffer(parts.data(), parts.size());
}

// Keeping platform_data out of the record gives what a whole decode gives,
// less that one field; anything the top-level walk does not follow is
// decoded whole, errors included.
TEST(FromByteBufferKeeping, SameRecordLessTheKeptField) {
  struct Case {
    const char* name;
    std::string wire;
    std::optional<std::string> kept;  // none: decoded whole
  };
  // 30 06: version_platform_data 6; 62 02 "r1": revision (field 12 is 62 = 12 << 3 | 2).
  const std::vector<Case> cases = {
      {"two occurrences, the last wins", Unhex("30 06 62 03 61 62 63 0a 00 62 02 78 79 b8 01 01"), "xy"},
      {"absent", Unhex("30 06 b8 01 01"), std::nullopt},
      {"empty", Unhex("62 00"), ""},
      {"field 12 as a varint: decoded whole", Unhex("60 01 30 06"), std::nullopt},
      {"a group at the top level", Unhex("62 01 61 1b 1c"), std::nullopt},
      {"cut short", Unhex("30 06 62 05 61"), std::nullopt},
      {"a bad key", Unhex("30 06 ff ff ff ff ff ff ff ff ff ff 01"), std::nullopt},
  };
  // Each wire form is decoded twice, once whole and once with field 12 set aside, and the two
  // outcomes must agree.
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the case name to every failure reported inside this pass.
    SCOPED_TRACE(c.name);
    SyncResponse whole;
    // Each decode gets its own freshly built buffer.
    auto wholeError = FromByteBuffer(slices(c.wire), whole);
    SyncResponse rest;
    KeptBytes kept;
    // 12 is the field number of platform_data; its bytes go to kept and stay out of rest.
    auto restError = FromByteBufferKeeping(slices(c.wire), rest, 12, kept);
    // Both decodes must fail or both must succeed, and when both fail the error text must be the
    // same.
    ASSERT_EQ(restError.has_value(), wholeError.has_value());
    if (wholeError) {
      EXPECT_EQ(restError->text(), wholeError->text());
      continue;
    }
    // When the field was kept, the whole decode must hold the same bytes; clearing it from whole
    // then leaves the two records comparable field for field.
    if (c.kept) {
      ASSERT_TRUE(kept.bytes().has_value());
      EXPECT_EQ(*kept.bytes(), *c.kept);
      EXPECT_FALSE(rest.HasPlatformData());
      ASSERT_TRUE(whole.GetPlatformData().has_value());
      EXPECT_EQ(*whole.GetPlatformData(), *c.kept);
      whole.ClearPlatformData();
    } else {
      // With nothing kept, either the field was absent or the walk gave up on it, and kept must
      // report no bytes at all rather than an empty string.
      EXPECT_FALSE(kept.bytes().has_value());
    }
    EXPECT_EQ(rest, whole);
  }
}

// The keeping overload of Sync moves the platform_data bytes into kept instead of the reply, while
// the other reply fields still decode.
TEST(SynchronizerClient, SyncCanKeepThePlatformDataInTheReply) {
  GrpcFixture f;
  ASSERT_TRUE(f.ok());
  f.sync().sync.reply.SetVersionPlatformData(5);
  f.sync().sync.reply.SetPlatformData(std::string(100000, 'p'));
  f.sync().sync.reply.SetRevision("r1");
  KeptBytes kept;
  auto r = NewSynchronizerClient(dial(f)).Sync(analyzerRequest(), nullptr, kept);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(kept.bytes().has_value());
  EXPECT_EQ(*kept.bytes(), std::string(100000, 'p'));
  // The block is in kept only: the reply reports it absent, while the revision and version around
  // it still decode.
  EXPECT_FALSE(r->HasPlatformData());
  EXPECT_EQ(r->GetRevision(), "r1");
  EXPECT_EQ(r->GetVersionPlatformData(), 5u);
}

// The other unary calls of both services go over one channel; each canned reply carries a
// distinctive value, so a reply from the wrong handler would fail its check.
TEST(SynchronizerClient, EveryUnaryCallReachesItsMethod) {
  GrpcFixture f;
  ASSERT_TRUE(f.ok());
  f.sync().gpid_sync.reply.Entries.emplace_back().SetProtocol(ServiceProtocol::TCP_SERVICE);
  f.sync().universal_tag_name_maps.reply.SetVersion(9);
  f.sync().org_ids.reply.OrgIds = {1, 2, 3};
  f.debug().gpid_global_data.reply.Entries.emplace_back().SetGpid_1(300);
  f.debug().gpid_vtap_data.reply.SetUpdateTime(1700000000);
  f.debug().real_global_data.reply.Entries.emplace_back().SetAgentIdReal(12);
  f.debug().rip_to_vip.reply.Entries.emplace_back().SetVPort(443);
  f.debug().agent_cache.reply.SetContent(std::string("{\"a\":1}"));

  auto ch = dial(f);
  auto s = NewSynchronizerClient(ch);
  auto d = NewDebugClient(ch);
  // The same request is also passed to the first four Debug calls below.
  GPIDSyncRequest gr;
  gr.SetVtapId(4);

  auto g = s.GPIDSync(gr);
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_EQ(*g, f.sync().gpid_sync.reply);
  UniversalTagNameMapsRequest ur;
  ur.SetOrgId(2);
  auto u = s.GetUniversalTagNameMaps(ur);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->GetVersion(), 9u);
  // A default-constructed request has no field set.
  auto o = s.GetOrgIDs(OrgIDsRequest());
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->GetOrgIds(), (std::vector<uint32_t>{1, 2, 3}));

  auto d1 = d.DebugGPIDGlobalData(gr);
  ASSERT_TRUE(d1) << d1.error().text();
  EXPECT_EQ(*d1, f.debug().gpid_global_data.reply);
  auto d2 = d.DebugGPIDVTapData(gr);
  ASSERT_TRUE(d2) << d2.error().text();
  EXPECT_EQ(d2->GetUpdateTime(), 1700000000u);
  auto d3 = d.DebugRealGlobalData(gr);
  ASSERT_TRUE(d3) << d3.error().text();
  EXPECT_EQ(*d3, f.debug().real_global_data.reply);
  auto d4 = d.DebugRIPToVIP(gr);
  ASSERT_TRUE(d4) << d4.error().text();
  EXPECT_EQ(*d4, f.debug().rip_to_vip.reply);
  AgentCacheRequest ar;
  ar.SetCtrlIp("10.1.2.3");
  auto d5 = d.DebugAgentCache(ar);
  ASSERT_TRUE(d5) << d5.error().text();
  EXPECT_EQ(d5->GetContent(), std::optional<std::string>("{\"a\":1}"));

  std::vector<std::string> methods;
  // Method names in arrival order; the calls above run one after another, so the order is fixed.
  for (const auto& c : f.received()) methods.push_back(c.method);
  EXPECT_EQ(methods, (std::vector<std::string>{"GPIDSync", "GetUniversalTagNameMaps", "GetOrgIDs",
                                                "DebugGPIDGlobalData", "DebugGPIDVTapData", "DebugRealGlobalData",
                                                "DebugRIPToVIP", "DebugAgentCache"}));
  // The empty request of GetOrgIDs goes out as zero bytes.
  EXPECT_EQ(f.received()[2].request, "");
  // Entry 1 is GetUniversalTagNameMaps, whose only field is the org id 2 set on ur.
  EXPECT_EQ(Hex(f.received()[1].request), "08 02");
}

// Three ways a call fails: the server returns a status, the client cannot decode the reply, or
// nothing answers at the address.
TEST(SynchronizerClient, FailuresComeBackAsTheCallsError) {
  GrpcFixture f;
  ASSERT_TRUE(f.ok());
  // Sync answers with this status instead of a reply.
  f.sync().sync.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no such agent");
  // A reply that our decoder refuses: an end-group key at the top level.
  f.sync().analyzer_sync.reply.SetRevision("r");
  // The unrecognized bytes are written after the known field, so the server sends them and the
  // failure happens in the client's decoder rather than on the server.
  f.sync().analyzer_sync.reply.XXX_unrecognized = Unhex("0c");
  auto client = NewSynchronizerClient(dial(f));

  auto r = client.Sync(SyncRequest());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status.error_code(), grpc::StatusCode::NOT_FOUND);
  // The text form joins the status code name and its message in one fixed layout.
  EXPECT_EQ(r.error().text(), "rpc error: code = NotFound desc = no such agent");
  // A server status is reported as an error, not as an end of stream.
  EXPECT_FALSE(r.error().end_of_stream);

  auto a = client.AnalyzerSync(SyncRequest());
  ASSERT_FALSE(a.has_value());
  // The decode failure is kept in decode and also surfaces as an INTERNAL status whose text is the
  // decoder's message.
  ASSERT_TRUE(a.error().decode.has_value());
  EXPECT_EQ(a.error().text(), "proto: SyncResponse: wiretype end group for non-group");
  EXPECT_EQ(a.error().status.error_code(), grpc::StatusCode::INTERNAL);

  // Nothing listens on a port that was just released.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the system pick a free loopback port; getsockname reads back which one,
  // and closing the socket frees it.
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a4), sizeof a4), 0);
  socklen_t len = sizeof a4;
  getsockname(s, reinterpret_cast<sockaddr*>(&a4), &len);
  // The port comes back in network byte order and is converted to host order for Dial.
  const uint16_t dead = ntohs(a4.sin_port);
  close(s);
  // With no listener on the freed port the call cannot connect and reports UNAVAILABLE.
  auto n = NewSynchronizerClient(Dial("127.0.0.1", dead)).Sync(SyncRequest());
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().status.error_code(), grpc::StatusCode::UNAVAILABLE);
}

// The client's receive limit is checked at exactly 209715200 bytes (200 × 1048576) and at one byte
// more.
TEST(SynchronizerClient, ReceiveLimitIsExactly200MiB) {
  GrpcFixture f;
  ASSERT_TRUE(f.ok());
  auto client = NewSynchronizerClient(dial(f));
  // Key 62, a four-byte length, then the bytes.
  for (const auto& [total, accepted] : {std::pair{size_t{209715200}, true}, std::pair{size_t{209715201}, false}}) {
    // Subtracting 5 leaves room for one key byte and a four-byte length: 209715195 needs a
    // four-byte varint since it is at least 2^21 and below 2^28.
    f.sync().sync.reply.SetPlatformData(std::string(total - 5, 'x'));
    // Checks the arithmetic: with no other field set, the whole reply must come to total bytes.
    ASSERT_EQ(f.sync().sync.reply.Size(), total);
    auto r = client.Sync(SyncRequest());
    // Cleared right after the call, which drops the large string; the next pass sets it again.
    f.sync().sync.reply.ClearPlatformData();
    EXPECT_EQ(r.has_value(), accepted) << total;
    // The extra checks run only when the outcome matched, so a wrong outcome is reported once by
    // the check above and an empty r is never dereferenced.
    if (accepted && r) {
      EXPECT_EQ(r->GetPlatformData()->size(), total - 5);
    } else if (!accepted && !r) {
      // A reply one byte over the limit is refused with RESOURCE_EXHAUSTED.
      EXPECT_EQ(r.error().status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    }
  }
}

TEST(SynchronizerClient, IPv6Target) {
  // The fixture takes the bracketed IPv6 form while Dial below takes the bare address; where this
  // loopback cannot be used the test is skipped, not failed.
  GrpcFixture f("[::1]");
  if (!f.ok()) GTEST_SKIP() << "no IPv6 loopback";
  f.sync().sync.reply.SetRevision("v6");
  auto r = NewSynchronizerClient(Dial("::1", static_cast<uint16_t>(f.port()))).Sync(SyncRequest());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->GetRevision(), "v6");
}

// Builds one stream chunk; an empty md5 leaves that field unset rather than present and empty,
// which matters when chunks are compared after the round trip.
PluginResponse chunk(std::string content, std::string md5) {
  PluginResponse c;
  c.SetStatus(Status::SUCCESS);
  c.SetContent(std::move(content));
  if (!md5.empty()) c.SetMd5(std::move(md5));
  return c;
}

TEST(PluginStream, ChunksUntilTheEnd) {
  struct Case {
    const char* name;
    std::vector<PluginResponse> chunks;
    grpc::Status end;
  };
  const Case cases[] = {
      {"empty", {}, grpc::Status::OK},
      {"one", {chunk("abc", "x")}, grpc::Status::OK},
      {"three", {chunk("a", ""), chunk("b", ""), chunk("c", "m3")}, grpc::Status::OK},
      {"three then error", {chunk("a", ""), chunk("b", ""), chunk("c", "")},
       grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "plugin withheld")},
      {"error only", {}, grpc::Status(grpc::StatusCode::NOT_FOUND, "no plugin")},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so received() holds only this case's call and no chunk script
    // carries over.
    GrpcFixture f;
    ASSERT_TRUE(f.ok());
    // The server sends these chunks in order, then ends the stream with this status.
    f.sync().plugin_chunks = c.chunks;
    f.sync().plugin_status = c.end;
    PluginRequest req;
    req.SetCtrlIp("10.0.0.1");
    req.SetCtrlMac("");
    req.SetPluginType(PluginType::WASM);
    req.SetPluginName("a.wasm");
    req.SetTeamId("");
    auto stream = NewSynchronizerClient(dial(f)).Plugin(req);
    ASSERT_TRUE(stream.has_value()) << c.name;
    std::vector<PluginResponse> got;
    RpcError end;
    // At most ten reads, more than any case sends, so a stream that failed to end would show up as
    // a mismatch instead of an endless loop.
    for (int i = 0; i < 10; ++i) {
      auto r = (*stream)->Recv();
      if (!r) {
        end = r.error();
        break;
      }
      got.push_back(std::move(*r));
    }
    EXPECT_EQ(got, c.chunks) << c.name;
    // A clean end sets end_of_stream; a server error leaves it false and carries the status code
    // and message instead.
    EXPECT_EQ(end.end_of_stream, c.end.ok()) << c.name;
    if (!c.end.ok()) {
      EXPECT_EQ(end.status.error_code(), c.end.error_code()) << c.name;
      EXPECT_EQ(end.status.error_message(), c.end.error_message()) << c.name;
    } else {
      // A clean end reports the text EOF.
      EXPECT_EQ(end.text(), "EOF") << c.name;
    }
    // After the end every Recv reports the same end.
    auto again = (*stream)->Recv();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().end_of_stream, end.end_of_stream);
    EXPECT_FALSE((*stream)->SendMsg(req).has_value());

    auto rec = f.received();
    ASSERT_EQ(rec.size(), 1u) << c.name;
    EXPECT_EQ(rec[0].method, "Plugin");
    // The request bytes are the same as the PluginRequest worked example in the messages tests.
    EXPECT_EQ(Hex(rec[0].request), "0a 08 31 30 2e 30 2e 30 2e 31 12 00 18 01 22 06 61 2e 77 61 73 6d 2a 00");
  }
}

// A chunk that fails to decode ends reading with its decode error, and the chunks before it still
// arrive.
TEST(PluginStream, AChunkThatDoesNotDecodeEndsTheStream) {
  GrpcFixture f;
  ASSERT_TRUE(f.ok());
  f.sync().plugin_chunks = {chunk("a", ""), chunk("b", "")};
  // The unrecognized zero byte is written after the known fields, so the second chunk reaches the
  // client with a tag its decoder refuses.
  f.sync().plugin_chunks[1].XXX_unrecognized = Unhex("00");
  auto stream = NewSynchronizerClient(dial(f)).Plugin(PluginRequest());
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE((*stream)->Recv().has_value());
  auto r = (*stream)->Recv();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "proto: PluginResponse: illegal tag 0 (wire type 0)");
  // A decode failure is not a clean end of stream.
  EXPECT_FALSE(r.error().end_of_stream);
}

// A request the server cannot decode fails before any handler runs, with INTERNAL and the
// decoder's message.
TEST(SynchronizerService, RequestsThatDoNotDecodeNeverReachTheServer) {
  GrpcFixture f;
  ASSERT_TRUE(f.ok());
  auto client = NewSynchronizerClient(dial(f));
  SyncRequest bad;
  // The client writes the unrecognized byte as it is, so the bad bytes reach the server.
  bad.XXX_unrecognized = Unhex("0c");
  auto r = client.Sync(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(r.error().status.error_message(), "proto: SyncRequest: wiretype end group for non-group");

  // A server stream whose one request fails to decode: the server is not called.
  PluginRequest pbad;
  pbad.XXX_unrecognized = Unhex("36");
  auto s = client.Plugin(pbad);
  // Opening the server stream succeeds; the failure shows up on the first Recv.
  ASSERT_TRUE(s.has_value());
  auto first = (*s)->Recv();
  ASSERT_FALSE(first.has_value());
  EXPECT_FALSE(first.error().end_of_stream);
  EXPECT_EQ(first.error().status.error_message(), "proto: illegal wireType 6");
  // Neither the bad Sync nor the bad Plugin reached the server, so no call was recorded.
  EXPECT_TRUE(f.received().empty());
}

// A unary interceptor sees each call's full method path and the server object, and may answer
// without calling the handler.
TEST(SynchronizerService, InterceptorSeesTheFullPathAndTheServer) {
  std::vector<std::string> paths;
  std::vector<void*> servers;
  // paths and servers are declared before the fixture, so they outlive the server that calls this
  // lambda.
  UnaryServerInterceptor icpt = [&](grpc::ServerContext* ctx, const proto::Message& req, proto::Message& resp,
                                    const UnaryServerInfo& info, const UnaryHandler& next) {
    paths.emplace_back(info.full_method);
    servers.push_back(info.server);
    // For GetKubernetesClusterID the interceptor fills in the reply and returns OK without calling
    // next.
    if (info.full_method == path::kGetKubernetesClusterID) {
      // Answers on its own, without the server.
      auto& out = dynamic_cast<KubernetesClusterIDResponse&>(resp);
      out.SetClusterId("from-interceptor");
      return grpc::Status::OK;
    }
    // Every other call is passed on to the server's handler.
    return next(ctx, req, resp);
  };
  GrpcFixture f("127.0.0.1", icpt);
  ASSERT_TRUE(f.ok());
  f.sync().sync.reply.SetRevision("through");
  auto ch = dial(f);
  auto r = NewSynchronizerClient(ch).Sync(SyncRequest());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->GetRevision(), "through");

  // GetKubernetesClusterID has no client call in the system; call it raw.
  grpc::ClientContext ctx;
  grpc::ByteBuffer out;
  // A plain unary method descriptor for the full path, used with gRPC's blocking call helper on
  // the same channel.
  const grpc::internal::RpcMethod m(path::kGetKubernetesClusterID, grpc::internal::RpcMethod::NORMAL_RPC);
  // The request is serialized from an empty record, and the reply comes back as raw bytes in out.
  auto st = grpc::internal::BlockingUnaryCall(ch.get(), m, &ctx, ToByteBuffer(KubernetesClusterIDRequest()), &out);
  ASSERT_TRUE(st.ok()) << st.error_message();
  KubernetesClusterIDResponse resp;
  // FromByteBuffer returns an error only on failure, so no value means the reply decoded.
  ASSERT_FALSE(FromByteBuffer(out, resp).has_value());
  EXPECT_EQ(resp.GetClusterId(), "from-interceptor");

  EXPECT_EQ(paths, (std::vector<std::string>{"/pelorin.Synchronizer/Sync",
                                              "/pelorin.Synchronizer/GetKubernetesClusterID"}));
  ASSERT_EQ(servers.size(), 2u);
  // Converting through SynchronizerServer* first gives the address of that part of the fixture's
  // sync object, which is what the interceptor received as void*.
  EXPECT_EQ(servers[0], static_cast<void*>(static_cast<SynchronizerServer*>(&f.sync())));
  EXPECT_EQ(servers[1], servers[0]);
  // The interceptor answered alone: the server saw only Sync.
  ASSERT_EQ(f.received().size(), 1u);
  EXPECT_EQ(f.received()[0].method, "Sync");
}

// RemoteExecute streams both ways: the server sends a queued command as soon as the stream opens,
// and the agent's reply is what the fixture records.
TEST(SynchronizerService, RemoteExecuteCallsTheServerBeforeAnythingArrives) {
  GrpcFixture f;
  ASSERT_TRUE(f.ok());
  f.sync().remote_commands.emplace_back().SetRequestId(7);
  auto ch = dial(f);
  grpc::ClientContext ctx;
  const grpc::internal::RpcMethod m(path::kRemoteExecute, grpc::internal::RpcMethod::BIDI_STREAMING);
  // A raw stream of byte buffers on the RemoteExecute path, opened with gRPC's internal factory.
  std::unique_ptr<grpc::ClientReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>> rw(
      grpc::internal::ClientReaderWriterFactory<grpc::ByteBuffer, grpc::ByteBuffer>::Create(ch.get(), m, &ctx));
  // The command comes although the agent has sent nothing yet.
  grpc::ByteBuffer bb;
  // This Read returns a command before any Write, which shows the server handler runs when the
  // stream opens.
  ASSERT_TRUE(rw->Read(&bb));
  RemoteExecRequest cmd;
  ASSERT_FALSE(FromByteBuffer(bb, cmd).has_value());
  EXPECT_EQ(cmd.GetRequestId(), 7u);
  RemoteExecResponse result;
  result.SetRequestId(7);
  // ensure() creates the nested command result when absent, and the errno is then set on it.
  result.CommandResult_.ensure().SetErrno(-1);
  ASSERT_TRUE(rw->Write(ToByteBuffer(result)));
  // After the agent half-closes, the server ends the stream: no more reads and an OK status.
  ASSERT_TRUE(rw->WritesDone());
  EXPECT_FALSE(rw->Read(&bb));
  EXPECT_TRUE(rw->Finish().ok());
  auto rec = f.received();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].method, "RemoteExecute");
  // The fixture records the agent's message as the call's request, byte for byte.
  EXPECT_EQ(rec[0].request, *result.Marshal());
}

}  // namespace
}  // namespace ombrix::pelorin
