/*
 * Checks ByteBuffer growth and quota limits, reading a record's fields through
 * GetValueByOffsetAndKind, and the small helpers of utils.h. Record gives its fields distinct
 * defaults and lists them in a FieldTable built with OMBRIX_FIELD. The death tests match Fatal's
 * message, which EXPECT_DEATH reads from a child process's stderr.
 */
#include <gtest/gtest.h>

#include <array>

#include "server/libs/utils/byte_buffer.h"
#include "server/libs/utils/closable.h"
#include "server/libs/utils/field.h"
#include "server/libs/utils/utils.h"

namespace ombrix::utils {
namespace {

// A pooled buffer has quota 65536 and grows by twice the missing bytes. Use(10) on empty storage
// lacks 10, so capacity becomes 20. Use(5) then needs 15 and fits, so capacity stays 20, and the
// second span starts at byte 10 of the same storage.
TEST(ByteBuffer, PooledBufferGrowsByTwiceTheShortfall) {
  ByteBuffer* b = ByteBufferPool().Get();
  EXPECT_EQ(b->Quota(), 65536);
  auto first = b->Use(10);
  EXPECT_EQ(b->Capacity(), 20u);
  ASSERT_EQ(first.size(), 10u);
  first[0] = 0xAA;
  auto second = b->Use(5);
  EXPECT_EQ(b->Capacity(), 20u);
  EXPECT_EQ(second.data() - b->Bytes().data(), 10);
  EXPECT_EQ(b->Bytes().size(), 15u);

  // Reset rewinds the offset but keeps the storage and its bytes, so the next Use(4) still sees
  // the 0xAA written through the first span.
  b->Reset();
  auto again = b->Use(4);  // the old storage, not cleared
  EXPECT_EQ(again[0], 0xAA);
  EXPECT_EQ(b->Bytes().size(), 4u);
  b->Reset();
  ByteBufferPool().Put(b);
}

// Use may reach the quota exactly: 3 + 5 = 8 succeeds with offset 8, and one more byte ends the
// process with Fatal's message.
TEST(ByteBuffer, QuotaBoundIsInclusive) {
  ByteBuffer b;
  b.SetQuota(8);
  b.Use(3);
  EXPECT_EQ(b.Use(5).size(), 5u);
  EXPECT_EQ(b.Offset(), 8);
  EXPECT_DEATH(b.Use(1), "Quota limit exceeded!");
}

// A buffer made directly, not taken from the pool, has quota zero. Only Use(0) succeeds, and the
// largest possible request dies just as one byte does.
TEST(ByteBuffer, UnpooledBufferHasQuotaZero) {
  ByteBuffer b;
  EXPECT_EQ(b.Use(0).size(), 0u);
  EXPECT_DEATH(b.Use(1), "Quota limit exceeded!");
  EXPECT_DEATH(b.Use(SIZE_MAX), "Quota limit exceeded!");
}

// The scalar fields have distinct defaults, so a read at the wrong offset or kind would not match
// the expected value.
struct Record {
  bool flag = true;
  int64_t platformInt = -5;
  int8_t i8 = -8;
  int16_t i16 = -16;
  int32_t i32 = -32;
  int64_t i64 = -64;
  uint64_t platformUint = 7;
  uint8_t u8 = 8;
  uint16_t u16 = 16;
  uint32_t u32 = 32;
  uint64_t u64 = 64;
  uintptr_t word = 12;
  float f32 = 1.5f;
  double f64 = 2.5;
  int32_t* p32 = nullptr;
  int64_t* pInt = nullptr;
  std::vector<std::string> names{"a", "b"};
  std::vector<double> values{1.0};
  IPBytes ip{10, 0, 0, 1};
  std::string text = "hello";

