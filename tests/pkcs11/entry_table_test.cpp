// Every entry of the 3.2 list, called with poisoned pointers, before and
// after C_Initialize: what each returns depends only on its guard.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "host/p11_host.h"

namespace {

enum guard_t {
  SESSION,      // session-based wrapper (or own session lookup)
  SLOT,         // slot-based wrapper
  FIXED_INIT,   // fixed result after an initialised test
  FIXED,        // fixed result, no initialised test
};

struct entry_case {
  const char *name;
  guard_t guard;
  CK_RV fixed;  // result of FIXED / FIXED_INIT entries once initialised
  std::function<CK_RV(CK_FUNCTION_LIST_3_2 *, CK_ULONG)> call;
};

// Pointers that crash if the module ever dereferences them.
#define P ((CK_VOID_PTR)0x10)
#define PB ((CK_BYTE_PTR)0x10)
#define PU ((CK_ULONG_PTR)0x10)
#define PM ((CK_MECHANISM_PTR)0x10)
#define PA ((CK_ATTRIBUTE_PTR)0x10)
#define PH ((CK_OBJECT_HANDLE_PTR)0x10)

std::vector<entry_case> all_entries() {
  using F = CK_FUNCTION_LIST_3_2;
  const CK_RV NS = CKR_FUNCTION_NOT_SUPPORTED;
  return {
      {"C_GetSlotInfo", SLOT, 0, [](F *f, CK_ULONG s) { return f->C_GetSlotInfo(s, (CK_SLOT_INFO_PTR)P); }},
      {"C_GetTokenInfo", SLOT, 0, [](F *f, CK_ULONG s) { return f->C_GetTokenInfo(s, (CK_TOKEN_INFO_PTR)P); }},
      {"C_GetMechanismList", SLOT, 0, [](F *f, CK_ULONG s) { return f->C_GetMechanismList(s, PU, PU); }},
      {"C_GetMechanismInfo", SLOT, 0, [](F *f, CK_ULONG s) { return f->C_GetMechanismInfo(s, 1, (CK_MECHANISM_INFO_PTR)P); }},
      {"C_InitToken", SLOT, 0, [](F *f, CK_ULONG s) { return f->C_InitToken(s, PB, 4, PB); }},
      {"C_OpenSession", SLOT, 0, [](F *f, CK_ULONG s) { return f->C_OpenSession(s, CKF_SERIAL_SESSION, P, nullptr, PH); }},
      {"C_InitPIN", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_InitPIN(h, PB, 4); }},
      {"C_SetPIN", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SetPIN(h, PB, 4, PB, 4); }},
      {"C_CloseSession", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_CloseSession(h); }},
      {"C_GetSessionInfo", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_GetSessionInfo(h, (CK_SESSION_INFO_PTR)P); }},
      {"C_GetOperationState", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_GetOperationState(h, PB, PU); }},
      {"C_SetOperationState", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SetOperationState(h, PB, 8, 0, 0); }},
      {"C_Login", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_Login(h, CKU_USER, PB, 4); }},
      {"C_Logout", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_Logout(h); }},
      {"C_CreateObject", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_CreateObject(h, PA, 1, PH); }},
      {"C_CopyObject", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_CopyObject(h, 1, PA, 1, PH); }},
      {"C_DestroyObject", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DestroyObject(h, 1); }},
      {"C_GetObjectSize", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_GetObjectSize(h, 1, PU); }},
      {"C_GetAttributeValue", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_GetAttributeValue(h, 1, PA, 1); }},
      {"C_SetAttributeValue", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SetAttributeValue(h, 1, PA, 1); }},
      {"C_FindObjectsInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_FindObjectsInit(h, PA, 1); }},
      {"C_FindObjects", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_FindObjects(h, PH, 1, PU); }},
      {"C_FindObjectsFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_FindObjectsFinal(h); }},
      {"C_EncryptInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_EncryptInit(h, PM, 1); }},
      {"C_Encrypt", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_Encrypt(h, PB, 1, PB, PU); }},
      {"C_EncryptUpdate", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_EncryptUpdate(h, PB, 1, PB, PU); }},
      {"C_EncryptFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_EncryptFinal(h, PB, PU); }},
      {"C_DecryptInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DecryptInit(h, PM, 1); }},
      {"C_Decrypt", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_Decrypt(h, PB, 1, PB, PU); }},
      {"C_DecryptUpdate", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DecryptUpdate(h, PB, 1, PB, PU); }},
      {"C_DecryptFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DecryptFinal(h, PB, PU); }},
      {"C_DigestInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DigestInit(h, PM); }},
      {"C_Digest", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_Digest(h, PB, 1, PB, PU); }},
      {"C_DigestUpdate", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DigestUpdate(h, PB, 1); }},
      {"C_DigestKey", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DigestKey(h, 1); }},
      {"C_DigestFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DigestFinal(h, PB, PU); }},
      {"C_SignInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SignInit(h, PM, 1); }},
      {"C_Sign", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_Sign(h, PB, 1, PB, PU); }},
      {"C_SignUpdate", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SignUpdate(h, PB, 1); }},
      {"C_SignFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SignFinal(h, PB, PU); }},
      {"C_VerifyInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_VerifyInit(h, PM, 1); }},
      {"C_Verify", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_Verify(h, PB, 1, PB, 1); }},
      {"C_VerifyUpdate", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_VerifyUpdate(h, PB, 1); }},
      {"C_VerifyFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_VerifyFinal(h, PB, 1); }},
      {"C_GenerateKey", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_GenerateKey(h, PM, PA, 1, PH); }},
      {"C_GenerateKeyPair", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_GenerateKeyPair(h, PM, PA, 1, PA, 1, PH, PH); }},
      {"C_WrapKey", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_WrapKey(h, PM, 1, 2, PB, PU); }},
      {"C_UnwrapKey", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_UnwrapKey(h, PM, 1, PB, 1, PA, 1, PH); }},
      {"C_DeriveKey", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DeriveKey(h, PM, 1, PA, 1, PH); }},
      {"C_GenerateRandom", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_GenerateRandom(h, PB, 1); }},
      {"C_SessionCancel", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SessionCancel(h, 0); }},
      {"C_MessageEncryptInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_MessageEncryptInit(h, PM, 1); }},
      {"C_EncryptMessage", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_EncryptMessage(h, P, 1, PB, 1, PB, 1, PB, PU); }},
      {"C_EncryptMessageBegin", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_EncryptMessageBegin(h, P, 1, PB, 1); }},
      {"C_EncryptMessageNext", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_EncryptMessageNext(h, P, 1, PB, 1, PB, PU, 0); }},
      {"C_MessageEncryptFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_MessageEncryptFinal(h); }},
      {"C_MessageDecryptInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_MessageDecryptInit(h, PM, 1); }},
      {"C_DecryptMessage", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DecryptMessage(h, P, 1, PB, 1, PB, 1, PB, PU); }},
      {"C_DecryptMessageBegin", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DecryptMessageBegin(h, P, 1, PB, 1); }},
      {"C_DecryptMessageNext", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_DecryptMessageNext(h, P, 1, PB, 1, PB, PU, 0); }},
      {"C_MessageDecryptFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_MessageDecryptFinal(h); }},
      {"C_MessageSignInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_MessageSignInit(h, PM, 1); }},
      {"C_SignMessage", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SignMessage(h, P, 1, PB, 1, PB, PU); }},
      {"C_SignMessageBegin", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SignMessageBegin(h, P, 1); }},
      {"C_SignMessageNext", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_SignMessageNext(h, P, 1, PB, 1, PB, PU); }},
      {"C_MessageSignFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_MessageSignFinal(h); }},
      {"C_MessageVerifyInit", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_MessageVerifyInit(h, PM, 1); }},
      {"C_VerifyMessage", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_VerifyMessage(h, P, 1, PB, 1, PB, 1); }},
      {"C_VerifyMessageBegin", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_VerifyMessageBegin(h, P, 1); }},
      {"C_VerifyMessageNext", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_VerifyMessageNext(h, P, 1, PB, 1, PB, 1); }},
      {"C_MessageVerifyFinal", SESSION, 0, [](F *f, CK_ULONG h) { return f->C_MessageVerifyFinal(h); }},
      {"C_SeedRandom", FIXED_INIT, CKR_RANDOM_SEED_NOT_SUPPORTED, [](F *f, CK_ULONG h) { return f->C_SeedRandom(h, PB, 1); }},
      {"C_DigestEncryptUpdate", FIXED_INIT, NS, [](F *f, CK_ULONG h) { return f->C_DigestEncryptUpdate(h, PB, 1, PB, PU); }},
      {"C_DecryptDigestUpdate", FIXED_INIT, NS, [](F *f, CK_ULONG h) { return f->C_DecryptDigestUpdate(h, PB, 1, PB, PU); }},
      {"C_DecryptVerifyUpdate", FIXED_INIT, NS, [](F *f, CK_ULONG h) { return f->C_DecryptVerifyUpdate(h, PB, 1, PB, PU); }},
      {"C_GetFunctionStatus", FIXED, CKR_FUNCTION_NOT_PARALLEL, [](F *f, CK_ULONG h) { return f->C_GetFunctionStatus(h); }},
      {"C_CancelFunction", FIXED, CKR_FUNCTION_NOT_PARALLEL, [](F *f, CK_ULONG h) { return f->C_CancelFunction(h); }},
      {"C_SignEncryptUpdate", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_SignEncryptUpdate(h, PB, 1, PB, PU); }},
      {"C_SignRecoverInit", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_SignRecoverInit(h, PM, 1); }},
      {"C_SignRecover", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_SignRecover(h, PB, 1, PB, PU); }},
      {"C_VerifyRecoverInit", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_VerifyRecoverInit(h, PM, 1); }},
      {"C_VerifyRecover", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_VerifyRecover(h, PB, 1, PB, PU); }},
      {"C_LoginUser", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_LoginUser(h, CKU_USER, PB, 4, PB, 4); }},
      {"C_EncapsulateKey", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_EncapsulateKey(h, PM, 1, PA, 1, PB, PU, PH); }},
      {"C_DecapsulateKey", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_DecapsulateKey(h, PM, 1, PA, 1, PB, 1, PH); }},
      {"C_VerifySignatureInit", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_VerifySignatureInit(h, PM, 1, PB, 1); }},
      {"C_VerifySignature", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_VerifySignature(h, PB, 1); }},
      {"C_VerifySignatureUpdate", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_VerifySignatureUpdate(h, PB, 1); }},
      {"C_VerifySignatureFinal", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_VerifySignatureFinal(h); }},
      {"C_GetSessionValidationFlags", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_GetSessionValidationFlags(h, 0, (CK_FLAGS_PTR)P); }},
      {"C_AsyncComplete", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_AsyncComplete(h, PB, (CK_ASYNC_DATA_PTR)P); }},
      {"C_AsyncGetID", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_AsyncGetID(h, PB, PU); }},
      {"C_AsyncJoin", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_AsyncJoin(h, PB, 1, PB, 1); }},
      {"C_WrapKeyAuthenticated", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_WrapKeyAuthenticated(h, PM, 1, 2, PB, 1, PB, PU); }},
      {"C_UnwrapKeyAuthenticated", FIXED, NS, [](F *f, CK_ULONG h) { return f->C_UnwrapKeyAuthenticated(h, PM, 1, PB, 1, PA, 1, PB, 1, PH); }},
  };
}

