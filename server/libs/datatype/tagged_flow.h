// The pooled flow that travels through the pipeline: a Flow, its policy Tag
// and a reference count.
//
// Interface
//   TaggedFlow          SequentialMerge (the flows only), Reverse (flow and
//                       Tag), WriteToPB, EncodePB (appends the flow-log
//                       message, length-prefixed, keeping a reused holder's
//                       nested messages), Encode/Decode (the Tag only).
//   AcquireTaggedFlow   a zero record from taggedFlowPool, count 1.
//   ReleaseTaggedFlow   drops one reference; at zero the statistics go back
//                       to their pool and the zeroed record to its own. A
//                       record released more often than taken is left alone.
#pragma once

#include <expected>
#include <string>

#include "server/libs/codec/codec.h"
#include "server/libs/datatype/flow.h"
#include "server/libs/datatype/policy.h"
#include "server/libs/pool/reference_count.h"

namespace ombrix::proto {
class Message;
}

namespace ombrix::datatype {

struct TaggedFlow : Flow, Tag, pool::ReferenceCount {
  static constexpr const char* kPoolTypeName = "datatype.TaggedFlow";

  void SequentialMerge(const TaggedFlow& r) { Flow::SequentialMerge(r); }
  void Reverse() {
    Flow::Reverse();
    Tag::Reverse();
  }
  std::expected<void, std::string> WriteToPB(pb::TaggedFlow& p) const {
    Flow::WriteToPB(p.Flow_.ensure());
    return {};
  }
  // The holder must be a flow-log TaggedFlow message.
  std::expected<void, std::string> EncodePB(codec::SimpleEncoder& e, proto::Message& holder) const;
  void Encode(codec::SimpleEncoder& e) const { Tag::Encode(e); }
  void Decode(codec::SimpleDecoder& d) { Tag::Decode(d); }
  void Release();
  // "%s\n\tTag: %+v".
  std::string String() const;
};

pool::LockFreePool<TaggedFlow>& taggedFlowPool();
TaggedFlow* AcquireTaggedFlow();
pool::ReleaseResult ReleaseTaggedFlow(TaggedFlow* f);

namespace detail {
void InitTaggedFlowPool();
}

}  // namespace ombrix::datatype
