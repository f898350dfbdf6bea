// The gRPC services of "pelorin.proto": `Synchronizer` (16 methods) and
// `Debug` (5). Our records are not libprotobuf messages, so every call moves
// ByteBuffers and encodes and decodes them with the records' own operations.
//
// Interface
//   Dial                  a plaintext channel with the 200 MiB receive limit.
//   SynchronizerClient    the client calls the system makes: Sync,
//                         AnalyzerSync, GPIDSync, Plugin,
//                         GetUniversalTagNameMaps, GetOrgIDs.
//   DebugClient           the five Debug calls.
//   Synchronizer_PluginClient
//                         the receiving side of one Plugin stream.
//   SynchronizerServer, SynchronizerService
//                         the server-side dispatch: what an implementation
//                         provides, and the grpc::Service that decodes
//                         requests and calls it (with an optional unary
//                         interceptor). The product serves nothing; the test
//                         fixture is built from these.
//   DebugServer, DebugService
//                         the same for Debug.
//
// Every client call returns the response or an RpcError, never both. A reply
// is decoded into a fresh record; one that does not decode is the call's
// error. No call sets a deadline or metadata of its own: what the caller's
// ClientContext holds goes out unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/sync_stream.h>

#include "message/pelorin/pelorin.pb.h"

namespace ombrix::pelorin {

// Receive limit of every connection the client dials (200 MiB).
inline constexpr int kMaxReceiveMessageSize = 209715200;

// Full method paths.
namespace path {
inline constexpr char kSync[] = "/pelorin.Synchronizer/Sync";
inline constexpr char kPush[] = "/pelorin.Synchronizer/Push";
inline constexpr char kAnalyzerSync[] = "/pelorin.Synchronizer/AnalyzerSync";
inline constexpr char kUpgrade[] = "/pelorin.Synchronizer/Upgrade";
inline constexpr char kQuery[] = "/pelorin.Synchronizer/Query";
inline constexpr char kGenesisSync[] = "/pelorin.Synchronizer/GenesisSync";
inline constexpr char kKubernetesAPISync[] = "/pelorin.Synchronizer/KubernetesAPISync";
inline constexpr char kGetKubernetesClusterID[] = "/pelorin.Synchronizer/GetKubernetesClusterID";
inline constexpr char kGPIDSync[] = "/pelorin.Synchronizer/GPIDSync";
inline constexpr char kShareGPIDLocalData[] = "/pelorin.Synchronizer/ShareGPIDLocalData";
inline constexpr char kPlugin[] = "/pelorin.Synchronizer/Plugin";
inline constexpr char kGetPrometheusLabelIDs[] = "/pelorin.Synchronizer/GetPrometheusLabelIDs";
inline constexpr char kGetPrometheusTargets[] = "/pelorin.Synchronizer/GetPrometheusTargets";
inline constexpr char kGetUniversalTagNameMaps[] = "/pelorin.Synchronizer/GetUniversalTagNameMaps";
inline constexpr char kRemoteExecute[] = "/pelorin.Synchronizer/RemoteExecute";
inline constexpr char kGetOrgIDs[] = "/pelorin.Synchronizer/GetOrgIDs";
inline constexpr char kDebugGPIDGlobalData[] = "/pelorin.Debug/DebugGPIDGlobalData";
inline constexpr char kDebugGPIDVTapData[] = "/pelorin.Debug/DebugGPIDVTapData";
inline constexpr char kDebugRealGlobalData[] = "/pelorin.Debug/DebugRealGlobalData";
inline constexpr char kDebugRIPToVIP[] = "/pelorin.Debug/DebugRIPToVIP";
inline constexpr char kDebugAgentCache[] = "/pelorin.Debug/DebugAgentCache";
}  // namespace path

// The failure of a call: the transport's or the server's status, the end of
// a stream, or a reply that did not decode (status INTERNAL, decode set).
struct RpcError {
  grpc::Status status;
  bool end_of_stream = false;  // a stream that the server finished normally
  std::optional<proto::Error> decode;

