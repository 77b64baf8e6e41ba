// C_GetMechanismList and C_GetMechanismInfo as a host sees them, on
// emulated tokens (through pcscd + vpcd, where the ATR carries the minor
// firmware digit) and network partitions (TCP, which carries none).
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "ops/link/mech_host_fixture.h"
#include "ops/mech_expected.h"

namespace {

using namespace tolvex::emu;
using namespace mech_expected;

struct device_case {
  const char *what;
  bool token;  // else a network partition
  uint32_t model;
  uint8_t fw_major, fw_minor;
  size_t count;
};
void PrintTo(const device_case &c, std::ostream *os) { *os << c.what; }

// What the list of a device must be, from the hand transcription.
std::vector<CK_MECHANISM_TYPE> expected_list(uint32_t model, bool fw_8_5) {
  std::vector<CK_MECHANISM_TYPE> v;
  for (size_t i = 0; i < N_FIXED; i++) v.push_back(catalogue[i].mech);
  if (model >= 2000) {
    for (size_t i = 0; i < N_RSA; i++) v.push_back(catalogue[AT_RSA + i].mech);
  }
  for (size_t i = 0; i < (fw_8_5 ? N_ECDH : 2); i++) v.push_back(catalogue[AT_ECDH + i].mech);
  for (size_t i = 0; i < N_SYMMETRIC; i++) v.push_back(catalogue[AT_SYMMETRIC + i].mech);
  return v;
}

std::string name_of(CK_MECHANISM_TYPE m) {
  for (const mech_row &r : catalogue) {
    if (r.mech == m) return r.name;
  }
  char buf[32];
  snprintf(buf, sizeof buf, "0x%lx", (unsigned long)m);
  return buf;
}

class MechList : public MechHostFixture, public ::testing::WithParamInterface<device_case> {
 protected:
  CK_SLOT_ID slot = 0;
  void SetUp() override {
    MechHostFixture::SetUp();
    const device_case &c = GetParam();
    DeviceConfig cfg;
    cfg.model = c.model;
    cfg.fw_major = c.fw_major;
    cfg.fw_minor = c.fw_minor;
    if (c.token) {
      start_token(cfg);
      if (IsSkipped()) return;
    } else {
      start_partitions(cfg, 1);
    }
    load(1);
    if (HasFatalFailure()) return;
    slot = slots()[0];
  }
};

TEST_P(MechList, ExactOrderLengthRulesAndInfo) {
  const device_case &c = GetParam();
  const bool fw_8_5 = c.count == 111 || c.count == 134;
  const std::vector<CK_MECHANISM_TYPE> want = expected_list(c.model, fw_8_5);
  ASSERT_EQ(c.count, want.size()) << "the transcription itself";

  CK_ULONG n = 0;
  ASSERT_CKR(CKR_OK, f->C_GetMechanismList(slot, nullptr, &n));
  ASSERT_EQ(c.count, n);

  // Guard entries around the caller's array: a too-short count writes
  // nothing at all, an exact count writes exactly n entries.
  const CK_MECHANISM_TYPE GUARD = 0x5A5A5A5AUL;
  std::vector<CK_MECHANISM_TYPE> buf(c.count + 2, GUARD);
  n = c.count - 1;
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL, f->C_GetMechanismList(slot, buf.data() + 1, &n));
  EXPECT_EQ(c.count, n) << "the needed count is stored";
  for (CK_MECHANISM_TYPE m : buf) ASSERT_EQ(GUARD, m) << "nothing written";
  n = 0;
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL, f->C_GetMechanismList(slot, buf.data() + 1, &n));
  EXPECT_EQ(c.count, n);

  n = c.count;
  ASSERT_CKR(CKR_OK, f->C_GetMechanismList(slot, buf.data() + 1, &n));
  EXPECT_EQ(c.count, n);
  EXPECT_EQ(GUARD, buf.front());
  EXPECT_EQ(GUARD, buf.back());
  for (size_t i = 0; i < c.count; i++) {
    EXPECT_EQ(name_of(want[i]), name_of(buf[i + 1])) << "entry " << i;
  }
  n = c.count + 1;
  ASSERT_CKR(CKR_OK, f->C_GetMechanismList(slot, buf.data() + 1, &n));
  EXPECT_EQ(c.count, n) << "a larger array gets the count";
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GetMechanismList(slot, buf.data(), nullptr));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GetMechanismList(slot, nullptr, nullptr));

  // Information for all 134, also those this device does not list (RSA on
  // a model 1000, plain ECDH below firmware 8.5): the answer does not
  // depend on the device.
  for (const mech_row &r : catalogue) {
    CK_MECHANISM_INFO info;
    memset(&info, 0xEE, sizeof info);
    ASSERT_CKR(CKR_OK, f->C_GetMechanismInfo(slot, r.mech, &info)) << r.name;
    EXPECT_EQ(r.min_key, info.ulMinKeySize) << r.name;
    EXPECT_EQ(r.max_key, info.ulMaxKeySize) << r.name;
    EXPECT_EQ(r.flags, info.flags) << r.name << std::hex << ": 0x" << info.flags;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MechList,
    ::testing::Values(device_case{"Token1000Fw84", true, 1000, 8, 4, 109},
                      device_case{"Token1000Fw85", true, 1000, 8, 5, 111},
                      device_case{"Token2000Fw84", true, 2000, 8, 4, 132},
                      device_case{"Token4000Fw90", true, 4000, 9, 0, 134},
                      // TCP carries no minor digit: firmware 8.x counts as below 8.5.
                      device_case{"Partition9000Fw8", false, 9000, 8, 9, 132},
                      device_case{"Partition9000Fw90", false, 9000, 9, 0, 134}),
    [](const ::testing::TestParamInfo<device_case> &i) { return std::string(i.param.what); });

