// What the meters' implementations share (not part of the interface).
#pragma once

#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "server/libs/ckdb/ckdb.h"
#include "server/libs/flow-metrics/meter.h"
#include "server/libs/flow-metrics/text_writer.h"
#include "server/libs/pool/pool.h"

namespace ombrix::flow_metrics::detail {

template <class T>
T MaxOf(T a, T b) {
  return a > b ? a : b;
}

// A group's text into a caller's buffer.
template <class G>
size_t MarshalGroup(const G& g, std::span<char> out) {
  TextWriter w(out);
  g.Put(w);
  return w.Len();
}

inline std::vector<ckdb::ColumnPtr> Columns(std::initializer_list<std::pair<const char*, ckdb::ColumnType>> list) {
  std::vector<ckdb::ColumnPtr> out;
  out.reserve(list.size());
  for (auto& [name, type] : list) out.push_back(ckdb::NewColumn(name, type));
  return out;
}

// A meter's text: its groups' texts in order, joined by the meter rule.
template <class... Groups, class M>
size_t MarshalGroups(const M& m, std::span<char> out) {
  TextWriter w(out);
  bool first = true;
  auto one = [&](const auto& g) {
    if (!first) SeparateGroup(w);
    first = false;
    g.Put(w);
  };
  (one(static_cast<const Groups&>(m)), ...);
  EndGroups(w);
  return w.Len();
}

// A meter's row values: its groups' values in order.
template <class... Groups, class M>
void WriteGroups(const M& m, ckdb::Block& b) {
  (static_cast<const Groups&>(m).WriteBlock(b), ...);
}

// A pooled copy of a flat meter, one assignment.
template <class M>
M* ClonePooled(const M& m, pool::LockFreePool<M>& from) {
  M* c = from.Get();
  *c = m;
  return c;
}

template <class M>
M* ReversedPooled(const M& m, pool::LockFreePool<M>& from) {
  M* c = ClonePooled(m, from);
  c->Reverse();
  return c;
}

// Zeroes a meter and pools it; an absent one is ignored.
template <class M>
void ReleasePooled(M* m, pool::LockFreePool<M>& to) {
  if (m == nullptr) return;
  *m = M();
  to.Put(m);
}

}  // namespace ombrix::flow_metrics::detail
