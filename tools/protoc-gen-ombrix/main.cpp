// protoc-gen-ombrix: protoc plugin that writes our records and codecs.
//
// For each schema file it writes NAME.pb.h and NAME.pb.cpp: one record per
// message with Size, the back-to-front encoder and the decoder written out
// field by field (key bytes as constants), getters with schema defaults, the
// text and JSON forms, open enumerations with their name tables, the gzip
// descriptor (spliced as the settings say) and the package's Init function.
//
// Settings, given as protoc plugin options (--ombrix_opt=key=value):
//   suffix=Pelorin            ErrIntOverflowPelorin, skipPelorin, InitPelorin
//   namespace=ombrix::pelorin C++ namespace (default ombrix::<package>)
//   registry_prefix=pelorin   registered names (default: the package)
//   illegal_tag=wiretype|key  second value of the illegal-tag text
//   partial_varint=drop|keep  keep: a varint cut short still sets the member
//   file_options=63017:true/11:pelorin
//                             file options written into the descriptor, in
//                             this order, in place of the schema's own
//   dup_message=abort|log     a record type registered twice
//   packed_reserve=numbers|all
//                             which packed runs reserve their element count
//                             in an empty list first: numbers only, or
//                             enumeration lists too
//   descriptor_name=NAME      name of the descriptor function
//   parts=N                   records' code in NAME.pb.1.cpp .. NAME.pb.N.cpp
//                             beside NAME.pb.cpp, so a big schema compiles
//                             in pieces
//   include_dir=message/pelorin
//                             where the generated files are included from
//   import=FILE|INCLUDE_DIR|NAMESPACE|SUFFIX
//                             how an imported schema's code is reached
//                             (repeatable)
//   packed_runs=bounded       a packed element that runs past the end of its
//                             run fails (unexpected EOF); default: elements
//                             are bounded by the end of the input only
//   label_buffer=PARENT:CHILD.FIELD
//                             PARENT (a request) decodes the FIELD lists of
//                             all its CHILD records (series) into one buffer
//                             of its own, each child's list a view of its run
//                             in it; the texts of FIELD's message (labels)
//                             are views into the decoded input wherever that
//                             message is decoded. Given to every file that
//                             holds one of the three.
//   release=MESSAGE:FUNCTION  MESSAGE gets a member Release() that gives the
//                             record back through FUNCTION(MESSAGE*), a free
//                             function of the namespace written beside the
//                             generated code (repeatable)
#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/compiler/plugin.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/printer.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <zlib.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pb = google::protobuf;
using pb::Descriptor;
using pb::EnumDescriptor;
using pb::FieldDescriptor;
using pb::FileDescriptor;
using pb::OneofDescriptor;

namespace {

struct Import {
  std::string include_dir, ns, suffix;
};

struct Settings {
  std::string suffix, ns, registry_prefix, descriptor_name, include_dir;
  bool illegal_tag_key = false;
  bool keep_partial_varint = false;
  bool dup_log = false;
  bool reserve_enum_runs = false;
  bool has_file_options = false;
  int parts = 0;  // records spread over NAME.pb.1.cpp .. NAME.pb.N.cpp
  bool packed_bounded = false;
  std::string buffer_parent, buffer_child, buffer_field;  // label_buffer
  std::vector<std::pair<int, std::string>> file_options;
  std::map<std::string, Import> imports;
  std::map<std::string, std::string> release;  // message name -> function
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

std::string CamelCase(const std::string& s) {
  std::string out;
  bool upper = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (i + 1 < s.size() && std::islower(static_cast<unsigned char>(s[i + 1]))) {
        upper = true;
        continue;
      }
      out.push_back('_');
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      out.push_back(c);
      upper = true;
      continue;
    }
    if (upper && std::islower(static_cast<unsigned char>(c))) c = static_cast<char>(std::toupper(c));
    upper = false;
    out.push_back(c);
  }
  return out;
}

std::string BaseName(const std::string& file) {
  std::string b = file;
  if (auto s = b.rfind('/'); s != std::string::npos) b = b.substr(s + 1);
  if (b.size() > 6 && b.substr(b.size() - 6) == ".proto") b.resize(b.size() - 6);
  return b;
}

std::string DefaultNamespace(const FileDescriptor* f) {
  std::string ns = "ombrix";
  for (auto& part : Split(f->package(), '.'))
    if (!part.empty()) ns += "::" + part;
  return ns;
}

// Names that a generated identifier may not take: C++ words, common macros
// and the operations of every record.
const std::set<std::string>& Reserved() {
  static const std::set<std::string> r = {
      "and", "or", "not", "xor", "bool", "true", "false", "int", "char", "float", "double", "class",
      "struct", "union", "enum", "delete", "new", "this", "default", "case", "switch", "private",
      "public", "protected", "operator", "template", "typename", "namespace", "register", "return",
      "NULL", "EOF", "TRUE", "FALSE", "DOMAIN", "OVERFLOW", "UNDERFLOW", "SING", "TLOSS", "PLOSS",
      "errno", "stdin", "stdout", "stderr", "assert", "linux", "unix", "major", "minor",
      "Size", "Reset", "String", "TextString", "Marshal", "MarshalTo", "MarshalToSizedBuffer",
      "Unmarshal", "Descriptor", "Merge", "New", "FullName", "ToJSON", "WriteText", "DiscardUnknown",
      "EncodeBack", "Decode", "UnmarshalHook", "MarshalHook", "SizeHook", "XXX_unrecognized",
      "XXX_sizecache", "ProtoMessage", "Clear"};
  return r;
}

enum class Kind { u32, u64, i32, i64, s32, s64, boolean, enumeration, fixed32, fixed64, sfixed32, sfixed64, f32, f64, str, bytes, message };

Kind KindOf(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_UINT32: return Kind::u32;
    case FieldDescriptor::TYPE_UINT64: return Kind::u64;
    case FieldDescriptor::TYPE_INT32: return Kind::i32;
    case FieldDescriptor::TYPE_INT64: return Kind::i64;
    case FieldDescriptor::TYPE_SINT32: return Kind::s32;
    case FieldDescriptor::TYPE_SINT64: return Kind::s64;
    case FieldDescriptor::TYPE_BOOL: return Kind::boolean;
    case FieldDescriptor::TYPE_ENUM: return Kind::enumeration;
    case FieldDescriptor::TYPE_FIXED32: return Kind::fixed32;
    case FieldDescriptor::TYPE_FIXED64: return Kind::fixed64;
    case FieldDescriptor::TYPE_SFIXED32: return Kind::sfixed32;
    case FieldDescriptor::TYPE_SFIXED64: return Kind::sfixed64;
    case FieldDescriptor::TYPE_FLOAT: return Kind::f32;
    case FieldDescriptor::TYPE_DOUBLE: return Kind::f64;
    case FieldDescriptor::TYPE_STRING: return Kind::str;
    case FieldDescriptor::TYPE_BYTES: return Kind::bytes;
    default: return Kind::message;
  }
}

int WireType(Kind k) {
  switch (k) {
    case Kind::fixed32: case Kind::sfixed32: case Kind::f32: return 5;
    case Kind::fixed64: case Kind::sfixed64: case Kind::f64: return 1;
    case Kind::str: case Kind::bytes: case Kind::message: return 2;
    default: return 0;
  }
}

bool IsNumeric(Kind k) { return k != Kind::str && k != Kind::bytes && k != Kind::message; }

std::string KeyBytesLiteral(int number, int wire, int* len) {
  uint64_t key = static_cast<uint64_t>(number) << 3 | static_cast<uint64_t>(wire);
  std::vector<unsigned> b;
  do {
    unsigned byte = key & 0x7f;
    key >>= 7;
    if (key) byte |= 0x80;
    b.push_back(byte);
  } while (key);
  *len = static_cast<int>(b.size());
  char buf[8];
  std::string out;
  if (b.size() == 1) {
    std::snprintf(buf, sizeof buf, "0x%02x", b[0]);
    return std::string("*--p = ") + buf + ";";
  }
  out = "p -= " + std::to_string(b.size()) + ";";
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "0x%02x", b[i]);
    out += " p[" + std::to_string(i) + "] = " + buf + ";";
  }
  return out;
}

std::string CEscape(const std::string& s) {
  std::string out;
  char buf[8];
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string Gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  gz_header h{};
  h.os = 255;  // unknown system, as the published descriptors carry
  h.time = 0;
  deflateSetHeader(&zs, &h);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

class FileGen {
 public:
  FileGen(const FileDescriptor* file, Settings s) : file_(file), s_(std::move(s)) {
    proto3_ = file->syntax() == FileDescriptor::SYNTAX_PROTO3;
    CollectTypes();
    ResolveBuffer();
  }

  bool Generate(pb::compiler::GeneratorContext* ctx, std::string* error);

 private:
  struct Msg {
    const Descriptor* d;
    std::string cpp;         // record type name (Outer_Inner)
    std::string schema;      // schema name as in error texts
    std::string reg;         // registered name
    std::vector<int> path;   // index path
  };
  struct En {
    const EnumDescriptor* d;
    std::string cpp, reg;
    std::vector<int> path;
  };

  void CollectTypes();
  void CollectMessage(const Descriptor* d, const std::string& prefix, const std::string& schema_prefix, std::vector<int> path);
  std::string TypeName(const Descriptor* d) const;
  std::string TypeName(const EnumDescriptor* d) const;
  std::string NsOf(const FileDescriptor* f) const;
  std::string Member(const FieldDescriptor* f) const;
  std::string OneofMember(const OneofDescriptor* o) const;
  std::string Wrapper(const FieldDescriptor* f) const;
  std::string ElemType(const FieldDescriptor* f) const;
  std::string MemberType(const FieldDescriptor* f) const;
  bool HasPresence(const FieldDescriptor* f) const;  // value with a presence bit
  int Bit(const FieldDescriptor* f) const { return bits_.at(f); }
  std::string Store(const FieldDescriptor* f) const { return "v_" + CamelCase(f->name()); }
  std::string Present(const FieldDescriptor* f) const;   // condition: the field is set
  std::string MarkPresent(const FieldDescriptor* f) const;  // statement
  int BitWords(const Descriptor* d) const;
  bool InOneof(const FieldDescriptor* f) const { return f->real_containing_oneof() != nullptr; }
  bool Packed(const FieldDescriptor* f) const { return f->is_repeated() && IsNumeric(KindOf(f)) && f->is_packed(); }
  std::string DefaultExpr(const FieldDescriptor* f) const;
  bool HasDefaultConst(const FieldDescriptor* f) const;
  std::string ToWire(const FieldDescriptor* f, const std::string& v) const;
  std::string ValueSize(const FieldDescriptor* f, const std::string& v) const;
  // The size of the whole field: key of kl bytes and value.
  std::string FieldSize(const FieldDescriptor* f, int kl, const std::string& v) const;
  std::string PutValue(const FieldDescriptor* f, const std::string& v) const;
  // Can encoding a record of this type fail: is a required field reachable
  // from it through its message fields (itself included)?
  bool MayFail(const Descriptor* d) const;
  std::string FromVarint(const FieldDescriptor* f, const std::string& v) const;
  std::string ZeroTest(const FieldDescriptor* f, const std::string& v) const;
  std::string Suffix() const { return s_.suffix; }
  std::string DescriptorBytes(std::string* error) const;
  // label_buffer: the shared list field, its element (whose texts are
  // views), the parent holding the buffer; null where not set or not found.
  void ResolveBuffer();
  bool IsSharedField(const FieldDescriptor* f) const { return f == shared_field_; }
  bool IsBorrowedText(const FieldDescriptor* f) const {
    return shared_elem_ && f->containing_type() == shared_elem_ && !f->is_repeated() &&
           (KindOf(f) == Kind::str || KindOf(f) == Kind::bytes) && !InOneof(f);
  }
  bool IsParent(const Descriptor* d) const { return shared_field_ && d == shared_parent_; }
  bool Borrows(const Descriptor* d) const;
  std::string BufferType() const { return "::ombrix::proto::SharedBuffer<" + TypeName(shared_elem_) + ">"; }
  std::string BufferMember() const;

  void Header(std::ostringstream& h);
  void Prelude(std::ostringstream& c);
  void Source(std::ostringstream& c, const std::string& gz, std::vector<std::ostringstream>& parts);
  std::string Internal() const { return "pb_" + BaseName(file_->name()); }
  void RecordDecl(std::ostringstream& h, const Msg& m);
  void RecordDefs(std::ostringstream& c, const Msg& m);
  void SizeFn(std::ostringstream& c, const Msg& m);
  void EncodeFn(std::ostringstream& c, const Msg& m);
  void DecodeFn(std::ostringstream& c, const Msg& m);
  void DecodeField(std::ostringstream& c, const Msg& m, const FieldDescriptor* f, int required_bit);
  void TextFn(std::ostringstream& c, const Msg& m);
  void JSONFn(std::ostringstream& c, const Msg& m);
  void DiscardFn(std::ostringstream& c, const Msg& m);
  void TextField(std::ostringstream& c, const FieldDescriptor* f, const std::string& v, const std::string& ind);
  std::string JSONValue(const FieldDescriptor* f, const std::string& v) const;
  std::string Binding(const FieldDescriptor* f) const;

  const FileDescriptor* file_;
  Settings s_;
  bool proto3_ = false;
  std::vector<Msg> msgs_;
  std::vector<En> enums_;
  std::map<const Descriptor*, std::string> msg_names_;
  std::map<const FieldDescriptor*, int> bits_;  // presence bit of each field that has one
  std::set<std::string> type_names_;
  const FieldDescriptor* shared_field_ = nullptr;
  const Descriptor* shared_elem_ = nullptr;
  const Descriptor* shared_parent_ = nullptr;
  const Descriptor* shared_child_ = nullptr;
};

void FileGen::ResolveBuffer() {
  if (s_.buffer_child.empty()) return;
  const std::string pkg = file_->package().empty() ? "" : file_->package() + ".";
  shared_child_ = file_->pool()->FindMessageTypeByName(pkg + s_.buffer_child);
  shared_parent_ = file_->pool()->FindMessageTypeByName(pkg + s_.buffer_parent);
  if (shared_child_ == nullptr) return;
  shared_field_ = shared_child_->FindFieldByName(s_.buffer_field);
  if (shared_field_ && shared_field_->is_repeated() && KindOf(shared_field_) == Kind::message) shared_elem_ = shared_field_->message_type();
  else shared_field_ = nullptr;
}

std::string FileGen::BufferMember() const {
  std::string n = CamelCase(shared_elem_->name());
  n[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(n[0])));
  return n + "Buffer";
}

