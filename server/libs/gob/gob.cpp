/*
 * Encodes and decodes a self-describing stream of typed messages in the style of Go's gob format.
 * Each message is a byte count followed by a signed type id: a negative id introduces the
 * definition of a user type, a positive one a value of that type. A Type draws its id and builds
 * its definition message on first use; Encoder sends each definition once ahead of values that
 * need it, and StructWriter fills one record message whose count CloseMessage patches in. Decoder
 * collects definitions as they arrive, then matches record fields to caller-given sinks by name
 * and reads past the rest. A process-wide registry keeps names and types paired one to one.
 */
#include "server/libs/gob/gob.h"

#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>

namespace ombrix::gob {

// Values below 128 take one byte; larger ones take a byte holding the negated byte count, then the
// value big-endian, so 256 becomes FE 01 00.
void AppendUint(std::string& out, uint64_t v) {
  if (v < 128) {
    out.push_back(static_cast<char>(v));
    return;
  }
  char buf[9];
  int n = 0;
  // n is the number of significant bytes, 1 to 8.
  for (uint64_t x = v; x != 0; x >>= 8) n++;
  buf[0] = static_cast<char>(-n);
  for (int i = 0; i < n; i++) buf[n - i] = static_cast<char>(v >> (8 * i));
  out.append(buf, size_t(n) + 1);
}

void AppendInt(std::string& out, int64_t v) {
  // The sign moves to the low bit: 1 becomes 2, -1 becomes 1, -2 becomes 3, so small values of
  // either sign stay short.
  uint64_t u = v < 0 ? (~uint64_t(v) << 1) | 1 : uint64_t(v) << 1;
  AppendUint(out, u);
}

namespace {

void appendString(std::string& out, std::string_view s) {
  AppendUint(out, s.size());
  out.append(s);
}

// A record value written field by field: the index delta, then the value;
// zero values are left out.
struct RecordOut {
  std::string& out;
  // Starting at -1 makes field 0 encode as delta 1; fields 0 then 2 give deltas 1 and 2.
  int last = -1;
  void delta(int field) {
    AppendUint(out, uint64_t(field - last));
    last = field;
  }
  void Int(int field, int64_t v) {
    if (v == 0) return;
    delta(field);
    AppendInt(out, v);
  }
  void String(int field, std::string_view v) {
    if (v.empty()) return;
    delta(field);
    appendString(out, v);
  }
  // A zero delta marks the end of the record.
  void End() { out.push_back(0); }
};

// CommonType{Name, Id} as field `field` of the record `r`.
void commonType(RecordOut& r, int field, std::string_view name, int64_t id) {
  // The nested record keeps its own delta state but writes into the same string, so it must end
  // before the outer record goes on.
  r.delta(field);
  RecordOut c{r.out};
  c.String(0, name);
  c.Int(1, id);
  c.End();
}

std::atomic<int64_t>& nextTypeId() {
  // Ids come from one process-wide counter, so each Type gets a distinct id in the order its Id is
  // first asked for.
  static std::atomic<int64_t> next{kFirstUserId};
  return next;
}

}  // namespace

void CloseMessage(std::string& out, size_t start) {
  // n counts the bytes after the one-byte placeholder at start; from 128 up the placeholder is
  // replaced by the longer count and the message shifts right, so n = 300 takes a three-byte
  // count.
  size_t n = out.size() - start - 1;
  if (n < 128) {
    out[start] = static_cast<char>(n);
    return;
  }
  std::string count;
  AppendUint(count, n);
  out.replace(start, 1, count);
}

// ---------------------------------------------------------------------------
// Types.

struct Type::Impl {
  enum class K { record, slice, hooked } kind;
  std::string name;
  std::vector<Field> fields;
  int64_t elem = 0;
  mutable std::once_flag once;
  mutable int64_t id = 0;
  mutable std::string definition;

