/*
 * Wraps text in an ANSI colour sequence, and prints warning and error lines with their prefixes
 * through the command output stream, one line per call.
 */
#include "cli/ctl/common/printutil/printutil.h"

#include "base/command/output.h"

namespace ombrix::printutil {

std::string ColorText(int colour, std::string_view text) {
  return fmt::format("\x1b[0;0;{}m{}\x1b[0m", colour, text);
}

void WarnWithColor(std::string_view message) {
  command::Out(ColorText(kYellow, fmt::format("WARNING: {}", message)) + "\n");
}

void ErrorWithColor(std::string_view message) {
  command::Out(ColorText(kRed, fmt::format("ERROR: {}", message)) + "\n");
}

}  // namespace ombrix::printutil