// Whether decoding the record may leave views into the input in it.
bool FileGen::Borrows(const Descriptor* d) const {
  if (shared_elem_ == nullptr) return false;
  std::set<const Descriptor*> seen;
  std::vector<const Descriptor*> todo{d};
  while (!todo.empty()) {
    const Descriptor* x = todo.back();
    todo.pop_back();
    if (x == shared_elem_) return true;
    if (!seen.insert(x).second) continue;
    for (int i = 0; i < x->field_count(); ++i)
      if (KindOf(x->field(i)) == Kind::message) todo.push_back(x->field(i)->message_type());
  }
  return false;
}

std::string FileGen::NsOf(const FileDescriptor* f) const {
  if (f == file_) return s_.ns;
  if (auto it = s_.imports.find(f->name()); it != s_.imports.end() && !it->second.ns.empty()) return it->second.ns;
  return DefaultNamespace(f);
}

void FileGen::CollectMessage(const Descriptor* d, const std::string& prefix, const std::string& schema_prefix,
                             std::vector<int> path) {
  Msg m;
  m.d = d;
  m.cpp = prefix.empty() ? CamelCase(d->name()) : prefix + "_" + CamelCase(d->name());
  m.schema = schema_prefix.empty() ? d->name() : schema_prefix + "." + d->name();
  m.reg = s_.registry_prefix + "." + m.schema;
  m.path = path;
  msgs_.push_back(m);
  type_names_.insert(m.cpp);
  for (int i = 0; i < d->enum_type_count(); ++i) {
    const EnumDescriptor* e = d->enum_type(i);
    En en{e, m.cpp + "_" + e->name(), s_.registry_prefix + "." + m.cpp + "_" + e->name(), path};
    en.path.push_back(i);
    enums_.push_back(en);
    type_names_.insert(en.cpp);
  }
  for (int i = 0; i < d->nested_type_count(); ++i) {
    if (d->nested_type(i)->options().map_entry()) continue;
    auto p = path;
    p.push_back(i);
    CollectMessage(d->nested_type(i), m.cpp, m.schema, p);
  }
}

void FileGen::CollectTypes() {
  for (int i = 0; i < file_->enum_type_count(); ++i) {
    const EnumDescriptor* e = file_->enum_type(i);
    enums_.push_back(En{e, e->name(), s_.registry_prefix + "." + e->name(), {i}});
    type_names_.insert(e->name());
  }
  for (int i = 0; i < file_->message_type_count(); ++i) CollectMessage(file_->message_type(i), "", "", {i});
  for (auto& m : msgs_) {
    msg_names_[m.d] = m.cpp;
    int bit = 0;
    for (int i = 0; i < m.d->field_count(); ++i)
      if (HasPresence(m.d->field(i))) bits_[m.d->field(i)] = bit++;
  }
  // Types of imported files are named unqualified inside records too.
  for (int i = 0; i < file_->dependency_count(); ++i) {
    const FileDescriptor* dep = file_->dependency(i);
    for (int j = 0; j < dep->message_type_count(); ++j) type_names_.insert(CamelCase(dep->message_type(j)->name()));
    for (int j = 0; j < dep->enum_type_count(); ++j) type_names_.insert(dep->enum_type(j)->name());
  }
}

std::string FileGen::TypeName(const Descriptor* d) const {
  std::string name;
  for (const Descriptor* p = d; p; p = p->containing_type()) name = name.empty() ? CamelCase(p->name()) : CamelCase(p->name()) + "_" + name;
  if (d->file() == file_) return name;
  return "::" + NsOf(d->file()) + "::" + name;
}

std::string FileGen::TypeName(const EnumDescriptor* e) const {
  std::string name = e->name();
  for (const Descriptor* p = e->containing_type(); p; p = p->containing_type()) name = CamelCase(p->name()) + "_" + name;
  if (e->file() == file_) return name;
  return "::" + NsOf(e->file()) + "::" + name;
}

std::string FileGen::Member(const FieldDescriptor* f) const {
  std::string n = CamelCase(f->name());
  const std::string own = msg_names_.count(f->containing_type()) ? msg_names_.at(f->containing_type()) : "";
  if (n == own || type_names_.count(n) || Reserved().count(n)) n += "_";
  return n;
}

std::string FileGen::OneofMember(const OneofDescriptor* o) const {
  std::string n = CamelCase(o->name());
  if (type_names_.count(n) || Reserved().count(n)) n += "_";
  return n;
}

std::string FileGen::Wrapper(const FieldDescriptor* f) const {
  return msg_names_.at(f->containing_type()) + "_" + CamelCase(f->name());
}

std::string FileGen::ElemType(const FieldDescriptor* f) const {
  switch (KindOf(f)) {
    case Kind::u32: case Kind::fixed32: return "uint32_t";
    case Kind::u64: case Kind::fixed64: return "uint64_t";
    case Kind::i32: case Kind::s32: case Kind::sfixed32: return "int32_t";
    case Kind::i64: case Kind::s64: case Kind::sfixed64: return "int64_t";
    case Kind::boolean: return "bool";
    case Kind::f32: return "float";
    case Kind::f64: return "double";
    case Kind::str: case Kind::bytes: return "std::string";
    case Kind::enumeration: return TypeName(f->enum_type());
    case Kind::message: return TypeName(f->message_type());
  }
  return "";
}

bool FileGen::HasPresence(const FieldDescriptor* f) const {
  if (f->is_repeated() || KindOf(f) == Kind::message || InOneof(f)) return false;
  // proto2 and proto3 `optional`: absent differs from present and empty.
  return f->has_presence();
}

std::string FileGen::MemberType(const FieldDescriptor* f) const {
  const std::string e = ElemType(f);
  if (IsSharedField(f)) return "::ombrix::proto::SharedList<" + e + ">";
  if (IsBorrowedText(f) && !HasPresence(f)) return "::ombrix::proto::TextRef";
  if (f->is_repeated() && KindOf(f) == Kind::message) return "::ombrix::proto::RecordList<" + e + ">";
  if (f->is_repeated()) return "std::vector<" + e + ">";
  if (KindOf(f) == Kind::message) return "::ombrix::proto::Box<" + e + ">";
  return e;
}

std::string FileGen::Present(const FieldDescriptor* f) const {
  const int b = Bit(f);
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%xu", 1u << (b % 32));
  return "((has_[" + std::to_string(b / 32) + "] & " + mask + ") != 0)";
}

std::string FileGen::MarkPresent(const FieldDescriptor* f) const {
  const int b = Bit(f);
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%xu", 1u << (b % 32));
  return "has_[" + std::to_string(b / 32) + "] |= " + mask + ";";
}

int FileGen::BitWords(const Descriptor* d) const {
  int n = 0;
  for (int i = 0; i < d->field_count(); ++i)
    if (HasPresence(d->field(i))) ++n;
  return (n + 31) / 32;
}

