/*
 * Holds the process-wide ResourceEvent pool and hands events back to it after resetting every
 * field to its default.
 */
#include "server/libs/eventapi/eventapi.h"

namespace ombrix::eventapi {

pool::LockFreePool<ResourceEvent>& PoolResourceEvent() {
  static auto* p = new pool::LockFreePool<ResourceEvent>([] { return new ResourceEvent; });  // never destroyed
  return *p;
}

void ReleaseResourceEvent(ResourceEvent* event) {
  if (event == nullptr) return;
  *event = ResourceEvent{};
  PoolResourceEvent().Put(event);
}

void ResourceEvent::Release() { ReleaseResourceEvent(this); }

}  // namespace ombrix::eventapi