class EntryTable : public ::testing::Test {
 protected:
  P11Module mod;
  void SetUp() override {
    ASSERT_TRUE(mod.loaded()) << mod.error();
    ASSERT_NE(nullptr, mod.v3_2);
  }
  void TearDown() override {
    if (mod.v3_2 != nullptr) mod.v3_2->C_Finalize(nullptr);
  }
};

TEST_F(EntryTable, BeforeInitialise) {
  for (const entry_case &e : all_entries()) {
    CK_RV want = e.guard == FIXED ? e.fixed : CKR_CRYPTOKI_NOT_INITIALIZED;
    for (CK_ULONG id : {0ul, 1ul, 129ul, 2049ul}) {
      EXPECT_CKR(want, e.call(mod.v3_2, id)) << e.name << " id " << id;
    }
  }
  // The lifecycle-free entries of the slot layer.
  CK_FUNCTION_LIST_3_2 *f = mod.v3_2;
  EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_GetSlotList(CK_TRUE, (CK_SLOT_ID_PTR)P, PU));
  EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_WaitForSlotEvent(0, (CK_SLOT_ID_PTR)P, P));
  EXPECT_CKR(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_CloseAllSessions(1));
}

TEST_F(EntryTable, UnknownSlotsAndSessionsAfterInitialise) {
  ASSERT_CKR(CKR_OK, mod.v3_2->C_Initialize(nullptr));
  for (const entry_case &e : all_entries()) {
    for (CK_ULONG id : {0ul, 1ul, 128ul, 129ul, 2048ul, 2049ul, ~0ul}) {
      CK_RV want = e.guard == SESSION ? CKR_SESSION_HANDLE_INVALID
                   : e.guard == SLOT  ? CKR_SLOT_ID_INVALID
                                      : e.fixed;
      EXPECT_CKR(want, e.call(mod.v3_2, id)) << e.name << " id " << id;
    }
  }
  for (CK_ULONG id : {0ul, 1ul, 129ul}) {
    EXPECT_CKR(CKR_SLOT_ID_INVALID, mod.v3_2->C_CloseAllSessions(id)) << id;
  }
}