std::string FloatLiteral(double v, bool is_float) {
  if (std::isnan(v)) return is_float ? "std::numeric_limits<float>::quiet_NaN()" : "std::numeric_limits<double>::quiet_NaN()";
  if (std::isinf(v)) {
    std::string inf = is_float ? "std::numeric_limits<float>::infinity()" : "std::numeric_limits<double>::infinity()";
    return v < 0 ? "-" + inf : inf;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return is_float ? "static_cast<float>(" + s + ")" : s;
}

std::string FileGen::DefaultExpr(const FieldDescriptor* f) const {
  switch (KindOf(f)) {
    case Kind::u32: case Kind::fixed32: return std::to_string(f->default_value_uint32()) + "u";
    case Kind::u64: case Kind::fixed64: return std::to_string(f->default_value_uint64()) + "ull";
    case Kind::i32: case Kind::s32: case Kind::sfixed32: {
      int32_t v = f->default_value_int32();
      return v == INT32_MIN ? "INT32_MIN" : std::to_string(v);
    }
    case Kind::i64: case Kind::s64: case Kind::sfixed64: {
      int64_t v = f->default_value_int64();
      return v == INT64_MIN ? "INT64_MIN" : std::to_string(v) + "ll";
    }
    case Kind::boolean: return f->default_value_bool() ? "true" : "false";
    case Kind::f32: return FloatLiteral(f->default_value_float(), true);
    case Kind::f64: return FloatLiteral(f->default_value_double(), false);
    case Kind::enumeration:
      return "static_cast<" + TypeName(f->enum_type()) + ">(" + std::to_string(f->default_value_enum()->number()) + ")";
    case Kind::str: case Kind::bytes:
      return "std::string_view(\"" + CEscape(f->default_value_string()) + "\", " + std::to_string(f->default_value_string().size()) + ")";
    default: return "";
  }
}

bool FileGen::HasDefaultConst(const FieldDescriptor* f) const {
  return f->has_default_value() && !f->is_repeated() && KindOf(f) != Kind::message;
}

// The value as the unsigned 64-bit number that goes on the wire.
std::string FileGen::ToWire(const FieldDescriptor* f, const std::string& v) const {
  switch (KindOf(f)) {
    case Kind::u32: case Kind::u64: return v;
    case Kind::i32: return "static_cast<uint64_t>(static_cast<int64_t>(" + v + "))";
    case Kind::enumeration: return "static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(" + v + ")))";
    case Kind::i64: return "static_cast<uint64_t>(" + v + ")";
    case Kind::s32: return "::ombrix::proto::ZigZag32(" + v + ")";
    case Kind::s64: return "::ombrix::proto::ZigZag64(" + v + ")";
    case Kind::boolean: return "static_cast<uint64_t>(" + v + " ? 1 : 0)";
    case Kind::fixed32: return v;
    case Kind::sfixed32: return "static_cast<uint32_t>(" + v + ")";
    case Kind::f32: return "::ombrix::proto::FloatBits(" + v + ")";
    case Kind::fixed64: return v;
    case Kind::sfixed64: return "static_cast<uint64_t>(" + v + ")";
    case Kind::f64: return "::ombrix::proto::DoubleBits(" + v + ")";
    default: return v;
  }
}

std::string FileGen::ValueSize(const FieldDescriptor* f, const std::string& v) const {
  switch (WireType(KindOf(f))) {
    case 5: return "4";
    case 1: return "8";
    case 2:
      if (KindOf(f) == Kind::message) return "::ombrix::proto::LengthDelimitedSize(" + v + ".Size())";
      return "::ombrix::proto::LengthDelimitedSize(" + v + ".size())";
    default:
      if (KindOf(f) == Kind::boolean) return "1";
      return "::ombrix::proto::VarintSize(" + ToWire(f, v) + ")";
  }
}

std::string FileGen::FieldSize(const FieldDescriptor* f, int kl, const std::string& v) const {
  if (WireType(KindOf(f)) == 0 && KindOf(f) != Kind::boolean)
    return "::ombrix::proto::KeyedVarintSize(" + std::to_string(kl) + ", " + ToWire(f, v) + ")";
  return std::to_string(kl) + " + " + ValueSize(f, v);
}

// Writes the value (with its length for wire type 2) in front of p.
std::string FileGen::PutValue(const FieldDescriptor* f, const std::string& v) const {
  switch (WireType(KindOf(f))) {
    case 5: return "p = ::ombrix::proto::PutFixed32Back(p, " + ToWire(f, v) + ");";
    case 1: return "p = ::ombrix::proto::PutFixed64Back(p, " + ToWire(f, v) + ");";
    case 2:
      if (KindOf(f) == Kind::message)
        return "{ uint8_t* q = " + v + ".EncodeBack(p, strict); " +
               std::string(MayFail(f->message_type()) ? "if (q == nullptr) return nullptr; " : "") +
               "const size_t len = static_cast<size_t>(p - q); p = ::ombrix::proto::PutVarintBack(q, len); }";
      return "p = ::ombrix::proto::PutBytesBack(p, " + v + "); p = ::ombrix::proto::PutVarintBack(p, " + v + ".size());";
    default:
      if (KindOf(f) == Kind::boolean) return "*--p = " + v + " ? 1 : 0;";
      return "p = ::ombrix::proto::PutVarintBack(p, " + ToWire(f, v) + ");";
  }
}

bool FileGen::MayFail(const Descriptor* d) const {
  std::set<const Descriptor*> seen{d};
  std::vector<const Descriptor*> todo{d};
  while (!todo.empty()) {
    const Descriptor* m = todo.back();
    todo.pop_back();
    for (int i = 0; i < m->field_count(); ++i) {
      const FieldDescriptor* f = m->field(i);
      if (f->is_required()) return true;
      if (KindOf(f) == Kind::message && seen.insert(f->message_type()).second) todo.push_back(f->message_type());
    }
  }
  return false;
}

// The member value from the raw wire value v (uint64_t, or uint32_t for
// fixed32 kinds).
std::string FileGen::FromVarint(const FieldDescriptor* f, const std::string& v) const {
  switch (KindOf(f)) {
    case Kind::u32: return "static_cast<uint32_t>(" + v + ")";
    case Kind::u64: return v;
    case Kind::i32: return "static_cast<int32_t>(static_cast<uint32_t>(" + v + "))";
    case Kind::i64: return "static_cast<int64_t>(" + v + ")";
    case Kind::s32: return "::ombrix::proto::UnZigZag32(static_cast<uint32_t>(" + v + "))";
    case Kind::s64: return "::ombrix::proto::UnZigZag64(" + v + ")";
    case Kind::boolean: return "(" + v + " != 0)";
    case Kind::enumeration: return "static_cast<" + TypeName(f->enum_type()) + ">(static_cast<int32_t>(static_cast<uint32_t>(" + v + ")))";
    case Kind::fixed32: return v;
    case Kind::sfixed32: return "static_cast<int32_t>(" + v + ")";
    case Kind::f32: return "std::bit_cast<float>(" + v + ")";
    case Kind::fixed64: return v;
    case Kind::sfixed64: return "static_cast<int64_t>(" + v + ")";
    case Kind::f64: return "std::bit_cast<double>(" + v + ")";
    default: return v;
  }
}

// proto3 implicit presence: is the value the zero that is not written?
std::string FileGen::ZeroTest(const FieldDescriptor* f, const std::string& v) const {
  switch (KindOf(f)) {
    case Kind::str: case Kind::bytes: return v + ".empty()";
    case Kind::boolean: return "!" + v;
    case Kind::enumeration: return "static_cast<int32_t>(" + v + ") == 0";
    case Kind::f32: case Kind::f64: return "(" + v + " == 0)";  // +0.0 and -0.0; NaN is written
    default: return v + " == 0";
  }
}

// The field's binding text: wire kind, number, label, schema and JSON
// names, enumeration and default ("varint,14,opt,name=role_real,
// json=roleReal,enum=pelorin.RoleType,def=0").
std::string FileGen::Binding(const FieldDescriptor* f) const {
  std::string kind;
  switch (f->type()) {
    case FieldDescriptor::TYPE_SINT32: kind = "zigzag32"; break;
    case FieldDescriptor::TYPE_SINT64: kind = "zigzag64"; break;
    case FieldDescriptor::TYPE_FIXED32: case FieldDescriptor::TYPE_SFIXED32: case FieldDescriptor::TYPE_FLOAT:
      kind = "fixed32"; break;
    case FieldDescriptor::TYPE_FIXED64: case FieldDescriptor::TYPE_SFIXED64: case FieldDescriptor::TYPE_DOUBLE:
      kind = "fixed64"; break;
    case FieldDescriptor::TYPE_STRING: case FieldDescriptor::TYPE_BYTES: case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      kind = "bytes"; break;
    default: kind = "varint"; break;
  }
  std::string b = kind + "," + std::to_string(f->number()) + "," + (f->is_repeated() ? "rep" : f->is_required() ? "req" : "opt");
  b += ",name=" + f->name();
  if (f->json_name() != f->name()) b += ",json=" + f->json_name();
  if (f->type() == FieldDescriptor::TYPE_ENUM) b += ",enum=" + f->enum_type()->full_name();
  if (f->has_default_value()) {
    pb::FieldDescriptorProto fp;
    f->CopyTo(&fp);
    b += ",def=";
    if (f->type() == FieldDescriptor::TYPE_ENUM) b += std::to_string(f->default_value_enum()->number());
    else if (f->type() == FieldDescriptor::TYPE_BOOL) b += f->default_value_bool() ? "1" : "0";
    else b += fp.default_value();
  }
  return b;
}

std::string FileGen::DescriptorBytes(std::string* error) const {
  pb::FileDescriptorProto fdp;
  file_->CopyTo(&fdp);
  file_->CopyJsonNameTo(&fdp);
  fdp.clear_source_code_info();
  for (auto& svc : *fdp.mutable_service())
    for (auto& m : *svc.mutable_method()) m.mutable_options();  // present and empty
  if (fdp.public_dependency_size() || fdp.weak_dependency_size()) {
    *error = "public and weak imports are not supported";
    return "";
  }
  std::string syntax = fdp.has_syntax() ? fdp.syntax() : "";
  fdp.clear_syntax();
  std::string options;
  if (s_.has_file_options) {
    fdp.clear_options();
    for (auto& [num, val] : s_.file_options) {
      if (val == "true" || val == "false") {
        AppendVarint(options, static_cast<uint64_t>(num) << 3);
        AppendVarint(options, val == "true" ? 1 : 0);
      } else {
        AppendVarint(options, static_cast<uint64_t>(num) << 3 | 2);
        AppendVarint(options, val.size());
        options += val;
      }
    }
  } else if (fdp.has_options()) {
    options = fdp.options().SerializeAsString();
    fdp.clear_options();
  }
  std::string out = fdp.SerializeAsString();
  // Options (8) and syntax (12) go after everything else the file holds.
  if (s_.has_file_options || !options.empty()) {
    AppendVarint(out, 8 << 3 | 2);
    AppendVarint(out, options.size());
    out += options;
  }
  if (!syntax.empty()) {
    AppendVarint(out, 12 << 3 | 2);
    AppendVarint(out, syntax.size());
    out += syntax;
  }
  return out;
}

bool FileGen::Generate(pb::compiler::GeneratorContext* ctx, std::string* error) {
  for (auto& m : msgs_) {
    for (int i = 0; i < m.d->field_count(); ++i) {
      const FieldDescriptor* f = m.d->field(i);
      if (f->is_map()) {
        *error = m.schema + "." + f->name() + ": map fields are not supported (write the entries as a repeated message)";
        return false;
      }
      if (f->type() == FieldDescriptor::TYPE_GROUP) {
        *error = m.schema + "." + f->name() + ": group fields are not supported";
        return false;
      }
    }
    // Members and accessors share the record's scope: refuse a schema whose
    // names would meet there rather than write code that does not build.
    std::map<std::string, std::string> names;
    for (int i = 0; i < m.d->field_count(); ++i) {
      const FieldDescriptor* f = m.d->field(i);
      std::vector<std::string> own;
      const std::string cm = CamelCase(f->name());
      if (InOneof(f)) names.emplace(OneofMember(f->real_containing_oneof()), f->real_containing_oneof()->name());
      else if (!HasPresence(f)) own.push_back(Member(f));
      own.push_back("Get" + cm);
      if (!InOneof(f) && !f->is_repeated() && KindOf(f) != Kind::message) {
        own.push_back("Set" + cm);
        if (KindOf(f) == Kind::str || KindOf(f) == Kind::bytes) own.push_back("Mutable" + cm);
        if (HasPresence(f)) {
          own.push_back("Has" + cm);
          own.push_back("Clear" + cm);
        }
      }
      for (auto& n : own) {
        auto [it, fresh] = names.emplace(n, f->name());
        if (!fresh && it->second != f->name()) {
          *error = m.schema + ": fields " + it->second + " and " + f->name() + " both give the name " + n;
          return false;
        }
      }
    }
  }
  const std::string plain = DescriptorBytes(error);
  if (!error->empty()) return false;
  const std::string gz = Gzip(plain);
  std::ostringstream h, c;
  std::vector<std::ostringstream> parts(static_cast<size_t>(s_.parts));
  Header(h);
  Source(c, gz, parts);
  const std::string base = BaseName(file_->name());
  auto write = [&](const std::string& name, const std::ostringstream& text) {
    std::unique_ptr<pb::io::ZeroCopyOutputStream> out(ctx->Open(name));
    pb::io::Printer p(out.get(), '$');
    p.PrintRaw(text.str());
  };
  write(base + ".pb.h", h);
  write(base + ".pb.cpp", c);
  for (size_t i = 0; i < parts.size(); ++i) write(base + ".pb." + std::to_string(i + 1) + ".cpp", parts[i]);
  return true;
}

void FileGen::Header(std::ostringstream& h) {
  h << "// Generated by protoc-gen-ombrix from " << file_->name() << ". Do not edit by hand.\n";
  h << "#pragma once\n\n";
  h << "#include <array>\n#include <cstddef>\n#include <cstdint>\n#include <memory>\n#include <optional>\n#include <span>\n"
       "#include <string>\n#include <string_view>\n#include <unordered_map>\n#include <variant>\n#include <vector>\n\n";
  h << "#include \"message/runtime/message.h\"\n";
  for (int i = 0; i < file_->dependency_count(); ++i) {
    const FileDescriptor* dep = file_->dependency(i);
    if (dep->message_type_count() == 0 && dep->enum_type_count() == 0) continue;
    auto it = s_.imports.find(dep->name());
    std::string dir = it != s_.imports.end() ? it->second.include_dir : s_.include_dir;
    h << "#include \"" << dir << "/" << BaseName(dep->name()) << ".pb.h\"\n";
  }
  h << "\nnamespace " << s_.ns << " {\n\n";
  h << "// Decode error values of " << file_->name() << ", made once and compared by identity.\n";
  h << "const ::ombrix::proto::Error& ErrInvalidLength" << Suffix() << "();\n";
  h << "const ::ombrix::proto::Error& ErrIntOverflow" << Suffix() << "();\n";
  h << "const ::ombrix::proto::Error& ErrUnexpectedEndOfGroup" << Suffix() << "();\n";
  h << "// Length of the field at the start of `data`, key included.\n";
  h << "::ombrix::proto::Expected<uint64_t, ::ombrix::proto::Error> skip" << Suffix() << "(std::string_view data);\n";
  h << "// The gzip-compressed file descriptor of " << file_->name() << ".\n";
  h << "std::span<const uint8_t> " << s_.descriptor_name << "();\n";
  h << "// Registers " << file_->name() << " (after the schema files it imports); later calls do nothing.\n";
  h << "void Init" << Suffix() << "();\n\n";

  for (auto& e : enums_) {
    h << "enum class " << e.cpp << " : int32_t {\n";
    for (int i = 0; i < e.d->value_count(); ++i) {
      std::string n = e.d->value(i)->name();
      if (Reserved().count(n)) n += "_";
      h << "  " << n << " = " << e.d->value(i)->number() << ",\n";
    }
    h << "};\n";
    h << "const std::unordered_map<int32_t, std::string_view>& " << e.cpp << "_name();\n";
    h << "const std::unordered_map<std::string_view, int32_t>& " << e.cpp << "_value();\n";
    h << "std::string String(" << e.cpp << " v);\n";
    h << "inline std::optional<" << e.cpp << "> Enum(" << e.cpp << " v) { return v; }\n";
    h << "::ombrix::proto::Expected<void, ::ombrix::proto::Error> UnmarshalJSON(" << e.cpp << "& v, std::string_view json);\n";
    h << "::ombrix::proto::DescriptorRef EnumDescriptor(" << e.cpp << ");\n\n";
  }
  for (auto& m : msgs_) h << "class " << m.cpp << ";\n";
  h << "\n";
  for (auto& m : msgs_) RecordDecl(h, m);
  h << "}  // namespace " << s_.ns << "\n";
}

void FileGen::RecordDecl(std::ostringstream& h, const Msg& m) {
  const Descriptor* d = m.d;
  // Oneof wrappers first: each holds the chosen alternative.
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (!InOneof(f)) continue;
    std::string t = ElemType(f);
    if (KindOf(f) == Kind::message) t = "::ombrix::proto::Box<" + t + ">";
    h << "struct " << Wrapper(f) << " {\n  " << t << " " << CamelCase(f->name());
    if (IsNumeric(KindOf(f))) h << "{}";
    h << ";\n  bool operator==(const " << Wrapper(f) << "&) const = default;\n};\n";
  }
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (HasDefaultConst(f)) {
      std::string t = ElemType(f);
      if (KindOf(f) == Kind::str || KindOf(f) == Kind::bytes) t = "std::string_view";
      h << "inline constexpr " << t << " Default_" << m.cpp << "_" << CamelCase(f->name()) << " = " << DefaultExpr(f) << ";\n";
    }
  }
  h << "\n// Message " << m.schema << " of " << file_->name() << ".\n";
  if (IsParent(d))
    h << "//\n// The " << s_.buffer_field << " of every " << s_.buffer_child << " decoded through it go into its one " << BufferMember()
      << ",\n// each " << s_.buffer_child << "'s list a view of its run there, their texts views into the\n"
         "// input. Both are valid from the decode to the next reset of the record\n"
         "// (Reset, ResetWithBufferReserved): the input bytes must stay unchanged and\n"
         "// outlive that reset. A copy of a " << s_.buffer_child << " holds copies of its " << s_.buffer_field << ", whose\n"
         "// texts are still views; OwnTexts makes them its own.\n";
  h << "class " << m.cpp << " final : public ::ombrix::proto::Message {\n public:\n";
  h << "  " << m.cpp << "();\n  ~" << m.cpp << "() override;\n";
  h << "  " << m.cpp << "(const " << m.cpp << "&);\n  " << m.cpp << "(" << m.cpp << "&&) noexcept;\n";
  h << "  " << m.cpp << "& operator=(const " << m.cpp << "&);\n  " << m.cpp << "& operator=(" << m.cpp << "&&) noexcept;\n";
  h << "  bool operator==(const " << m.cpp << "&) const;\n\n";
  std::set<const OneofDescriptor*> done;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (InOneof(f)) {
      const OneofDescriptor* o = f->real_containing_oneof();
      if (done.insert(o).second) {
        h << "  std::variant<std::monostate";
        for (int j = 0; j < o->field_count(); ++j) h << ", " << Wrapper(o->field(j));
        h << "> " << OneofMember(o) << ";\n";
      }
      continue;
    }
    if (HasPresence(f)) continue;  // private, below
    h << "  " << MemberType(f) << " " << Member(f);
    if (!f->is_repeated() && IsNumeric(KindOf(f))) h << "{}";
    h << ";\n";
  }
  h << "  ::ombrix::proto::UnknownFields XXX_unrecognized;  // unknown fields as received, written last\n";
  if (IsParent(d)) {
    h << "  // Not a schema field: never encoded, compared or printed.\n";
    h << "  ::ombrix::proto::SharedBufferBox<" << TypeName(shared_elem_) << "> " << BufferMember() << ";\n";
    h << "  // Empties the record for the next decode, keeping the storage of its\n"
         "  // " << s_.buffer_child << " list and of " << BufferMember() << ".\n";
    h << "  void ResetWithBufferReserved();\n";
  }
  if (auto r = s_.release.find(std::string(d->name())); r != s_.release.end() && d->containing_type() == nullptr)
    h << "  // Gives the record back to its pool (" << r->second << ").\n  void Release();\n";
  if (d == shared_child_)
    h << "  // Decode with the " << s_.buffer_field << " going into `buffer` (none: into the record's own list).\n"
         "  ::ombrix::proto::Expected<void, ::ombrix::proto::Error> DecodeInto(std::string_view data, "
      << BufferType() << "* buffer, bool check_required, int depth);\n";
  if (Borrows(d)) {
    h << "  void OwnTexts() override;\n";
    // Decoded texts point into the input: a temporary would leave them dangling.
    h << "  ::ombrix::proto::Expected<void, ::ombrix::proto::Error> Unmarshal(std::string&&) = delete;\n";
  }
  h << "\n";
  // Presence and setters of the fields that record it.
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (InOneof(f) || f->is_repeated() || KindOf(f) == Kind::message) continue;
    const std::string cm = CamelCase(f->name());
    const Kind k = KindOf(f);
    const bool text = k == Kind::str || k == Kind::bytes;
    const std::string v = HasPresence(f) ? Store(f) : Member(f);
    const std::string mark = HasPresence(f) ? " " + MarkPresent(f) : "";
    if (HasPresence(f)) {
      h << "  bool Has" << cm << "() const { return " << Present(f) << "; }\n";
      h << "  void Clear" << cm << "() { has_[" << Bit(f) / 32 << "] &= ~" << (1u << (Bit(f) % 32)) << "u; "
        << (text ? v + ".clear();" : v + " = {};") << " }\n";
    }
    if (text) {
      h << "  void Set" << cm << "(std::string_view v) { " << v << ".assign(v.data(), v.size());" << mark << " }\n";
      h << "  void Set" << cm << "(const char* v) { " << v << ".assign(v);" << mark << " }\n";
      h << "  void Set" << cm << "(std::string&& v) { " << v << " = std::move(v);" << mark << " }\n";
      if (IsBorrowedText(f) && !HasPresence(f))
        h << "  std::string& Mutable" << cm << "() { return " << v << ".mutable_string(); }\n";
      else
        h << "  std::string& Mutable" << cm << "() {" << mark << " return " << v << "; }\n";
    } else {
      h << "  void Set" << cm << "(" << ElemType(f) << " v) { " << v << " = v;" << mark << " }\n";
    }
  }
  // Getters.
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const std::string name = "Get" + CamelCase(f->name());
    const std::string mem = Member(f);
    const Kind k = KindOf(f);
    const std::string def = HasDefaultConst(f) ? "Default_" + m.cpp + "_" + CamelCase(f->name()) : DefaultExpr(f);
    if (InOneof(f)) {
      const std::string om = OneofMember(f->real_containing_oneof());
      const std::string w = Wrapper(f);
      const std::string fm = CamelCase(f->name());
      if (k == Kind::message)
        h << "  const " << ElemType(f) << "* " << name << "() const { auto* w = std::get_if<" << w << ">(&" << om << "); return w ? w->" << fm << ".get() : nullptr; }\n";
      else if (k == Kind::str || k == Kind::bytes)
        h << "  std::string_view " << name << "() const { auto* w = std::get_if<" << w << ">(&" << om << "); return w ? std::string_view(w->" << fm << ") : std::string_view(); }\n";
      else
        h << "  " << ElemType(f) << " " << name << "() const { auto* w = std::get_if<" << w << ">(&" << om << "); return w ? w->" << fm << " : " << def << "; }\n";
      continue;
    }
    if (f->is_repeated()) {
      h << "  const " << MemberType(f) << "& " << name << "() const { return " << mem << "; }\n";
    } else if (k == Kind::message) {
      h << "  const " << ElemType(f) << "* " << name << "() const { return " << mem << ".get(); }\n";
    } else if (k == Kind::bytes) {
      if (HasPresence(f))
        h << "  ::ombrix::proto::OptionalBytes " << name << "() const { return " << Present(f) << " ? ::ombrix::proto::OptionalBytes(&"
          << Store(f) << ") : ::ombrix::proto::OptionalBytes(); }\n";
      else
        h << "  const std::string& " << name << "() const { return " << mem << "; }\n";
    } else if (k == Kind::str) {
      if (HasPresence(f))
        h << "  std::string_view " << name << "() const { return " << Present(f) << " ? std::string_view(" << Store(f) << ") : " << def << "; }\n";
      else
        h << "  std::string_view " << name << "() const { return " << mem << "; }\n";
    } else {
      if (HasPresence(f))
        h << "  " << ElemType(f) << " " << name << "() const { return " << Present(f) << " ? " << Store(f) << " : " << def << "; }\n";
      else
        h << "  " << ElemType(f) << " " << name << "() const { return " << mem << "; }\n";
    }
  }
  h << "\n  // An empty record: what the getters of an absent one answer.\n";
  h << "  static const " << m.cpp << "& default_instance();\n";
  h << "  static constexpr std::string_view kFullName = \"" << m.reg << "\";\n";
  // Binding texts of the fields, in declaration order.
  h << "  static constexpr std::array<std::string_view, " << d->field_count() << "> kFieldBindings = {";
  for (int i = 0; i < d->field_count(); ++i) h << (i ? ", " : "") << "\"" << CEscape(Binding(d->field(i))) << "\"";
  h << "};\n";
  h << "  std::string_view FullName() const override { return kFullName; }\n";
  h << "  void Reset() override;\n  size_t Size() const override;\n";
  h << "  ::ombrix::proto::DescriptorRef Descriptor() const override;\n";
  h << "  ::ombrix::proto::Expected<void, ::ombrix::proto::Error> Unmarshal(std::string_view data) override { return Decode(data, true, 0); }\n";
  h << "  void WriteText(::ombrix::proto::TextWriter& w) const override;\n";
  h << "  void DiscardUnknown() override;\n";
  h << "  ::ombrix::json::Value ToJSON() const override;\n";
  h << "  std::unique_ptr<::ombrix::proto::Message> New() const override { return std::make_unique<" << m.cpp << ">(); }\n";
  h << "  uint8_t* EncodeBack(uint8_t* p, bool strict) const override;\n";
  h << "  void Clear() override;\n";
  h << "  ::ombrix::proto::Expected<void, ::ombrix::proto::Error> Decode(std::string_view data, bool check_required, int depth) override;\n";
  // Values with presence: widest first, so that the record has no holes.
  std::vector<const FieldDescriptor*> stored;
  for (int i = 0; i < d->field_count(); ++i)
    if (HasPresence(d->field(i))) stored.push_back(d->field(i));
  if (!stored.empty()) {
    auto width = [](const FieldDescriptor* f) {
      switch (KindOf(f)) {
        case Kind::str: case Kind::bytes: case Kind::u64: case Kind::i64: case Kind::s64: case Kind::fixed64:
        case Kind::sfixed64: case Kind::f64: return 8;
        case Kind::boolean: return 1;
        default: return 4;
      }
    };
    std::stable_sort(stored.begin(), stored.end(), [&](auto* a, auto* b) { return width(a) > width(b); });
    h << "\n private:\n";
    bool words = false;
    for (const FieldDescriptor* f : stored) {
      if (width(f) == 1 && !words) {
        h << "  uint32_t has_[" << BitWords(d) << "] = {};\n public:\n  int32_t XXX_sizecache = 0;\n private:\n";
        words = true;
      }
      h << "  " << MemberType(f) << " " << Store(f);
      if (IsNumeric(KindOf(f))) h << "{}";
      h << ";\n";
    }
    if (!words) h << "  uint32_t has_[" << BitWords(d) << "] = {};\n public:\n  int32_t XXX_sizecache = 0;\n";
  } else {
    h << "  int32_t XXX_sizecache = 0;\n";
  }
  h << "};\n\n";
}

