/*
 * Carries the pelorin RPCs over gRPC as raw ByteBuffers, encoding and decoding records with the
 * message runtime. Client calls go through unaryWith, which makes one blocking call and turns a
 * transport or decode failure into an RpcError. The Plugin stream wraps a ClientReader and keeps
 * its final error in end_. Each service registers its methods with handler lambdas that decode the
 * request, call the server object (directly or through the interceptor) and encode the reply.
 * FromByteBufferKeeping decodes a reply but leaves one bytes field in its receive slice, which
 * KeptBytes then holds.
 */
#include "message/pelorin/grpc/services.h"

#include <malloc.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/method_handler.h>

#include "message/runtime/wire.h"

namespace ombrix::pelorin {

namespace {

using grpc::internal::RpcMethod;

// Gives the status-code name that RpcError::text prints. Codes outside this list fall back to
// "Unknown", which is also the name for UNKNOWN itself.
std::string_view codeName(grpc::StatusCode c) {
  switch (c) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "Canceled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    default: return "Unknown";
  }
}

// The status is INTERNAL with the decode text, and the original error is kept in `decode`, so
// text() prints the decode message itself rather than the rpc-error format.
RpcError decodeError(const proto::Error& e) {
  RpcError r = RpcError::Of(grpc::Status(grpc::StatusCode::INTERNAL, e.text()));
  r.decode = e;
  return r;
}

// One unary call with ByteBuffers; `decode` fills a fresh record from the
// reply's buffer and returns the decode error, if any.
template <class Resp, class Decode>
RpcResult<Resp> unaryWith(const std::shared_ptr<grpc::Channel>& cc, const char* path, const proto::Message& req,
                          grpc::ClientContext* ctx, Decode&& decode) {
  // Without a caller context, a stack context serves this one call only, so deadlines or metadata
  // can only come through a context the caller passes in.
  grpc::ClientContext local;
  if (ctx == nullptr) ctx = &local;
  const grpc::ByteBuffer in = ToByteBuffer(req);
  grpc::ByteBuffer out;
  const RpcMethod method(path, RpcMethod::NORMAL_RPC);
  // Blocks until a reply or a failure arrives; out holds a reply only when st is ok.
  grpc::Status st = grpc::internal::BlockingUnaryCall(cc.get(), method, ctx, in, &out);
  if (!st.ok()) return std::unexpected(RpcError::Of(std::move(st)));
  Resp resp;
  // Resp is freshly default-constructed for each call. A decode failure becomes INTERNAL through
  // decodeError, which keeps it distinct in text() from a transport failure.
  if (auto e = decode(std::move(out), resp)) return std::unexpected(decodeError(*e));
  return resp;
}

template <class Resp>
RpcResult<Resp> unary(const std::shared_ptr<grpc::Channel>& cc, const char* path, const proto::Message& req,
                      grpc::ClientContext* ctx) {
  // out is moved in, so the rvalue FromByteBuffer overload is used, and it may trim large receive
  // buffers before decoding.
  return unaryWith<Resp>(cc, path, req, ctx,
                         [](grpc::ByteBuffer&& out, Resp& resp) { return FromByteBuffer(std::move(out), resp); });
}

// unary, with one bytes field of the reply kept in its receive buffer.
template <class Resp>
RpcResult<Resp> unaryKeeping(const std::shared_ptr<grpc::Channel>& cc, const char* path, const proto::Message& req,
                             grpc::ClientContext* ctx, uint32_t field, KeptBytes& kept) {
  // kept is captured by reference. It is emptied first and filled only when the reply decodes.
  return unaryWith<Resp>(cc, path, req, ctx, [&](grpc::ByteBuffer&& out, Resp& resp) {
    return FromByteBufferKeeping(std::move(out), resp, field, kept);
  });
}

// Registers a unary method whose handler decodes the request, calls `op`
// (through the interceptor when there is one) and encodes the response.
template <class Svc, class Srv, class Req, class Resp>
grpc::internal::RpcServiceMethod* unaryMethod(Svc* svc, Srv* srv, const UnaryServerInterceptor* icpt,
                                              const char* path,
                                              grpc::Status (Srv::*op)(grpc::ServerContext*, const Req&, Resp*)) {
  // The lambda copies icpt, which points at the service's interceptor_ member, so the service must
  // outlive every call it serves.
  auto fn = [srv, icpt, path, op](Svc*, grpc::ServerContext* ctx, const grpc::ByteBuffer* in,
                                  grpc::ByteBuffer* out) -> grpc::Status {
    Req req;
    // A request that fails to decode never reaches the server, and the client sees INTERNAL with
    // the decode text.
    if (auto e = FromByteBuffer(*in, req)) return grpc::Status(grpc::StatusCode::INTERNAL, e->text());
    Resp resp;
    grpc::Status st;
    // An interceptor that tests false means op is called directly, with no type-erased handler.
    if (!*icpt) {
      st = (srv->*op)(ctx, req, &resp);
    } else {
      // The interceptor only sees base proto::Message references, so the handler casts them back
      // to Req and Resp. If it is handed records of other types, it returns INTERNAL instead of
      // calling op.
      const UnaryHandler handler = [srv, op](grpc::ServerContext* c, const proto::Message& r,
                                             proto::Message& w) -> grpc::Status {
        const auto* typed = dynamic_cast<const Req*>(&r);
        auto* typed_out = dynamic_cast<Resp*>(&w);
        if (typed == nullptr || typed_out == nullptr)
          return grpc::Status(grpc::StatusCode::INTERNAL, "interceptor passed a record of another type");
        return (srv->*op)(c, *typed, typed_out);
      };
      // The interceptor receives the server and the path as UnaryServerInfo, and it decides
      // whether handler runs at all. The reply sent is whatever it leaves in resp.
      st = (*icpt)(ctx, req, resp, UnaryServerInfo{srv, path}, handler);
    }
    // On a failed status nothing is encoded, so anything op already wrote into resp is dropped.
    if (!st.ok()) return st;
    *out = ToByteBuffer(resp);
    return grpc::Status::OK;
  };
  // The method and its handler are heap-allocated here and handed to AddMethod by the service
  // constructors.
  return new grpc::internal::RpcServiceMethod(
      path, RpcMethod::NORMAL_RPC,
      new grpc::internal::RpcMethodHandler<Svc, grpc::ByteBuffer, grpc::ByteBuffer>(fn, svc));
}

// A server-streaming method: the one request is decoded before the server
// is called; a request that does not decode is the call's error.
template <class Svc, class Req, class Out>
grpc::internal::RpcServiceMethod* streamMethod(Svc* svc, SynchronizerServer* srv, const char* path,
                                               grpc::Status (SynchronizerServer::*op)(const Req&, ServerStream<Out>&)) {
  auto fn = [srv, op](Svc*, grpc::ServerContext* ctx, const grpc::ByteBuffer* in,
                      grpc::ServerWriter<grpc::ByteBuffer>* w) -> grpc::Status {
    Req req;
    if (auto e = FromByteBuffer(*in, req)) return grpc::Status(grpc::StatusCode::INTERNAL, e->text());
    // The stream lives on this frame, so op must not keep it after it returns.
    ServerStream<Out> stream(ctx, w);
    return (srv->*op)(req, stream);
  };
  return new grpc::internal::RpcServiceMethod(
      path, RpcMethod::SERVER_STREAMING,
      new grpc::internal::ServerStreamingHandler<Svc, grpc::ByteBuffer, grpc::ByteBuffer>(fn, svc));
}

}  // namespace

