// The saved operation state of the Windows DLL under wine: a SHA-256
// digest saved mid-message on the launcher's network partition, its record
// read at the Windows offsets (4-byte mechanism and key-handle fields, 1072
// bytes), restored in another session and finished to hashlib's digest.
#include <string.h>

#include <string>

#include "windows/win_test_util.h"

namespace {
using namespace wintest;

struct DigestRow {
  CK_MECHANISM_TYPE mechanism;
  size_t length;
  const char *digest;
};
const DigestRow kDigests[] = {
#include "ops/vectors/digest_vectors.inc"
};

// The digest tests' message rule (ops/vectors/gen_digest_vectors.py).
Bytes pattern(size_t n) {
  Bytes m(n);
  for (size_t i = 0; i < n; i++) m[i] = (uint8_t)((i * 131 + n) % 256);
  return m;
}

uint64_t le(const Bytes &r, size_t off, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= (uint64_t)r[off + i] << (8 * i);
  return v;
}

class WinOpState : public LaunchedModule {
 protected:
  CK_SESSION_HANDLE open_session(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h));
    return h;
  }
};

TEST_F(WinOpState, Sha256RecordHasTheWindowsLayoutAndFinishesElsewhere) {
  const auto slots = slot_list(f);
  ASSERT_EQ(1u, slots.size());
  const char *want = nullptr;
  const size_t total = 1000, cut = 100;
  for (const DigestRow &r : kDigests) {
    if (r.mechanism == CKM_SHA256 && r.length == total) want = r.digest;
  }
  ASSERT_NE(nullptr, want);
  const Bytes msg = pattern(total);

  const CK_SESSION_HANDLE first = open_session(slots[0]), second = open_session(slots[0]);
  CK_MECHANISM mech = {CKM_SHA256, nullptr, 0};
  ASSERT_CKR(CKR_OK, f->C_DigestInit(first, &mech));
  ASSERT_CKR(CKR_OK, f->C_DigestUpdate(first, (CK_BYTE_PTR)msg.data(), cut));
  CK_ULONG n = 0;
  ASSERT_CKR(CKR_OK, f->C_GetOperationState(first, nullptr, &n));
  ASSERT_EQ(1072u, n);
  Bytes r(n);
  ASSERT_CKR(CKR_OK, f->C_GetOperationState(first, r.data(), &n));
  ASSERT_EQ(1072u, n);

  EXPECT_EQ(Bytes({'0', 'Z', 'A', 'Q'}), Bytes(r.begin(), r.begin() + 4)) << "magic at 0";
  EXPECT_EQ(1u, le(r, 4, 4)) << "version at 4";
  EXPECT_NE(0u, le(r, 8, 8)) << "instance tag at 8";
  EXPECT_EQ(3u, le(r, 16, 4)) << "op kind (digest) at 16";
  EXPECT_EQ(0u, le(r, 20, 4)) << "has_key at 20";
  EXPECT_EQ((uint64_t)CKM_SHA256, le(r, 24, 4)) << "mechanism at 24, 4 bytes";
  EXPECT_EQ(1u, le(r, 28, 4)) << "data passed at 28";
  EXPECT_EQ(7u, le(r, 32, 4)) << "hash id (SHA-256) at 32";
  EXPECT_EQ(0u, le(r, 36, 4)) << "no key handle at 36, 4 bytes";
  EXPECT_EQ(Bytes(32, 0), Bytes(r.begin() + 40, r.begin() + 72)) << "no unique id at 40";
  EXPECT_EQ(7u, le(r, 72, 4)) << "the hash context at 72 starts with its id";
  EXPECT_EQ(Bytes(1072 - 758, 0), Bytes(r.begin() + 758, r.end()))
      << "no cipher state from 758 (iv and buf, counters, mode context)";

  // The reader takes the Windows length only.
  Bytes longer = r;
  longer.resize(1080);
  EXPECT_CKR(CKR_SAVED_STATE_INVALID,
             f->C_SetOperationState(second, longer.data(), longer.size(), 0, 0));
  ASSERT_CKR(CKR_OK, f->C_SetOperationState(second, r.data(), r.size(), 0, 0));
  ASSERT_CKR(CKR_OK, f->C_DigestUpdate(second, (CK_BYTE_PTR)msg.data() + cut, total - cut));
  Bytes d(32);
  n = d.size();
  ASSERT_CKR(CKR_OK, f->C_DigestFinal(second, d.data(), &n));
  EXPECT_EQ(32u, n);
  EXPECT_EQ(std::string(want), hex(d));
  // The saving session's operation went on unchanged.
  ASSERT_CKR(CKR_OK, f->C_DigestUpdate(first, (CK_BYTE_PTR)msg.data() + cut, total - cut));
  n = d.size();
  ASSERT_CKR(CKR_OK, f->C_DigestFinal(first, d.data(), &n));
  EXPECT_EQ(std::string(want), hex(d));
}

}  // namespace
