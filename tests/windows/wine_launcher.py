#!/usr/bin/python3
"""Runs one wine test program against Linux-side tolvex-emulators.

  wine_launcher.py --emulator PATH --address 127.a.b.c [--partitions N]
                   [--no-tcp] [--card token|hsm]... [--emu-arg ARG]...
                   -- WINE PROGRAM [ARGS...]

Starts the emulator as a network partition server on ADDRESS (unless
--no-tcp) and, for each --card, one as a vpcd card that connects to
ADDRESS:35000+i, where the test winscard.dll plays vpcd's side
(TOLVEX_FAKE_WINSCARD_BRIDGE tells it the readers). Waits for each ready
line, writes the module's JSON list of the network partitions, and runs the
program with TOLVEX_NEVRA_HSM_CONFIG (a Z: path, as wine sees the Unix file
system) and TOLVEX_TEST_ADDRESS. While the program runs, a control port on
ADDRESS:5657 takes one line per connection: "stop [NAME]" ends an emulator,
"start [NAME [ARGS]]" starts it again with its base arguments plus ARGS
(NAME: "tcp", the default, or "card0", "card1", ...); the answer is "ok" or
"error ...". The same port computes reference values with
python3-cryptography, so that a program never checks the module against
the module's own code (arguments and results in hex):
  "ecdh-x963 POINT SHAREDINFO LEN": a fresh P-256 peer agrees with the
      uncompressed POINT, SHA-256 X9.63 KDF; "ok PEER_POINT KEY"
  "rsa-key": the launcher's RSA-2048 key; "ok N E D P Q DP DQ QINV"
  "oaep-encrypt DATA LABEL", "oaep-decrypt DATA LABEL": OAEP with SHA-256
      and MGF1-SHA-256 under that key; "ok RESULT"
  "gcm KEY IV AAD PLAIN": AES-GCM, 16-byte tag; "ok CIPHER TAG"
  "ctr KEY COUNTER PLAIN": AES-CTR on a 128-bit counter; "ok CIPHER"
An empty byte string is "-". Every emulator is stopped by its process ID at
the end. Exit status: the program's.
"""
import argparse
import ctypes
import json
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CONTROL_PORT = 5657
CARD_PORT_BASE = 35000
# Far above an emulator start on a machine loaded with other work; the
# test programs' control() waits longer for the answer to a start.
READY_TIMEOUT_S = 60


def die_with_parent():
    # An emulator must not outlive a launcher that is killed (a CTest
    # time-out): the kernel sends it SIGTERM then. PR_SET_PDEATHSIG is 1.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)


class Emulator:
    def __init__(self, path, base_args):
        self.path = path
        self.base_args = base_args
        self.proc = None
        self.lock = threading.Lock()

    def start(self, extra=()):
        with self.lock:
            if self.proc is not None:
                raise RuntimeError("already running")
            cmd = [self.path] + self.base_args + list(extra)
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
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


class Reference:
    """Values computed by python3-cryptography for the control port."""

    def __init__(self):
        self.rsa = None

    def rsa_key(self):
        from cryptography.hazmat.primitives.asymmetric import rsa
        if self.rsa is None:
            self.rsa = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        return self.rsa

    def answer(self, op, args):
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import ec, padding
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        from cryptography.hazmat.primitives.kdf.x963kdf import X963KDF
        from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

        def unhex(w):
            return b"" if w == "-" else bytes.fromhex(w)

        def oaep(label):
            return padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(),
                                label=label or None)

        if op == "ecdh-x963":
            point, info, length = unhex(args[0]), unhex(args[1]), int(args[2])
            peer = ec.generate_private_key(ec.SECP256R1())
            z = peer.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point))
            key = X963KDF(algorithm=hashes.SHA256(), length=length, sharedinfo=info or None).derive(z)
            return [peer.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint), key]
        if op == "rsa-key":
            k = self.rsa_key()
            pr, pu = k.private_numbers(), k.public_key().public_numbers()
            return [v.to_bytes((v.bit_length() + 7) // 8, "big")
                    for v in (pu.n, pu.e, pr.d, pr.p, pr.q, pr.dmp1, pr.dmq1, pr.iqmp)]
        if op == "oaep-encrypt":
            return [self.rsa_key().public_key().encrypt(unhex(args[0]), oaep(unhex(args[1])))]
        if op == "oaep-decrypt":
            return [self.rsa_key().decrypt(unhex(args[0]), oaep(unhex(args[1])))]
        if op == "gcm":
            out = AESGCM(unhex(args[0])).encrypt(unhex(args[1]), unhex(args[3]), unhex(args[2]) or None)
            return [out[:-16], out[-16:]]
        if op == "ctr":
            enc = Cipher(algorithms.AES(unhex(args[0])), modes.CTR(unhex(args[1]))).encryptor()
            return [enc.update(unhex(args[2])) + enc.finalize()]
        raise ValueError("unknown command")


def serve_control(emulators, listener, done):
    reference = Reference()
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
                name = words[1] if len(words) > 1 else "tcp"
                if words and words[0] not in ("stop", "start"):
                    answer = " ".join(["ok"] + [v.hex() or "-" for v in reference.answer(words[0], words[1:])])
                elif not words:
                    answer = "error unknown command"
                elif name not in emulators:
                    answer = "error no emulator " + name
                elif words[0] == "stop":
                    emulators[name].stop()
                    answer = "ok"
                else:
                    emulators[name].start(words[2:])
                    answer = "ok"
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
    ap.add_argument("--no-tcp", action="store_true")
    ap.add_argument("--card", action="append", default=[], choices=["token", "hsm"])
    ap.add_argument("--emu-arg", action="append", default=[])
    ap.add_argument("program", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not program:
        ap.error("no program given")
    if not args.address.startswith("127."):
        ap.error("tests talk to loopback addresses only")

    emulators = {}
    if not args.no_tcp:
        emulators["tcp"] = Emulator(args.emulator, ["--tcp", args.address] + args.emu_arg)
    bridge = []
    for i, kind in enumerate(args.card):
        where = f"{args.address}:{CARD_PORT_BASE + i}"
        emulators[f"card{i}"] = Emulator(args.emulator, ["--vpcd", where, "--kind", kind,
                                                         "--serial", str(0x200 + i)] + args.emu_arg)
        bridge.append(f"{kind}@{where}")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, CONTROL_PORT))
    listener.listen(4)
    done = threading.Event()
    control = threading.Thread(target=serve_control, args=(emulators, listener, done), daemon=True)

    with tempfile.TemporaryDirectory(prefix="tolvex-wine-") as tmp:
        hsm_list = os.path.join(tmp, "hsm-list.json")
        with open(hsm_list, "w") as f:
            partitions = 0 if args.no_tcp else args.partitions
            json.dump([{"address": args.address, "partition": p} for p in range(partitions)], f)
        env = dict(os.environ)
        env["TOLVEX_NEVRA_HSM_CONFIG"] = "Z:" + hsm_list
        env["TOLVEX_TEST_ADDRESS"] = args.address
        if bridge:
            env["TOLVEX_FAKE_WINSCARD_BRIDGE"] = ",".join(bridge)
        try:
            for emulator in emulators.values():
                emulator.start()
            control.start()
            rc = subprocess.call(program, env=env)
        finally:
            done.set()
            if control.is_alive():
                control.join()
            listener.close()
            for emulator in emulators.values():
                emulator.stop()
    return rc


if __name__ == "__main__":
    sys.exit(main())