class MechInfo : public MechHostFixture {
 protected:
  CK_SLOT_ID slot = 0;
  void SetUp() override {
    MechHostFixture::SetUp();
    DeviceConfig cfg;
    cfg.model = 9000;
    cfg.fw_major = 9;
    cfg.fw_minor = 0;
    start_partitions(cfg, 1);
    load(1);
    if (HasFatalFailure()) return;
    slot = slots()[0];
  }
};

// Over the whole standard range and the first vendor block, exactly the
// listed mechanisms answer, and the module's full list is the table's set.
TEST_F(MechInfo, AnswersExactlyTheCatalogue) {
  std::set<CK_MECHANISM_TYPE> table;
  for (const mech_row &r : catalogue) table.insert(r.mech);
  std::vector<CK_MECHANISM_TYPE> list = mechanisms(slot);
  EXPECT_EQ(table, std::set<CK_MECHANISM_TYPE>(list.begin(), list.end()));
  EXPECT_EQ(N_ALL, list.size()) << "no mechanism listed twice";

  std::set<CK_MECHANISM_TYPE> answered;
  auto probe = [&](CK_MECHANISM_TYPE m) {
    CK_MECHANISM_INFO info;
    CK_RV rv = f->C_GetMechanismInfo(slot, m, &info);
    if (rv == CKR_OK) {
      answered.insert(m);
    } else {
      EXPECT_EQ(CKR_MECHANISM_INVALID, rv) << std::hex << m;
    }
  };
  for (CK_MECHANISM_TYPE m = 0; m <= 0xFFFF; m++) probe(m);
  for (CK_MECHANISM_TYPE m = 0x80420000UL; m <= 0x804203FFUL; m++) probe(m);
  EXPECT_EQ(table, answered);
}