// Includes and names shared by the main source file and its parts.
void FileGen::Prelude(std::ostringstream& c) {
  const std::string base = BaseName(file_->name());
  c << "// Generated by protoc-gen-ombrix from " << file_->name() << ". Do not edit by hand.\n";
  c << "#include \"" << s_.include_dir << "/" << base << ".pb.h\"\n\n";
  c << "#include <bit>\n#include <limits>\n\n#include <fmt/format.h>\n\n";
  c << "#include \"base/json/value.h\"\n";
  c << "#include \"message/runtime/json.h\"\n#include \"message/runtime/registry.h\"\n#include \"message/runtime/wire.h\"\n\n";
  c << "namespace " << s_.ns << " {\n\n";
  c << "using ::ombrix::proto::Error;\nusing ::ombrix::proto::Expected;\nusing ::ombrix::proto::WireStatus;\nusing ::ombrix::proto::unexpected;\n\n";
  c << "// What the records' decoders share; defined in " << base << ".pb.cpp.\n";
  c << "namespace " << Internal() << " {\n";
  c << "const ::ombrix::proto::PackageErrors& errs();\n";
  c << "unexpected<Error> fail(WireStatus s);\n";
  c << "unexpected<Error> wrongWireType(unsigned wire, std::string_view member);\n";
  c << "unexpected<Error> endGroup(std::string_view msg);\n";
  c << "unexpected<Error> illegalTag(std::string_view msg, int32_t num, uint64_t key);\n";
  c << "}  // namespace " << Internal() << "\n";
  c << "using namespace " << Internal() << ";\n\n";
}

