#include "server/libs/datastructure/linked_list.h"

namespace ombrix::datastructure {

pool::LockFreePool<Element>& ElementPool() {
  static pool::LockFreePool<Element> p([] { return new Element; });
  return p;
}

}  // namespace ombrix::datastructure
