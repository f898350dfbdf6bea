// The self-describing value encoding the ingester's debug port speaks (the
// subset of Go's gob stream that the platform's records use).
//
// Interface
//   Type          a record, list or hooked type the encoder defines in a
//                 stream. Its id (64, 65, ...) is given the first time the
//                 process uses it, so the first type used gets 64.
//   Encoder       appends a stream: each type's definition once, as the
//                 message before its first value, then values.
//   StructWriter  the fields of one record value, in index order; zero
//                 values are left out.
//   Decoder       reads a stream it does not own: type definitions as they
//                 come, then values into a local target (a text, a list of
//                 texts, or a record described by a StructTarget whose
//                 fields match the wire's by name).
//   EncodeText / DecodeText   a complete stream holding one text.
//   Hooks         what a type provides to travel as its own bytes:
//                   std::expected<std::string, std::string> GobEncode() const;
//                   std::expected<void, std::string> GobDecode(std::string_view);
//                 Such a field is sent as a byte string under a hooked type
//                 (Type::Hooked) and decoded through HookField.
//   Register / RegisterName   the registry of named record types that may
//                 stand where an open type is expected; registering a name
//                 again for the same type changes nothing.
//
// Errors are texts. Decoding never reads past its input, bounds every
// count by the bytes that remain and fails on the first fault; nothing
// stops the program.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace ombrix::gob {

using Result = std::expected<void, std::string>;

// Predefined type ids; user types start at kFirstUserId.
inline constexpr int64_t kBool = 1;
inline constexpr int64_t kInt = 2;
inline constexpr int64_t kUint = 3;
inline constexpr int64_t kFloat = 4;
inline constexpr int64_t kBytes = 5;
inline constexpr int64_t kString = 6;
inline constexpr int64_t kComplex = 7;
inline constexpr int64_t kInterface = 8;
inline constexpr int64_t kFirstUserId = 64;

// Unsigned numbers: below 128 one byte, else the negated byte count and the
// big-endian bytes. Signed numbers: 2v for v >= 0, else 2(-v-1)+1.
void AppendUint(std::string& out, uint64_t v);
void AppendInt(std::string& out, int64_t v);

// ---------------------------------------------------------------------------
// Types the encoder defines.

class Type {
 public:
  struct Field {
    std::string name;
    int64_t id = 0;              // a predefined id, or 0 with `type` set
    const Type* type = nullptr;  // a user type (kept alive by the caller)
  };

  // A record with fields in declaration order.
  static Type Struct(std::string name, std::vector<Field> fields);
  // A list of elements of a predefined type ("[]string" of kString).
  static Type Slice(std::string name, int64_t elem);
  // A type whose values are its GobEncode bytes.
  static Type Hooked(std::string name);

  Type(Type&&) noexcept;
  ~Type();

  // The type's id, given on the first call in the process.
  int64_t Id() const;
  const std::string& Name() const;
  // The definition message: count, the negated id, the type description.
  std::string_view Definition() const;

 private:
  struct Impl;
  explicit Type(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend class Encoder;
};

// ---------------------------------------------------------------------------
// Encoding.

class Encoder;

// Fields of one record value, by field index (strictly ascending).
class StructWriter {
 public:
  void Uint(int field, uint64_t v);
  void Int(int field, int64_t v);
  void Bool(int field, bool v);
  void String(int field, std::string_view v);
  void Bytes(int field, std::string_view v);
  // A hooked field: GobEncode's bytes; an encode error is kept for End.
  template <class T>
  void Hooked(int field, const T& v) {
    auto b = v.GobEncode();
    if (!b) {
      if (error_.empty()) error_ = b.error();
      return;
    }
    Bytes(field, *b);
  }
  // Ends the record and frames the message. Returns a hook's error.
  Result End();

 private:
  friend class Encoder;
  StructWriter(std::string& out, size_t start) : out_(out), start_(start) {}
  void delta(int field);
  std::string& out_;
  size_t start_;
  int last_ = -1;
  std::string error_;
};

class Encoder {
 public:
  // Messages are appended to `out`, which must outlive the encoder.
  explicit Encoder(std::string& out) : out_(out) {}

