// The base of every generated record and the operations shared by all of
// them. The generated code writes Size, the back-to-front encoder and the
// decoder per record; everything here is built on those.
//
// Interface (every record)
//   Marshal              the encoding in a new byte string of exactly Size()
//                        bytes; fails only when a required field is absent.
//   MarshalTo            the encoding in the first Size() bytes of `buf`;
//                        ErrShortBuffer (nothing written) when it is smaller.
//   MarshalToSizedBuffer the encoding in the last bytes of `buf`, written
//                        back to front; returns the count.
//   Unmarshal            decodes on top of what the record holds.
//   String               the compact text form; TextString the multi-line one.
//   Descriptor           the gzip descriptor of the record's schema file and
//                        the record's index path in it.
//   UnmarshalHook, MarshalHook, Merge, SizeHook, DiscardUnknown
//                        what the runtime calls: decode, encode into a given
//                        buffer (appending when deterministic), merge a
//                        record of the same type, size, drop unknown bytes
//                        here and in every nested record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message/runtime/box.h"
#include "message/runtime/error.h"
#include "message/runtime/expected.h"
#include "message/runtime/record_list.h"
#include "message/runtime/shared_list.h"
#include "message/runtime/text.h"
#include "message/runtime/text_ref.h"
#include "message/runtime/unknown.h"

namespace ombrix::json {
class Value;
}

namespace ombrix::proto {

// Records nested deeper than this below the one decoded are refused.
inline constexpr int kMaxDecodeDepth = 100;

// What the getter of an optional bytes field returns: absent, or the bytes
// held (possibly empty). Valid while the record is unchanged.
class OptionalBytes {
 public:
  OptionalBytes() = default;
  explicit OptionalBytes(const std::string* p) : p_(p) {}
  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  const std::string& operator*() const { return *p_; }
  const std::string* operator->() const { return p_; }
  const std::string& value() const { return *p_; }
  std::string_view value_or(std::string_view v) const { return p_ ? std::string_view(*p_) : v; }
  friend bool operator==(const OptionalBytes& a, const OptionalBytes& b) {
    return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
  }
  friend bool operator==(const OptionalBytes& a, const std::optional<std::string>& b) {
    return a.p_ && b ? *a.p_ == *b : !a.p_ && !b;
  }

 private:
  const std::string* p_ = nullptr;
};

struct DescriptorRef {
  std::span<const uint8_t> gzipped;  // the file's compressed descriptor, shared
  std::vector<int> path;             // index path of the record or enumeration
};

class Message {
 public:
  virtual ~Message() = default;

  virtual std::string_view FullName() const = 0;  // registered name
  // The state of a new record; storage is released.
  virtual void Reset() = 0;
  // The state of a new record too, but lists and strings keep their storage,
  // so that decoding again into the record reuses it.
  virtual void Clear() = 0;
  virtual size_t Size() const = 0;
  virtual DescriptorRef Descriptor() const = 0;
  virtual Expected<void, Error> Unmarshal(std::string_view data) = 0;
  virtual void WriteText(TextWriter& w) const = 0;
  virtual void DiscardUnknown() = 0;
  // The JSON form: schema field names in member order, absent fields, empty
  // lists and empty bytes left out, enumerations as numbers, bytes in base64.
  virtual json::Value ToJSON() const = 0;
  virtual std::unique_ptr<Message> New() const = 0;
  // Writes the encoding so that it ends at `end`; returns its first byte, or
  // nullptr when a required field is absent (with `strict`). The caller has
  // made room for Size() bytes.
  virtual uint8_t* EncodeBack(uint8_t* end, bool strict) const = 0;
  // Unmarshal with the required-field check at the end switchable; `depth`
  // counts the records around this one (ErrMaxDepth past kMaxDecodeDepth).
  virtual Expected<void, Error> Decode(std::string_view data, bool check_required, int depth) = 0;
  // Texts that decoding left as views into its input become the record's
  // own, here and in every nested record (records without such texts have
  // nothing to do).
  virtual void OwnTexts() {}

  Expected<std::string, Error> Marshal() const;
  Expected<size_t, Error> MarshalTo(std::span<uint8_t> buf) const;
  Expected<size_t, Error> MarshalToSizedBuffer(std::span<uint8_t> buf) const;
  std::string String() const;
  std::string TextString() const;

  Expected<void, Error> UnmarshalHook(std::string_view data) { return Unmarshal(data); }
  // Appends the encoding to `buf`, whatever its capacity (records have no
  // maps, so both flags give the same bytes). On an error `buf` is as it was.
  Expected<void, Error> MarshalHook(std::string& buf, bool deterministic) const;
  // Set fields of `src` replace, nested records merge, lists and unknown
  // bytes are appended: the same as decoding its encoding into this record.
  void Merge(const Message& src);
  size_t SizeHook() const { return Size(); }

 protected:
  Message() = default;
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
};

// The compact text form of a record that may be absent ("<nil>").
std::string String(const Message* m);

}  // namespace ombrix::proto
