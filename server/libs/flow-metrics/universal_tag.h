// The universal tag: the 22 resource columns of one address that tables
// other than the metrics tables share with them. Every column is always
// present.
//
// Interface
//   UniversalTag            the values.
//   GenUniversalTagColumns  appends the 22 column descriptions, in order.
//   WriteBlock              appends the 22 values of a row in that order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server/libs/flow-metrics/tag.h"

namespace ombrix::flow_metrics {

struct UniversalTag {
  IPv6Bytes IP6;  // empty for an IPv4 address
  uint32_t IP = 0;
  int32_t L3EpcID = 0;
  uint32_t L3DeviceID = 0;
  uint16_t RegionID = 0;
  uint16_t SubnetID = 0;
  uint16_t HostID = 0;
  uint16_t AZID = 0;
  uint16_t PodClusterID = 0;
  uint16_t PodNSID = 0;
  uint32_t PodID = 0;
  uint32_t PodNodeID = 0;
  uint32_t PodGroupID = 0;
  uint32_t ServiceID = 0;
  uint32_t AutoInstanceID = 0;
  uint32_t AutoServiceID = 0;
  uint32_t GPID = 0;
  uint8_t IsIPv6 = 0;
  DeviceType L3DeviceType = 0;
  uint8_t AutoInstanceType = 0;
  uint8_t AutoServiceType = 0;
  uint16_t VTAPID = 0;

  void WriteBlock(ckdb::Block& block) const;
};

// `columns` with the 22 universal columns appended at its end.
std::vector<ckdb::ColumnPtr> GenUniversalTagColumns(std::vector<ckdb::ColumnPtr> columns);

}  // namespace ombrix::flow_metrics
