#include "base/command/output.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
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

namespace {

constexpr int kHeld[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t heldPending = 0;

void noteHeld(int sig) {
  if (heldPending == 0) heldPending = sig;
}

}  // namespace

HeldSignals::HeldSignals() {
  heldPending = 0;
  struct sigaction sa {};
  sa.sa_handler = noteHeld;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kHeld); ++i) sigaction(kHeld[i], &sa, &before_[i]);
}

HeldSignals::~HeldSignals() {
  for (std::size_t i = 0; i < std::size(kHeld); ++i) sigaction(kHeld[i], &before_[i], nullptr);
  if (int sig = heldPending) raise(sig);
}

std::string ErrnoText(int err) {
  std::string r = std::strerror(err);
  if (!r.empty()) r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
  return r;
}

int FinishOut(int status) {
  errno = 0;
  flushOut();
  if (outError == 0 || outError == EPIPE) return status;
  std::string line = "write error: " + ErrnoText(outError) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace ombrix::command
