// Function lists, interfaces and library information, seen through the
// exported entries exactly as a host sees them.
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <vector>

#include "host/p11_host.h"

namespace {

template <class List>
std::vector<void *> entries_of(const List *list) {
  // Entries are the pointer-sized fields after the version.
  const size_t first = offsetof(List, C_Initialize);
  const size_t n = (sizeof(List) - first) / sizeof(void *);
  std::vector<void *> out(n);
  memcpy(out.data(), (const char *)list + first, n * sizeof(void *));
  return out;
}

class ExportsTest : public ::testing::Test {
 protected:
  P11Module mod;
  void SetUp() override { ASSERT_TRUE(mod.loaded()) << mod.error(); }
};

TEST_F(ExportsTest, ListsHaveTheirVersionAndEveryEntryFilled) {
  ASSERT_NE(nullptr, mod.v2);
  ASSERT_NE(nullptr, mod.v3_0);
  ASSERT_NE(nullptr, mod.v3_2);
  struct {
    CK_VERSION version;
    std::vector<void *> entries;
    CK_VERSION want;
    size_t count;
  } lists[] = {
      {mod.v2->version, entries_of(mod.v2), {2, 40}, 68},
      {mod.v3_0->version, entries_of(mod.v3_0), {3, 0}, 92},
      {mod.v3_2->version, entries_of(mod.v3_2), {3, 2}, 104},
  };
  for (auto &l : lists) {
    EXPECT_EQ(l.want.major, l.version.major);
    EXPECT_EQ(l.want.minor, l.version.minor);
    ASSERT_EQ(l.count, l.entries.size());
    for (size_t i = 0; i < l.entries.size(); i++) {
      EXPECT_NE(nullptr, l.entries[i]) << "list " << int(l.want.major) << "." << int(l.want.minor)
                                       << " entry " << i;
    }
  }
}

TEST_F(ExportsTest, LongerListsStartWithTheShorterOnes) {
  auto v2 = entries_of(mod.v2);
  auto v30 = entries_of(mod.v3_0);
  auto v32 = entries_of(mod.v3_2);
  for (size_t i = 0; i < v2.size(); i++) EXPECT_EQ(v2[i], v30[i]) << i;
  for (size_t i = 0; i < v30.size(); i++) EXPECT_EQ(v30[i], v32[i]) << i;
  // Spot-check the order against the standard's names at the boundaries.
  EXPECT_EQ((void *)mod.v3_0->C_WaitForSlotEvent, v30[67]);
  EXPECT_EQ((void *)mod.v3_0->C_GetInterfaceList, v30[68]);
  EXPECT_EQ((void *)mod.v3_2->C_MessageVerifyFinal, v32[91]);
  EXPECT_EQ((void *)mod.v3_2->C_EncapsulateKey, v32[92]);
  EXPECT_EQ((void *)mod.v3_2->C_UnwrapKeyAuthenticated, v32[103]);
}

TEST_F(ExportsTest, EveryListHandsOutTheExportedEntries) {
  void *gfl = mod.symbol("C_GetFunctionList");
  ASSERT_NE(nullptr, gfl);
  EXPECT_EQ(gfl, (void *)mod.v2->C_GetFunctionList);
  EXPECT_EQ(gfl, (void *)mod.v3_0->C_GetFunctionList);
  EXPECT_EQ(gfl, (void *)mod.v3_2->C_GetFunctionList);
  EXPECT_EQ(mod.symbol("C_GetInterfaceList"), (void *)mod.v3_2->C_GetInterfaceList);
  EXPECT_EQ(mod.symbol("C_GetInterface"), (void *)mod.v3_2->C_GetInterface);
  EXPECT_EQ(nullptr, mod.symbol("C_Initialize"));
  EXPECT_EQ(nullptr, mod.symbol("C_GetInfo"));
}

TEST_F(ExportsTest, GetFunctionListRejectsNull) {
  EXPECT_CKR(CKR_ARGUMENTS_BAD, mod.get_function_list(nullptr));
}

TEST_F(ExportsTest, InterfaceListSizingAndCopy) {
  CK_ULONG count = 99;
  EXPECT_CKR(CKR_ARGUMENTS_BAD, mod.get_interface_list(nullptr, nullptr));
  EXPECT_CKR(CKR_OK, mod.get_interface_list(nullptr, &count));
  EXPECT_EQ(3u, count);

  CK_INTERFACE rows[5];
  memset(rows, 0xAB, sizeof rows);
  count = 2;
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL, mod.get_interface_list(rows, &count));
  EXPECT_EQ(3u, count);
  const unsigned char *raw = (const unsigned char *)rows;
  EXPECT_EQ(0xAB, raw[0]) << "a too-small call writes no row";