TEST_F(MechInfo, NamedRowsAndRefusals) {
  const struct {
    CK_MECHANISM_TYPE mech;
    CK_ULONG min, max;
    CK_FLAGS flags;
  } rows[] = {
      {CKM_AES_GCM, 16, 32, 0x307},
      {CKM_VENDOR_KALYNA_GMAC, 16, 64, 0x2801},
      {CKM_AES_CMAC, 16, 32, 0x2819},
      {CKM_SHA256_HMAC, 1, 64, 0x2818},
      {CKM_SHA256, 0, 0, 0x400},
      {CKM_VENDOR_DSTU4145, 163, 509, 0x2E02819},
      {CKM_RSA_PKCS, 1024, 4096, 0x62B19},
      {CKM_ECDH1_DERIVE, 256, 521, 0xD80001},
  };
  for (const auto &r : rows) {
    CK_MECHANISM_INFO info;
    ASSERT_CKR(CKR_OK, f->C_GetMechanismInfo(slot, r.mech, &info)) << std::hex << r.mech;
    EXPECT_EQ(r.min, info.ulMinKeySize);
    EXPECT_EQ(r.max, info.ulMaxKeySize);
    EXPECT_EQ(r.flags, info.flags) << std::hex << r.mech;
  }
  const CK_MECHANISM_TYPE refused[] = {CKM_AES_CBC_PAD, CKM_AES_GMAC, 0x0000000AUL /* X9.31 key pairs */,
                                       0x80420059UL, 0x8042005DUL};
  for (CK_MECHANISM_TYPE m : refused) {
    CK_MECHANISM_INFO info;
    memset(&info, 0x77, sizeof info);
    EXPECT_CKR(CKR_MECHANISM_INVALID, f->C_GetMechanismInfo(slot, m, &info)) << std::hex << m;
    EXPECT_EQ(0x77u, ((unsigned char *)&info)[0]) << "nothing written";
  }
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GetMechanismInfo(slot, CKM_AES_GCM, nullptr));
}

// Slot and library state come before the arguments, in both functions.
TEST_F(MechInfo, SlotAndLibraryErrors) {
  CK_MECHANISM_INFO info;
  CK_ULONG n = 0;
  for (CK_SLOT_ID bad : {CK_SLOT_ID(0), CK_SLOT_ID(2), CK_SLOT_ID(128), CK_SLOT_ID(129)}) {
    EXPECT_CKR(CKR_SLOT_ID_INVALID, f->C_GetMechanismList(bad, nullptr, &n)) << bad;
    EXPECT_CKR(CKR_SLOT_ID_INVALID, f->C_GetMechanismList(bad, nullptr, nullptr)) << bad;
    EXPECT_CKR(CKR_SLOT_ID_INVALID, f->C_GetMechanismInfo(bad, CKM_AES_GCM, &info)) << bad;
    EXPECT_CKR(CKR_SLOT_ID_INVALID, f->C_GetMechanismInfo(bad, CKM_AES_GCM, nullptr)) << bad;
  }
  // A removed partition keeps its slot entry until its event is consumed,
  // but answers as an invalid slot.
  partitions.clear();
  EXPECT_TRUE(slots().empty());
  EXPECT_CKR(CKR_SLOT_ID_INVALID, f->C_GetMechanismList(slot, nullptr, &n));
  EXPECT_CKR(CKR_SLOT_ID_INVALID, f->C_GetMechanismInfo(slot, CKM_AES_GCM, &info));

  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_GetMechanismList(slot, nullptr, &n));
  EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_GetMechanismList(slot, nullptr, nullptr));
  EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_GetMechanismInfo(slot, CKM_AES_GCM, nullptr));
  f = nullptr;
}

// The same two bodies stand behind the v2.40, v3.0 and v3.2 lists.
TEST_F(MechInfo, AllThreeFunctionLists) {
  std::vector<CK_MECHANISM_TYPE> want = mechanisms(slot);
  ASSERT_NE(nullptr, mod->v3_0);
  ASSERT_NE(nullptr, mod->v3_2);
  auto check = [&](auto *list, const char *which) {
    CK_ULONG n = 0;
    ASSERT_CKR(CKR_OK, list->C_GetMechanismList(slot, nullptr, &n)) << which;
    std::vector<CK_MECHANISM_TYPE> got(n);
    ASSERT_CKR(CKR_OK, list->C_GetMechanismList(slot, got.data(), &n)) << which;
    EXPECT_EQ(want, got) << which;
    CK_MECHANISM_INFO info;
    ASSERT_CKR(CKR_OK, list->C_GetMechanismInfo(slot, CKM_AES_GCM, &info)) << which;
    EXPECT_EQ(0x307u, info.flags) << which;
  };
  check(mod->v3_0, "3.0");
  check(mod->v3_2, "3.2");
}

}  // namespace
