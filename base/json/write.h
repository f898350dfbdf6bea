// The one JSON writer, for documents (Node) and built values (Value) alike.
//
// Interface
//   WriteOptions   indent, line prefix, key order, HTML escaping.
//   Write, WriteTo, WriteStream
//                  the JSON text of a value, whole or in pieces.
//   Quote          the JSON string literal of a text.
//   Reindent       JSON text with only its white space changed.
//
// Numbers print exactly as their text. Strings: '"', '\\' and control
// characters escaped (\n, \r, \t or \u00XX), each byte that starts no valid
// UTF-8 sequence as \ufffd. Indented output puts one member or element per
// line, `"key": value`, and writes empty objects and arrays as {} and [].
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/json/document.h"
#include "base/json/value.h"

namespace ombrix::json {

enum class KeyOrder { sorted, member };

struct WriteOptions {
  // Per level; "" writes compact JSON, "    " and "\t" are the indents used.
  std::string_view indent = "";
  // Written before every line after the first when indenting.
  std::string_view prefix = "";
  KeyOrder order = KeyOrder::sorted;
  // Writes '<', '>', '&' as \u003c, \u003e, \u0026 (and U+2028, U+2029 as
  // escapes).
  bool escapeHTML = true;
};

std::string Write(const Value& v, const WriteOptions& options = {});
std::string Write(Node v, const WriteOptions& options = {});
// Appends the text to `out`.
void WriteTo(const Value& v, const WriteOptions& options, std::string& out);
void WriteTo(Node v, const WriteOptions& options, std::string& out);
// Writes the text in pieces of about 64 KiB to `sink`, so a large value
// never sits in memory twice.
void WriteStream(const Value& v, const WriteOptions& options,
                 const std::function<void(std::string_view)>& sink);
void WriteStream(Node v, const WriteOptions& options, const std::function<void(std::string_view)>& sink);

// The JSON string literal of `text`, quotes included.
std::string Quote(std::string_view text, bool escapeHTML = true);
void QuoteTo(std::string_view text, bool escapeHTML, std::string& out);

// Re-indents JSON text: every token keeps its text, only white space
// changes (indent and prefix as in WriteOptions; no trailing line feed).
// The text must be one JSON value with nothing but white space after it;
// anything else gives the parser's error.
std::expected<std::string, std::string> Reindent(std::string_view text, std::string_view prefix,
                                                 std::string_view indent);

}  // namespace ombrix::json
