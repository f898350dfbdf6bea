// The pool of Stats messages and their frame encoding.
//
// Interface
//   AcquireOBStats / ReleaseOBStats   take a message from the pool and give
//                                     it back cleared (list storage kept).
//   Encode                            appends the message as one frame: a
//                                     4-byte little-endian length, then the
//                                     encoded message.
#pragma once

#include "server/libs/codec/codec.h"
#include "server/libs/pool/pool.h"
#include "server/libs/stats/pb/stats.pb.h"

namespace ombrix::stats::pb {

// Registers "stats.proto" and "stats.Stats" (later calls do nothing).
void Init();

// The pool of messages; each comes with four lists of room 4.
pool::LockFreePool<Stats>& poolOBStats();

Stats* AcquireOBStats();
// Nothing for a null message; otherwise clears the name, the time stamp
// and the four lists (keeping their storage) and puts it back. The message
// must not be used afterwards.
void ReleaseOBStats(Stats* m);

// WritePB of the message: one frame appended to the encoder.
void Encode(Stats& m, codec::SimpleEncoder& e);

}  // namespace ombrix::stats::pb
