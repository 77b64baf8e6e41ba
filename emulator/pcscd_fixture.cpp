#include "pcscd_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "wait_until.h"

namespace tolvex::emu {

namespace fs = std::filesystem;

namespace {
constexpr const char *kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so.0.8";
std::atomic<unsigned> g_counter{0};

bool socket_accepts(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}
}  // namespace

std::string PrivatePcscd::run_dir() { return "/tmp/tolvex-pcscd." + std::to_string(getpid()) + ".run"; }

std::unique_ptr<PrivatePcscd> PrivatePcscd::start(const std::vector<VpcdReader> &readers, std::string *error) {
  auto fail = [error](const std::string &why) {
    if (error) *error = why;
    return std::unique_ptr<PrivatePcscd>();
  };
  if (!fs::exists(kVpcdDriver)) return fail(std::string("no vpcd driver at ") + kVpcdDriver);
  std::unique_ptr<PrivatePcscd> d(new PrivatePcscd());
  d->base_ = "/tmp/tolvex-pcscd." + std::to_string(getpid()) + "." + std::to_string(g_counter++);
  const std::string conf = d->base_ + "/conf";
  const std::string run = run_dir();
  std::error_code ec;
  fs::remove_all(d->base_, ec);
  fs::create_directories(conf, ec);
  fs::create_directories(run, ec);
  if (ec) return fail("cannot make " + d->base_ + ": " + ec.message());
  d->socket_ = run + "/pcscd.comm";
  fs::remove(d->socket_, ec);

  std::ofstream rc(conf + "/readers");
  for (size_t i = 0; i < readers.size(); ++i) {
    // Each entry needs its own copy of the driver: entries that share one
    // file share its slot table and poll each other's sockets.
    const std::string lib = d->base_ + "/ifdvpcd-" + std::to_string(i) + ".so";
    fs::copy_file(kVpcdDriver, lib, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy the vpcd driver: " + ec.message());
    rc << "FRIENDLYNAME \"" << readers[i].friendly_name << "\"\n"
       << "DEVICENAME   /dev/null:" << readers[i].port << "\n"
       << "LIBPATH      " << lib << "\n"
       << "CHANNELID    " << readers[i].port << "\n\n";
  }
  rc.close();

  const std::string log = d->base_ + "/pcscd.log";
  pid_t pid = fork();
  if (pid < 0) return fail("fork failed");
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    // unshare execs the shell and the shell execs pcscd, so this child's pid
    // is the daemon's.
    const char *script =
        "ip link set lo up && mkdir -p /run/pcscd && mount --bind \"$0\" /run/pcscd && exec pcscd -f -c \"$1\"";
    execlp("unshare", "unshare", "-m", "-n", "--propagation", "private", "sh", "-c", script, run.c_str(),
           conf.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  d->pid_ = pid;
  bool exited = false;
  const bool serving = wait_until([&] {
    int status = 0;
    exited = waitpid(pid, &status, WNOHANG) == pid;
    return exited || socket_accepts(d->socket_);
  });
  if (exited) {
    d->pid_ = -1;
    return fail("pcscd exited at start (namespaces need root or CAP_SYS_ADMIN): " + d->log());
  }
  if (!serving) return fail("pcscd did not open its socket: " + d->log());
  d->netns_fd_ = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  if (d->netns_fd_ < 0) return fail("cannot open the daemon's network namespace");
  return d;
}

PrivatePcscd::~PrivatePcscd() {
  if (netns_fd_ >= 0) close(netns_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ec;
  fs::remove(socket_, ec);
  fs::remove(run_dir(), ec);  // only when empty
  if (!base_.empty()) fs::remove_all(base_, ec);
}

void PrivatePcscd::export_socket() const { setenv("PCSCLITE_CSOCK_NAME", socket_.c_str(), 1); }

std::string PrivatePcscd::log() const {
  std::ifstream in(base_ + "/pcscd.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace tolvex::emu
