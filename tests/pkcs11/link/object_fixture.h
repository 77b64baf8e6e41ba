// The link tests' host side: templates that own their values (handed to
// the module as heap arrays of exactly their size, so that ASan sees any
// read past the count) and the fixture of one emulated device.
#ifndef TOLVEX_TESTS_PKCS11_LINK_OBJECT_FIXTURE_H
#define TOLVEX_TESTS_PKCS11_LINK_OBJECT_FIXTURE_H

#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/emu_test_util.h"
#include "host/p11_session.h"
#include "ops/link/mech_host_fixture.h"
#include "tolvex/pkcs11.h"

using tolvex::emu::Bytes;
using tolvex::emu::DeviceConfig;

// A template whose values it owns; copies point into their own storage.
class Tpl {
 public:
  Tpl() = default;
  Tpl(const Tpl &o) : store_(o.store_), attrs_(o.attrs_), owned_(o.owned_) {
    for (size_t i = 0; i < attrs_.size(); i++) {
      if (owned_[i] >= 0) attrs_[i].pValue = store_[owned_[i]].data();
    }
  }
  Tpl &operator=(const Tpl &) = delete;
  Tpl &ul(CK_ATTRIBUTE_TYPE t, CK_ULONG v) { return raw(t, &v, sizeof v); }
  Tpl &b(CK_ATTRIBUTE_TYPE t, CK_BBOOL v) { return raw(t, &v, 1); }
  Tpl &s(CK_ATTRIBUTE_TYPE t, const std::string &v) { return raw(t, v.data(), v.size()); }
  Tpl &bytes(CK_ATTRIBUTE_TYPE t, const Bytes &v) { return raw(t, v.data(), v.size()); }
  Tpl &raw(CK_ATTRIBUTE_TYPE t, const void *p, CK_ULONG n) {
    store_.emplace_back((const uint8_t *)p, (const uint8_t *)p + n);
    owned_.push_back((int)store_.size() - 1);
    attrs_.push_back({t, store_.back().data(), n});
    return *this;
  }
  // An entry whose pointer and length are taken as given.
  Tpl &bare(CK_ATTRIBUTE_TYPE t, void *p, CK_ULONG n) {
    owned_.push_back(-1);
    attrs_.push_back({t, p, n});
    return *this;
  }
  // A heap copy of exactly size() entries.
  std::unique_ptr<CK_ATTRIBUTE[]> exact() const {
    std::unique_ptr<CK_ATTRIBUTE[]> a(new CK_ATTRIBUTE[attrs_.size()]);
    for (size_t i = 0; i < attrs_.size(); i++) a[i] = attrs_[i];
    return a;
  }
  CK_ULONG size() const { return attrs_.size(); }

 private:
  std::deque<Bytes> store_;
  std::vector<CK_ATTRIBUTE> attrs_;
  std::vector<int> owned_;
};

// CKA_EC_PARAMS of P-256 (the named-curve OID).
inline const Bytes kP256Params = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// Bytes that are not all alike.
inline Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 31 + 7);
  return b;
}

// A token X.509 certificate as hosts write it.
inline Tpl certificate(const std::string &label, const Bytes &der, const Bytes &id) {
  Tpl t;
  t.ul(CKA_CLASS, CKO_CERTIFICATE).ul(CKA_CERTIFICATE_TYPE, CKC_X_509).b(CKA_TOKEN, true);
  t.s(CKA_LABEL, label).bytes(CKA_ID, id).bytes(CKA_VALUE, der);
  return t;
}

// A fault of the emulated device on count requests of command, from its
// skip + 1-th on.
inline tolvex::emu::Fault fault(tolvex::emu::FaultKind kind, uint8_t command, int skip = 0, size_t bytes = 0,
                                uint8_t status = 0, int count = 1) {
  tolvex::emu::Fault f;
  f.kind = kind;
  f.command = command;
  f.skip = skip;
  f.bytes = bytes;
  f.status = status;
  f.count = count;
  return f;
}

// A data object as hosts write it.
inline Tpl data_object(const std::string &label, const Bytes &value, bool token = true, bool priv = false) {
  Tpl t;
  t.ul(CKA_CLASS, CKO_DATA).b(CKA_TOKEN, token).b(CKA_PRIVATE, priv).s(CKA_LABEL, label);
  t.bytes(CKA_VALUE, value);
  return t;
}

// The kinds of device a conversation with the module must hold on: a
// firmware 9 token, a firmware 7 token with short frames (and a small
// store), and a network partition.
enum class Dev { Token9, ShortToken7, Partition };
inline std::string dev_name(const ::testing::TestParamInfo<Dev> &i) {
  return i.param == Dev::Token9 ? "Token9" : i.param == Dev::ShortToken7 ? "ShortToken7" : "Partition";
}

