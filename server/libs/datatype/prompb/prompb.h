// Package prompb: the Prometheus remote read and write messages of
// "remote.proto" and "types.proto".
#pragma once

#include "server/libs/datatype/prompb/remote.pb.h"
#include "server/libs/datatype/prompb/types.pb.h"

namespace ombrix::datatype::prompb {

// Start-up of the package: the enumeration tables and error values of both
// files, then the registration of "remote.proto" and "types.proto". Later
// calls do nothing.
void Init();

}  // namespace ombrix::datatype::prompb
