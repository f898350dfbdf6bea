#include "base/command/output.h"

#include <cstdio>

namespace ombrix::command {

void Out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void Err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void FlushOut() { std::fflush(stdout); }

}  // namespace ombrix::command