void FileGen::Source(std::ostringstream& c, const std::string& gz, std::vector<std::ostringstream>& parts) {
  Prelude(c);
  for (auto [n, t] : std::vector<std::pair<std::string, std::string>>{
           {"InvalidLength", "proto: negative length found during unmarshaling"},
           {"IntOverflow", "proto: integer overflow"},
           {"UnexpectedEndOfGroup", "proto: unexpected end of group"}}) {
    c << "const Error& Err" << n << Suffix() << "() {\n  static const Error e(\"" << t << "\");\n  return e;\n}\n";
  }
  c << "\nnamespace " << Internal() << " {\n\n";
  c << "const ::ombrix::proto::PackageErrors& errs() {\n  static const ::ombrix::proto::PackageErrors e{ErrInvalidLength" << Suffix()
    << "(), ErrIntOverflow" << Suffix() << "(), ErrUnexpectedEndOfGroup" << Suffix() << "()};\n  return e;\n}\n\n";
  c << "unexpected<Error> fail(WireStatus s) { return unexpected(::ombrix::proto::StatusError(s, errs())); }\n";
  c << "unexpected<Error> wrongWireType(unsigned wire, std::string_view member) {\n"
       "  return unexpected(Error(fmt::format(\"proto: wrong wireType = {} for field {}\", wire, member)));\n}\n";
  c << "unexpected<Error> endGroup(std::string_view msg) {\n"
       "  return unexpected(Error(fmt::format(\"proto: {}: wiretype end group for non-group\", msg)));\n}\n";
  c << "unexpected<Error> illegalTag(std::string_view msg, int32_t num, uint64_t key) {\n";
  if (s_.illegal_tag_key)
    c << "  return unexpected(Error(fmt::format(\"proto: {}: illegal tag {} (wire type {})\", msg, num, key)));\n}\n";
  else
    c << "  return unexpected(Error(fmt::format(\"proto: {}: illegal tag {} (wire type {})\", msg, num, key & 7)));\n}\n";
  c << "\n}  // namespace " << Internal() << "\n\nnamespace {\n\n";
  c << "constexpr uint8_t kDescriptor[] = {";
  for (size_t i = 0; i < gz.size(); ++i) {
    if (i % 16 == 0) c << "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", static_cast<unsigned char>(gz[i]));
    c << buf;
  }
  c << "\n};\n\n}  // namespace\n\n";
  c << "std::span<const uint8_t> " << s_.descriptor_name << "() { return kDescriptor; }\n\n";
  c << "Expected<uint64_t, Error> skip" << Suffix() << "(std::string_view data) {\n"
       "  return ::ombrix::proto::SkipField(reinterpret_cast<const uint8_t*>(data.data()), data.size(), errs());\n}\n\n";

  // Enumerations.
  for (auto& e : enums_) {
    c << "const std::unordered_map<int32_t, std::string_view>& " << e.cpp << "_name() {\n"
      << "  static const std::unordered_map<int32_t, std::string_view> t = {\n";
    for (int i = 0; i < e.d->value_count(); ++i)
      c << "      {" << e.d->value(i)->number() << ", \"" << e.d->value(i)->name() << "\"},\n";
    c << "  };\n  return t;\n}\n";
    c << "const std::unordered_map<std::string_view, int32_t>& " << e.cpp << "_value() {\n"
      << "  static const std::unordered_map<std::string_view, int32_t> t = {\n";
    for (int i = 0; i < e.d->value_count(); ++i)
      c << "      {\"" << e.d->value(i)->name() << "\", " << e.d->value(i)->number() << "},\n";
    c << "  };\n  return t;\n}\n";
    c << "std::string String(" << e.cpp << " v) { return ::ombrix::proto::EnumString(static_cast<int32_t>(v), " << e.cpp << "_name()); }\n";
    c << "Expected<void, Error> UnmarshalJSON(" << e.cpp << "& v, std::string_view json) {\n"
      << "  int32_t n = static_cast<int32_t>(v);\n"
      << "  auto r = ::ombrix::proto::UnmarshalEnumJSON(json, \"" << e.d->name() << "\", " << e.cpp << "_value(), n);\n"
      << "  if (r) v = static_cast<" << e.cpp << ">(n);\n  return r;\n}\n";
    c << "::ombrix::proto::DescriptorRef EnumDescriptor(" << e.cpp << ") { return {kDescriptor, {";
    for (size_t i = 0; i < e.path.size(); ++i) c << (i ? ", " : "") << e.path[i];
    c << "}}; }\n\n";
  }
  // Records: in this file, or spread over the parts by the size of their
  // code (fields), keeping file order.
  if (parts.empty()) {
    for (auto& m : msgs_) RecordDefs(c, m);
  } else {
    size_t total = 0;
    for (auto& m : msgs_) total += 4 + static_cast<size_t>(m.d->field_count());
    size_t done = 0, part = 0;
    for (auto& p : parts) Prelude(p);
    for (auto& m : msgs_) {
      const size_t w = 4 + static_cast<size_t>(m.d->field_count());
      while (part + 1 < parts.size() && done * parts.size() >= total * (part + 1)) ++part;
      RecordDefs(parts[part], m);
      done += w;
    }
    for (auto& p : parts) p << "}  // namespace " << s_.ns << "\n";
  }

  // Registration.
  c << "void Init" << Suffix() << "() {\n  static const bool done = [] {\n";
  for (int i = 0; i < file_->dependency_count(); ++i) {
    const FileDescriptor* dep = file_->dependency(i);
    if (dep->message_type_count() == 0 && dep->enum_type_count() == 0) continue;
    auto it = s_.imports.find(dep->name());
    std::string suffix = it != s_.imports.end() && !it->second.suffix.empty() ? it->second.suffix : CamelCase(BaseName(dep->name()));
    c << "    ::" << NsOf(dep) << "::Init" << suffix << "();\n";
  }
  for (auto& e : enums_) c << "    " << e.cpp << "_name();\n    " << e.cpp << "_value();\n";
  c << "    ErrInvalidLength" << Suffix() << "();\n    ErrIntOverflow" << Suffix() << "();\n    ErrUnexpectedEndOfGroup" << Suffix() << "();\n";
  c << "    auto& r = ::ombrix::proto::GlobalRegistry();\n";
  for (auto& e : enums_) c << "    r.RegisterEnum(\"" << e.reg << "\", " << e.cpp << "_name(), " << e.cpp << "_value());\n";
  for (auto& m : msgs_)
    c << "    r.RegisterMessage(" << m.cpp << "::kFullName, []() -> std::unique_ptr<::ombrix::proto::Message> { return std::make_unique<"
      << m.cpp << ">(); }, ::ombrix::proto::OnDuplicate::" << (s_.dup_log ? "log" : "abort") << ");\n";
  c << "    r.RegisterFile(\"" << file_->name() << "\", kDescriptor);\n";
  c << "    return true;\n  }();\n  (void)done;\n}\n\n";
  c << "}  // namespace " << s_.ns << "\n";
}

