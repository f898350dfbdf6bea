// Buffered standard output and error for every command.
//
// Standard output is fully buffered; standard error is written at once. Out
// and Err flush the other stream first, so that a table's header (standard
// error) and its rows (standard output) appear in order on a terminal.
// Format with fmt (fmt::format): texts from files or replies are arguments,
// never format strings.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace ombrix::command {

void Out(std::string_view text);
void Err(std::string_view text);
// Flushes standard output (before running a child process).
void FlushOut();

// Makes a write to a closed pipe fail with EPIPE, and one past the
// file-size limit fail with EFBIG, rather than end the process; called once
// at start. Child processes get the default actions back.
void CatchWriteSignals();
// SIGINT, SIGTERM and SIGHUP held off for the life of the object, while a
// file we write lands: one that comes meanwhile is noted and raised again at
// the end, under the action there was before. A handler rather than a
// blocked mask, since such a signal goes to any thread that does not block
// it (gRPC's among them). One at a time.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  struct sigaction before_[3];
};

// strerror's text of `err` as our messages write it: lower case first
// ("no such file or directory").
std::string ErrnoText(int err);

// Flushes standard output at exit and returns the exit status: `status`
// when every write succeeded or the reader closed the pipe (EPIPE, no
// message); else 1, after one line "write error: <system text>" on
// standard error.
int FinishOut(int status);

}  // namespace ombrix::command
