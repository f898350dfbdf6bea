#include "server/libs/app/document.h"

#include <fmt/format.h>

namespace ombrix::app {

namespace {

// Made together on first use, in the package's order; never destroyed.
struct Package {
  pool::LockFreePool<DocumentFlow>* flow = new pool::LockFreePool<DocumentFlow>([] { return new DocumentFlow(); });
  pool::LockFreePool<DocumentApp>* app = new pool::LockFreePool<DocumentApp>([] { return new DocumentApp(); });
  pool::LockFreePool<DocumentUsage>* usage =
      new pool::LockFreePool<DocumentUsage>([] { return new DocumentUsage(); });
};

Package& pkg() {
  static Package* p = new Package;
  return *p;
}

template <class D>
D* newDocument(pool::LockFreePool<D>& pool) {
  D* d = pool.Get();
  d->Reset();
  return d;
}

template <class D>
void releaseDocument(pool::LockFreePool<D>& pool, D* d) {
  pool::ReleaseToPool(pool, d, [](D& doc) { doc = D(); });
}

template <class M>
constexpr std::string_view meterTypeName() {
  if constexpr (std::is_same_v<M, flow_metrics::FlowMeter>) return "flow_metrics.FlowMeter";
  else if constexpr (std::is_same_v<M, flow_metrics::AppMeter>) return "flow_metrics.AppMeter";
  else return "flow_metrics.UsageMeter";
}

}  // namespace

pool::LockFreePool<DocumentFlow>& DocumentFlowPool() { return *pkg().flow; }
pool::LockFreePool<DocumentApp>& DocumentAppPool() { return *pkg().app; }
pool::LockFreePool<DocumentUsage>& DocumentUsagePool() { return *pkg().usage; }

DocumentFlow* NewDocumentFlow() { return newDocument(DocumentFlowPool()); }
DocumentApp* NewDocumentApp() { return newDocument(DocumentAppPool()); }
DocumentUsage* NewDocumentUsage() { return newDocument(DocumentUsagePool()); }

void ReleaseDocumentFlow(DocumentFlow* d) { releaseDocument(DocumentFlowPool(), d); }
void ReleaseDocumentApp(DocumentApp* d) { releaseDocument(DocumentAppPool(), d); }
void ReleaseDocumentUsage(DocumentUsage* d) { releaseDocument(DocumentUsagePool(), d); }

template <class M>
std::string Document<M>::String() const {
  return fmt::format("\n{{\n\ttimestamp: {}\tFlags: b{:b}\n\ttag: {{{}}}\n\tmeter: {}{{{}}}\n}}\n", Timestamp, Flags,
                     Tag.String(), meterTypeName<M>(), meter_.ToKVString());
}

template std::string DocumentFlow::String() const;
template std::string DocumentApp::String() const;
template std::string DocumentUsage::String() const;

}  // namespace ombrix::app
