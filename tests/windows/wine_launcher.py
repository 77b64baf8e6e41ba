#!/usr/bin/python3
"""Runs one wine test program against a Linux-side tolvex-emulator.

  wine_launcher.py --emulator PATH --address 127.a.b.c [--partitions N]
                   [--emu-arg ARG]... -- WINE PROGRAM [ARGS...]

Starts the emulator as a network partition server on ADDRESS, waits for its
ready line, writes the module's JSON list of its partitions, and runs the
program with TOLVEX_NEVRA_HSM_CONFIG (a Z: path, as wine sees the Unix file
system) and TOLVEX_TEST_ADDRESS. While the program runs, a control port on
ADDRESS:5657 takes one line per connection: "stop" ends the emulator,
"start [ARGS]" starts it again with the base arguments plus ARGS; the answer
is "ok" or "error ...". The emulator is stopped by its process ID at the end.
Exit status: the program's.
"""
import argparse
import json
import os
import shlex
import socket
import subprocess
import sys
import tempfile
import threading
import time

CONTROL_PORT = 5657
READY_TIMEOUT_S = 20


class Emulator:
    def __init__(self, path, address, base_args):
        self.path = path
        self.address = address
        self.base_args = base_args
        self.proc = None
        self.lock = threading.Lock()

    def start(self, extra=()):
        with self.lock:
            if self.proc is not None:
                raise RuntimeError("already running")
            cmd = [self.path, "--tcp", self.address] + self.base_args + list(extra)
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + READY_TIMEOUT_S
            lines = []
            while time.monotonic() < deadline:
                line = proc.stderr.readline()
                if not line:
                    break
                lines.append(line.rstrip())
                if line.rstrip().endswith(" ready"):
                    # Keep reading so the emulator never blocks on a full pipe.
                    threading.Thread(target=self._drain, args=(proc,), daemon=True).start()
                    self.proc = proc
                    return
            proc.kill()
            proc.wait()
            raise RuntimeError("emulator not ready: " + " | ".join(lines))

    @staticmethod
    def _drain(proc):
        for line in proc.stderr:
            sys.stderr.write("emulator: " + line)

    def stop(self):
        with self.lock:
            if self.proc is None:
                return
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None


def serve_control(emulator, listener, done):
    listener.settimeout(0.2)
    while not done.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        with conn:
            conn.settimeout(30)
            try:
                data = b""
                while not data.endswith(b"\n") and len(data) < 4096:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                words = shlex.split(data.decode("ascii", "replace"))
                if words and words[0] == "stop":
                    emulator.stop()
                    answer = "ok"
                elif words and words[0] == "start":
                    emulator.start(words[1:])
                    answer = "ok"
                else:
                    answer = "error unknown command"
            except Exception as e:  # reported to the test, which fails on it
                answer = "error " + str(e)
            try:
                conn.sendall((answer + "\n").encode())
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--address", required=True)
    ap.add_argument("--partitions", type=int, default=1)
    ap.add_argument("--emu-arg", action="append", default=[])
    ap.add_argument("program", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not program:
        ap.error("no program given")
    if not args.address.startswith("127."):
        ap.error("tests talk to loopback addresses only")

    emulator = Emulator(args.emulator, args.address, args.emu_arg)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, CONTROL_PORT))
    listener.listen(4)
    done = threading.Event()
    control = threading.Thread(target=serve_control, args=(emulator, listener, done), daemon=True)

    with tempfile.TemporaryDirectory(prefix="tolvex-wine-") as tmp:
        hsm_list = os.path.join(tmp, "hsm-list.json")
        with open(hsm_list, "w") as f:
            json.dump([{"address": args.address, "partition": p} for p in range(args.partitions)], f)
        env = dict(os.environ)
        env["TOLVEX_NEVRA_HSM_CONFIG"] = "Z:" + hsm_list
        env["TOLVEX_TEST_ADDRESS"] = args.address
        try:
            emulator.start()
            control.start()
            rc = subprocess.call(program, env=env)
        finally:
            done.set()
            if control.is_alive():
                control.join()
            listener.close()
            emulator.stop()
    return rc


if __name__ == "__main__":
    sys.exit(main())
