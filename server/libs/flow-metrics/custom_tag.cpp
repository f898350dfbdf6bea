/*
 * Writes and reads custom tags, whose field names come from a shared CustomTagMeta and whose
 * values are picked by the bits of Code. The meta maps a name to its index, and that index is both
 * the slot in Values and the bit in Code. The byte form is built by `encode`: Encode and GetID
 * produce it, and Decode reads it back and stores the bytes it read as id. MarshalTo writes the
 * same values as sorted, escaped "name=value" text. Clone, PseudoClone and Release move tags
 * between users and the pool through the reference count.
 */
#include "server/libs/flow-metrics/custom_tag.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "server/libs/flow-metrics/package.h"
#include "server/libs/flow-metrics/text_writer.h"

namespace ombrix::flow_metrics {

void CustomTagMeta::PopulateCache() {
  std::unordered_map<std::string, int> m;
  // Later entries overwrite earlier ones, so for names {"x","y","x"} the cache holds x→2 and y→1.
  for (size_t i = 0; i < Names.size(); ++i) m[Names[i]] = static_cast<int>(i);
  nameToIndex = std::move(m);
}

int CustomTagMeta::IndexOf(std::string_view name) {
  // The cache is built here on first use, which is why IndexOf cannot be const.
  if (!nameToIndex) PopulateCache();
  auto it = nameToIndex->find(std::string(name));
  return it == nameToIndex->end() ? -1 : it->second;
}

bool CustomTagMeta::Validate(const CustomTag& t) const { return Names.size() == t.Values.size(); }

Tagger* CustomTag::Clone() const {
  CustomTag* t = CustomTagPool().Get();
  t->Reset();
  t->Meta = Meta;
  t->id = id;
  t->Code = Code;
  t->Values.clear();
  // The pooled tag's value vector is cleared and refilled, not replaced, so its storage is reused.
  t->Values.insert(t->Values.end(), Values.begin(), Values.end());
  return t;
}

Tagger* CustomTag::PseudoClone() {
  AddReferenceCount();
  return this;
}

void CustomTag::Release() {
  pool::ReleaseToPool(CustomTagPool(), this, [](CustomTag& t) {
    t.Meta = nullptr;
    t.id.clear();
    t.Code = 0;
    t.Values.clear();
    // The count is reset by assigning a fresh ReferenceCount, so a tag taken from the pool starts
    // with no references.
    static_cast<pool::ReferenceCount&>(t) = pool::ReferenceCount();
  });
}

void CustomTag::encode(uint64_t code, codec::SimpleEncoder& e) const {
  e.WriteU64(code);
  // Only bits below 64 and below the value count are written. For Values {"a","","bc"} and code 5
  // (bits 0 and 2) this writes the code, then 1 'a', then 2 'b' 'c'.
  const size_t n = std::min<size_t>(Values.size(), 64);
  for (size_t i = 0; i < n; ++i) {
    if (code >> i & 1) e.WriteString255(Values[i]);
  }
}

void CustomTag::Encode(codec::SimpleEncoder& e) const {
  if (!id.empty()) {
    // Whatever id holds is written as it stands, so an id set by SetID goes out unchanged.
    e.WriteRawString(id);
    return;
  }
  encode(Code, e);
}

void CustomTag::EncodeWithCode(uint64_t code, codec::SimpleEncoder& e) const { encode(code, e); }

void CustomTag::Decode(codec::SimpleDecoder& d) {
  Values.clear();
  const int64_t start = d.Offset();
  Code = d.ReadU64();
  // One value is pushed per bit up to the highest set bit, with an empty string for each clear
  // bit. Code 5 gives three values and code 0 gives none.
  for (uint64_t c = Code; c != 0; c >>= 1) {
    if (c & 1) {
      Values.push_back(d.ReadString255());
    } else {
      Values.emplace_back();
    }
  }
  if (d.Failed()) return;
  // The id becomes the exact bytes this call consumed, from the code up to the last value.
  auto bytes = d.Bytes().subspan(static_cast<size_t>(start), static_cast<size_t>(d.Offset() - start));
  id.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

const std::string& CustomTag::GetID(codec::SimpleEncoder& e) {
  if (id.empty()) {
    e.Reset();
    encode(Code, e);
    id = e.String();
  }
  return id;
}

void CustomTag::SetCode(uint64_t code) {
  Code = code;
  id.clear();
}

TAPTypeEnum CustomTag::GetTAPType() const {
  Logger().critical("not implemented");
  std::abort();
}

size_t CustomTag::MarshalTo(std::span<char> out) const {
  TextWriter w(out, TextWriter::Cut::inValues);
  if (Meta == nullptr) return 0;
  // The names are copied and sorted so that the text is in name order, whatever order the meta
  // lists them in. Names {"b","a"} with values {"2","1"} and code 3 give "a=1,b=2".
  std::vector<std::string_view> names(Meta->Names.begin(), Meta->Names.end());
  std::sort(names.begin(), names.end());
  // Where each key written so far stands: the server refuses a point with
  // two tags of one key, or with a tag key "time", so a name that reads as
  // an earlier one (the same name twice, or one escaped alike), and that
  // name, are left out.
  std::array<std::pair<size_t, size_t>, 64> keys;
  size_t nkeys = 0;
  for (std::string_view name : names) {
    const int i = Meta->IndexOf(name);
    // Indexes past the values read as empty; empty names and values are
    // left out, as the line protocol has no empty tag.
    if (i < 0 || i >= 64 || !(Code >> i & 1) || static_cast<size_t>(i) >= Values.size()) continue;
    if (name.empty() || Values[static_cast<size_t>(i)].empty()) continue;
    // The pair starts before its comma, so TakeBack(pairStart) also drops the separator.
    const size_t pairStart = w.Len();
    if (nkeys > 0) w.Put(',');
    const size_t keyStart = w.Len();
    w.PutEscaped(name);
    const std::string_view key = w.Since(keyStart);
    // Once the buffer is full the key may be cut short, so the duplicate check is skipped.
    if (!w.Full()) {
      auto same = [&](std::pair<size_t, size_t> k) { return w.Since(k.first).substr(0, k.second) == key; };
      if (key == stats::kRefusedTagKey || std::any_of(keys.begin(), keys.begin() + nkeys, same)) {
        w.TakeBack(pairStart);
        continue;
      }
    }
    if (nkeys < keys.size()) keys[nkeys++] = {keyStart, key.size()};
    w.Put('=');
    w.BeginValue();
    w.PutEscaped(Values[static_cast<size_t>(i)]);
    w.EndValue();
  }
  return w.Len();
}

std::string CustomTag::ToKVString() const {
  // The text is cut to MAX_STRING_LENGTH bytes.
  char buf[MAX_STRING_LENGTH];
  return std::string(buf, MarshalTo(buf));
}

}  // namespace ombrix::flow_metrics