  count = 5;
  ASSERT_CKR(CKR_OK, mod.get_interface_list(rows, &count));
  EXPECT_EQ(3u, count);
  const CK_BYTE want[3][2] = {{3, 0}, {3, 2}, {2, 40}};
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ("PKCS 11", (const char *)rows[i].pInterfaceName);
    EXPECT_EQ(0u, rows[i].flags);
    const CK_VERSION *v = (const CK_VERSION *)rows[i].pFunctionList;
    EXPECT_EQ(want[i][0], v->major);
    EXPECT_EQ(want[i][1], v->minor);
  }
  EXPECT_EQ(0xAB, ((const unsigned char *)&rows[3])[0]) << "only three rows are written";
  EXPECT_EQ((void *)mod.v3_0, rows[0].pFunctionList);
  EXPECT_EQ((void *)mod.v3_2, rows[1].pFunctionList);
  EXPECT_EQ((void *)mod.v2, rows[2].pFunctionList);
}

TEST_F(ExportsTest, InterfaceSelection) {
  CK_UTF8CHAR name[] = "PKCS 11";
  CK_UTF8CHAR other[] = "PKCS 11 ";
  CK_VERSION v30 = {3, 0}, v31 = {3, 1}, v32 = {3, 2}, v240 = {2, 40};
  struct {
    const char *what;
    CK_UTF8CHAR_PTR name;
    CK_VERSION_PTR version;
    CK_FLAGS flags;
    CK_RV rv;
    void *list;
  } cases[] = {
      {"nothing asked", nullptr, nullptr, 0, CKR_OK, mod.v3_0},
      {"name only", name, nullptr, 0, CKR_OK, mod.v3_0},
      {"3.0", nullptr, &v30, 0, CKR_OK, mod.v3_0},
      {"3.2", nullptr, &v32, 0, CKR_OK, mod.v3_2},
      {"name and 3.2", name, &v32, 0, CKR_OK, mod.v3_2},
      {"2.40", nullptr, &v240, 0, CKR_OK, mod.v2},
      {"3.1", nullptr, &v31, 0, CKR_FUNCTION_FAILED, nullptr},
      {"other name", other, nullptr, 0, CKR_FUNCTION_FAILED, nullptr},
      {"fork-safe flag", nullptr, nullptr, CKF_INTERFACE_FORK_SAFE, CKR_FUNCTION_FAILED, nullptr},
      {"any flag", name, &v32, 0x100, CKR_FUNCTION_FAILED, nullptr},
  };
  for (auto &c : cases) {
    CK_INTERFACE *iface = (CK_INTERFACE *)0x1;  // must be overwritten
    EXPECT_CKR(c.rv, mod.get_interface(c.name, c.version, &iface, c.flags)) << c.what;
    if (c.list == nullptr) {
      EXPECT_EQ(nullptr, iface) << c.what;
    } else {
      ASSERT_NE(nullptr, iface) << c.what;
      EXPECT_EQ(c.list, iface->pFunctionList) << c.what;
    }
  }
  EXPECT_CKR(CKR_ARGUMENTS_BAD, mod.get_interface(nullptr, nullptr, nullptr, 0));
}

TEST_F(ExportsTest, InterfaceRecordIsTheSameOnEveryCall) {
  CK_INTERFACE *a = nullptr, *b = nullptr;
  ASSERT_CKR(CKR_OK, mod.get_interface(nullptr, nullptr, &a, 0));
  ASSERT_CKR(CKR_OK, mod.get_interface(nullptr, nullptr, &b, 0));
  EXPECT_EQ(a, b);
}

#if defined(__linux__)
// Permissions of the mapping that holds an address, from /proc/self/maps
// ("r-xp", "rw-p", ...); empty when no mapping holds it.
std::string mapping_perms(const void *p) {
  FILE *fp = fopen("/proc/self/maps", "r");
  if (fp == nullptr) return "";
  uintptr_t a = (uintptr_t)p;
  unsigned long lo = 0, hi = 0;
  char perms[8] = {0};
  char line[512];
  std::string found;
  while (fgets(line, sizeof line, fp) != nullptr) {
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) {
      found = perms;
      break;
    }
  }
  fclose(fp);
  return found;
}