void FileGen::RecordDefs(std::ostringstream& c, const Msg& m) {
  const std::string& t = m.cpp;
  c << "// " << m.schema << "\n";
  if (auto r = s_.release.find(std::string(m.d->name())); r != s_.release.end() && m.d->containing_type() == nullptr) {
    c << "void " << r->second << "(" << t << "* m);\n";
    c << "void " << t << "::Release() { " << r->second << "(this); }\n";
  }
  c << t << "::" << t << "() = default;\n" << t << "::~" << t << "() = default;\n";
  c << t << "::" << t << "(const " << t << "&) = default;\n" << t << "::" << t << "(" << t << "&&) noexcept = default;\n";
  c << t << "& " << t << "::operator=(const " << t << "&) = default;\n" << t << "& " << t << "::operator=(" << t << "&&) noexcept = default;\n";
  c << "bool " << t << "::operator==(const " << t << "& o) const {\n  return ";
  {
    std::set<const OneofDescriptor*> seen;
    for (int i = 0; i < m.d->field_count(); ++i) {
      const FieldDescriptor* f = m.d->field(i);
      std::string mem = Member(f);
      if (InOneof(f)) {
        if (!seen.insert(f->real_containing_oneof()).second) continue;
        mem = OneofMember(f->real_containing_oneof());
      }
      if (HasPresence(f)) continue;
      c << mem << " == o." << mem << " &&\n         ";
    }
    for (int w = 0; w < BitWords(m.d); ++w) c << "has_[" << w << "] == o.has_[" << w << "] &&\n         ";
    for (int i = 0; i < m.d->field_count(); ++i) {
      const FieldDescriptor* f = m.d->field(i);
      if (HasPresence(f)) c << "(!" << Present(f) << " || " << Store(f) << " == o." << Store(f) << ") &&\n         ";
    }
  }
  c << "XXX_unrecognized == o.XXX_unrecognized;\n}\n";
  c << "const " << t << "& " << t << "::default_instance() {\n  static const " << t << " d;\n  return d;\n}\n";
  c << "void " << t << "::Reset() { *this = " << t << "(); }\n";
  // Clear: the state of a new record, keeping the storage of lists and
  // strings for the next decode.
  c << "void " << t << "::Clear() {\n";
  {
    std::set<const OneofDescriptor*> seen;
    for (int i = 0; i < m.d->field_count(); ++i) {
      const FieldDescriptor* f = m.d->field(i);
      const Kind k = KindOf(f);
      if (InOneof(f)) {
        if (seen.insert(f->real_containing_oneof()).second)
          c << "  " << OneofMember(f->real_containing_oneof()) << " = std::monostate();\n";
      } else if (f->is_repeated()) {
        c << "  " << Member(f) << ".clear();\n";
      } else if (k == Kind::message) {
        c << "  " << Member(f) << ".reset();\n";
      } else {
        const std::string v = HasPresence(f) ? Store(f) : Member(f);
        c << "  " << v << (k == Kind::str || k == Kind::bytes ? ".clear();\n" : " = {};\n");
      }
    }
    for (int w = 0; w < BitWords(m.d); ++w) c << "  has_[" << w << "] = 0;\n";
  }
  if (IsParent(m.d)) c << "  if (auto* b = " << BufferMember() << ".get()) b->ResetReserved();\n";
  c << "  XXX_unrecognized.clear();\n  XXX_sizecache = 0;\n}\n";
  if (IsParent(m.d)) {
    // Series and buffer keep their storage; everything else is let go. A
    // series keeps the storage of its own lists only up to a ceiling, so
    // that one huge request leaves nothing huge behind in a reused decoder.
    c << "void " << t << "::ResetWithBufferReserved() {\n";
    for (int i = 0; i < m.d->field_count(); ++i) {
      const FieldDescriptor* f = m.d->field(i);
      const bool series = KindOf(f) == Kind::message && f->is_repeated() && f->message_type() == shared_child_;
      if (series) {
        c << "  for (auto& e : " << Member(f) << ") {\n    e.Clear();\n";
        for (int j = 0; j < shared_child_->field_count(); ++j) {
          const FieldDescriptor* g = shared_child_->field(j);
          if (!g->is_repeated() || g == shared_field_) continue;
          if (KindOf(g) == Kind::message)
            c << "    e." << Member(g) << ".ClearWithin(::ombrix::proto::kReuseCeiling);\n";
          else
            c << "    if (e." << Member(g) << ".capacity() > ::ombrix::proto::kReuseCeiling) e." << Member(g) << " = {};\n";
        }
        c << "  }\n  " << Member(f) << ".clear();\n";
      }
      else if (InOneof(f)) c << "  " << OneofMember(f->real_containing_oneof()) << " = std::monostate();\n";
      else if (HasPresence(f)) c << "  " << Store(f) << " = {};\n";
      else c << "  " << Member(f) << " = {};\n";
    }
    for (int w = 0; w < BitWords(m.d); ++w) c << "  has_[" << w << "] = 0;\n";
    c << "  if (auto* b = " << BufferMember() << ".get()) b->ResetReserved();\n";
    c << "  XXX_unrecognized.clear();\n  XXX_sizecache = 0;\n}\n";
  }
  if (Borrows(m.d)) {
    c << "void " << t << "::OwnTexts() {\n";
    for (int i = 0; i < m.d->field_count(); ++i) {
      const FieldDescriptor* f = m.d->field(i);
      if (IsBorrowedText(f) && !HasPresence(f)) c << "  " << Member(f) << ".own();\n";
      if (KindOf(f) != Kind::message || !Borrows(f->message_type())) continue;
      if (InOneof(f))
        c << "  if (auto* a = std::get_if<" << Wrapper(f) << ">(&" << OneofMember(f->real_containing_oneof()) << "); a && a->"
          << CamelCase(f->name()) << ") a->" << CamelCase(f->name()) << "->OwnTexts();\n";
      else if (f->is_repeated()) c << "  for (auto& e : " << Member(f) << ") e.OwnTexts();\n";
      else c << "  if (" << Member(f) << ") " << Member(f) << "->OwnTexts();\n";
    }
    c << "}\n";
  }
  c << "::ombrix::proto::DescriptorRef " << t << "::Descriptor() const { return {" << s_.descriptor_name << "(), {";
  for (size_t i = 0; i < m.path.size(); ++i) c << (i ? ", " : "") << m.path[i];
  c << "}}; }\n\n";
  SizeFn(c, m);
  EncodeFn(c, m);
  DecodeFn(c, m);
  TextFn(c, m);
  JSONFn(c, m);
  DiscardFn(c, m);
}

std::vector<const FieldDescriptor*> ByNumber(const Descriptor* d) {
  std::vector<const FieldDescriptor*> v;
  for (int i = 0; i < d->field_count(); ++i) v.push_back(d->field(i));
  std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  return v;
}

void FileGen::SizeFn(std::ostringstream& c, const Msg& m) {
  c << "size_t " << m.cpp << "::Size() const {\n  size_t n = XXX_unrecognized.size();\n";
  for (const FieldDescriptor* f : ByNumber(m.d)) {
    int kl;
    const Kind k = KindOf(f);
    const bool packed = Packed(f);
    KeyBytesLiteral(f->number(), packed ? 2 : WireType(k), &kl);
    const std::string mem = Member(f);
    if (InOneof(f)) {
      c << "  if (auto* w = std::get_if<" << Wrapper(f) << ">(&" << OneofMember(f->real_containing_oneof()) << ")) ";
      std::string v = "w->" + CamelCase(f->name());
      c << "{\n    (void)w;\n    ";
      if (k == Kind::message) c << "n += " << kl << " + (" << v << " ? ::ombrix::proto::LengthDelimitedSize(" << v << "->Size()) : 1);\n  }\n";
      else c << "n += " << FieldSize(f, kl, v) << ";\n  }\n";
      continue;
    }
    if (packed) {
      c << "  if (!" << mem << ".empty()) {\n    size_t run = 0;\n";
      if (WireType(k) == 0) c << "    for (const auto& e : " << mem << ") run += " << ValueSize(f, "e") << ";\n";
      else c << "    run = " << mem << ".size() * " << (WireType(k) == 5 ? 4 : 8) << ";\n";
      c << "    n += " << kl << " + ::ombrix::proto::LengthDelimitedSize(run);\n  }\n";
    } else if (f->is_repeated()) {
      if (k == Kind::boolean || WireType(k) == 5 || WireType(k) == 1)
        c << "  n += " << mem << ".size() * " << (kl + (k == Kind::boolean ? 1 : WireType(k) == 5 ? 4 : 8)) << ";\n";
      else
        c << "  for (const auto& e : " << mem << ") n += " << FieldSize(f, kl, "e") << ";\n";
    } else if (k == Kind::message) {
      c << "  if (" << mem << ") n += " << kl << " + " << ValueSize(f, "(*" + mem + ")") << ";\n";
    } else if (HasPresence(f)) {
      c << "  if (" << Present(f) << ") n += " << FieldSize(f, kl, Store(f)) << ";\n";
    } else {
      c << "  if (!(" << ZeroTest(f, mem) << ")) n += " << FieldSize(f, kl, mem) << ";\n";
    }
  }
  c << "  return n;\n}\n\n";
}

void FileGen::EncodeFn(std::ostringstream& c, const Msg& m) {
  c << "uint8_t* " << m.cpp << "::EncodeBack(uint8_t* p, bool strict) const {\n  (void)strict;\n";
  c << "  p = ::ombrix::proto::PutBytesBack(p, XXX_unrecognized);\n";
  auto fields = ByNumber(m.d);
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    const FieldDescriptor* f = *it;
    const Kind k = KindOf(f);
    int kl;
    const bool packed = Packed(f);
    const std::string key = KeyBytesLiteral(f->number(), packed ? 2 : WireType(k), &kl);
    const std::string mem = Member(f);
    if (InOneof(f)) {
      c << "  if (auto* w = std::get_if<" << Wrapper(f) << ">(&" << OneofMember(f->real_containing_oneof()) << ")) {\n";
      std::string v = "w->" + CamelCase(f->name());
      if (k == Kind::message)
        c << "    if (" << v << ") " << PutValue(f, "(*" + v + ")") << "\n    else *--p = 0;\n";
      else
        c << "    " << PutValue(f, v) << "\n";
      c << "    " << key << "\n  }\n";
      continue;
    }
    if (packed) {
      c << "  if (!" << mem << ".empty()) {\n    uint8_t* const run_end = p;\n";
      c << "    for (auto e = " << mem << ".rbegin(); e != " << mem << ".rend(); ++e) " << PutValue(f, "(*e)") << "\n";
      c << "    p = ::ombrix::proto::PutVarintBack(p, static_cast<size_t>(run_end - p));\n    " << key << "\n  }\n";
    } else if (f->is_repeated()) {
      c << "  for (auto e = " << mem << ".rbegin(); e != " << mem << ".rend(); ++e) {\n    " << PutValue(f, "(*e)") << "\n    " << key << "\n  }\n";
    } else if (k == Kind::message || HasPresence(f)) {
      if (k == Kind::message) c << "  if (" << mem << ") {\n    " << PutValue(f, "(*" + mem + ")") << "\n    " << key << "\n  }";
      else c << "  if (" << Present(f) << ") {\n    " << PutValue(f, Store(f)) << "\n    " << key << "\n  }";
      if (f->is_required()) c << " else if (strict) {\n    return nullptr;\n  }";
      c << "\n";
    } else {
      c << "  if (!(" << ZeroTest(f, mem) << ")) {\n    " << PutValue(f, mem) << "\n    " << key << "\n  }\n";
    }
  }
  c << "  return p;\n}\n\n";
}