// The order matters. End of stream comes first, then a decode error, then the status. For example,
// UNAVAILABLE with "connection refused" reads "rpc error: code = Unavailable desc = connection
// refused".
std::string RpcError::text() const {
  if (end_of_stream) return "EOF";
  if (decode) return decode->text();
  return fmt::format("rpc error: code = {} desc = {}", codeName(status.error_code()), status.error_message());
}

std::string Target(std::string_view host, uint32_t port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::shared_ptr<grpc::Channel> Dial(std::string_view host, uint16_t port) { return Dial(Target(host, port)); }

std::shared_ptr<grpc::Channel> Dial(const std::string& target) {
  grpc::ChannelArguments args;
  // Every channel from Dial gets the kMaxReceiveMessageSize receive cap and insecure credentials,
  // with no TLS.
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageSize);
  return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
}

grpc::ByteBuffer ToByteBuffer(const proto::Message& m) {
  // The slice is sized once to exactly Size(), so the encoder has to fill exactly n bytes; its
  // result is discarded.
  const size_t n = m.Size();
  grpc::Slice s(n);
  // The slice is fresh and ours alone; the encoder fills it in place.
  (void)m.MarshalToSizedBuffer(std::span<uint8_t>(const_cast<uint8_t*>(s.begin()), n));
  return grpc::ByteBuffer(&s, 1);
}

