// Buffered standard output and error for every command.
//
// Standard output is fully buffered; standard error is written at once. Out
// and Err flush the other stream first, so that a table's header (standard
// error) and its rows (standard output) appear in order on a terminal.
// Format with fmt (fmt::format): texts from files or replies are arguments,
// never format strings.
#pragma once

#include <string_view>

namespace ombrix::command {

void Out(std::string_view text);
void Err(std::string_view text);
// Flushes standard output (at exit, before running a child process).
void FlushOut();

}  // namespace ombrix::command
