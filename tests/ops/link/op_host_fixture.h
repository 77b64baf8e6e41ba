// One network partition of an emulated HSM as the module's only slot, the
// module loaded by path, and a read-write session on it: the set-up of the
// operation tests (digest, sign, verify, encrypt, decrypt).
#ifndef TOLVEX_TESTS_OPS_LINK_OP_HOST_FIXTURE_H
#define TOLVEX_TESTS_OPS_LINK_OP_HOST_FIXTURE_H

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "ops/link/mech_host_fixture.h"

using Bytes = std::vector<uint8_t>;

// The messages of the digest vectors: byte i = (i * 131 + n) mod 256.
inline Bytes pattern_message(size_t n) {
  Bytes m(n);
  for (size_t i = 0; i < n; i++) m[i] = (uint8_t)((i * 131 + n) % 256);
  return m;
}

class OpHostFixture : public MechHostFixture {
 protected:
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0;

  static tolvex::emu::DeviceConfig partition_config() {
    tolvex::emu::DeviceConfig cfg;
    cfg.model = 9000;
    cfg.fw_major = 9;
    cfg.fw_minor = 0;
    cfg.frame_log = true;
    return cfg;
  }
  // Starts the partition, loads the module and opens a read-write session.
  void open(tolvex::emu::DeviceConfig cfg = partition_config()) {
    start_partitions(cfg, 1);
    module_path = TOLVEX_DEVROOT_MODULE_PATH;  // logins need the emulator's root key
    load(1);
    if (HasFatalFailure()) return;
    slot = slots()[0];
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                        &session));
  }
  void login() {
    std::string pin = "123456";
    ASSERT_CKR(CKR_OK, f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size()));
  }
  tolvex::emu::Device &emu() { return partitions[0]->device(); }
  size_t requests(uint8_t code) {
    size_t n = 0;
    for (auto &r : emu().frame_log().snapshot()) {
      n += r.direction == tolvex::emu::Direction::Request && r.code == code;
    }
    return n;
  }

  // One-shot digest; the result is empty on any failure.
  Bytes digest(CK_MECHANISM_TYPE m, const Bytes &data) {
    CK_MECHANISM mech = {m, nullptr, 0};
    EXPECT_CKR(CKR_OK, f->C_DigestInit(session, &mech));
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_Digest(session, (CK_BYTE_PTR)data.data(), data.size(), nullptr, &n));
    Bytes out(n);
    EXPECT_CKR(CKR_OK, f->C_Digest(session, (CK_BYTE_PTR)data.data(), data.size(), out.data(), &n));
    out.resize(n);
    return out;
  }
  // Multi-part digest with parts of `step` bytes (0: random part sizes).
  Bytes digest_parts(CK_MECHANISM_TYPE m, const Bytes &data, size_t step, std::mt19937 &rng) {
    CK_MECHANISM mech = {m, nullptr, 0};
    EXPECT_CKR(CKR_OK, f->C_DigestInit(session, &mech));
    for (size_t off = 0; off < data.size();) {
      size_t n = step ? step : std::uniform_int_distribution<size_t>(0, 300)(rng);
      n = std::min(n, data.size() - off);
      EXPECT_CKR(CKR_OK, f->C_DigestUpdate(session, (CK_BYTE_PTR)data.data() + off, n));
      off += n;
    }
    Bytes out(64);
    CK_ULONG n = out.size();
    EXPECT_CKR(CKR_OK, f->C_DigestFinal(session, out.data(), &n));
    out.resize(n);
    return out;
  }
};

#endif