namespace {

// First tries to view a single slice without copying, and otherwise joins all the slices into one
// copy. If both fail, an empty buffer still succeeds with an empty slice; only a non-empty buffer
// that cannot be read is an error.
std::optional<proto::Error> singleSlice(const grpc::ByteBuffer& bb, grpc::Slice& s) {
  if (!bb.TrySingleSlice(&s).ok() && !bb.DumpToSingleSlice(&s).ok()) {
    if (bb.Length() != 0) return proto::Error("unreadable message buffer");
  }
  return std::nullopt;
}

std::optional<proto::Error> decodeSlice(const grpc::Slice& s, proto::Message& m) {
  // Unmarshal reads straight from the slice's memory, so the slice must stay alive for as long as
  // the call runs.
  auto r = m.Unmarshal(std::string_view(reinterpret_cast<const char*>(s.begin()), s.size()));
  if (!r) return r.error();
  return std::nullopt;
}

}  // namespace

// The const overload leaves bb untouched, so no receive memory is released early. The server side
// uses it for buffers it reads into locals.
std::optional<proto::Error> FromByteBuffer(const grpc::ByteBuffer& bb, proto::Message& m) {
  grpc::Slice s;
  if (auto e = singleSlice(bb, s)) return e;
  return decodeSlice(s, m);
}

// Replies from this size on give their receive buffers back to the system
// before they decode.
constexpr size_t kTrimAfter = size_t(16) << 20;

