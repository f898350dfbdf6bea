/*
 * Keeps the process-wide registry in three name-ordered maps, for enumerations, record factories
 * and gzip descriptors; registration writes them and the const lookups only read them. The
 * transparent comparator std::less<> lets every lookup take a string_view without building a
 * string.
 */
#include "message/runtime/registry.h"

#include <cstdio>
#include <cstdlib>

#include "message/runtime/gzip.h"

namespace ombrix::proto {

namespace {
[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}
}  // namespace

Registry& GlobalRegistry() {
  // Built on the first call, so it exists before the first Init() registers into it.
  static Registry r;
  return r;
}

void Registry::RegisterEnum(std::string_view full_name, const EnumNames& names, const EnumValues& values) {
  if (enums_.contains(full_name)) die("proto: duplicate enum registered: " + std::string(full_name));
  // Only pointers to the two tables are kept, so the caller's tables must outlive every lookup.
  enums_.emplace(std::string(full_name), EnumEntry{&names, &values});
}

void Registry::RegisterMessage(std::string_view full_name, MessageFactory make, OnDuplicate dup) {
  if (messages_.contains(full_name)) {
    if (dup == OnDuplicate::abort) die("proto: duplicate proto type registered: " + std::string(full_name));
    std::fprintf(stderr, "proto: duplicate proto type registered: %.*s\n", static_cast<int>(full_name.size()),
                 full_name.data());
    return;
  }
  messages_.emplace(std::string(full_name), make);
}

// Only the span is stored, so the gzip bytes must stay valid as long as the registry is read.
void Registry::RegisterFile(std::string_view file_name, std::span<const uint8_t> gzipped) {
  // The bytes are made by the build and a test inflates and builds every
  // registered one; inflating them here would cost every start about a
  // millisecond per file.
  files_.insert_or_assign(std::string(file_name), gzipped);
}

const EnumValues* Registry::EnumValueTable(std::string_view full_name) const {
  auto it = enums_.find(full_name);
  return it == enums_.end() ? nullptr : it->second.values;
}

const EnumNames* Registry::EnumNameTable(std::string_view full_name) const {
  auto it = enums_.find(full_name);
  return it == enums_.end() ? nullptr : it->second.names;
}

std::unique_ptr<Message> Registry::NewMessage(std::string_view full_name) const {
  auto it = messages_.find(full_name);
  // The factory runs on every call, so each caller gets a new record of its own.
  return it == messages_.end() ? nullptr : it->second();
}

bool Registry::HasMessage(std::string_view full_name) const { return messages_.contains(full_name); }

std::optional<std::span<const uint8_t>> Registry::FileDescriptor(std::string_view file_name) const {
  auto it = files_.find(file_name);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Registry::FileNames() const {
  std::vector<std::string> out;
  out.reserve(files_.size());
  // std::map iterates in key order, so the names come back sorted.
  for (const auto& [name, bytes] : files_) out.push_back(name);
  return out;
}

}  // namespace ombrix::proto
