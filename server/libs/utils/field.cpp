/*
 * Looks up a record's field in its table by offset and kind (and data type for references and
 * lists), then reads it into a FieldValue. Plain numbers are copied out, while texts and lists
 * come back as views or pointers into the record itself.
 */
#include "server/libs/utils/field.h"

#include <cstring>

namespace ombrix::utils {
namespace {

// Copies the bytes with memcpy, so the field need not be aligned for T.
template <class T>
T load(const void* record, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
  return v;
}

// For types that cannot be byte-copied (strings, vectors); the result refers into the record and
// lives only as long as it does.
template <class T>
const T& ref(const void* record, size_t offset) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(record) + offset);
}

// Returns the pointer stored in the field, not the value it points at.
std::optional<FieldValue> pointerField(const void* r, size_t off, DataType dt) {
  switch (dt) {
    case DATATYPE_Int8Ptr: return load<int8_t*>(r, off);
    case DATATYPE_Int16Ptr: return load<int16_t*>(r, off);
    case DATATYPE_Int32Ptr: return load<int32_t*>(r, off);
    case DATATYPE_Int64Ptr: return load<int64_t*>(r, off);
    case DATATYPE_Uint8Ptr: return load<uint8_t*>(r, off);
    case DATATYPE_Uint16Ptr: return load<uint16_t*>(r, off);
    case DATATYPE_Uint32Ptr: return load<uint32_t*>(r, off);
    case DATATYPE_Uint64Ptr: return load<uint64_t*>(r, off);
    default: return std::nullopt;  // IntPtr and UintPtr included
  }
}

std::optional<FieldValue> sliceField(const void* r, size_t off, DataType dt) {
  switch (dt) {
    case DATATYPE_StringSlice: return &ref<std::vector<std::string>>(r, off);
    case DATATYPE_Float64Slice: return &ref<std::vector<double>>(r, off);
    case DATATYPE_IP: return &ref<IPBytes>(r, off);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<FieldValue> GetValueByOffsetAndKind(const void* record, std::span<const FieldInfo> fields,
                                                  uintptr_t offset, uint8_t kind, DataType dataType) {
  if (record == nullptr) return std::nullopt;
  const FieldInfo* field = nullptr;
  // The first entry matching offset and kind wins; the data type is compared only for kinds 22 and
  // 23, so other kinds ignore the caller's data type.
  for (const FieldInfo& f : fields) {
    if (f.offset != offset || f.kind != kind) continue;
    if ((kind == KindPointer || kind == KindSlice) && f.dataType != dataType) continue;
    field = &f;
    break;
  }
  if (field == nullptr) return std::nullopt;
  const size_t off = field->offset;
  switch (kind) {
    case KindBool: return load<bool>(record, off);
    // Wrapped so the variant tells kind 2 from kind 6 although both hold int64_t.
    case KindInt: return PlatformInt{load<int64_t>(record, off)};
    case KindInt8: return load<int8_t>(record, off);
    case KindInt16: return load<int16_t>(record, off);
    case KindInt32: return load<int32_t>(record, off);
    case KindInt64: return load<int64_t>(record, off);
    case KindUint: return PlatformUint{load<uint64_t>(record, off)};
    case KindUint8: return load<uint8_t>(record, off);
    case KindUint16: return load<uint16_t>(record, off);
    case KindUint32: return load<uint32_t>(record, off);
    case KindUint64: return load<uint64_t>(record, off);
    case KindFloat32: return load<float>(record, off);
    case KindFloat64: return load<double>(record, off);
    case KindPointer: return pointerField(record, off, dataType);
    case KindSlice: return sliceField(record, off, dataType);
    // A view into the record's string, valid until that string changes or the record goes away.
    case KindString: return std::string_view(ref<std::string>(record, off));
    default: return std::nullopt;
  }
}

}  // namespace ombrix::utils