void FileGen::DecodeFn(std::ostringstream& c, const Msg& m) {
  if (m.d == shared_child_) {
    c << "Expected<void, Error> " << m.cpp << "::Decode(std::string_view data, bool check_required, int depth) {\n"
      << "  return DecodeInto(data, nullptr, check_required, depth);\n}\n\n";
    c << "Expected<void, Error> " << m.cpp << "::DecodeInto(std::string_view data, " << BufferType()
      << "* buffer, bool check_required, int depth) {\n";
  } else {
    c << "Expected<void, Error> " << m.cpp << "::Decode(std::string_view data, bool check_required, int depth) {\n";
  }
  c << "  (void)check_required;\n";
  c << "  if (depth > ::ombrix::proto::kMaxDecodeDepth) return unexpected(::ombrix::proto::ErrMaxDepth());\n";
  c << "  const auto* d = reinterpret_cast<const uint8_t*>(data.data());\n  const size_t n = data.size();\n  size_t i = 0;\n";
  int required = 0;
  for (int j = 0; j < m.d->field_count(); ++j)
    if (m.d->field(j)->is_required()) ++required;
  const int seen_words = (required + 63) / 64;
  if (required) c << "  uint64_t seen[" << seen_words << "] = {};\n";
  // A child's labels start where the buffer stood on entry: they stay
  // consecutive whatever fields come between them.
  if (m.d == shared_child_) c << "  const size_t view_start = buffer ? buffer->list.size() : 0;\n";
  if (IsParent(m.d)) c << "  auto* const shared = &" << BufferMember() << ".ensure();\n";
  c << "  while (i < n) {\n    const size_t start = i;\n    uint64_t key;\n";
  c << "    if (auto s = ::ombrix::proto::ReadVarint(d, n, i, key); s != WireStatus::ok) return fail(s);\n";
  c << "    const unsigned wire = static_cast<unsigned>(key & 7);\n";
  c << "    const int32_t num = static_cast<int32_t>(static_cast<uint32_t>(key >> 3));\n";
  c << "    if (wire == 4) return endGroup(\"" << m.schema << "\");\n";
  c << "    if (num <= 0) return illegalTag(\"" << m.schema << "\", num, key);\n";
  c << "    switch (num) {\n";
  int bit = 0;
  for (const FieldDescriptor* f : ByNumber(m.d)) {
    DecodeField(c, m, f, f->is_required() ? bit : -1);
    if (f->is_required()) ++bit;
  }
  c << "      default:\n        if (auto r = ::ombrix::proto::KeepUnknown(d, n, start, i, XXX_unrecognized, errs()); !r) return r;\n";
  c << "    }\n  }\n";
  if (required) {
    c << "  if (check_required && (";
    for (int w = 0; w < seen_words; ++w) {
      const int in_word = std::min(64, required - 64 * w);
      const uint64_t mask = in_word == 64 ? ~0ull : (1ull << in_word) - 1;
      c << (w ? " || " : "") << "seen[" << w << "] != " << mask << "ull";
    }
    c << ")) return unexpected(::ombrix::proto::ErrRequiredNotSet());\n";
  }
  c << "  if (i > n) return unexpected(::ombrix::proto::ErrUnexpectedEOF());\n  return {};\n}\n\n";
}

void FileGen::DecodeField(std::ostringstream& c, const Msg& m, const FieldDescriptor* f, int required_bit) {
  const Kind k = KindOf(f);
  const int wt = WireType(k);
  const std::string mem = Member(f);
  const std::string cm = CamelCase(f->name());
  std::string mark = required_bit >= 0 ? "        seen[" + std::to_string(required_bit / 64) + "] |= " +
                                              std::to_string(1ull << (required_bit % 64)) + "ull;\n"
                                        : "";
  if (HasPresence(f)) mark = "        " + MarkPresent(f) + "\n" + mark;
  c << "      case " << f->number() << ": {\n";
  const bool rep_numeric = f->is_repeated() && IsNumeric(k);
  if (rep_numeric)
    c << "        if (wire != " << wt << " && wire != 2) return wrongWireType(wire, \"" << cm << "\");\n";
  else
    c << "        if (wire != " << wt << ") return wrongWireType(wire, \"" << cm << "\");\n";

  auto readScalar = [&](const std::string& target_assign, bool keep_partial) {
    // Reads one value into `v` and runs target_assign.
    if (wt == 0) {
      c << "        uint64_t v;\n";
      c << "        if (auto s = ::ombrix::proto::ReadVarint(d, n, i, v); s != WireStatus::ok) {\n";
      if (keep_partial) c << "          " << target_assign << (HasPresence(f) ? " " + MarkPresent(f) : "") << "\n";
      c << "          return fail(s);\n        }\n";
    } else if (wt == 5) {
      c << "        uint32_t v;\n        if (auto s = ::ombrix::proto::ReadFixed32(d, n, i, v); s != WireStatus::ok) return fail(s);\n";
    } else {
      c << "        uint64_t v;\n        if (auto s = ::ombrix::proto::ReadFixed64(d, n, i, v); s != WireStatus::ok) return fail(s);\n";
    }
    c << "        " << target_assign << "\n";
  };

  if (InOneof(f)) {
    const std::string om = OneofMember(f->real_containing_oneof());
    const std::string w = Wrapper(f);
    if (k == Kind::message) {
      c << "        size_t end;\n        if (auto s = ::ombrix::proto::ReadLength(d, n, i, end); s != WireStatus::ok) return fail(s);\n";
      c << "        " << w << " alt;\n        auto& rec = alt." << cm << ".emplace();\n";
      c << "        if (auto r = rec.Decode(std::string_view(data.data() + i, end - i), check_required, depth + 1); !r) return r;\n";
      c << "        " << om << " = std::move(alt);\n        i = end;\n";
    } else if (k == Kind::str || k == Kind::bytes) {
      c << "        size_t end;\n        if (auto s = ::ombrix::proto::ReadLength(d, n, i, end); s != WireStatus::ok) return fail(s);\n";
      c << "        " << om << " = " << w << "{std::string(data.data() + i, end - i)};\n        i = end;\n";
    } else {
      readScalar(om + " = " + w + "{" + FromVarint(f, "v") + "};", false);
    }
    c << mark << "        break;\n      }\n";
    return;
  }

  if (rep_numeric) {
    c << "        if (wire == 2) {\n          size_t end;\n";
    c << "          if (auto s = ::ombrix::proto::ReadLength(d, n, i, end); s != WireStatus::ok) return fail(s);\n";
    if (k != Kind::enumeration || s_.reserve_enum_runs) {
      if (wt == 0)
        c << "          if (" << mem << ".empty()) ::ombrix::proto::ReserveBounded(" << mem << ", ::ombrix::proto::CountVarintEnds(d, i, end), end - i, 1);\n";
      else
        c << "          if (" << mem << ".empty()) ::ombrix::proto::ReserveBounded(" << mem << ", (end - i) / " << (wt == 5 ? 4 : 8) << ", end - i, "
          << (wt == 5 ? 4 : 8) << ");\n";
    }
    // Elements are bounded by the end of the whole input, not of the run,
    // unless the settings bound them by the run.
    const std::string lim = s_.packed_bounded ? "end" : "n";
    c << "          while (i < end) {\n";
    if (wt == 0)
      c << "            uint64_t v;\n            if (auto s = ::ombrix::proto::ReadVarint(d, " << lim << ", i, v); s != WireStatus::ok) return fail(s);\n";
    else if (wt == 5)
      c << "            uint32_t v;\n            if (auto s = ::ombrix::proto::ReadFixed32(d, " << lim << ", i, v); s != WireStatus::ok) return fail(s);\n";
    else
      c << "            uint64_t v;\n            if (auto s = ::ombrix::proto::ReadFixed64(d, " << lim << ", i, v); s != WireStatus::ok) return fail(s);\n";
    c << "            " << mem << ".push_back(" << FromVarint(f, "v") << ");\n          }\n";
    c << "          break;\n        }\n";
    readScalar(mem + ".push_back(" + FromVarint(f, "v") + ");", false);
    c << "        break;\n      }\n";
    return;
  }

  if (wt != 2) {
    const bool keep = s_.keep_partial_varint && wt == 0 &&
                      (k == Kind::u32 || k == Kind::u64 || k == Kind::i32 || k == Kind::i64 || k == Kind::enumeration);
    readScalar((HasPresence(f) ? Store(f) : mem) + " = " + FromVarint(f, "v") + ";", keep);
    c << mark << "        break;\n      }\n";
    return;
  }
  c << "        size_t end;\n        if (auto s = ::ombrix::proto::ReadLength(d, n, i, end); s != WireStatus::ok) return fail(s);\n";
  const std::string payload = "std::string_view(data.data() + i, end - i)";
  if (k == Kind::message) {
    if (f->is_repeated()) {
      // Size the list once from the keys that follow: records are held by
      // value, so growing it would move every record already decoded. A
      // list that has room (kept records of a cleared one) grows as needed.
      uint64_t key = static_cast<uint64_t>(f->number()) << 3 | 2;
      if (IsSharedField(f)) {
        // Into the buffer when there is one: it grows geometrically and
        // keeps its storage from request to request.
        c << "        if (buffer == nullptr && " << mem << ".capacity() == 0) ::ombrix::proto::ReserveBounded(" << mem
          << ", ::ombrix::proto::CountKey(d, n, start, " << key << "u), n - start, 2);\n";
        c << "        auto& rec = buffer ? " << mem << ".AppendShared(*buffer, view_start) : " << mem << ".emplace_back();\n";
      } else {
        c << "        if (" << mem << ".capacity() == 0) ::ombrix::proto::ReserveBounded(" << mem << ", ::ombrix::proto::CountKey(d, n, start, " << key
          << "u), n - start, 2);\n";
        c << "        auto& rec = " << mem << ".emplace_back();\n";
      }
      if (IsParent(m.d) && f->message_type() == shared_child_)
        c << "        if (auto r = rec.DecodeInto(" << payload << ", shared, check_required, depth + 1); !r) return r;\n";
      else
        c << "        if (auto r = rec.Decode(" << payload << ", check_required, depth + 1); !r) return r;\n";
    } else {
      c << "        if (auto r = " << mem << ".ensure().Decode(" << payload << ", check_required, depth + 1); !r) return r;\n";
    }
  } else if (f->is_repeated()) {
    c << "        " << mem << ".emplace_back(data.data() + i, end - i);\n";
  } else if (HasPresence(f)) {
    c << "        " << Store(f) << ".assign(data.data() + i, end - i);\n";
  } else if (IsBorrowedText(f)) {
    c << "        " << mem << ".borrow(data.data() + i, end - i);  // a view: no copy\n";
  } else {
    c << "        " << mem << ".assign(data.data() + i, end - i);\n";
  }
  c << "        i = end;\n" << mark << "        break;\n      }\n";
}

