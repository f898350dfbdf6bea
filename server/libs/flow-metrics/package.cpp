#include "server/libs/flow-metrics/package.h"

#include "server/libs/flow-metrics/tag.h"
#include "server/libs/utils/logger.h"

namespace ombrix::flow_metrics {

namespace {

template <class T>
pool::LockFreePool<T>* newPool() {
  return new pool::LockFreePool<T>([] { return new T(); });
}

// Made once, on first use of any of them, in the package's start-up order;
// never destroyed, so records may come back at any time.
struct Package {
  std::shared_ptr<spdlog::logger> logger = utils::NamedLogger("flow_metrics");
  pool::LockFreePool<Field>* fields = newPool<Field>();
  pool::LockFreePool<Tag>* tags = newPool<Tag>();
};

Package& pkg() {
  static Package* p = new Package;
  return *p;
}

}  // namespace

spdlog::logger& Logger() { return *pkg().logger; }
pool::LockFreePool<Field>& FieldPool() { return *pkg().fields; }
pool::LockFreePool<Tag>& TagPool() { return *pkg().tags; }

}  // namespace ombrix::flow_metrics
