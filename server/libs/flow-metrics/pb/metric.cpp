#include "server/libs/flow-metrics/pb/metric.h"

#include <tuple>
#include <utility>

namespace ombrix::flow_metrics::pb {
namespace {

// Zeroes a record whole (unknown bytes released) but keeps the nested
// records named by `kept`, each made first when absent.
template <class T, class... N>
T& resetKeeping(proto::Box<T>& box, proto::Box<N> T::*... kept) {
  T& r = box.ensure();
  auto held = std::make_tuple(std::move(r.*kept)...);
  r.Reset();
  std::apply([&](auto&... h) { ((r.*kept = std::move(h)), ...); }, held);
  return r;
}

}  // namespace

void ResetAll(Document& d) {
  proto::Box<MiniTag> tag = std::move(d.Tag);
  proto::Box<Meter> meter = std::move(d.Meter_);
  d.Reset();

  // The field's byte strings and texts keep their storage for the next
  // decode; empty, they are not written.
  MiniField& field = tag.ensure().Field.ensure();
  std::string kept[] = {std::move(field.Ip), std::move(field.Ip1), std::move(field.AppService),
                        std::move(field.AppInstance), std::move(field.Endpoint)};
  field.Reset();
  for (std::string& s : kept) s.clear();
  field.Ip = std::move(kept[0]);
  field.Ip1 = std::move(kept[1]);
  field.AppService = std::move(kept[2]);
  field.AppInstance = std::move(kept[3]);
  field.Endpoint = std::move(kept[4]);
  resetKeeping(tag, &MiniTag::Field);

  Meter& m = meter.ensure();
  FlowMeter& flow = m.Flow.ensure();
  flow.Traffic_.ensure().Reset();
  flow.Latency_.ensure().Reset();
  flow.Performance_.ensure().Reset();
  flow.Anomaly_.ensure().Reset();
  flow.FlowLoad_.ensure().Reset();
  resetKeeping(m.Flow, &FlowMeter::Traffic_, &FlowMeter::Latency_, &FlowMeter::Performance_, &FlowMeter::Anomaly_,
               &FlowMeter::FlowLoad_);
  m.Usage.ensure().Reset();
  AppMeter& app = m.App.ensure();
  app.Traffic_.ensure().Reset();
  app.Latency_.ensure().Reset();
  app.Anomaly_.ensure().Reset();
  resetKeeping(m.App, &AppMeter::Traffic_, &AppMeter::Latency_, &AppMeter::Anomaly_);
  resetKeeping(meter, &Meter::Flow, &Meter::Usage, &Meter::App);

  d.Tag = std::move(tag);
  d.Meter_ = std::move(meter);
}

}  // namespace ombrix::flow_metrics::pb
