// The metrics messages of "metric.proto" (generated records in metric.pb.h)
// and the document-tree reset written beside them.
//
// Interface
//   InitMetric   (generated) start-up: enumeration tables, the three decode
//                error values, the 3 enumerations, the 19 messages and the
//                descriptor registered. Later calls do nothing.
//   ResetAll     empties a Document's whole tree in place and keeps its
//                records: tag and field, meter, flow meter with its five
//                groups, usage meter, application meter with its three
//                groups (made when absent), and the storage of the field's
//                byte strings and texts.
//                Every value, text and unknown byte is gone afterwards, so
//                a document of the same shape decodes into it without
//                making a record.
#pragma once

#include "server/libs/flow-metrics/pb/metric.pb.h"

namespace ombrix::flow_metrics::pb {

void ResetAll(Document& d);

}  // namespace ombrix::flow_metrics::pb
