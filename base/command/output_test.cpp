// Signals held while a file lands: they end the run afterwards, under the
// action the run had, never in the middle.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "base/command/output.h"

namespace {

struct Case {
  const char* what;
  int sig;
  bool ignoredBefore;  // the run's own action: SIG_IGN, or the default
};

TEST(HeldSignals, ASignalWaitsForTheEndAndKeepsTheRunsAction) {
  for (const Case& c : {Case{"SIGINT, default", SIGINT, false}, Case{"SIGTERM, default", SIGTERM, false},
                        Case{"SIGHUP, default", SIGHUP, false}, Case{"SIGINT, ignored", SIGINT, true}}) {
    SCOPED_TRACE(c.what);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      if (c.ignoredBefore) signal(c.sig, SIG_IGN);
      {
        ombrix::command::HeldSignals held;
        raise(c.sig);
        // Still running while held: what lands here lands whole.
        if (write(pipefd[1], "held", 4) != 4) _exit(3);
      }
      if (write(pipefd[1], "+after", 6) != 6) _exit(3);
      _exit(0);
    }
    close(pipefd[1]);
    std::string got;
    char buf[16];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.ignoredBefore) {
      EXPECT_EQ(got, "held+after");
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_EQ(got, "held");
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
    }
  }
}

}  // namespace