  static RpcError Of(grpc::Status s) {
    RpcError e;
    e.status = std::move(s);
    return e;
  }
  static RpcError EndOfStream() {
    RpcError e;
    e.end_of_stream = true;
    return e;
  }
  // "EOF" for the end of a stream, the decode error's text, or
  // "rpc error: code = Unavailable desc = ...".
  std::string text() const;
};

template <class T>
using RpcResult = std::expected<T, RpcError>;

// The target text of host:port: "[host]:port" when the host holds a colon
// (an IPv6 literal), else "host:port".
std::string Target(std::string_view host, uint32_t port);

// A plaintext channel to host:port (or to a target text) with the 200 MiB
// receive limit. The channel connects on its first call, so an unreachable
// host shows there.
std::shared_ptr<grpc::Channel> Dial(std::string_view host, uint16_t port);
std::shared_ptr<grpc::Channel> Dial(const std::string& target);

// Encoding and decoding through ByteBuffers. FromByteBuffer gives the decode
// error, if any.
grpc::ByteBuffer ToByteBuffer(const proto::Message& m);
std::optional<proto::Error> FromByteBuffer(const grpc::ByteBuffer& bb, proto::Message& m);
// The same, releasing `bb`'s slices before the record is decoded.
std::optional<proto::Error> FromByteBuffer(grpc::ByteBuffer&& bb, proto::Message& m);

// The payload of one top-level bytes field of a reply, left in the reply's
// receive buffer instead of being copied into the record: a platform data
// of 150 MiB is then held once. Movable; the view lives as long as it does.
class KeptBytes {
 public:
  // The field's last occurrence; none when the reply did not hold it.
  std::optional<std::string_view> bytes() const { return view_; }
  // Drops the buffer.
  void Reset();

 private:
  friend std::optional<proto::Error> FromByteBufferKeeping(grpc::ByteBuffer&& bb, proto::Message& m,
                                                           uint32_t field, KeptBytes& kept);
  grpc::Slice buffer_;
  std::optional<std::string_view> view_;
};

// FromByteBuffer, but the bytes field numbered `field` goes to `kept` rather
// than into `m`. A reply whose top level does not walk plainly (a group, a
// malformed field, the field with another wire type) is decoded whole as
// FromByteBuffer does, with the same error.
std::optional<proto::Error> FromByteBufferKeeping(grpc::ByteBuffer&& bb, proto::Message& m, uint32_t field,
                                                  KeptBytes& kept);

// The receiving side of one Plugin stream. Its request is already sent and
// the sending side closed, so the controller sees exactly one request.
class Synchronizer_PluginClient {
 public:
  Synchronizer_PluginClient(std::unique_ptr<grpc::ClientContext> ctx,
                            std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> stream);
  ~Synchronizer_PluginClient();

  // The sending side is closed when the stream opens; nothing to do.
  RpcResult<void> CloseSend();
  grpc::ClientContext& Context() { return *ctx_; }
  // The reply's header metadata (waits for it).
  const std::multimap<grpc::string_ref, grpc::string_ref>& Header();
  // The next chunk; at the end an RpcError with end_of_stream set when the
  // server finished the stream with OK, else with the stream's status. Once
  // the stream has ended every call gives the same error.
  RpcResult<PluginResponse> Recv();
  // Recv into a record the caller holds (decoded on top of what it holds).
  RpcResult<void> RecvMsg(PluginResponse& m);
  // The sending side is closed: always an error.
  RpcResult<void> SendMsg(const PluginRequest& m);
  // The trailer metadata; complete once Recv has reported the end.
  const std::multimap<grpc::string_ref, grpc::string_ref>& Trailer() const;

 private:
  std::unique_ptr<grpc::ClientContext> ctx_;
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> stream_;
  bool header_ = false;
  std::optional<RpcError> end_;
};

// Client of Synchronizer. The channel is shared: the caller dials it and
// may use it for other calls. A null `ctx` calls with a default context.
class SynchronizerClient {
 public:
  explicit SynchronizerClient(std::shared_ptr<grpc::Channel> cc) : cc_(std::move(cc)) {}

  RpcResult<SyncResponse> Sync(const SyncRequest& req, grpc::ClientContext* ctx = nullptr) const;
  RpcResult<SyncResponse> AnalyzerSync(const SyncRequest& req, grpc::ClientContext* ctx = nullptr) const;
  // The same calls with the reply's platform_data left in `platformData`
  // (the record's own field stays unset).
  RpcResult<SyncResponse> Sync(const SyncRequest& req, grpc::ClientContext* ctx, KeptBytes& platformData) const;
  RpcResult<SyncResponse> AnalyzerSync(const SyncRequest& req, grpc::ClientContext* ctx,
                                       KeptBytes& platformData) const;
  RpcResult<GPIDSyncResponse> GPIDSync(const GPIDSyncRequest& req, grpc::ClientContext* ctx = nullptr) const;
  // Opens the stream, sends `req` as its only message and closes the
  // sending side. The transport reports failures on the first Recv.
  RpcResult<std::unique_ptr<Synchronizer_PluginClient>> Plugin(
      const PluginRequest& req, std::unique_ptr<grpc::ClientContext> ctx = nullptr) const;
  RpcResult<UniversalTagNameMapsResponse> GetUniversalTagNameMaps(const UniversalTagNameMapsRequest& req,
                                                                  grpc::ClientContext* ctx = nullptr) const;
  RpcResult<OrgIDsResponse> GetOrgIDs(const OrgIDsRequest& req, grpc::ClientContext* ctx = nullptr) const;

