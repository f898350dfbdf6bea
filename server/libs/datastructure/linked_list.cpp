#include "server/libs/datastructure/linked_list.h"

namespace ombrix::datastructure {

pool::LockFreePool<Element>& ElementPool() {
  // Never destroyed: a list that outlives static destruction still gives
  // its elements back.
  static auto* p = new pool::LockFreePool<Element>([] { return new Element; });
  return *p;
}

}  // namespace ombrix::datastructure
