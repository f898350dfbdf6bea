// The PrometheusDebug service of "controller.proto" as the client uses it:
// the one call DebugPrometheusCache, over grpc++ with our own records (the
// channel, ByteBuffer coding and RpcError of message/pelorin/grpc).
//
// Interface
//   NewPrometheusDebugClient  a client over a channel the caller dialled and
//                             closes; the client only reads it.
//   DebugPrometheusCache      the unary call: the reply decoded into a fresh
//                             record, or the call's error (the transport's or
//                             the controller's status, or a reply that does
//                             not decode) and no reply. It sets no deadline,
//                             metadata or retry of its own: the caller's
//                             ClientContext governs the call.
#pragma once

#include <memory>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "message/controller/controller.pb.h"
#include "message/pelorin/grpc/services.h"

namespace ombrix::controller {

inline constexpr char kDebugPrometheusCachePath[] = "/controller.PrometheusDebug/DebugPrometheusCache";

class prometheusDebugClient {
 public:
  explicit prometheusDebugClient(std::shared_ptr<grpc::Channel> cc) : cc_(std::move(cc)) {}

  // A null `ctx` calls with a default context (no deadline).
  pelorin::RpcResult<PrometheusCacheResponse> DebugPrometheusCache(const PrometheusCacheRequest& req,
                                                                   grpc::ClientContext* ctx = nullptr) const;

 private:
  std::shared_ptr<grpc::Channel> cc_;
};

inline prometheusDebugClient NewPrometheusDebugClient(std::shared_ptr<grpc::Channel> cc) {
  return prometheusDebugClient(std::move(cc));
}

}  // namespace ombrix::controller