 private:
  std::shared_ptr<grpc::Channel> cc_;
};

inline SynchronizerClient NewSynchronizerClient(std::shared_ptr<grpc::Channel> cc) {
  return SynchronizerClient(std::move(cc));
}

class DebugClient {
 public:
  explicit DebugClient(std::shared_ptr<grpc::Channel> cc) : cc_(std::move(cc)) {}

  RpcResult<GPIDGlobalData> DebugGPIDGlobalData(const GPIDSyncRequest& req, grpc::ClientContext* ctx = nullptr) const;
  RpcResult<GPIDVTapData> DebugGPIDVTapData(const GPIDSyncRequest& req, grpc::ClientContext* ctx = nullptr) const;
  RpcResult<RealGlobalData> DebugRealGlobalData(const GPIDSyncRequest& req, grpc::ClientContext* ctx = nullptr) const;
  RpcResult<RVData> DebugRIPToVIP(const GPIDSyncRequest& req, grpc::ClientContext* ctx = nullptr) const;
  RpcResult<AgentCacheResponse> DebugAgentCache(const AgentCacheRequest& req, grpc::ClientContext* ctx = nullptr) const;

 private:
  std::shared_ptr<grpc::Channel> cc_;
};

inline DebugClient NewDebugClient(std::shared_ptr<grpc::Channel> cc) { return DebugClient(std::move(cc)); }

// ---- Server side ----

// One server-streaming call as the server sees it: Push (SyncResponse),
// Upgrade (UpgradeResponse), Plugin (PluginResponse).
template <class Out>
class ServerStream {
 public:
  ServerStream(grpc::ServerContext* ctx, grpc::ServerWriter<grpc::ByteBuffer>* w) : ctx_(ctx), w_(w) {}

  grpc::ServerContext* Context() { return ctx_; }
  // The client sends one request only, which the handler has read.
  grpc::Status RecvMsg(proto::Message&) { return grpc::Status(grpc::StatusCode::OUT_OF_RANGE, "EOF"); }
  grpc::Status Send(const Out& m) { return SendMsg(m); }
  grpc::Status SendHeader() {
    w_->SendInitialMetadata();
    return grpc::Status::OK;
  }
  grpc::Status SendMsg(const proto::Message& m) {
    if (!w_->Write(ToByteBuffer(m))) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "stream closed");
    return grpc::Status::OK;
  }
  void SetHeader(const std::string& key, const std::string& value) { ctx_->AddInitialMetadata(key, value); }
  void SetTrailer(const std::string& key, const std::string& value) { ctx_->AddTrailingMetadata(key, value); }

 private:
  grpc::ServerContext* ctx_;
  grpc::ServerWriter<grpc::ByteBuffer>* w_;
};

using Synchronizer_PushServer = ServerStream<SyncResponse>;
using Synchronizer_UpgradeServer = ServerStream<UpgradeResponse>;
using Synchronizer_PluginServer = ServerStream<PluginResponse>;

// RemoteExecute as the server sees it: commands go out, results come in.
class Synchronizer_RemoteExecuteServer {
 public:
  Synchronizer_RemoteExecuteServer(grpc::ServerContext* ctx,
                                   grpc::ServerReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>* rw)
      : ctx_(ctx), rw_(rw) {}

  grpc::ServerContext* Context() { return ctx_; }
  // The next result into a fresh record; end_of_stream when the client has
  // closed its side.
  RpcResult<RemoteExecResponse> Recv();
  RpcResult<void> RecvMsg(RemoteExecResponse& m);
  grpc::Status Send(const RemoteExecRequest& m) { return SendMsg(m); }
  grpc::Status SendHeader() {
    rw_->SendInitialMetadata();
    return grpc::Status::OK;
  }
  grpc::Status SendMsg(const proto::Message& m) {
    if (!rw_->Write(ToByteBuffer(m))) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "stream closed");
    return grpc::Status::OK;
  }
  void SetHeader(const std::string& key, const std::string& value) { ctx_->AddInitialMetadata(key, value); }
  void SetTrailer(const std::string& key, const std::string& value) { ctx_->AddTrailingMetadata(key, value); }

 private:
  grpc::ServerContext* ctx_;
  grpc::ServerReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>* rw_;
};

