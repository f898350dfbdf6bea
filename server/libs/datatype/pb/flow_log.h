// The flow-log messages of "flow_log.proto" (generated records in
// flow_log.pb.h) and the operations written beside them.
//
// Interface
//   InitPb                 start-up of the messages: the pool of
//                          AppProtoLogsData messages and the three decode
//                          error values, then the 17 registrations and the
//                          descriptor. Later calls do nothing.
//   IsValid                a TaggedFlow with flow and, in it, flow_key, both
//                          metrics peers and Tunnel (perf_stats optional);
//                          an AppProtoLogsData with base and its head.
//   ResetAll               clears a TaggedFlow's whole tree in place, keeping
//                          every nested message that was present.
//   pbAppProtoLogsDataPool messages made with base and base.head attached.
//   ReleasePbAppProtoLogsData   clears a message, keeping its nested messages
//                          attached, and puts it back into the pool; nothing
//                          for a null reference.
#pragma once

#include "server/libs/datatype/pb/flow_log.pb.h"
#include "server/libs/pool/pool.h"

namespace ombrix::datatype::pb {

void InitPb();

bool IsValid(const TaggedFlow* m);
bool IsValid(const AppProtoLogsData* m);
void ResetAll(TaggedFlow& m);

pool::LockFreePool<AppProtoLogsData>& pbAppProtoLogsDataPool();
void ReleasePbAppProtoLogsData(AppProtoLogsData* m);

}  // namespace ombrix::datatype::pb
