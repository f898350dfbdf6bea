#include "cli/ctl/common/jsonparser/value.h"

namespace ombrix::jsonparser {
// Interface stub; the implementation follows.
namespace {
const Value& nullValue() {
  static const Value v;
  return v;
}
const std::string& emptyText() {
  static const std::string s;
  return s;
}
}  // namespace

Value::Value(const Value& o) : kind_(o.kind_), bool_(o.bool_), text_(o.text_) {
  if (o.c_) c_ = std::make_unique<Container>(*o.c_);
}
Value& Value::operator=(const Value& o) {
  if (this != &o) *this = Value(o);
  return *this;
}
Value::Value(long long) : kind_(Kind::number) {}
Value::Value(unsigned long long) : kind_(Kind::number) {}
Value::Value(double) : kind_(Kind::number) {}
Value Value::Bool(bool) { return Value(); }
Value Value::NumberText(std::string) { return Value(); }
Value Value::Array() { return Value(); }
Value Value::Object() { return Value(); }
const std::string& Value::AsString() const { return emptyText(); }
int64_t Value::AsInt() const { return 0; }
uint64_t Value::AsUint() const { return 0; }
double Value::AsFloat() const { return 0; }
bool Value::AsBool() const { return false; }
const std::string& Value::NumberTextOf() const { return emptyText(); }
std::span<const Value> Value::Items() const { return {}; }
std::size_t Value::Size() const { return 0; }
const Value& Value::At(std::size_t) const { return nullValue(); }
std::span<const std::string> Value::Keys() const { return {}; }
std::span<const Value> Value::MemberValues() const { return {}; }
bool Value::Has(std::string_view) const { return false; }
const Value& Value::Get(std::string_view) const { return nullValue(); }
Value& Value::Set(std::string_view, Value) { return *this; }
Value& Value::Member(std::string_view) { return *this; }
bool Value::Erase(std::string_view) { return false; }
Value& Value::Push(Value) { return *this; }
Value& Value::MutableAt(std::size_t) { return *this; }
std::span<Value> Value::MutableMemberValues() { return {}; }
void Value::RenameKeys(std::string (*)(std::string_view)) {}
Value Value::SortedCopy() const { return *this; }
bool operator==(const Value&, const Value&) { return false; }
std::expected<Value, std::string> Parse(std::string_view) { return std::unexpected("todo"); }
std::expected<Value, std::string> ParseBuffer(std::string&) { return std::unexpected("todo"); }
std::string Write(const Value&, const WriteOptions&) { return {}; }
void WriteTo(const Value&, const WriteOptions&, std::string&) {}
std::string Quote(std::string_view, bool) { return {}; }
std::expected<std::string, std::string> Reindent(std::string_view, std::string_view,
                                                 std::string_view) {
  return std::unexpected("todo");
}
std::string FormatFloat(double) { return {}; }
}  // namespace ombrix::jsonparser
