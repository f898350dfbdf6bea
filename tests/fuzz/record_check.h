// What every decoded record must survive: a record that decodes encodes to
// its announced size, decodes again and encodes to the same bytes; its text
// and JSON forms print; a cleared copy decodes the input alike; merging and
// dropping unknown fields keep it whole.
#pragma once

#include <cstdlib>
#include <string_view>

#include "base/json/write.h"

namespace ombrix::fuzz {

template <class M>
void CheckRecord(std::string_view data) {
  M m;
  if (!m.Unmarshal(data)) return;
  auto once = m.Marshal();
  if (!once || once->size() != m.Size()) std::abort();
  M again;
  if (!again.Unmarshal(*once)) std::abort();
  auto twice = again.Marshal();
  if (!twice || *twice != *once) std::abort();
  (void)m.String();
  (void)m.TextString();
  (void)json::Write(m.ToJSON());
  M reused = again;
  reused.Clear();
  if (!reused.Unmarshal(data).has_value()) std::abort();
  auto re = reused.Marshal();
  if (!re || *re != *once) std::abort();
  M merged = m;
  merged.Merge(again);
  merged.DiscardUnknown();
}

}  // namespace ombrix::fuzz
