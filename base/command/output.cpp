#include "base/command/output.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace ombrix::command {
namespace {

// The first error of a write to standard output; 0 while none. Once set,
// further output is dropped: a full disk or a closed pipe stays so.
int outError = 0;

void noteOutError() {
  if (outError == 0) outError = errno != 0 ? errno : EIO;
}

void flushOut() {
  if (outError == 0 && std::fflush(stdout) != 0) noteOutError();
}

// Does nothing: a closed pipe then fails the write with EPIPE, and a write
// past the file-size limit with EFBIG, instead of killing the process. A
// handler (unlike SIG_IGN) is reset by exec, so child processes get the
// default.
void ignoreSignal(int) {}

}  // namespace

void Out(std::string_view text) {
  if (outError != 0 || text.empty()) return;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) noteOutError();
}

void Err(std::string_view text) {
  flushOut();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void FlushOut() { flushOut(); }

void CatchWriteSignals() {
  struct sigaction sa {};
  sa.sa_handler = ignoreSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGXFSZ, &sa, nullptr);
}

int FinishOut(int status) {
  errno = 0;
  flushOut();
  if (outError == 0 || outError == EPIPE) return status;
  // The system's text in lower case, as every other error of the run prints it.
  std::string text = std::strerror(outError);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string line = "write error: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace ombrix::command