namespace {

// The slice of a moved-in buffer; a large one's receive blocks are given
// back before the record decodes.
std::optional<proto::Error> takeSlice(grpc::ByteBuffer&& bb, grpc::Slice& s) {
  // s holds its own reference to the joined bytes, so clearing bb below does not free what is
  // about to be decoded.
  if (auto e = singleSlice(bb, s)) return e;
  // A large reply arrives in many slices: drop them once they are copied
  // into one, so the reply sits in memory twice at most while it decodes.
  const bool large = bb.Length() >= kTrimAfter;
  // The size test uses Length() taken on the line above, because Clear empties bb. For example, a
  // 20 MiB reply is at least kTrimAfter (16 MiB), so it triggers the trim.
  bb.Clear();
  // The slices were small heap blocks that malloc keeps for reuse, while
  // the decoded record's large fields come from fresh mappings: give their
  // pages back first.
  if (large) malloc_trim(0);
  return std::nullopt;
}

// Where the occurrences of a length-delimited top-level field lie: [begin,
// end) of each whole field and the last one's payload. None when the top
// level holds a group, a malformed field, or `field` with another wire type.
struct FieldSpans {
  // Each occurrence of the field, in order, from the first byte of its key to the end of its
  // payload.
  std::vector<std::pair<size_t, size_t>> whole;
  // Offsets of the last occurrence only, because for a single bytes field the last occurrence is
  // the value a decoder keeps.
  size_t payload = 0, payloadEnd = 0;
};

// Walks the top level once, skipping every other field by its wire type. For example, bytes 98 3
// 'a' 'b' 'c' with field 12 give key 98 (field 12, wire type 2), whole {0,5} and payload 2..5.
std::optional<FieldSpans> findField(const uint8_t* d, size_t n, uint32_t field) {
  FieldSpans f;
  size_t i = 0;
  while (i < n) {
    const size_t start = i;
    uint64_t key;
    // A truncated or overlong key stops the search, and the caller then decodes the whole slice
    // the ordinary way.
    if (proto::ReadVarint(d, n, i, key) != proto::WireStatus::ok) return std::nullopt;
    const unsigned wire = unsigned(key & 7);
    // If the target field has any wire type other than length-delimited, the search gives up
    // rather than cutting it out.
    if ((key >> 3) == field && wire != 2) return std::nullopt;
    switch (wire) {
      case 0: {
        uint64_t v;
        if (proto::ReadVarint(d, n, i, v) != proto::WireStatus::ok) return std::nullopt;
        break;
      }
      case 1:
        // A fixed64 value needs 8 bytes left; a shorter tail counts as malformed.
        if (n - i < 8) return std::nullopt;
        i += 8;
        break;
      case 5:
        if (n - i < 4) return std::nullopt;
        i += 4;
        break;
      case 2: {
        size_t end;
        // On success i is at the payload start and end just past the payload, which is why payload
        // takes i before it is moved on.
        if (proto::ReadLength(d, n, i, end) != proto::WireStatus::ok) return std::nullopt;
        if ((key >> 3) == field) {
          f.whole.emplace_back(start, end);
          f.payload = i;
          f.payloadEnd = end;
        }
        i = end;
        break;
      }
      default:
        // Group start and end (3 and 4) and the unused wire types 6 and 7 all end the search here.
        return std::nullopt;
    }
  }
  return f;
}

}  // namespace

// Consumes bb. Its slices are released, and for a large reply malloc_trim runs before the record
// is decoded.
std::optional<proto::Error> FromByteBuffer(grpc::ByteBuffer&& bb, proto::Message& m) {
  grpc::Slice s;
  if (auto e = takeSlice(std::move(bb), s)) return e;
  return decodeSlice(s, m);
}

// The view is dropped before the slice it points into.
void KeptBytes::Reset() {
  view_.reset();
  buffer_ = grpc::Slice();
}

std::optional<proto::Error> FromByteBufferKeeping(grpc::ByteBuffer&& bb, proto::Message& m, uint32_t field,
                                                  KeptBytes& kept) {
  // Reset comes first, so on every error path kept is empty and never refers to an earlier reply.
  kept.Reset();
  grpc::Slice s;
  if (auto e = takeSlice(std::move(bb), s)) return e;
  auto spans = findField(s.begin(), s.size(), field);
  // When the field is absent or the top level cannot be walked, the whole slice decodes as usual
  // and kept stays empty. A malformed reply then gets its error from Unmarshal.
  if (!spans || spans->whole.empty()) return decodeSlice(s, m);
  // The record decodes from the rest of the reply, which is small; field
  // order is kept, so what the record holds is what the whole reply gives.
  std::string rest;
  const auto* text = reinterpret_cast<const char*>(s.begin());
  size_t at = 0;
  // Copies every byte outside the field's occurrences. A reply with a huge platform_data between
  // two small fields leaves rest with only the small fields, so the record decodes without it.
  for (auto [begin, end] : spans->whole) {
    rest.append(text + at, begin - at);
    at = end;
  }
  rest.append(text + at, s.size() - at);
  if (auto r = m.Unmarshal(rest); !r) return r.error();
  // The view covers the last occurrence's payload inside s, and kept then takes over s, which
  // holds the bytes the view refers to.
  kept.view_ = std::string_view(text + spans->payload, spans->payloadEnd - spans->payload);
  kept.buffer_ = std::move(s);
  return std::nullopt;
}

// ---- Plugin stream ----

