/*
 * Sets up the flow-log messages once and keeps a pool of AppProtoLogsData records. It clears
 * message trees while keeping their nested messages, so reused records hold on to their
 * allocations. pbAppProtoLogsDataPool calls InitPb itself before handing out the pool. ResetAll
 * and ReleasePbAppProtoLogsData work the same way: move each nested box out, reset the parent,
 * reset the nested message in place and move it back. A box that was absent stays absent, and one
 * that was present keeps the same object.
 */
#include "server/libs/datatype/pb/flow_log.h"

#include <mutex>
#include <utility>

namespace ombrix::datatype::pb {

namespace {

// Set only inside InitPb's call_once and never freed; null until then.
pool::LockFreePool<AppProtoLogsData>* appProtoLogsDataPool = nullptr;

AppProtoLogsData* newAppProtoLogsData() {
  auto* m = new AppProtoLogsData();
  // Every pooled record starts with Base and Base.Head attached, so IsValid holds for what Get
  // returns.
  m->Base.emplace().Head.emplace();
  return m;
}

// Resets the message held in `box` in place, keeping it present; absent
// stays absent.
template <class M>
void resetKept(proto::Box<M>& box) {
  if (box) box->Reset();
}

}  // namespace

void InitPb() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait for a single run, so the pool pointer is written
  // once.
  std::call_once(once, [] {
    appProtoLogsDataPool = new pool::LockFreePool<AppProtoLogsData>(newAppProtoLogsData);
    (void)ErrInvalidLengthFlowLog();
    (void)ErrIntOverflowFlowLog();
    (void)ErrUnexpectedEndOfGroupFlowLog();
    InitFlowLog();
  });
}

pool::LockFreePool<AppProtoLogsData>& pbAppProtoLogsDataPool() {
  InitPb();
  return *appProtoLogsDataPool;
}

bool IsValid(const TaggedFlow* m) {
  if (m == nullptr || !m->Flow_) return false;
  const Flow& f = *m->Flow_;
  return f.FlowKey_ && f.MetricsPeerSrc && f.MetricsPeerDst && f.Tunnel;
}

bool IsValid(const AppProtoLogsData* m) { return m != nullptr && m->Base && m->Base->Head; }

void ResetAll(TaggedFlow& m) {
  // Flow is moved out before m.Reset() and moved back at the end, so the same Flow object survives
  // the reset.
  proto::Box<Flow> flow = std::move(m.Flow_);
  m.Reset();
  if (flow) {
    auto key = std::move(flow->FlowKey_);
    auto src = std::move(flow->MetricsPeerSrc);
    auto dst = std::move(flow->MetricsPeerDst);
    auto tunnel = std::move(flow->Tunnel);
    auto perf = std::move(flow->PerfStats);
    // Only the five boxes moved out above are kept; everything else in flow, such as repeated
    // fields and unknown bytes, is cleared.
    flow->Reset();
    resetKept(key);
    resetKept(src);
    resetKept(dst);
    resetKept(tunnel);
    if (perf) {
      auto tcp = std::move(perf->Tcp);
      auto l7 = std::move(perf->L7);
      perf->Reset();
      if (tcp) {
        auto tx = std::move(tcp->CountsPeerTx);
        auto rx = std::move(tcp->CountsPeerRx);
        tcp->Reset();
        resetKept(tx);
        resetKept(rx);
        tcp->CountsPeerTx = std::move(tx);
        tcp->CountsPeerRx = std::move(rx);
      }
      resetKept(l7);
      perf->Tcp = std::move(tcp);
      perf->L7 = std::move(l7);
    }
    flow->FlowKey_ = std::move(key);
    flow->MetricsPeerSrc = std::move(src);
    flow->MetricsPeerDst = std::move(dst);
    flow->Tunnel = std::move(tunnel);
    flow->PerfStats = std::move(perf);
  }
  m.Flow_ = std::move(flow);
}

void ReleasePbAppProtoLogsData(AppProtoLogsData* m) {
  if (m == nullptr) return;
  auto base = std::move(m->Base);
  if (base) {
    // Head is detached across base->Reset() and reattached, as ResetAll does.
    auto head = std::move(base->Head);
    resetKept(head);
    base->Reset();
    base->Head = std::move(head);
  }
  auto req = std::move(m->Req);
  auto resp = std::move(m->Resp);
  auto trace = std::move(m->TraceInfo_);
  auto ext = std::move(m->ExtInfo);
  m->Reset();
  m->Base = std::move(base);
  resetKept(req);
  resetKept(resp);
  resetKept(trace);
  resetKept(ext);
  m->Req = std::move(req);
  m->Resp = std::move(resp);
  m->TraceInfo_ = std::move(trace);
  m->ExtInfo = std::move(ext);
  // The cleared record, still carrying Base and Head, goes back to the pool for the next Get.
  pbAppProtoLogsDataPool().Put(m);
}

}  // namespace ombrix::datatype::pb