  // Sends the definition of `t` (and of the types its fields use) unless
  // this stream already has, then opens one value of it.
  StructWriter BeginStruct(const Type& t);
  // One text at the top of a message.
  void EncodeText(std::string_view text);
  // One list of texts of the list type `t` (element kString).
  void EncodeTexts(const Type& t, std::span<const std::string> texts);

 private:
  void send(const Type& t);
  size_t openMessage(int64_t id);
  std::string& out_;
  std::vector<int64_t> sent_;
};

// Frames the bytes written after `start` (one reserved byte at `start`) as
// a message: writes the count in front.
void CloseMessage(std::string& out, size_t start);

// A complete stream holding one text.
std::string EncodeText(std::string_view text);

// ---------------------------------------------------------------------------
// Decoding.

template <class T>
concept Hooks = requires(const T& c, T& m, std::string_view b) {
  { c.GobEncode() } -> std::convertible_to<std::expected<std::string, std::string>>;
  { m.GobDecode(b) } -> std::convertible_to<Result>;
};

enum class Kind : uint8_t { boolean, integer, unsignedInt, text, bytes, hooked };

// One local field of a StructTarget. Make them with the functions below.
struct FieldSink {
  std::string_view name;
  Kind kind;
  uint8_t width = 0;  // bytes of an integer destination
  void* dst = nullptr;
  Result (*hook)(void* dst, std::string_view bytes) = nullptr;
};

FieldSink UintField(std::string_view name, uint8_t* dst);
FieldSink UintField(std::string_view name, uint16_t* dst);
FieldSink UintField(std::string_view name, uint32_t* dst);
FieldSink UintField(std::string_view name, uint64_t* dst);
FieldSink IntField(std::string_view name, int8_t* dst);
FieldSink IntField(std::string_view name, int16_t* dst);
FieldSink IntField(std::string_view name, int32_t* dst);
FieldSink IntField(std::string_view name, int64_t* dst);
FieldSink BoolField(std::string_view name, bool* dst);
FieldSink TextField(std::string_view name, std::string* dst);
FieldSink BytesField(std::string_view name, std::string* dst);
template <Hooks T>
FieldSink HookField(std::string_view name, T* dst) {
  return FieldSink{name, Kind::hooked, 0, dst,
                   [](void* p, std::string_view b) -> Result { return static_cast<T*>(p)->GobDecode(b); }};
}

// A local record: its fields, matched with the wire's by name. Wire fields
// without a namesake are read and dropped; local fields the value lacks
// keep what they hold.
struct StructTarget {
  std::string_view name;  // for error texts
  std::span<const FieldSink> fields;
};

class Decoder {
 public:
  // Reads `stream`, which must outlive the decoder.
  explicit Decoder(std::string_view stream);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Each reads the type definitions before the next value, then the value.
  // At the end of the stream the error is "EOF"; inside a message,
  // "unexpected EOF".
  Result Decode(const StructTarget& target);
  Result Decode(std::string& text);
  // The elements decoded before a failure stay in `list`.
  Result Decode(std::vector<std::string>& list);

  // True when every byte of the stream has been read.
  bool AtEnd() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Reads one text from a complete stream.
std::expected<std::string, std::string> DecodeText(std::string_view stream);

// ---------------------------------------------------------------------------
// The registry of named types.

// Records `name` for `type`. Registering a name again for the same type
// changes nothing; a name already held by another type, or a type already
// registered under another name, is refused with an error. A name given
// without a type is held for whichever type registers it first.
Result RegisterName(std::string_view name, std::type_index type = std::type_index(typeid(void)));
template <class T>
Result Register(std::string_view name) {
  return RegisterName(name, std::type_index(typeid(T)));
}
bool IsRegistered(std::string_view name);

}  // namespace ombrix::gob