Synchronizer_PluginClient::Synchronizer_PluginClient(std::unique_ptr<grpc::ClientContext> ctx,
                                                     std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> stream)
    : ctx_(std::move(ctx)), stream_(std::move(stream)) {}

// end_ is set only in RecvMsg, and only after Finish has run, so Finish runs once per stream,
// either there or here.
Synchronizer_PluginClient::~Synchronizer_PluginClient() {
  // A stream dropped before its end is cancelled, so Finish does not wait
  // for chunks nobody reads.
  if (!end_) {
    ctx_->TryCancel();
    (void)stream_->Finish();
  }
}

// Plugin sent the request and closed the sending side when it created the stream, so there is
// nothing left to do here.
RpcResult<void> Synchronizer_PluginClient::CloseSend() { return {}; }

const std::multimap<grpc::string_ref, grpc::string_ref>& Synchronizer_PluginClient::Header() {
  // Waits for the server's initial metadata at most once and never after the end. RecvMsg also
  // sets header_, so the wait is not issued once reading has begun.
  if (!header_ && !end_) {
    stream_->WaitForInitialMetadata();
    header_ = true;
  }
  return ctx_->GetServerInitialMetadata();
}

RpcResult<void> Synchronizer_PluginClient::RecvMsg(PluginResponse& m) {
  // After the end, every call returns the same stored error: EndOfStream for a clean finish,
  // otherwise the final status or the decode error.
  if (end_) return std::unexpected(*end_);
  grpc::ByteBuffer bb;
  header_ = true;
  // A false Read means the call is over, and Finish supplies the final status. OK becomes
  // EndOfStream; anything else is the server's error.
  if (!stream_->Read(&bb)) {
    grpc::Status st = stream_->Finish();
    end_ = st.ok() ? RpcError::EndOfStream() : RpcError::Of(std::move(st));
    return std::unexpected(*end_);
  }
  if (auto e = FromByteBuffer(std::move(bb), m)) {
    // The call is broken from here on; what follows is not read.
    end_ = decodeError(*e);
    ctx_->TryCancel();
    (void)stream_->Finish();
    return std::unexpected(*end_);
  }
  return {};
}

RpcResult<PluginResponse> Synchronizer_PluginClient::Recv() {
  PluginResponse m;
  if (auto r = RecvMsg(m); !r) return std::unexpected(r.error());
  return m;
}

// Always fails, since the stream's only request was fixed when Plugin opened it.
RpcResult<void> Synchronizer_PluginClient::SendMsg(const PluginRequest&) {
  return std::unexpected(RpcError::Of(grpc::Status(grpc::StatusCode::INTERNAL, "SendMsg called after CloseSend")));
}

// The trailing metadata is filled only after Finish has run, that is, once RecvMsg has reported
// the end.
const std::multimap<grpc::string_ref, grpc::string_ref>& Synchronizer_PluginClient::Trailer() const {
  return ctx_->GetServerTrailingMetadata();
}

// ---- Clients ----

