// Reading a record's field by byte offset and kind.
//
// A raw offset is an arbitrary memory read in C++, so a record declares the
// fields that may be read this way in a table built with OMBRIX_FIELD
// (offsetof, with the member's type checked against the kind at compile
// time). GetValueByOffsetAndKind answers only for an offset, kind and (for
// references and lists) data type that match an entry of the table; any
// other request gives nothing.
//
// Interface
//   DataType                  element type behind a reference or list field.
//   FieldInfo, OMBRIX_FIELD   one entry of a record's field table.
//   GetValueByOffsetAndKind   the field's value tagged with its type, or
//                             nullopt. Texts are views and lists pointers
//                             into the record's own storage.
//
// Field types by kind: 1 bool; 2 int64_t (the platform integer); 3-6
// int8_t..int64_t; 7 uint64_t (the platform unsigned); 8-11 uint8_t..uint64_t;
// 13 float; 14 double; 22 a pointer chosen by the data type; 23
// std::vector<std::string>, std::vector<double> or IPBytes; 24 std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ombrix::utils {

enum DataType : uint8_t {
  DATATYPE_INVALID = 0,
  DATATYPE_IntPtr = 1,
  DATATYPE_Int8Ptr = 2,
  DATATYPE_Int16Ptr = 3,
  DATATYPE_Int32Ptr = 4,
  DATATYPE_Int64Ptr = 5,
  DATATYPE_UintPtr = 6,
  DATATYPE_Uint8Ptr = 7,
  DATATYPE_Uint16Ptr = 8,
  DATATYPE_Uint32Ptr = 9,
  DATATYPE_Uint64Ptr = 10,
  DATATYPE_StringSlice = 11,
  DATATYPE_Float64Slice = 12,
  DATATYPE_IP = 13,
};

// The conventional numbering of field kinds.
enum FieldKind : uint8_t {
  KindBool = 1,
  KindInt = 2,
  KindInt8 = 3,
  KindInt16 = 4,
  KindInt32 = 5,
  KindInt64 = 6,
  KindUint = 7,
  KindUint8 = 8,
  KindUint16 = 9,
  KindUint32 = 10,
  KindUint64 = 11,
  KindUintptr = 12,
  KindFloat32 = 13,
  KindFloat64 = 14,
  KindPointer = 22,
  KindSlice = 23,
  KindString = 24,
};

// An IP address field: 4 or 16 bytes, or empty.
using IPBytes = std::vector<uint8_t>;

// Kind 2 and kind 7 values, told apart from the fixed 64-bit kinds.
struct PlatformInt {
  int64_t value;
  bool operator==(const PlatformInt&) const = default;
};
struct PlatformUint {
  uint64_t value;
  bool operator==(const PlatformUint&) const = default;
};

using FieldValue =
    std::variant<bool, PlatformInt, int8_t, int16_t, int32_t, int64_t, PlatformUint, uint8_t, uint16_t,
                 uint32_t, uint64_t, float, double, int8_t*, int16_t*, int32_t*, int64_t*, uint8_t*,
                 uint16_t*, uint32_t*, uint64_t*, const std::vector<std::string>*,
                 const std::vector<double>*, const IPBytes*, std::string_view>;

struct FieldInfo {
  size_t offset;
  uint8_t kind;
  DataType dataType;
};

namespace detail {
template <class M, uint8_t K, DataType D>
constexpr bool FieldTypeMatches() {
  using std::is_same_v;
  if constexpr (K == KindBool) return is_same_v<M, bool>;
  else if constexpr (K == KindInt || K == KindInt64) return is_same_v<M, int64_t>;
  else if constexpr (K == KindInt8) return is_same_v<M, int8_t>;
  else if constexpr (K == KindInt16) return is_same_v<M, int16_t>;
  else if constexpr (K == KindInt32) return is_same_v<M, int32_t>;
  else if constexpr (K == KindUint || K == KindUint64) return is_same_v<M, uint64_t>;
  else if constexpr (K == KindUint8) return is_same_v<M, uint8_t>;
  else if constexpr (K == KindUint16) return is_same_v<M, uint16_t>;
  else if constexpr (K == KindUint32) return is_same_v<M, uint32_t>;
  else if constexpr (K == KindUintptr) return is_same_v<M, uintptr_t>;
  else if constexpr (K == KindFloat32) return is_same_v<M, float>;
  else if constexpr (K == KindFloat64) return is_same_v<M, double>;
  else if constexpr (K == KindPointer) {
    if constexpr (D == DATATYPE_IntPtr || D == DATATYPE_Int64Ptr) return is_same_v<M, int64_t*>;
    else if constexpr (D == DATATYPE_Int8Ptr) return is_same_v<M, int8_t*>;
    else if constexpr (D == DATATYPE_Int16Ptr) return is_same_v<M, int16_t*>;
    else if constexpr (D == DATATYPE_Int32Ptr) return is_same_v<M, int32_t*>;
    else if constexpr (D == DATATYPE_UintPtr || D == DATATYPE_Uint64Ptr) return is_same_v<M, uint64_t*>;
    else if constexpr (D == DATATYPE_Uint8Ptr) return is_same_v<M, uint8_t*>;
    else if constexpr (D == DATATYPE_Uint16Ptr) return is_same_v<M, uint16_t*>;
    else if constexpr (D == DATATYPE_Uint32Ptr) return is_same_v<M, uint32_t*>;
    else return std::is_pointer_v<M>;
  } else if constexpr (K == KindSlice) {
    if constexpr (D == DATATYPE_StringSlice) return is_same_v<M, std::vector<std::string>>;
    else if constexpr (D == DATATYPE_Float64Slice) return is_same_v<M, std::vector<double>>;
    else if constexpr (D == DATATYPE_IP) return is_same_v<M, IPBytes>;
    else return false;
  } else if constexpr (K == KindString) return is_same_v<M, std::string>;
  else return false;
}
}  // namespace detail

template <class M, uint8_t K, DataType D>
consteval FieldInfo MakeFieldInfo(size_t offset) {
  static_assert(detail::FieldTypeMatches<M, K, D>(), "field type does not match its kind and data type");
  return FieldInfo{offset, K, D};
}

// One entry of a field table: OMBRIX_FIELD(Record, member, kind, data type).
#define OMBRIX_FIELD(Record, member, kind, dataType) \
  ::ombrix::utils::MakeFieldInfo<decltype(Record::member), (kind), (dataType)>(offsetof(Record, member))

// The field of `record` described by the entry of `fields` with this offset,
// kind and data type (the data type matters for kinds 22 and 23 only).
std::optional<FieldValue> GetValueByOffsetAndKind(const void* record, std::span<const FieldInfo> fields,
                                                  uintptr_t offset, uint8_t kind, DataType dataType);

// The same for a record type with a static FieldTable() giving its entries.
template <class R>
std::optional<FieldValue> GetValueByOffsetAndKind(const R* record, uintptr_t offset, uint8_t kind,
                                                  DataType dataType) {
  return GetValueByOffsetAndKind(static_cast<const void*>(record), R::FieldTable(), offset, kind, dataType);
}

}  // namespace ombrix::utils