  void build() const {
    // The id is drawn here, so a Type whose Id is never asked for never uses up an id.
    id = nextTypeId().fetch_add(1);
    std::string payload;
    RecordOut wire{payload};
    switch (kind) {
      case K::record: {
        wire.delta(2);  // wireType.StructT
        RecordOut st{payload};
        commonType(st, 0, name, id);
        if (!fields.empty()) {
          st.delta(1);
          AppendUint(payload, fields.size());
          for (const Field& f : fields) {
            RecordOut ft{payload};
            ft.String(0, f.name);
            // A field either refers to another Type, whose Id builds that type first, or gives its
            // id directly.
            ft.Int(1, f.type ? f.type->Id() : f.id);
            ft.End();
          }
        }
        st.End();
        break;
      }
      case K::slice: {
        wire.delta(1);  // wireType.SliceT
        RecordOut sl{payload};
        commonType(sl, 0, name, id);
        sl.Int(1, elem);
        sl.End();
        break;
      }
      case K::hooked: {
        wire.delta(4);  // wireType.GobEncoderT
        RecordOut ge{payload};
        commonType(ge, 0, name, id);
        ge.End();
        break;
      }
    }
    wire.End();
    std::string head;
    // The definition is a count, then the negated id, then the wireType record with exactly one
    // kind field set.
    AppendInt(head, -id);
    definition.clear();
    AppendUint(definition, head.size() + payload.size());
    definition += head;
    definition += payload;
  }
};

Type::Type(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Type::Type(Type&&) noexcept = default;
Type::~Type() = default;

Type Type::Struct(std::string name, std::vector<Field> fields) {
  auto impl = std::make_unique<Impl>();
  impl->kind = Impl::K::record;
  impl->name = std::move(name);
  impl->fields = std::move(fields);
  return Type(std::move(impl));
}

Type Type::Slice(std::string name, int64_t elem) {
  auto impl = std::make_unique<Impl>();
  impl->kind = Impl::K::slice;
  impl->name = std::move(name);
  impl->elem = elem;
  return Type(std::move(impl));
}

Type Type::Hooked(std::string name) {
  auto impl = std::make_unique<Impl>();
  impl->kind = Impl::K::hooked;
  impl->name = std::move(name);
  return Type(std::move(impl));
}

int64_t Type::Id() const {
  // call_once runs build exactly once even with concurrent callers; later calls only read the id.
  std::call_once(impl_->once, [this] { impl_->build(); });
  return impl_->id;
}

const std::string& Type::Name() const { return impl_->name; }

std::string_view Type::Definition() const {
  // Called for its effect: the definition exists only after the first build.
  Id();
  return impl_->definition;
}

// ---------------------------------------------------------------------------
// Encoding.

void StructWriter::delta(int field) {
  AppendUint(out_, uint64_t(field - last_));
  last_ = field;
}

void StructWriter::Uint(int field, uint64_t v) {
  // Zero values are not written at all, so the receiver sees the field as absent.
  if (v == 0) return;
  delta(field);
  AppendUint(out_, v);
}

void StructWriter::Int(int field, int64_t v) {
  if (v == 0) return;
  delta(field);
  AppendInt(out_, v);
}

void StructWriter::Bool(int field, bool v) {
  if (!v) return;
  delta(field);
  // true goes out as the unsigned value 1.
  out_.push_back(1);
}

void StructWriter::String(int field, std::string_view v) {
  if (v.empty()) return;
  delta(field);
  appendString(out_, v);
}

// Byte runs share the string form: a length, then the raw bytes.
void StructWriter::Bytes(int field, std::string_view v) { String(field, v); }

Result StructWriter::End() {
  if (!error_.empty()) {
    // With an error recorded, the partial message is cut back to its start; definitions sent
    // before it stay in the output.
    out_.resize(start_);
    return std::unexpected(error_);
  }
  // The zero delta ends the record before the count is filled in.
  out_.push_back(0);
  CloseMessage(out_, start_);
  return {};
}

void Encoder::send(const Type& t) {
  int64_t id = t.Id();
  // A linear scan of the ids already sent by this encoder, so each definition goes out once per
  // stream.
  for (int64_t s : sent_) {
    if (s == id) return;
  }
  out_ += t.Definition();
  // Marked as sent before its field types are visited, so a type that refers back to itself ends
  // the recursion.
  sent_.push_back(id);
  for (const Type::Field& f : t.impl_->fields) {
    if (f.type) send(*f.type);
  }
}

size_t Encoder::openMessage(int64_t id) {
  size_t start = out_.size();
  out_.push_back(0);  // the count, filled in by CloseMessage
  AppendInt(out_, id);
  return start;
}

StructWriter Encoder::BeginStruct(const Type& t) {
  send(t);
  // send must run first so any definitions precede the value; the writer's start points at the
  // count placeholder.
  return StructWriter(out_, openMessage(t.Id()));
}

void Encoder::EncodeText(std::string_view text) {
  size_t start = openMessage(kString);
  out_.push_back(0);  // a value that is not a record: the singleton field
  appendString(out_, text);
  CloseMessage(out_, start);
}

void Encoder::EncodeTexts(const Type& t, std::span<const std::string> texts) {
  send(t);
  size_t start = openMessage(t.Id());
  out_.push_back(0);
  // A list value is the singleton 0, the element count, then each text with its length.
  AppendUint(out_, texts.size());
  for (const std::string& s : texts) appendString(out_, s);
  CloseMessage(out_, start);
}

std::string EncodeText(std::string_view text) {
  std::string out;
  Encoder(out).EncodeText(text);
  return out;
}

// ---------------------------------------------------------------------------
// Decoding.

FieldSink UintField(std::string_view name, uint8_t* dst) { return {name, Kind::unsignedInt, 1, dst}; }
FieldSink UintField(std::string_view name, uint16_t* dst) { return {name, Kind::unsignedInt, 2, dst}; }
FieldSink UintField(std::string_view name, uint32_t* dst) { return {name, Kind::unsignedInt, 4, dst}; }
FieldSink UintField(std::string_view name, uint64_t* dst) { return {name, Kind::unsignedInt, 8, dst}; }
FieldSink IntField(std::string_view name, int8_t* dst) { return {name, Kind::integer, 1, dst}; }
FieldSink IntField(std::string_view name, int16_t* dst) { return {name, Kind::integer, 2, dst}; }
FieldSink IntField(std::string_view name, int32_t* dst) { return {name, Kind::integer, 4, dst}; }
FieldSink IntField(std::string_view name, int64_t* dst) { return {name, Kind::integer, 8, dst}; }
// Width 0 for booleans and texts, since store reads no width for them.
FieldSink BoolField(std::string_view name, bool* dst) { return {name, Kind::boolean, 0, dst}; }
FieldSink TextField(std::string_view name, std::string* dst) { return {name, Kind::text, 0, dst}; }
FieldSink BytesField(std::string_view name, std::string* dst) { return {name, Kind::bytes, 0, dst}; }

namespace {

// Bounds how deep skip may recurse into nested values before it fails.
constexpr int kMaxDepth = 100;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

const char* const kUnexpectedEOF = "unexpected EOF";

struct WireField {
  std::string_view name;
  int64_t id = 0;
};

struct WireType {
  enum class K { array, slice, record, map, hooked } kind;
  int64_t id = 0;
  std::string_view name;
  int64_t elem = 0;
  int64_t key = 0;
  int64_t len = 0;
  std::vector<WireField> fields;
};

// A cursor over the bytes of one message.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;

  size_t left() const { return size_t(end - p); }

  Result uint(uint64_t& v) {
    // A first byte below 128 is the value itself; otherwise it is the negated count of big-endian
    // bytes that follow, at most 8.
    if (p == end) return fail(kUnexpectedEOF);
    uint8_t b = *p++;
    if (b < 128) {
      v = b;
      return {};
    }
    int n = -static_cast<int8_t>(b);
    if (n > 8) return fail("gob: encoded unsigned integer out of range");
    if (left() < size_t(n)) return fail(kUnexpectedEOF);
    v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | *p++;
    return {};
  }

  Result integer(int64_t& v) {
    uint64_t u;
    if (auto r = uint(u); !r) return r;
    // Inverse of AppendInt: a set low bit means negative, so u = 3 gives -2.
    v = (u & 1) ? int64_t(~(u >> 1)) : int64_t(u >> 1);
    return {};
  }

  // A length-prefixed byte run, bounded by what is left.
  Result bytes(std::string_view& out) {
    uint64_t n = 0;
    if (auto r = uint(n); !r) return r;
    // Checked against the bytes left in this message, so a run never reaches past it.
    if (n > left()) return fail(kUnexpectedEOF);
    out = std::string_view(reinterpret_cast<const char*>(p), size_t(n));
    p += n;
    return {};
  }

  // A count of elements that take a byte or more each.
  Result count(uint64_t& n, const char* what) {
    if (auto r = uint(n); !r) return r;
    // Each element takes at least one byte, so a count above what is left fails before any loop or
    // reserve sized by it.
    if (n > left()) return fail(fmt::format("gob: {} length exceeds input size ({} elements)", what, n));
    return {};
  }
};

const char* predefinedName(int64_t id) {
  switch (id) {
    case kBool: return "bool";
    case kInt: return "int";
    case kUint: return "uint";
    case kFloat: return "float";
    case kBytes: return "[]byte";
    case kString: return "string";
    case kComplex: return "complex";
    case kInterface: return "interface";
    default: return nullptr;
  }
}

}  // namespace

struct Decoder::State {
  const uint8_t* begin;
  const uint8_t* pos;
  const uint8_t* end;
  std::vector<WireType> types;

