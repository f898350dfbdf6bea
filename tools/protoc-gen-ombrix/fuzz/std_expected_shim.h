// For the fuzz build only: clang 14 cannot compile libstdc++ 12's
// <expected>; this stands in for it with the runtime's own fallback.
#pragma once
#include "message/runtime/expected.h"
namespace std {
template <class T, class E>
using expected = ::ombrix::proto::Expected<T, E>;
using ::ombrix::proto::unexpected;
}  // namespace std
