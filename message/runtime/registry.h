// The process-wide registry of schema files, record types and enumerations.
// Each generated package fills it from its explicit Init(), in the order the
// packages depend on each other; afterwards it is only read.
//
// Interface
//   RegisterEnum     full name with its two tables; a name held already stops
//                    the process ("proto: duplicate enum registered: NAME").
//   RegisterMessage  full name with a factory; a name held already stops the
//                    process, or with OnDuplicate::log is reported on stderr
//                    and the first registration stays.
//   RegisterFile     file name with its gzip descriptor; replaces an earlier
//                    entry. The bytes are not inflated here: they are made
//                    by the build, and a test inflates and builds every
//                    registered descriptor, which keeps a millisecond per
//                    file out of every start.
//   lookups          by full name or file name; nullptr / empty when missing.
//   FileNames        the registered file names, in name order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message/runtime/message.h"
#include "message/runtime/text.h"

namespace ombrix::proto {

using MessageFactory = std::unique_ptr<Message> (*)();
enum class OnDuplicate { abort, log };

class Registry {
 public:
  void RegisterEnum(std::string_view full_name, const EnumNames& names, const EnumValues& values);
  void RegisterMessage(std::string_view full_name, MessageFactory make, OnDuplicate dup);
  void RegisterFile(std::string_view file_name, std::span<const uint8_t> gzipped);

  const EnumValues* EnumValueTable(std::string_view full_name) const;
  const EnumNames* EnumNameTable(std::string_view full_name) const;
  std::unique_ptr<Message> NewMessage(std::string_view full_name) const;
  bool HasMessage(std::string_view full_name) const;
  std::optional<std::span<const uint8_t>> FileDescriptor(std::string_view file_name) const;
  std::vector<std::string> FileNames() const;

 private:
  struct EnumEntry {
    const EnumNames* names;
    const EnumValues* values;
  };
  std::map<std::string, EnumEntry, std::less<>> enums_;
  std::map<std::string, MessageFactory, std::less<>> messages_;
  std::map<std::string, std::span<const uint8_t>, std::less<>> files_;
};

Registry& GlobalRegistry();

}  // namespace ombrix::proto