  const WireType* find(int64_t id) const {
    for (const WireType& t : types) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }

  // Known means predefined, or defined earlier in this stream.
  bool known(int64_t id) const { return predefinedName(id) != nullptr || find(id) != nullptr; }

  std::string typeName(int64_t id) const {
    if (const char* n = predefinedName(id)) return n;
    if (const WireType* t = find(id); t && !t->name.empty()) return std::string(t->name);
    return fmt::format("type {}", id);
  }

  // The next message: its bytes, after the count.
  Result message(Cursor& c) {
    // A plain "EOF" at a message boundary; nextValue passes it on only before the first message of
    // a value.
    if (pos == end) return fail("EOF");
    Cursor head{pos, end};
    uint64_t n = 0;
    if (auto r = head.uint(n); !r) return fail(kUnexpectedEOF);
    if (n == 0) return fail("gob: empty message");
    if (n > head.left()) return fail(kUnexpectedEOF);
    c = Cursor{head.p, head.p + n};
    // pos moves past the whole message here, before any of its contents are parsed.
    pos = head.p + n;
    return {};
  }

  // Reads a record's field deltas and calls each(field) for every field
  // present; each reads that field's value.
  template <class Each>
  static Result record(Cursor& c, int nfields, Each&& each) {
    int64_t field = -1;
    for (;;) {
      uint64_t delta = 0;
      if (auto r = c.uint(delta); !r) return r;
      if (delta == 0) return {};
      // The first test keeps field + delta from overflowing; with nfields 3, deltas 1 and 2 reach
      // fields 0 and 2, and a further 1 would reach 3 and fails.
      if (delta > uint64_t(nfields) || field + int64_t(delta) >= nfields) {
        return fail("gob: bad data: field numbers out of bounds");
      }
      field += int64_t(delta);
      if (auto r = each(int(field)); !r) return r;
    }
  }

