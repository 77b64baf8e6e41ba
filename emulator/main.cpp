// tolvex-emulator: runs one emulated device until SIGINT or SIGTERM.
//
//   tolvex-emulator --tcp 127.0.0.2 [--port 5656]            network HSM partition server
//   tolvex-emulator --vpcd 127.0.0.1:35963 [--kind token|hsm]  virtual card for pcscd's vpcd
//
// Device options: --serial N --model N --fw MAJOR.MINOR --framing short|short-le|extended
//   (short framing: firmware below 8, default 7.5; otherwise default 8.5)
//   --files N --retries N --user-pin PIN --so-pin PIN --label TEXT --confirm N
//   --max-sessions N --rsa-busy-polls N --open-files (private files and keys without
//   a login) --trace (command codes, statuses and lengths on stderr; never frame
//   contents) --silence CODE (run that command, never answer it) --status CODE:STATUS
//   (answer that command with the status instead of running it); both repeatable.
// Once the device serves, one line on stderr ends with " ready".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "device.h"
#include "tcp_server.h"
#include "vpcd_card.h"

using namespace tolvex::emu;

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

[[noreturn]] void usage(const char *why) {
  std::fprintf(stderr,
               "tolvex-emulator: %s\n"
               "usage: tolvex-emulator (--tcp ADDRESS [--port N] | --vpcd HOST:PORT [--kind token|hsm])\n"
               "       [--serial N] [--model N] [--fw MAJOR.MINOR] [--framing short|short-le|extended]\n"
               "       [--files N] [--retries N] [--user-pin PIN] [--so-pin PIN] [--label TEXT]\n"
               "       [--confirm N] [--max-sessions N] [--rsa-busy-polls N] [--open-files] [--trace]\n"
               "       [--silence CODE]... [--status CODE:STATUS]...\n",
               why);
  std::exit(2);
}

unsigned long number(const char *s) {
  char *end = nullptr;
  unsigned long v = std::strtoul(s, &end, 0);
  if (!*s || *end) usage("not a number");
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  DeviceConfig cfg;
  std::string tcp, vpcd;
  uint16_t port = TOLVEX_HSM_TCP_PORT;
  bool trace = false;
  bool kind_given = false;
  bool fw_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char * {
      if (i + 1 >= argc) usage(("missing value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--tcp") tcp = next();
    else if (a == "--port") port = static_cast<uint16_t>(number(next()));
    else if (a == "--vpcd") vpcd = next();
    else if (a == "--kind") {
      std::string k = next();
      if (k == "token") cfg.kind = DeviceKind::Token;
      else if (k == "hsm") cfg.kind = DeviceKind::HsmPcsc;
      else usage("kind is token or hsm");
      kind_given = true;
    } else if (a == "--serial") cfg.serial = static_cast<uint32_t>(number(next()));
    else if (a == "--model") cfg.model = static_cast<uint32_t>(number(next()));
    else if (a == "--fw") {
      unsigned major = 0, minor = 0;
      if (std::sscanf(next(), "%u.%u", &major, &minor) != 2 || major > 255 || minor > 9) usage("--fw MAJOR.MINOR");
      cfg.fw_major = static_cast<uint8_t>(major);
      cfg.fw_minor = static_cast<uint8_t>(minor);
      fw_given = true;
    } else if (a == "--framing") {
      std::string f = next();
      if (f == "short") cfg.framing = Framing::Short;
      else if (f == "short-le") cfg.framing = Framing::ShortLe;
      else if (f == "extended") cfg.framing = Framing::Extended;
      else usage("framing is short, short-le or extended");
    } else if (a == "--files") {
      // The devices have at most 64 files, and a host reads no more
      // directory words than that: a larger count (or one cut to the byte
      // GET_INFO carries) would make a device on which no write succeeds.
      unsigned long n = number(next());
      if (n > 64) usage("--files is at most 64");
      cfg.file_capacity = static_cast<uint8_t>(n);
    }
    else if (a == "--retries") cfg.pin_retry_limit = static_cast<uint8_t>(number(next()));
    else if (a == "--user-pin") cfg.user_pin = next();
    else if (a == "--so-pin") cfg.so_pin = next();
    else if (a == "--label") cfg.label = next();
    else if (a == "--confirm") cfg.confirm_answer = static_cast<uint8_t>(number(next()));
    else if (a == "--max-sessions") cfg.max_sessions = static_cast<unsigned>(number(next()));
    else if (a == "--rsa-busy-polls") cfg.rsa_busy_polls = static_cast<unsigned>(number(next()));
    else if (a == "--open-files") cfg.guard_private = false;
    else if (a == "--trace") trace = true;
    else if (a == "--silence") {
      Fault fault;
      fault.kind = FaultKind::Silence;
      fault.command = static_cast<int>(number(next()) & 0xFF);
      fault.count = -1;
      cfg.faults.push_back(fault);
    } else if (a == "--status") {
      int code = 0, status = 0;
      if (std::sscanf(next(), "%i:%i", &code, &status) != 2 || code < 0 || code > 255 || status < 0 ||
          status > 255)
        usage("--status CODE:STATUS");
      Fault fault;
      fault.kind = FaultKind::Status;
      fault.command = static_cast<int>(code);
      fault.count = -1;
      fault.status = static_cast<uint8_t>(status);
      cfg.faults.push_back(fault);
    }
    else usage(("unknown option " + a).c_str());
  }
  if (tcp.empty() == vpcd.empty()) usage("give exactly one of --tcp and --vpcd");
  // The key agreement of firmware 8 answers more than a short frame holds,
  // so such a device could never log in.
  if (cfg.framing != Framing::Extended) {
    if (!fw_given) cfg.fw_major = 7;
    else if (cfg.fw_major >= 8) usage("short framing needs firmware below 8 (no key agreement)");
  }
  if (!tcp.empty()) {
    if (kind_given) usage("--kind is for --vpcd");
    cfg.kind = DeviceKind::HsmNet;
  }

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGPIPE, SIG_IGN);

  Device device(cfg);
  if (trace) {
    device.set_trace([](Direction d, Link, uint16_t session, uint8_t code, size_t len) {
      std::fprintf(stderr, "%s session %04x %s 0x%02x, %zu bytes\n", d == Direction::Request ? "->" : "<-",
                   session, d == Direction::Request ? "command" : "status", code, len);
    });
  }

  try {
    if (!tcp.empty()) {
      TcpServer server(device, tcp, port);
      std::string error;
      if (!server.start(&error)) {
        std::fprintf(stderr, "tolvex-emulator: %s\n", error.c_str());
        return 1;
      }
      std::fprintf(stderr, "tolvex-emulator: network HSM serial %u on %s:%u ready\n", cfg.serial, tcp.c_str(),
                   port);
      while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      server.stop();
    } else {
      auto colon = vpcd.rfind(':');
      if (colon == std::string::npos) usage("--vpcd HOST:PORT");
      VpcdCard card(device, vpcd.substr(0, colon), static_cast<uint16_t>(number(vpcd.c_str() + colon + 1)));
      card.start();
      std::fprintf(stderr, "tolvex-emulator: %s serial %u as a vpcd card on %s ready\n",
                   cfg.kind == DeviceKind::Token ? "token" : "HSM", cfg.serial, vpcd.c_str());
      while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      card.stop();
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tolvex-emulator: %s\n", e.what());
    return 1;
  }
  return 0;
}