RpcResult<SyncResponse> SynchronizerClient::Sync(const SyncRequest& req, grpc::ClientContext* ctx) const {
  // Each client method is one blocking unary call on the shared channel cc_, and ctx may be null.
  return unary<SyncResponse>(cc_, path::kSync, req, ctx);
}
RpcResult<SyncResponse> SynchronizerClient::AnalyzerSync(const SyncRequest& req, grpc::ClientContext* ctx) const {
  return unary<SyncResponse>(cc_, path::kAnalyzerSync, req, ctx);
}
// platform_data is field 12 of SyncResponse.
constexpr uint32_t kPlatformDataField = 12;
// These overloads return the record without platform_data. Its bytes are reached through
// platformData's view, which lives as long as platformData, not the record.
RpcResult<SyncResponse> SynchronizerClient::Sync(const SyncRequest& req, grpc::ClientContext* ctx,
                                                 KeptBytes& platformData) const {
  return unaryKeeping<SyncResponse>(cc_, path::kSync, req, ctx, kPlatformDataField, platformData);
}
RpcResult<SyncResponse> SynchronizerClient::AnalyzerSync(const SyncRequest& req, grpc::ClientContext* ctx,
                                                         KeptBytes& platformData) const {
  return unaryKeeping<SyncResponse>(cc_, path::kAnalyzerSync, req, ctx, kPlatformDataField, platformData);
}
RpcResult<GPIDSyncResponse> SynchronizerClient::GPIDSync(const GPIDSyncRequest& req, grpc::ClientContext* ctx) const {
  return unary<GPIDSyncResponse>(cc_, path::kGPIDSync, req, ctx);
}
RpcResult<UniversalTagNameMapsResponse> SynchronizerClient::GetUniversalTagNameMaps(
    const UniversalTagNameMapsRequest& req, grpc::ClientContext* ctx) const {
  return unary<UniversalTagNameMapsResponse>(cc_, path::kGetUniversalTagNameMaps, req, ctx);
}
RpcResult<OrgIDsResponse> SynchronizerClient::GetOrgIDs(const OrgIDsRequest& req, grpc::ClientContext* ctx) const {
  return unary<OrgIDsResponse>(cc_, path::kGetOrgIDs, req, ctx);
}

RpcResult<std::unique_ptr<Synchronizer_PluginClient>> SynchronizerClient::Plugin(
    const PluginRequest& req, std::unique_ptr<grpc::ClientContext> ctx) const {
  // The stream client takes over the context, because the reader uses it until Finish.
  if (!ctx) ctx = std::make_unique<grpc::ClientContext>();
  const RpcMethod method(path::kPlugin, RpcMethod::SERVER_STREAMING);
  // Sends the request and closes the sending side.
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> stream(
      grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(cc_.get(), method, ctx.get(), ToByteBuffer(req)));
  // Creation always succeeds here. A failure to connect or send shows up on the first Recv, as its
  // final status.
  return std::make_unique<Synchronizer_PluginClient>(std::move(ctx), std::move(stream));
}

RpcResult<GPIDGlobalData> DebugClient::DebugGPIDGlobalData(const GPIDSyncRequest& req, grpc::ClientContext* ctx) const {
  return unary<GPIDGlobalData>(cc_, path::kDebugGPIDGlobalData, req, ctx);
}
RpcResult<GPIDVTapData> DebugClient::DebugGPIDVTapData(const GPIDSyncRequest& req, grpc::ClientContext* ctx) const {
  return unary<GPIDVTapData>(cc_, path::kDebugGPIDVTapData, req, ctx);
}
RpcResult<RealGlobalData> DebugClient::DebugRealGlobalData(const GPIDSyncRequest& req, grpc::ClientContext* ctx) const {
  return unary<RealGlobalData>(cc_, path::kDebugRealGlobalData, req, ctx);
}
RpcResult<RVData> DebugClient::DebugRIPToVIP(const GPIDSyncRequest& req, grpc::ClientContext* ctx) const {
  return unary<RVData>(cc_, path::kDebugRIPToVIP, req, ctx);
}
RpcResult<AgentCacheResponse> DebugClient::DebugAgentCache(const AgentCacheRequest& req,
                                                          grpc::ClientContext* ctx) const {
  return unary<AgentCacheResponse>(cc_, path::kDebugAgentCache, req, ctx);
}

// ---- Server side ----

RpcResult<void> Synchronizer_RemoteExecuteServer::RecvMsg(RemoteExecResponse& m) {
  grpc::ByteBuffer bb;
  // A false Read means the client finished sending or the call ended; both are reported as
  // EndOfStream.
  if (!rw_->Read(&bb)) return std::unexpected(RpcError::EndOfStream());
  // bb is a local, so the const overload is used and no trimming is done.
  if (auto e = FromByteBuffer(bb, m)) return std::unexpected(decodeError(*e));
  return {};
}