// The module loaded by path over one emulated device (a network partition
// or a token behind a private pcscd), with the device's frame log as the
// witness of what reached it.
class ObjectFunctions : public MechHostFixture {
 protected:
  tolvex::emu::Device *device = nullptr;

  ObjectFunctions() { module_path = TOLVEX_DEVROOT_MODULE_PATH; }

  static DeviceConfig config(uint8_t fw_major = 9, uint8_t fw_minor = 0) {
    DeviceConfig cfg;
    cfg.frame_log = true;
    cfg.fw_major = fw_major;
    cfg.fw_minor = fw_minor;
    return cfg;
  }
  void partition(const DeviceConfig &cfg = config()) {
    start_partitions(cfg, 1);
    device = &partitions[0]->device();
    load(1);
  }
  void token_device(const DeviceConfig &cfg) {
    start_token(cfg);
    if (token == nullptr) return;
    device = &token->device();
    load(1);
  }
  // The module over a device of that kind; false when no private pcscd
  // can run here.
  bool start_device(Dev dev) {
    if (dev == Dev::Partition) {
      partition();
      return device != nullptr;
    }
    DeviceConfig cfg = dev == Dev::Token9 ? config() : config(7, 0);
    if (dev == Dev::ShortToken7) {
      cfg.framing = tolvex::emu::Framing::Short;
      cfg.file_capacity = 8;
    }
    token_device(cfg);
    return device != nullptr;
  }
  CK_SESSION_HANDLE open(bool rw = true) {
    CK_SESSION_HANDLE h = 0;
    CK_FLAGS flags = CKF_SERIAL_SESSION | (rw ? CKF_RW_SESSION : 0);
    EXPECT_CKR(CKR_OK, f->C_OpenSession(slots().at(0), flags, nullptr, nullptr, &h));
    return h;
  }
  void login(CK_SESSION_HANDLE h) {
    std::string pin = "123456";
    ASSERT_CKR(CKR_OK, f->C_Login(h, CKU_USER, (CK_UTF8CHAR_PTR)pin.data(), pin.size()));
  }
  CK_RV create(CK_SESSION_HANDLE s, const Tpl &t, CK_OBJECT_HANDLE *h) {
    auto a = t.exact();
    return f->C_CreateObject(s, a.get(), t.size(), h);
  }
  CK_OBJECT_HANDLE made(CK_SESSION_HANDLE s, const Tpl &t) {
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, create(s, t, &h));
    return h;
  }
  CK_RV set(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, const Tpl &t) {
    auto a = t.exact();
    return f->C_SetAttributeValue(s, h, a.get(), t.size());
  }
  std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE s, const Tpl &t) {
    auto a = t.exact();
    std::vector<CK_OBJECT_HANDLE> out;
    EXPECT_CKR(CKR_OK, f->C_FindObjectsInit(s, t.size() ? a.get() : nullptr, t.size()));
    CK_OBJECT_HANDLE buf[7];
    CK_ULONG n = 0;
    do {
      EXPECT_CKR(CKR_OK, f->C_FindObjects(s, buf, 7, &n));
      out.insert(out.end(), buf, buf + n);
    } while (n != 0 && out.size() < 1000);
    EXPECT_CKR(CKR_OK, f->C_FindObjectsFinal(s));
    return out;
  }
  std::vector<CK_OBJECT_HANDLE> find_label(CK_SESSION_HANDLE s, const std::string &label) {
    return find(s, Tpl().s(CKA_LABEL, label));
  }
  Bytes attr(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE t) { return p11_attribute(f, s, h, t); }
  // A whole C_Sign with the length asked first; empty on any failure.
  Bytes sign(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE m, const Bytes &data) {
    CK_MECHANISM mech{m, nullptr, 0};
    CK_ULONG n = 0;
    Bytes sig;
    EXPECT_CKR(CKR_OK, f->C_SignInit(s, &mech, key));
    EXPECT_CKR(CKR_OK, f->C_Sign(s, (CK_BYTE_PTR)data.data(), data.size(), nullptr, &n));
    sig.resize(n);
    if (f->C_Sign(s, (CK_BYTE_PTR)data.data(), data.size(), sig.data(), &n) != CKR_OK) return {};
    sig.resize(n);
    return sig;
  }
  // A P-256 token key pair under label, without CKA_ID.
  CK_RV ec_pair(CK_SESSION_HANDLE s, const std::string &label, CK_OBJECT_HANDLE *hpub, CK_OBJECT_HANDLE *hpriv) {
    Tpl pub = Tpl().bytes(CKA_EC_PARAMS, kP256Params).s(CKA_LABEL, label);
    Tpl priv = Tpl().b(CKA_SIGN, true).s(CKA_LABEL, label);
    CK_MECHANISM gen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    auto a = pub.exact();
    auto b = priv.exact();
    return f->C_GenerateKeyPair(s, &gen, a.get(), pub.size(), b.get(), priv.size(), hpub, hpriv);
  }
  std::string label(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) {
    Bytes v = attr(s, h, CKA_LABEL);
    return std::string(v.begin(), v.end());
  }
  // Everything down, for a test that runs over several devices in turn.
  void stop_all() {
    if (f != nullptr) {
      EXPECT_CKR(CKR_OK, f->C_Finalize(nullptr));
    }
    f = nullptr;
    mod.reset();
    token.reset();
    pcscd.reset();
    partitions.clear();
  }
  // The module as a new process loads it, on the same device.
  void reload() {
    if (f != nullptr) f->C_Finalize(nullptr);
    f = nullptr;
    mod.reset();
    load(1);
  }
  // The same with a fresh read-write session, logged in.
  CK_SESSION_HANDLE restart() {
    reload();
    CK_SESSION_HANDLE h = open();
    login(h);
    return h;
  }
  // The slot of the device as it is now: a cut link makes a new slot.
  CK_SLOT_ID live_slot() {
    std::vector<CK_SLOT_ID> ids;
    wait_until([&] { return !(ids = slots()).empty(); }, kEventBound, std::chrono::milliseconds(20));
    return ids.empty() ? 0 : ids[0];
  }
  // The files in use: index, word and bytes.
  struct Used {
    uint8_t index;
    uint32_t word;
    Bytes data;
    bool operator==(const Used &o) const { return index == o.index && word == o.word && data == o.data; }
    friend void PrintTo(const Used &u, std::ostream *os) {
      *os << "file " << int(u.index) << " word " << std::hex << u.word << std::dec << ", "
          << u.data.size() << " bytes";
    }
  };
  std::vector<Used> files() {
    std::vector<Used> out;
    for (uint8_t i = 0;; i++) {
      auto file = device->file(i);
      if (!file) break;
      if (file->word != tolvex::emu::kFreeWord) out.push_back({i, file->word, file->data});
    }
    return out;
  }
  CK_RV login_rv(CK_SESSION_HANDLE s, const std::string &pin = "123456", CK_USER_TYPE user = CKU_USER) {
    return f->C_Login(s, user, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
  }
  // The session's state, or 0 when the session is gone with its slot.
  CK_STATE state(CK_SESSION_HANDLE s) {
    CK_SESSION_INFO info;
    return f->C_GetSessionInfo(s, &info) == CKR_OK ? info.state : 0;
  }
  // Nobody is logged in on the host, and no private object shows.
  void expect_logged_out(CK_SESSION_HANDLE s) {
    CK_SESSION_INFO info;
    if (f->C_GetSessionInfo(s, &info) != CKR_OK) return;
    EXPECT_EQ((info.flags & CKF_RW_SESSION) ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION, info.state);
    EXPECT_TRUE(find(s, Tpl().b(CKA_PRIVATE, true)).empty());
  }
  // After a failure that may have taken the slot with it: the old slot's
  // sessions closed, a read-write session on the device as it is now.
  CK_SESSION_HANDLE fresh_session(CK_SLOT_ID old_slot) {
    EXPECT_CKR(CKR_OK, f->C_CloseAllSessions(old_slot));
    const CK_SLOT_ID slot = live_slot();
    CK_SESSION_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
    return h;
  }
  // The command of the last request the device received (0: none).
  uint8_t last_request() {
    uint8_t code = 0;
    for (auto &r : device->frame_log().snapshot()) {
      if (r.direction == tolvex::emu::Direction::Request) code = r.code;
    }
    return code;
  }
  // The request that the fault hit (the skip + 1-th of its command since
  // the last clear) was the last the device received.
  bool nothing_sent_after(const tolvex::emu::Fault &fault) {
    int seen = 0;
    bool hit_last = false;
    for (auto &r : device->frame_log().snapshot()) {
      if (r.direction != tolvex::emu::Direction::Request) continue;
      hit_last = r.code == fault.command && ++seen == fault.skip + 1;
    }
    return hit_last;
  }
  void clear_log() { device->frame_log().clear(); }
  // Requests by command code since the last clear.
  std::map<uint8_t, int> requests() {
    std::map<uint8_t, int> m;
    for (auto &r : device->frame_log().snapshot()) {
      if (r.direction == tolvex::emu::Direction::Request) m[r.code]++;
    }
    return m;
  }
  int request_count() {
    int n = 0;
    for (auto &[code, count] : requests()) n += count;
    return n;
  }
};

#endif