  static Result commonType(Cursor& c, WireType& t) {
    return record(c, 2, [&](int f) -> Result {
      if (f == 0) return c.bytes(t.name);
      int64_t ignored;
      return c.integer(ignored);  // the header's id is the one that counts
    });
  }

  Result defineType(Cursor& c, int64_t id) {
    // Ids below kFirstUserId are reserved, and each user id may be defined only once.
    if (id < kFirstUserId || find(id)) return fail("gob: duplicate type received");
    WireType t;
    t.id = id;
    int kinds = 0;
    auto r = record(c, 7, [&](int f) -> Result {
      // Counts the wireType kind fields present; exactly one is accepted below.
      kinds++;
      switch (f) {
        case 0:  // arrayType{CommonType, Elem, Len}
          t.kind = WireType::K::array;
          return record(c, 3, [&](int g) -> Result {
            if (g == 0) return commonType(c, t);
            return c.integer(g == 1 ? t.elem : t.len);
          });
        case 1:  // sliceType{CommonType, Elem}
          t.kind = WireType::K::slice;
          return record(c, 2, [&](int g) -> Result {
            if (g == 0) return commonType(c, t);
            return c.integer(t.elem);
          });
        case 2:  // structType{CommonType, Field []fieldType}
          t.kind = WireType::K::record;
          return record(c, 2, [&](int g) -> Result {
            if (g == 0) return commonType(c, t);
            uint64_t n = 0;
            if (auto r = c.count(n, "field list"); !r) return r;
            // The reserve is bounded by count's check against the bytes left.
            t.fields.reserve(size_t(n));
            for (uint64_t i = 0; i < n; i++) {
              WireField wf{{}, 0};
              auto r = record(c, 2, [&](int h) -> Result {
                if (h == 0) return c.bytes(wf.name);
                return c.integer(wf.id);
              });
              if (!r) return r;
              t.fields.push_back(wf);
            }
            return {};
          });
        case 3:  // mapType{CommonType, Key, Elem}
          t.kind = WireType::K::map;
          return record(c, 3, [&](int g) -> Result {
            if (g == 0) return commonType(c, t);
            return c.integer(g == 1 ? t.key : t.elem);
          });
        // Fields 4, 5 and 6 land here, and only the name is kept.
        default:  // the three kinds of self-encoded type: {CommonType}
          t.kind = WireType::K::hooked;
          return record(c, 1, [&](int) { return commonType(c, t); });
      }
    });
    if (!r) return r;
    if (kinds != 1) return fail("gob: bad type definition");
    // The definition must fill its message exactly.
    if (c.left() != 0) return fail("gob: extra data in buffer");
    types.push_back(std::move(t));
    return {};
  }