  // The table pairs each field's offset with its kind and, for pointers and slices, a data type.
  // word and pInt are listed too, although the reader returns nothing for them.
  static std::span<const FieldInfo> FieldTable() {
    static const FieldInfo table[] = {
        OMBRIX_FIELD(Record, flag, KindBool, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, platformInt, KindInt, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, i8, KindInt8, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, i16, KindInt16, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, i32, KindInt32, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, i64, KindInt64, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, platformUint, KindUint, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, u8, KindUint8, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, u16, KindUint16, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, u32, KindUint32, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, u64, KindUint64, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, word, KindUintptr, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, f32, KindFloat32, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, f64, KindFloat64, DATATYPE_INVALID),
        OMBRIX_FIELD(Record, p32, KindPointer, DATATYPE_Int32Ptr),
        OMBRIX_FIELD(Record, pInt, KindPointer, DATATYPE_IntPtr),
        OMBRIX_FIELD(Record, names, KindSlice, DATATYPE_StringSlice),
        OMBRIX_FIELD(Record, values, KindSlice, DATATYPE_Float64Slice),
        OMBRIX_FIELD(Record, ip, KindSlice, DATATYPE_IP),
        OMBRIX_FIELD(Record, text, KindString, DATATYPE_INVALID),
    };
    return table;
  }
};

// Pointer, slice and IP reads give addresses into the record, or the pointer stored in it, not
// copies. Text comes back as a string_view.
TEST(GetValueByOffsetAndKind, ReadsEveryHandledKind) {
  Record r;
  int32_t target = 42;
  r.p32 = &target;
  auto get = [&](size_t off, uint8_t kind, DataType dt = DATATYPE_INVALID) {
    return GetValueByOffsetAndKind(&r, off, kind, dt);
  };
  EXPECT_EQ(get(offsetof(Record, flag), KindBool), FieldValue(true));
  EXPECT_EQ(get(offsetof(Record, platformInt), KindInt), FieldValue(PlatformInt{-5}));
  EXPECT_EQ(get(offsetof(Record, i8), KindInt8), FieldValue(int8_t(-8)));
  EXPECT_EQ(get(offsetof(Record, i16), KindInt16), FieldValue(int16_t(-16)));
  EXPECT_EQ(get(offsetof(Record, i32), KindInt32), FieldValue(int32_t(-32)));
  EXPECT_EQ(get(offsetof(Record, i64), KindInt64), FieldValue(int64_t(-64)));
  EXPECT_EQ(get(offsetof(Record, platformUint), KindUint), FieldValue(PlatformUint{7}));
  EXPECT_EQ(get(offsetof(Record, u8), KindUint8), FieldValue(uint8_t(8)));
  EXPECT_EQ(get(offsetof(Record, u16), KindUint16), FieldValue(uint16_t(16)));
  EXPECT_EQ(get(offsetof(Record, u32), KindUint32), FieldValue(uint32_t(32)));
  EXPECT_EQ(get(offsetof(Record, u64), KindUint64), FieldValue(uint64_t(64)));
  EXPECT_EQ(get(offsetof(Record, f32), KindFloat32), FieldValue(1.5f));
  EXPECT_EQ(get(offsetof(Record, f64), KindFloat64), FieldValue(2.5));
  EXPECT_EQ(get(offsetof(Record, p32), KindPointer, DATATYPE_Int32Ptr), FieldValue(&target));
  EXPECT_EQ(get(offsetof(Record, names), KindSlice, DATATYPE_StringSlice),
            FieldValue(static_cast<const std::vector<std::string>*>(&r.names)));
  EXPECT_EQ(get(offsetof(Record, values), KindSlice, DATATYPE_Float64Slice),
            FieldValue(static_cast<const std::vector<double>*>(&r.values)));
  auto ip = get(offsetof(Record, ip), KindSlice, DATATYPE_IP);
  ASSERT_TRUE(ip.has_value());
  const IPBytes* bytes = std::get<const IPBytes*>(*ip);
  EXPECT_EQ(bytes, &r.ip);  // shares the record's storage
  EXPECT_EQ(*bytes, (IPBytes{10, 0, 0, 1}));
  EXPECT_EQ(get(offsetof(Record, text), KindString), FieldValue(std::string_view("hello")));
}

// Every case is either a pairing the reader does not handle or an offset outside the record's
// fields, and each must give an empty optional rather than bytes read as the wrong type. A null
// record is refused the same way.
TEST(GetValueByOffsetAndKind, AnythingOutsideTheTableGivesNothing) {
  Record r;
  struct Case {
    const char* name;
    uintptr_t offset;
    uint8_t kind;
    DataType dataType;
  };
  const Case cases[] = {
      {"kind 12", offsetof(Record, word), KindUintptr, DATATYPE_INVALID},
      {"reference to the platform integer", offsetof(Record, pInt), KindPointer, DATATYPE_IntPtr},
      {"wrong data type for the reference", offsetof(Record, p32), KindPointer, DATATYPE_Int64Ptr},
      {"wrong data type for the list", offsetof(Record, names), KindSlice, DATATYPE_Float64Slice},
      {"wrong kind at a field's offset", offsetof(Record, i32), KindInt64, DATATYPE_INVALID},
      {"offset inside a field", offsetof(Record, i64) + 1, KindInt8, DATATYPE_INVALID},
      {"offset past the record", sizeof(Record) + 64, KindInt64, DATATYPE_INVALID},
      {"unhandled kind", offsetof(Record, flag), 25, DATATYPE_INVALID},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(GetValueByOffsetAndKind(&r, c.offset, c.kind, c.dataType).has_value()) << c.name;
  }
  EXPECT_FALSE(GetValueByOffsetAndKind(static_cast<const Record*>(nullptr), offsetof(Record, flag), KindBool,
                                       DATATYPE_INVALID)
                   .has_value());
}

// DJBHash(31, "ab") = (31 * 33 + 97) * 33 + 98 = 1120 * 33 + 98 = 37058. Chaining one byte at a
// time gives the same value, and empty text returns the seed unchanged.
TEST(SmallHelpers, HashAddressesAndText) {
  EXPECT_EQ(DJBHash(31, "ab"), 37058u);
  EXPECT_EQ(DJBHash(DJBHash(31, "a"), "b"), 37058u);
  EXPECT_EQ(DJBHash(31, ""), 31u);
  EXPECT_EQ(DJBHash(~0ull, "\xff"), ~0ull * 33 + 255);  // wraps
  EXPECT_EQ(IpFromUint32(0x0A000001), (IPv4Bytes{10, 0, 0, 1}));
  EXPECT_EQ(Uint64ToMac(0x0000AABBCCDDEEFFull), (MacBytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  // Only the low 48 bits are kept, so the 0x1122 in the top 16 bits is dropped.
  EXPECT_EQ(Uint64ToMac(0x1122AABBCCDDEEFFull), (MacBytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_EQ(Min(-3, 2), -3);
  const uint8_t raw[] = {'h', 'i'};
  EXPECT_EQ(String(raw), "hi");
  // String views the caller's bytes in place: its data pointer is the array itself.
  EXPECT_EQ(String(raw).data(), reinterpret_cast<const char*>(raw));
}

// A Closable starts open and reports closed once Close has been called.
TEST(SmallHelpers, Closable) {
  Closable c;
  EXPECT_FALSE(c.Closed());
  c.Close();
  EXPECT_TRUE(c.Closed());
}

}  // namespace
}  // namespace ombrix::utils