// The function lists and the interface name a host is handed are
// read-only: writing through them faults in the writer instead of changing
// what every other host of the process gets. The interface record itself
// is writable, because call loggers put their own function list into the
// record they got; the module's choice of row and C_GetInterfaceList do
// not read what they wrote.
TEST_F(ExportsTest, InterfaceRecordTakesAHostsWrite) {
  CK_INTERFACE *iface = nullptr;
  ASSERT_CKR(CKR_OK, mod.get_interface(nullptr, nullptr, &iface, 0));
  for (const void *p : {(const void *)iface->pInterfaceName, (const void *)iface->pFunctionList}) {
    std::string perms = mapping_perms(p);
    ASSERT_EQ(4u, perms.size()) << p;
    EXPECT_EQ('-', perms[1]) << "writable mapping " << perms;
  }
  std::string perms = mapping_perms(iface);
  ASSERT_EQ("rw", perms.substr(0, 2)) << "the interface record is not writable";

  // A logger's list that claims another version than the row it replaces.
  CK_FUNCTION_LIST_3_2 logger = *mod.v3_2;
  const CK_INTERFACE before = *iface;
  iface->pFunctionList = &logger;
  CK_VERSION v30 = {3, 0}, v32 = {3, 2};
  CK_INTERFACE *again = nullptr;
  EXPECT_CKR(CKR_OK, mod.get_interface(nullptr, &v30, &again, 0));
  EXPECT_EQ(iface, again) << "the 3.0 row is still the one for 3.0";
  EXPECT_CKR(CKR_OK, mod.get_interface(nullptr, &v32, &again, 0));
  ASSERT_NE(nullptr, again);
  EXPECT_EQ((void *)mod.v3_2, again->pFunctionList);
  CK_INTERFACE rows[3];
  CK_ULONG count = 3;
  EXPECT_CKR(CKR_OK, mod.get_interface_list(rows, &count));
  EXPECT_EQ((void *)mod.v3_0, rows[0].pFunctionList) << "the list shows the module's own rows";
  *iface = before;
}
#endif

TEST_F(ExportsTest, GetInfoBeforeInitialiseFillsEveryField) {
  CK_INFO info;
  memset(&info, 0xEE, sizeof info);
  EXPECT_CKR(CKR_ARGUMENTS_BAD, mod.v2->C_GetInfo(nullptr));
  ASSERT_CKR(CKR_OK, mod.v2->C_GetInfo(&info));
  EXPECT_EQ(2, info.cryptokiVersion.major);
  EXPECT_EQ(40, info.cryptokiVersion.minor);
  EXPECT_EQ(0u, info.flags);
  EXPECT_EQ(std::string("VARNELTOKSIMARA LLC             "),
            std::string((const char *)info.manufacturerID, 32));
  EXPECT_EQ(std::string("TORVALE & NEVRA PKCS#11 library "),
            std::string((const char *)info.libraryDescription, 32));
  EXPECT_EQ(1, info.libraryVersion.major);
  EXPECT_EQ(12, info.libraryVersion.minor);
  // Every list reports the same library.
  CK_INFO info32;
  ASSERT_CKR(CKR_OK, mod.v3_2->C_GetInfo(&info32));
  EXPECT_EQ(0, memcmp(&info, &info32, sizeof info));
}

// Byte layout a host compiled for this platform relies on.
TEST(Layout, StructuresMatchThePlatformConvention) {
#if defined(_WIN32)
  static_assert(sizeof(CK_ULONG) == 4);
  static_assert(sizeof(CK_INTERFACE) == 20);
  static_assert(offsetof(CK_INFO, libraryVersion) == 70);
  static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2);
  static_assert(sizeof(CK_FUNCTION_LIST) == 2 + 68 * 8);
  static_assert(sizeof(CK_FUNCTION_LIST_3_2) == 2 + 104 * 8);
#else
  static_assert(sizeof(CK_ULONG) == 8);
  static_assert(sizeof(CK_INTERFACE) == 24);
  static_assert(offsetof(CK_INFO, libraryVersion) == 80);
  static_assert(sizeof(CK_FUNCTION_LIST) == 8 + 68 * 8);
  static_assert(sizeof(CK_FUNCTION_LIST_3_0) == 8 + 92 * 8);
  static_assert(sizeof(CK_FUNCTION_LIST_3_2) == 8 + 104 * 8);
#endif
  SUCCEED();
}

}  // namespace