  // Reads definitions up to the next value message; `c` is left at the
  // value and `id` holds its type.
  Result nextValue(Cursor& c, int64_t& id) {
    for (bool first = true;; first = false) {
      if (auto r = message(c); !r) {
        if (!first && r.error() == "EOF") return fail(kUnexpectedEOF);
        return r;
      }
      if (auto r = c.integer(id); !r) return r;
      if (id < 0) {
        // Negating the minimum would overflow, so it is rejected before -id is taken.
        if (id == std::numeric_limits<int64_t>::min()) return fail("gob: bad type id");
        if (auto r = defineType(c, -id); !r) return r;
        continue;
      }
      // Id 0 is never a type, and a value may use only an id that is predefined or already
      // defined.
      if (id == 0 || !known(id)) return fail(fmt::format("gob: unknown type id {}", id));
      return {};
    }
  }

  // Reads and drops one value of type `id`.
  Result skip(Cursor& c, int64_t id, int depth) {
    if (depth > kMaxDepth) return fail("gob: data nested too deeply");
    uint64_t u;
    std::string_view b;
    switch (id) {
      // Each of these is a single unsigned integer on the wire.
      case kBool:
      case kInt:
      case kUint:
      case kFloat:
        return c.uint(u);
      case kComplex:
        // A complex value is two such integers in a row.
        if (auto r = c.uint(u); !r) return r;
        return c.uint(u);
      case kBytes:
      case kString:
        return c.bytes(b);
      case kInterface: {
        if (auto r = c.bytes(b); !r) return r;
        // Only the nil form, an empty type name, can be read past.
        if (b.empty()) return {};  // a nil value
        return fail("gob: values of open type are not supported");
      }
      default:
        break;
    }
    const WireType* t = find(id);
    if (!t) return fail(fmt::format("gob: unknown type id {}", id));
    switch (t->kind) {
      case WireType::K::record:
        return record(c, int(t->fields.size()), [&](int f) { return skip(c, t->fields[size_t(f)].id, depth + 1); });
      case WireType::K::slice:
      case WireType::K::array: {
        uint64_t n = 0;
        if (auto r = c.count(n, "array or slice"); !r) return r;
        // An array's count must equal its declared length.
        if (t->kind == WireType::K::array && n != uint64_t(t->len)) return fail("gob: length mismatch in array");
        for (uint64_t i = 0; i < n; i++) {
          if (auto r = skip(c, t->elem, depth + 1); !r) return r;
        }
        return {};
      }
      case WireType::K::map: {
        uint64_t n = 0;
        if (auto r = c.count(n, "map"); !r) return r;
        for (uint64_t i = 0; i < n; i++) {
          if (auto r = skip(c, t->key, depth + 1); !r) return r;
          if (auto r = skip(c, t->elem, depth + 1); !r) return r;
        }
        return {};
      }
      case WireType::K::hooked:
        // A self-encoded value is a length-prefixed byte run.
        return c.bytes(b);
    }
    return {};
  }

