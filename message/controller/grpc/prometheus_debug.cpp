/*
 * Runs DebugPrometheusCache as one blocking unary call on the stored channel. The request record
 * is encoded to a ByteBuffer and the reply buffer is decoded into a fresh record. A failed status
 * or an undecodable reply comes back as an RpcError in place of a reply.
 */
#include "message/controller/grpc/prometheus_debug.h"

#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>

namespace ombrix::controller {

pelorin::RpcResult<PrometheusCacheResponse> prometheusDebugClient::DebugPrometheusCache(
    const PrometheusCacheRequest& req, grpc::ClientContext* ctx) const {
  grpc::ClientContext local;
  if (ctx == nullptr) ctx = &local;
  const grpc::ByteBuffer in = pelorin::ToByteBuffer(req);
  grpc::ByteBuffer out;
  const grpc::internal::RpcMethod method(kDebugPrometheusCachePath, grpc::internal::RpcMethod::NORMAL_RPC);
  grpc::Status st = grpc::internal::BlockingUnaryCall(cc_.get(), method, ctx, in, &out);
  if (!st.ok()) return std::unexpected(pelorin::RpcError::Of(std::move(st)));
  // A reply that does not decode is the call's error; the record is dropped.
  PrometheusCacheResponse resp;
  if (auto e = pelorin::FromByteBuffer(std::move(out), resp)) {
    // The decode error's text becomes an INTERNAL status, and the error itself is kept in
    // `decode`.
    pelorin::RpcError err = pelorin::RpcError::Of(grpc::Status(grpc::StatusCode::INTERNAL, e->text()));
    err.decode = *e;
    return std::unexpected(std::move(err));
  }
  return resp;
}

}  // namespace ombrix::controller