RpcResult<RemoteExecResponse> Synchronizer_RemoteExecuteServer::Recv() {
  RemoteExecResponse m;
  if (auto r = RecvMsg(m); !r) return std::unexpected(r.error());
  return m;
}

SynchronizerService::SynchronizerService(SynchronizerServer* server, UnaryServerInterceptor interceptor)
    : server_(server), interceptor_(std::move(interceptor)) {
  using S = SynchronizerServer;
  // Every unary handler keeps this pointer to interceptor_. The service must therefore stay where
  // it was built for as long as it serves calls.
  auto* i = &interceptor_;
  AddMethod(unaryMethod(this, server_, i, path::kSync, &S::Sync));
  AddMethod(unaryMethod(this, server_, i, path::kAnalyzerSync, &S::AnalyzerSync));
  AddMethod(unaryMethod(this, server_, i, path::kQuery, &S::Query));
  AddMethod(unaryMethod(this, server_, i, path::kGenesisSync, &S::GenesisSync));
  AddMethod(unaryMethod(this, server_, i, path::kKubernetesAPISync, &S::KubernetesAPISync));
  AddMethod(unaryMethod(this, server_, i, path::kGetKubernetesClusterID, &S::GetKubernetesClusterID));
  AddMethod(unaryMethod(this, server_, i, path::kGPIDSync, &S::GPIDSync));
  AddMethod(unaryMethod(this, server_, i, path::kShareGPIDLocalData, &S::ShareGPIDLocalData));
  AddMethod(unaryMethod(this, server_, i, path::kGetPrometheusLabelIDs, &S::GetPrometheusLabelIDs));
  AddMethod(unaryMethod(this, server_, i, path::kGetPrometheusTargets, &S::GetPrometheusTargets));
  AddMethod(unaryMethod(this, server_, i, path::kGetUniversalTagNameMaps, &S::GetUniversalTagNameMaps));
  AddMethod(unaryMethod(this, server_, i, path::kGetOrgIDs, &S::GetOrgIDs));
  // The streaming methods go through streamMethod, which does not apply the interceptor.
  AddMethod(streamMethod(this, server_, path::kPush, &S::Push));
  AddMethod(streamMethod(this, server_, path::kUpgrade, &S::Upgrade));
  AddMethod(streamMethod(this, server_, path::kPlugin, &S::Plugin));
  // Nothing is received before the server is called.
  auto* srv = server_;
  // RemoteExecute is bidirectional and registered directly. The server reads the client's messages
  // itself through the stream wrapper, without the interceptor.
  AddMethod(new grpc::internal::RpcServiceMethod(
      path::kRemoteExecute, RpcMethod::BIDI_STREAMING,
      new grpc::internal::BidiStreamingHandler<SynchronizerService, grpc::ByteBuffer, grpc::ByteBuffer>(
          [srv](SynchronizerService*, grpc::ServerContext* ctx,
                grpc::ServerReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>* rw) {
            Synchronizer_RemoteExecuteServer stream(ctx, rw);
            return srv->RemoteExecute(stream);
          },
          this)));
}

// Registers the five debug methods the same way. All of them are unary and go through the
// interceptor when one is set.
DebugService::DebugService(DebugServer* server, UnaryServerInterceptor interceptor)
    : server_(server), interceptor_(std::move(interceptor)) {
  using D = DebugServer;
  auto* i = &interceptor_;
  AddMethod(unaryMethod(this, server_, i, path::kDebugGPIDGlobalData, &D::DebugGPIDGlobalData));
  AddMethod(unaryMethod(this, server_, i, path::kDebugGPIDVTapData, &D::DebugGPIDVTapData));
  AddMethod(unaryMethod(this, server_, i, path::kDebugRealGlobalData, &D::DebugRealGlobalData));
  AddMethod(unaryMethod(this, server_, i, path::kDebugRIPToVIP, &D::DebugRIPToVIP));
  AddMethod(unaryMethod(this, server_, i, path::kDebugAgentCache, &D::DebugAgentCache));
}

}  // namespace ombrix::pelorin