  Result singleton(Cursor& c) {
    uint64_t delta = 0;
    if (auto r = c.uint(delta); !r) return r;
    // A top-level value that is not a record carries a single 0 where a record's first delta would
    // be; anything else is rejected.
    if (delta != 0) return fail("gob: decode: corrupted data: non-zero delta for singleton");
    return {};
  }
};

namespace {

bool fits(const FieldSink& s, int64_t wireId, const WireType* wire) {
  switch (s.kind) {
    // Each sink accepts only its matching predefined id, so a signed sink refuses an unsigned wire
    // field.
    case Kind::boolean: return wireId == kBool;
    case Kind::integer: return wireId == kInt;
    case Kind::unsignedInt: return wireId == kUint;
    case Kind::text: return wireId == kString;
    case Kind::bytes: return wireId == kBytes;
    // Any self-encoded wire type fits a hooked sink; the type name is not compared.
    case Kind::hooked: return wire != nullptr && wire->kind == WireType::K::hooked;
  }
  return false;
}

Result store(const FieldSink& s, Cursor& c) {
  switch (s.kind) {
    case Kind::boolean: {
      uint64_t v = 0;
      if (auto r = c.uint(v); !r) return r;
      *static_cast<bool*>(s.dst) = v != 0;
      return {};
    }
    case Kind::unsignedInt: {
      uint64_t v = 0;
      if (auto r = c.uint(v); !r) return r;
      // For width 2, 65536 has bits above 16 and fails, while 65535 fits.
      if (s.width < 8 && v >> (8 * s.width) != 0) {
        return fail(fmt::format("gob: value for \"{}\" out of range", s.name));
      }
      switch (s.width) {
        case 1: *static_cast<uint8_t*>(s.dst) = uint8_t(v); break;
        case 2: *static_cast<uint16_t*>(s.dst) = uint16_t(v); break;
        case 4: *static_cast<uint32_t*>(s.dst) = uint32_t(v); break;
        default: *static_cast<uint64_t*>(s.dst) = v; break;
      }
      return {};
    }
    case Kind::integer: {
      int64_t v = 0;
      if (auto r = c.integer(v); !r) return r;
      if (s.width < 8) {
        // Width w takes -2^(8w-1) up to 2^(8w-1)-1, so width 1 accepts -128 through 127.
        int64_t lim = int64_t(1) << (8 * s.width - 1);
        if (v < -lim || v >= lim) return fail(fmt::format("gob: value for \"{}\" out of range", s.name));
      }
      switch (s.width) {
        case 1: *static_cast<int8_t*>(s.dst) = int8_t(v); break;
        case 2: *static_cast<int16_t*>(s.dst) = int16_t(v); break;
        case 4: *static_cast<int32_t*>(s.dst) = int32_t(v); break;
        default: *static_cast<int64_t*>(s.dst) = v; break;
      }
      return {};
    }
    case Kind::text:
    case Kind::bytes: {
      std::string_view b;
      if (auto r = c.bytes(b); !r) return r;
      // The bytes are copied out, since the view points into the stream.
      static_cast<std::string*>(s.dst)->assign(b);
      return {};
    }
    case Kind::hooked: {
      std::string_view b;
      if (auto r = c.bytes(b); !r) return r;
      // The hook gets the destination and the raw bytes, and its result becomes the result of this
      // field.
      return s.hook(s.dst, b);
    }
  }
  return {};
}

}  // namespace

Decoder::Decoder(std::string_view stream) : s_(std::make_unique<State>()) {
  // The decoder keeps pointers into the caller's bytes, which must stay alive while it decodes.
  s_->begin = s_->pos = reinterpret_cast<const uint8_t*>(stream.data());
  s_->end = s_->begin + stream.size();
}

Decoder::~Decoder() = default;

bool Decoder::AtEnd() const { return s_->pos == s_->end; }

Result Decoder::Decode(const StructTarget& target) {
  Cursor c{nullptr, nullptr};
  int64_t id = 0;
  if (auto r = s_->nextValue(c, id); !r) return r;
  const WireType* t = s_->find(id);
  if (!t || t->kind != WireType::K::record) {
    // Only record values can fill a struct target.
    return fail(fmt::format("gob: decoding into {}: remote type {} is not a record", target.name,
                            s_->typeName(id)));
  }
  // Which local field each wire field lands in (-1: dropped), checked for
  // every wire field before any value is read.
  constexpr size_t kInline = 16;
  // Up to 16 wire fields use the stack array; more use heapMap.
  int inlineMap[kInline];
  std::vector<int> heapMap;
  int* map = inlineMap;
  if (t->fields.size() > kInline) {
    heapMap.resize(t->fields.size());
    map = heapMap.data();
  }
  for (size_t i = 0; i < t->fields.size(); i++) {
    const WireField& wf = t->fields[i];
    if (!s_->known(wf.id)) return fail(fmt::format("gob: unknown type id {}", wf.id));
    map[i] = -1;
    // Fields match by name, the first target field with that name wins, and a name match of the
    // wrong kind fails the whole decode.
    for (size_t j = 0; j < target.fields.size(); j++) {
      const FieldSink& s = target.fields[j];
      if (s.name != wf.name) continue;
      if (!fits(s, wf.id, s_->find(wf.id))) {
        return fail(fmt::format("gob: wrong type ({}) for received field {}.{}", s_->typeName(wf.id),
                                target.name, wf.name));
      }
      map[i] = int(j);
      break;
    }
  }
  return State::record(c, int(t->fields.size()), [&](int f) -> Result {
    // Wire fields with no local field are read and dropped by their wire type.
    if (map[f] < 0) return s_->skip(c, t->fields[size_t(f)].id, 0);
    return store(target.fields[size_t(map[f])], c);
  });
}

Result Decoder::Decode(std::string& text) {
  Cursor c{nullptr, nullptr};
  int64_t id = 0;
  if (auto r = s_->nextValue(c, id); !r) return r;
  // Only the predefined string type decodes into text; a user type is refused here.
  if (id != kString) return fail(fmt::format("gob: decoding into a text: remote type {}", s_->typeName(id)));
  if (auto r = s_->singleton(c); !r) return r;
  std::string_view b;
  if (auto r = c.bytes(b); !r) return r;
  text.assign(b);
  return {};
}

Result Decoder::Decode(std::vector<std::string>& list) {
  Cursor c{nullptr, nullptr};
  int64_t id = 0;
  if (auto r = s_->nextValue(c, id); !r) return r;
  const WireType* t = s_->find(id);
  // Accepts only a slice whose elements are the predefined string type.
  if (!t || t->kind != WireType::K::slice || t->elem != kString) {
    return fail(fmt::format("gob: decoding into a list of texts: remote type {}", s_->typeName(id)));
  }
  if (auto r = s_->singleton(c); !r) return r;
  uint64_t n = 0;
  if (auto r = c.count(n, "array or slice"); !r) return r;
  for (uint64_t i = 0; i < n; i++) {
    std::string_view b;
    if (auto r = c.bytes(b); !r) return r;
    // Texts are appended, so entries already in the list stay.
    list.emplace_back(b);
  }
  return {};
}

std::expected<std::string, std::string> DecodeText(std::string_view stream) {
  std::string text;
  // Only the first value is read; any bytes after it are ignored.
  if (auto r = Decoder(stream).Decode(text); !r) return std::unexpected(r.error());
  return text;
}

// ---------------------------------------------------------------------------
// Registry.

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::type_index, std::less<>> byName;
  std::map<std::type_index, std::string> byType;
};

