// Waiting for a child process with a bound, so that a child that hangs
// fails its test instead of hanging the suite.
#ifndef TOLVEX_TESTS_CHILD_WAIT_H
#define TOLVEX_TESTS_CHILD_WAIT_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "wait_until.h"

// The child's exit code, 128 + the signal that ended it, or -1 when it was
// still running at the bound (it is then killed and reaped).
inline int wait_child(pid_t pid, std::chrono::milliseconds bound = kEventBound) {
  int status = 0;
  if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, bound,
                  std::chrono::milliseconds(5))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif
