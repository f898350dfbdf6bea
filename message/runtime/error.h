// Error values of the message runtime.
//
// Interface
//   Error               an error text with identity: copies compare equal,
//                       two errors made separately never do, even with the
//                       same text. Package error values are made once and
//                       handed out by reference, so callers compare against
//                       them.
//   ErrUnexpectedEOF    the shared "unexpected EOF" of every decoder.
//   ErrRequiredNotSet   "proto: required field not set".
//   ErrShortBuffer      an encode buffer with room for fewer bytes than the
//                       encoding needs (nothing is written).
//   PackageErrors       the three decode error values of one schema package.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ombrix::proto {

class Error {
 public:
  explicit Error(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  const std::string& text() const { return *text_; }
  bool operator==(const Error& other) const { return text_ == other.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

const Error& ErrUnexpectedEOF();
const Error& ErrRequiredNotSet();
const Error& ErrShortBuffer();
// "proto: exceeded maximum nesting depth": records nested too deep to decode.
const Error& ErrMaxDepth();

struct PackageErrors {
  const Error& invalid_length;           // "proto: negative length found during unmarshaling"
  const Error& int_overflow;             // "proto: integer overflow"
  const Error& unexpected_end_of_group;  // "proto: unexpected end of group"
};

}  // namespace ombrix::proto