Registry& registry() {
  // Never deleted, so it stays usable while static objects are torn down at exit.
  static Registry* r = new Registry;  // used until the process ends
  return *r;
}

}  // namespace

Result RegisterName(std::string_view name, std::type_index type) {
  // typeid(void) stands for a name reserved without a type.
  const std::type_index none(typeid(void));
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.byName.find(name);
  if (it != r.byName.end()) {
    // Repeating a pair, or reserving a name already present, changes nothing and succeeds.
    if (type == none || it->second == type) return {};
    // A name reserved with void can later be bound to a type: ("x", void) then ("x", T) binds x to
    // T, and ("x", U) after that fails.
    if (it->second != none) {
      return fail(fmt::format("gob: registering duplicate types for \"{}\"", name));
    }
  }
  if (type != none) {
    auto t = r.byType.find(type);
    // A type may carry only one name.
    if (t != r.byType.end() && t->second != name) {
      return fail(fmt::format("gob: registering duplicate names for \"{}\"", name));
    }
    // emplace leaves an existing entry alone, and any existing entry already holds this name.
    r.byType.emplace(type, std::string(name));
  }
  if (it != r.byName.end()) {
    it->second = type;
  } else {
    r.byName.emplace(std::string(name), type);
  }
  return {};
}

bool IsRegistered(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  // Names reserved with void count as registered too.
  return r.byName.contains(name);
}

}  // namespace ombrix::gob
