// The second host program (tests/host/second_host.cpp) as a child process
// of a test: started with its steps, looked at while it runs, waited for.
#ifndef TOLVEX_TESTS_PKCS11_LINK_SECOND_HOST_RUN_H
#define TOLVEX_TESTS_PKCS11_LINK_SECOND_HOST_RUN_H

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

class SecondHost {
 public:
  SecondHost() = default;
  SecondHost(const SecondHost &) = delete;
  SecondHost &operator=(const SecondHost &) = delete;
  // A test that gives up on it leaves no process behind.
  ~SecondHost() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Starts it on the devroot module with the user PIN and these steps.
  bool start(const std::vector<std::string> &steps) {
    std::vector<std::string> args = {TOLVEX_SECOND_HOST, TOLVEX_DEVROOT_MODULE_PATH, "123456"};
    args.insert(args.end(), steps.begin(), steps.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid_ > 0;
  }
  // True once it has ended; never blocks.
  bool ended() {
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  // Its exit code once it has ended (0: every step gave CKR_OK), -1 when
  // it did not start or did not exit by itself.
  int wait() {
    if (pid_ > 0 && waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
    return pid_ == -1 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = 0;
  int status_ = 0;
};

// Runs it to its end: its exit code.
inline int second_host_run(const std::vector<std::string> &steps) {
  SecondHost host;
  return host.start(steps) ? host.wait() : -1;
}

#endif