// What a Synchronizer implementation provides. A unary operation fills
// `resp` and returns OK, or returns the call's error.
class SynchronizerServer {
 public:
  virtual ~SynchronizerServer() = default;
  virtual grpc::Status AnalyzerSync(grpc::ServerContext* ctx, const SyncRequest& req, SyncResponse* resp) = 0;
  virtual grpc::Status GPIDSync(grpc::ServerContext* ctx, const GPIDSyncRequest& req, GPIDSyncResponse* resp) = 0;
  virtual grpc::Status GenesisSync(grpc::ServerContext* ctx, const GenesisSyncRequest& req,
                                   GenesisSyncResponse* resp) = 0;
  virtual grpc::Status GetKubernetesClusterID(grpc::ServerContext* ctx, const KubernetesClusterIDRequest& req,
                                              KubernetesClusterIDResponse* resp) = 0;
  virtual grpc::Status GetOrgIDs(grpc::ServerContext* ctx, const OrgIDsRequest& req, OrgIDsResponse* resp) = 0;
  virtual grpc::Status GetPrometheusLabelIDs(grpc::ServerContext* ctx, const PrometheusLabelRequest& req,
                                             PrometheusLabelResponse* resp) = 0;
  virtual grpc::Status GetPrometheusTargets(grpc::ServerContext* ctx, const PrometheusTargetRequest& req,
                                            PrometheusTargetResponse* resp) = 0;
  virtual grpc::Status GetUniversalTagNameMaps(grpc::ServerContext* ctx, const UniversalTagNameMapsRequest& req,
                                               UniversalTagNameMapsResponse* resp) = 0;
  virtual grpc::Status KubernetesAPISync(grpc::ServerContext* ctx, const KubernetesAPISyncRequest& req,
                                         KubernetesAPISyncResponse* resp) = 0;
  virtual grpc::Status Plugin(const PluginRequest& req, Synchronizer_PluginServer& stream) = 0;
  virtual grpc::Status Push(const SyncRequest& req, Synchronizer_PushServer& stream) = 0;
  virtual grpc::Status Query(grpc::ServerContext* ctx, const NtpRequest& req, NtpResponse* resp) = 0;
  virtual grpc::Status RemoteExecute(Synchronizer_RemoteExecuteServer& stream) = 0;
  virtual grpc::Status ShareGPIDLocalData(grpc::ServerContext* ctx, const ShareGPIDSyncRequests& req,
                                          ShareGPIDSyncRequests* resp) = 0;
  virtual grpc::Status Sync(grpc::ServerContext* ctx, const SyncRequest& req, SyncResponse* resp) = 0;
  virtual grpc::Status Upgrade(const UpgradeRequest& req, Synchronizer_UpgradeServer& stream) = 0;
};

// What a unary interceptor is told of the call it wraps.
struct UnaryServerInfo {
  void* server;                  // the server object the service dispatches to
  std::string_view full_method;  // such as "/pelorin.Synchronizer/Sync"
};
// Calls the server's operation with `req`, which must be of the method's
// request type, filling `resp`, of its response type.
using UnaryHandler = std::function<grpc::Status(grpc::ServerContext*, const proto::Message& req, proto::Message& resp)>;
using UnaryServerInterceptor = std::function<grpc::Status(grpc::ServerContext*, const proto::Message& req,
                                                          proto::Message& resp, const UnaryServerInfo& info,
                                                          const UnaryHandler& handler)>;

// The service descriptor of Synchronizer ("pelorin.Synchronizer", schema
// file "pelorin.proto"): the twelve unary methods in schema order, then the
// streams Push, Upgrade, Plugin (server streams) and RemoteExecute (both
// sides stream). A request that does not decode fails the call without
// reaching the server. Register it with a grpc::ServerBuilder.
class SynchronizerService final : public grpc::Service {
 public:
  explicit SynchronizerService(SynchronizerServer* server, UnaryServerInterceptor interceptor = nullptr);

 private:
  SynchronizerServer* server_;
  UnaryServerInterceptor interceptor_;
};

class DebugServer {
 public:
  virtual ~DebugServer() = default;
  virtual grpc::Status DebugGPIDGlobalData(grpc::ServerContext* ctx, const GPIDSyncRequest& req,
                                           GPIDGlobalData* resp) = 0;
  virtual grpc::Status DebugGPIDVTapData(grpc::ServerContext* ctx, const GPIDSyncRequest& req,
                                         GPIDVTapData* resp) = 0;
  virtual grpc::Status DebugRealGlobalData(grpc::ServerContext* ctx, const GPIDSyncRequest& req,
                                           RealGlobalData* resp) = 0;
  virtual grpc::Status DebugRIPToVIP(grpc::ServerContext* ctx, const GPIDSyncRequest& req, RVData* resp) = 0;
  virtual grpc::Status DebugAgentCache(grpc::ServerContext* ctx, const AgentCacheRequest& req,
                                       AgentCacheResponse* resp) = 0;
};

class DebugService final : public grpc::Service {
 public:
  explicit DebugService(DebugServer* server, UnaryServerInterceptor interceptor = nullptr);

 private:
  DebugServer* server_;
  UnaryServerInterceptor interceptor_;
};

}  // namespace ombrix::pelorin
