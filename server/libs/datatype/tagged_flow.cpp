/*
 * Keeps TaggedFlow records in a lock-free pool built on first use by Init. AcquireTaggedFlow takes
 * a record and resets its reference count. ReleaseTaggedFlow hands it back through ReleaseToPool,
 * with a cleanup that returns its statistics and zeroes it. EncodePB fills a caller's flow-log
 * message from the flow and writes it to the encoder.
 */
#include "server/libs/datatype/tagged_flow.h"

#include "server/libs/datatype/init.h"

namespace ombrix::datatype {

namespace {
pool::LockFreePool<TaggedFlow>* flowPool = nullptr;
}

void detail::InitTaggedFlowPool() {
  flowPool = new pool::LockFreePool<TaggedFlow>([] { return new TaggedFlow(); });
}

pool::LockFreePool<TaggedFlow>& taggedFlowPool() {
  // Init creates the pool before first use; until then the pointer is null.
  Init();
  return *flowPool;
}

TaggedFlow* AcquireTaggedFlow() {
  TaggedFlow* f = taggedFlowPool().Get();
  f->ReferenceCount::Reset();
  return f;
}

pool::ReleaseResult ReleaseTaggedFlow(TaggedFlow* f) {
  return pool::ReleaseToPool(taggedFlowPool(), f, [](TaggedFlow& t) {
    // The statistics go back first, since the assignment below drops the pointer.
    ReleaseFlowPerfStats(t.FlowPerfStats);
    t = TaggedFlow();
  });
}

void TaggedFlow::Release() { ReleaseTaggedFlow(this); }

std::expected<void, std::string> TaggedFlow::EncodePB(codec::SimpleEncoder& e, proto::Message& holder) const {
  auto* m = dynamic_cast<pb::TaggedFlow*>(&holder);
  if (m == nullptr) return std::unexpected("invalid interface type, should be *pb.TaggedFlow");
  pb::Flow& flow = m->Flow_.ensure();
  // A flow without statistics removes perf_stats; keep the holder's for the
  // next flow instead of dropping it.
  proto::Box<pb::FlowPerfStats> kept;
  if (FlowPerfStats == nullptr) kept = std::move(flow.PerfStats);
  Flow::WriteToPB(flow);
  codec::PBAdapter<pb::TaggedFlow> adapter(*m);
  e.WritePB(adapter);
  if (!flow.PerfStats) flow.PerfStats = std::move(kept);
  return {};
}

std::string TaggedFlow::String() const { return Flow::String() + "\n\tTag: " + Tag::String(); }

}  // namespace ombrix::datatype
