// Pooled events that describe one change of a platform resource.
//
// Interface
//   ResourceEvent          the event record.
//   PoolResourceEvent()    its process-wide pool.
//   ReleaseResourceEvent   clears an event and puts it back; ignores null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/libs/pool/pool.h"

namespace ombrix::eventapi {

struct ResourceEvent {
  static constexpr const char* kPoolTypeName = "eventapi.ResourceEvent";

  int64_t Time = 0;
  int64_t TimeMilli = 0;
  std::string Type;
  uint32_t InstanceType = 0;
  uint32_t InstanceID = 0;
  std::string InstanceName;
  std::vector<uint32_t> AttributeSubnetIDs;
  std::vector<std::string> AttributeIPs;
  std::string Description;
  uint32_t GProcessID = 0;
  std::string GProcessName;
  bool IfNeedTagged = false;
  uint32_t RegionID = 0;
  uint32_t AZID = 0;
  uint32_t VPCID = 0;
  uint32_t L3DeviceType = 0;
  uint32_t L3DeviceID = 0;
  uint32_t HostID = 0;
  uint32_t PodClusterID = 0;
  uint32_t PodNSID = 0;
  uint32_t PodNodeID = 0;
  uint32_t PodServiceID = 0;
  uint32_t PodGroupID = 0;
  uint8_t PodGroupType = 0;
  uint32_t PodID = 0;
  uint32_t SubnetID = 0;
  std::string IP;
  uint16_t ORGID = 0;
  uint16_t TeamID = 0;

  // Gives the event back: ReleaseResourceEvent(this).
  void Release();
};

pool::LockFreePool<ResourceEvent>& PoolResourceEvent();

void ReleaseResourceEvent(ResourceEvent* event);

}  // namespace ombrix::eventapi