TEST_F(EntryTable, SameAnswersAfterFinalise) {
  ASSERT_CKR(CKR_OK, mod.v3_2->C_Initialize(nullptr));
  ASSERT_CKR(CKR_OK, mod.v3_2->C_Finalize(nullptr));
  for (const entry_case &e : all_entries()) {
    CK_RV want = e.guard == FIXED ? e.fixed : CKR_CRYPTOKI_NOT_INITIALIZED;
    EXPECT_CKR(want, e.call(mod.v3_2, 1)) << e.name;
  }
}

TEST_F(EntryTable, CoversEverySessionAndSlotEntryOfTheList) {
  // 61 session-based + 6 slot-based + 4 own-lookup update/final entries are
  // wrapped; with the 24 fixed ones the table holds 95 of the 104.
  size_t session = 0, slot = 0;
  for (const entry_case &e : all_entries()) {
    session += e.guard == SESSION;
    slot += e.guard == SLOT;
  }
  EXPECT_EQ(65u, session);
  EXPECT_EQ(6u, slot);
  EXPECT_EQ(95u, all_entries().size());
}

TEST_F(EntryTable, SlotListOfTheEmptyTable) {
  CK_FUNCTION_LIST_3_2 *f = mod.v3_2;
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GetSlotList(CK_FALSE, nullptr, nullptr));
  CK_ULONG count = 77;
  // A list call before any sizing call reports what the table holds: nothing.
  CK_SLOT_ID slots[4] = {9, 9, 9, 9};
  EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_FALSE, slots, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(9u, slots[0]);
  count = 77;
  EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &count));
  EXPECT_EQ(0u, count);
}

}  // namespace
