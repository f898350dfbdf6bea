/*
 * Fatal flushes stdout, writes the message and a newline to stderr, flushes it, then aborts.
 */
#include "server/libs/utils/utils.h"

#include <cstdio>
#include <cstdlib>

namespace ombrix::utils {

void Fatal(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ombrix::utils