void FileGen::TextField(std::ostringstream& c, const FieldDescriptor* f, const std::string& v, const std::string& ind) {
  const std::string name = "\"" + f->name() + "\"";
  switch (KindOf(f)) {
    case Kind::u32: case Kind::u64: case Kind::fixed32: case Kind::fixed64:
      c << ind << "w.Uint(" << name << ", " << v << ");\n"; break;
    case Kind::i32: case Kind::i64: case Kind::s32: case Kind::s64: case Kind::sfixed32: case Kind::sfixed64:
      c << ind << "w.Int(" << name << ", " << v << ");\n"; break;
    case Kind::boolean: c << ind << "w.Bool(" << name << ", " << v << ");\n"; break;
    case Kind::f32: c << ind << "w.Float(" << name << ", " << v << ");\n"; break;
    case Kind::f64: c << ind << "w.Double(" << name << ", " << v << ");\n"; break;
    case Kind::str: case Kind::bytes: c << ind << "w.Bytes(" << name << ", " << v << ");\n"; break;
    case Kind::enumeration:
      c << ind << "w.Enum(" << name << ", static_cast<int32_t>(" << v << "), " << TypeName(f->enum_type()) << "_name());\n"; break;
    case Kind::message:
      c << ind << "w.BeginMessage(" << name << ");\n" << ind << v << ".WriteText(w);\n" << ind << "w.EndMessage();\n"; break;
  }
}

void FileGen::TextFn(std::ostringstream& c, const Msg& m) {
  c << "void " << m.cpp << "::WriteText(::ombrix::proto::TextWriter& w) const {\n";
  std::set<const OneofDescriptor*> done;
  for (int i = 0; i < m.d->field_count(); ++i) {
    const FieldDescriptor* f = m.d->field(i);
    const std::string mem = Member(f);
    if (InOneof(f)) {
      const OneofDescriptor* o = f->real_containing_oneof();
      if (!done.insert(o).second) continue;
      for (int j = 0; j < o->field_count(); ++j) {
        const FieldDescriptor* a = o->field(j);
        c << "  if (auto* a = std::get_if<" << Wrapper(a) << ">(&" << OneofMember(o) << ")) {\n";
        std::string v = "a->" + CamelCase(a->name());
        if (KindOf(a) == Kind::message) c << "    if (" << v << ") {\n", TextField(c, a, "(*" + v + ")", "      "), c << "    }\n";
        else TextField(c, a, v, "    ");
        c << "  }\n";
      }
      continue;
    }
    if (f->is_repeated()) {
      c << "  for (const auto& e : " << mem << ") {\n";
      TextField(c, f, "e", "    ");
      c << "  }\n";
    } else if (KindOf(f) == Kind::message) {
      c << "  if (" << mem << ") {\n";
      TextField(c, f, "(*" + mem + ")", "    ");
      c << "  }\n";
    } else if (HasPresence(f)) {
      c << "  if (" << Present(f) << ") {\n";
      TextField(c, f, Store(f), "    ");
      c << "  }\n";
    } else {
      c << "  if (!(" << ZeroTest(f, mem) << ")) {\n";
      TextField(c, f, mem, "    ");
      c << "  }\n";
    }
  }
  c << "  w.Unknown(XXX_unrecognized);\n}\n\n";
}

std::string FileGen::JSONValue(const FieldDescriptor* f, const std::string& v) const {
  switch (KindOf(f)) {
    case Kind::u32: case Kind::u64: case Kind::fixed32: case Kind::fixed64:
      return "::ombrix::json::Value(static_cast<unsigned long long>(" + v + "))";
    case Kind::i32: case Kind::i64: case Kind::s32: case Kind::s64: case Kind::sfixed32: case Kind::sfixed64:
      return "::ombrix::json::Value(static_cast<long long>(" + v + "))";
    case Kind::enumeration: return "::ombrix::json::Value(static_cast<long long>(static_cast<int32_t>(" + v + ")))";
    case Kind::boolean: return "::ombrix::json::Value::Bool(" + v + ")";
    case Kind::f32: return "::ombrix::proto::JSONFloat32(" + v + ")";
    case Kind::f64: return "::ombrix::proto::JSONFloat64(" + v + ")";
    case Kind::str: return "::ombrix::json::Value(std::string_view(" + v + "))";
    case Kind::bytes: return "::ombrix::json::Value(::ombrix::proto::Base64(" + v + "))";
    case Kind::message: return v + ".ToJSON()";
  }
  return "";
}

void FileGen::JSONFn(std::ostringstream& c, const Msg& m) {
  c << "::ombrix::json::Value " << m.cpp << "::ToJSON() const {\n  auto o = ::ombrix::json::Value::Object();\n";
  std::set<const OneofDescriptor*> done;
  for (int i = 0; i < m.d->field_count(); ++i) {
    const FieldDescriptor* f = m.d->field(i);
    const std::string mem = Member(f);
    const std::string key = "\"" + f->name() + "\"";
    const Kind k = KindOf(f);
    if (InOneof(f)) {
      const OneofDescriptor* o = f->real_containing_oneof();
      if (!done.insert(o).second) continue;
      for (int j = 0; j < o->field_count(); ++j) {
        const FieldDescriptor* a = o->field(j);
        std::string v = "a->" + CamelCase(a->name());
        c << "  if (auto* a = std::get_if<" << Wrapper(a) << ">(&" << OneofMember(o) << ")) ";
        if (KindOf(a) == Kind::message) c << "{ if (" << v << ") o.Set(\"" << a->name() << "\", " << JSONValue(a, "(*" + v + ")") << "); }\n";
        else c << "o.Set(\"" << a->name() << "\", " << JSONValue(a, v) << ");\n";
      }
      continue;
    }
    if (f->is_repeated()) {
      c << "  if (!" << mem << ".empty()) {\n    auto a = ::ombrix::json::Value::Array();\n";
      c << "    for (const auto& e : " << mem << ") a.Push(" << JSONValue(f, "e") << ");\n";
      c << "    o.Set(" << key << ", std::move(a));\n  }\n";
    } else if (k == Kind::bytes) {
      if (HasPresence(f)) c << "  if (" << Present(f) << " && !" << Store(f) << ".empty()) o.Set(" << key << ", " << JSONValue(f, Store(f)) << ");\n";
      else c << "  if (!" << mem << ".empty()) o.Set(" << key << ", " << JSONValue(f, mem) << ");\n";
    } else if (k == Kind::message) {
      c << "  if (" << mem << ") o.Set(" << key << ", " << JSONValue(f, "(*" + mem + ")") << ");\n";
    } else if (HasPresence(f)) {
      c << "  if (" << Present(f) << ") o.Set(" << key << ", " << JSONValue(f, Store(f)) << ");\n";
    } else {
      c << "  if (!(" << ZeroTest(f, mem) << ")) o.Set(" << key << ", " << JSONValue(f, mem) << ");\n";
    }
  }
  c << "  return o;\n}\n\n";
}

void FileGen::DiscardFn(std::ostringstream& c, const Msg& m) {
  c << "void " << m.cpp << "::DiscardUnknown() {\n  XXX_unrecognized.clear();\n";
  for (int i = 0; i < m.d->field_count(); ++i) {
    const FieldDescriptor* f = m.d->field(i);
    if (KindOf(f) != Kind::message) continue;
    if (InOneof(f)) {
      c << "  if (auto* a = std::get_if<" << Wrapper(f) << ">(&" << OneofMember(f->real_containing_oneof()) << "); a && a->"
        << CamelCase(f->name()) << ") a->" << CamelCase(f->name()) << "->DiscardUnknown();\n";
    } else if (f->is_repeated()) {
      c << "  for (auto& e : " << Member(f) << ") e.DiscardUnknown();\n";
    } else {
      c << "  if (" << Member(f) << ") " << Member(f) << "->DiscardUnknown();\n";
    }
  }
  c << "}\n\n";
}

class Generator : public pb::compiler::CodeGenerator {
 public:
  uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }

  bool Generate(const FileDescriptor* file, const std::string& parameter, pb::compiler::GeneratorContext* ctx,
                std::string* error) const override {
    Settings s;
    s.suffix = CamelCase(BaseName(file->name()));
    s.ns = DefaultNamespace(file);
    s.registry_prefix = file->package();
    s.include_dir = ".";
    std::string descriptor_name;
    for (const std::string& kv : Split(parameter, ',')) {
      if (kv.empty()) continue;
      const auto eq = kv.find('=');
      const std::string k = kv.substr(0, eq);
      const std::string v = eq == std::string::npos ? "" : kv.substr(eq + 1);
      if (k == "suffix") s.suffix = v;
      else if (k == "namespace") s.ns = v;
      else if (k == "registry_prefix") s.registry_prefix = v;
      else if (k == "illegal_tag") s.illegal_tag_key = v == "key";
      else if (k == "partial_varint") s.keep_partial_varint = v == "keep";
      else if (k == "dup_message") s.dup_log = v == "log";
      else if (k == "packed_runs") s.packed_bounded = v == "bounded";
      else if (k == "label_buffer") {
        const auto colon = v.find(':'), dot = v.rfind('.');
        if (colon == std::string::npos || dot == std::string::npos || dot < colon) {
          *error = "bad label_buffer setting: " + v;
          return false;
        }
        s.buffer_parent = v.substr(0, colon);
        s.buffer_child = v.substr(colon + 1, dot - colon - 1);
        s.buffer_field = v.substr(dot + 1);
      }
      else if (k == "release") {
        const auto colon = v.find(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == v.size()) {
          *error = "bad release setting: " + v;
          return false;
        }
        s.release[v.substr(0, colon)] = v.substr(colon + 1);
      }
      else if (k == "packed_reserve") s.reserve_enum_runs = v == "all";
      else if (k == "descriptor_name") descriptor_name = v;
      else if (k == "include_dir") s.include_dir = v;
      else if (k == "parts") {
        s.parts = std::atoi(v.c_str());
        if (s.parts < 0 || s.parts > 64 || v.empty()) {
          *error = "bad parts setting: " + v;
          return false;
        }
      }
      else if (k == "file_options") {
        s.has_file_options = true;
        for (const std::string& item : Split(v, '/')) {
          const auto colon = item.find(':');
          if (colon == std::string::npos) {
            *error = "bad file_options item: " + item;
            return false;
          }
          s.file_options.emplace_back(std::stoi(item.substr(0, colon)), item.substr(colon + 1));
        }
      } else if (k == "import") {
        auto parts = Split(v, '|');
        if (parts.size() < 2) {
          *error = "bad import setting: " + v;
          return false;
        }
        Import im{parts[1], parts.size() > 2 ? parts[2] : "", parts.size() > 3 ? parts[3] : ""};
        s.imports[parts[0]] = im;
      } else {
        *error = "unknown setting: " + k;
        return false;
      }
    }
    s.descriptor_name = descriptor_name.empty() ? "fileDescriptor" + s.suffix : descriptor_name;
    FileGen g(file, s);
    return g.Generate(ctx, error);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Generator g;
  return pb::compiler::PluginMain(argc, argv, &g);
}
