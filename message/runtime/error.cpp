/*
 * Defines the runtime's shared error values; each is built once as a function-local static on its
 * first call and returned by reference, so every caller compares against one identity.
 */
#include "message/runtime/error.h"

namespace ombrix::proto {

const Error& ErrUnexpectedEOF() {
  static const Error e("unexpected EOF");
  return e;
}

const Error& ErrRequiredNotSet() {
  static const Error e("proto: required field not set");
  return e;
}

const Error& ErrShortBuffer() {
  static const Error e("proto: buffer too small for the encoding");
  return e;
}

const Error& ErrMaxDepth() {
  static const Error e("proto: exceeded maximum nesting depth");
  return e;
}

}  // namespace ombrix::proto
