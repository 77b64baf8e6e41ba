// A second host process for tests that need two processes on one device:
// it loads the module by path, logs in on the first slot with a token and
// runs the steps given on its command line, one PKCS#11 flow each:
//   destroy:LABEL          every object with this label goes
//   data:LABEL:SIZE:SEED[:FROM]
//                          a private token data object of SIZE bytes
//                          (second_host_value)
//   aes:LABEL              a token AES-256 key generated on the device
//   ec:LABEL               a token P-256 signing pair generated on the device
//   label:LABEL:NEW        every object with this label gets the label NEW
// Exit code 0 when every step gave CKR_OK; otherwise the failing step and
// its CKR go to stderr.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/p11_host.h"
#include "host/second_host.h"

namespace {

int fail(const std::string &step, CK_RV rv) {
  fprintf(stderr, "second host: %s: %s\n", step.c_str(), ckr_name(rv).c_str());
  return 1;
}

std::vector<std::string> split(const std::string &s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(':', from)) != std::string::npos; from = at + 1) {
    out.push_back(s.substr(from, at - from));
  }
  out.push_back(s.substr(from));
  return out;
}

// Up to 16 objects with this label; none found is CKR_OBJECT_HANDLE_INVALID.
CK_RV find_label(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const std::string &label,
                 CK_OBJECT_HANDLE (&found)[16], CK_ULONG *n) {
  CK_ATTRIBUTE t{CKA_LABEL, (void *)label.data(), (CK_ULONG)label.size()};
  CK_RV rv = f->C_FindObjectsInit(s, &t, 1);
  if (rv != CKR_OK) return rv;
  *n = 0;
  rv = f->C_FindObjects(s, found, 16, n);
  f->C_FindObjectsFinal(s);
  return rv == CKR_OK && *n == 0 ? CKR_OBJECT_HANDLE_INVALID : rv;
}

CK_RV destroy_label(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const std::string &label) {
  CK_OBJECT_HANDLE found[16];
  CK_ULONG n = 0;
  CK_RV rv = find_label(f, s, label, found, &n);
  for (CK_ULONG i = 0; i < n && rv == CKR_OK; i++) rv = f->C_DestroyObject(s, found[i]);
  return rv;
}

CK_RV relabel(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const std::string &label, const std::string &to) {
  CK_OBJECT_HANDLE found[16];
  CK_ULONG n = 0;
  CK_RV rv = find_label(f, s, label, found, &n);
  CK_ATTRIBUTE t{CKA_LABEL, (void *)to.data(), (CK_ULONG)to.size()};
  for (CK_ULONG i = 0; i < n && rv == CKR_OK; i++) rv = f->C_SetAttributeValue(s, found[i], &t, 1);
  return rv;
}

CK_RV create_data(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const std::string &label, size_t size,
                  unsigned seed, size_t from) {
  const std::vector<uint8_t> value = second_host_value(size, seed, from);
  CK_OBJECT_CLASS cls = CKO_DATA;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                      {CKA_TOKEN, &yes, 1},
                      {CKA_PRIVATE, &yes, 1},
                      {CKA_LABEL, (void *)label.data(), (CK_ULONG)label.size()},
                      {CKA_VALUE, (void *)value.data(), (CK_ULONG)value.size()}};
  CK_OBJECT_HANDLE h = 0;
  return f->C_CreateObject(s, t, 5, &h);
}

CK_RV generate_aes(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const std::string &label) {
  CK_MECHANISM m{CKM_AES_KEY_GEN, nullptr, 0};
  CK_ULONG len = 32;
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE t[] = {{CKA_TOKEN, &yes, 1},
                      {CKA_ENCRYPT, &yes, 1},
                      {CKA_VALUE_LEN, &len, sizeof len},
                      {CKA_LABEL, (void *)label.data(), (CK_ULONG)label.size()}};
  CK_OBJECT_HANDLE h = 0;
  return f->C_GenerateKey(s, &m, t, 4, &h);
}

CK_RV generate_ec(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const std::string &label) {
  CK_MECHANISM m{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  static const CK_BYTE p256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  CK_BBOOL yes = CK_TRUE;
  CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1},
                        {CKA_VERIFY, &yes, 1},
                        {CKA_EC_PARAMS, (void *)p256, sizeof p256},
                        {CKA_LABEL, (void *)label.data(), (CK_ULONG)label.size()}};
  CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1},
                         {CKA_SIGN, &yes, 1},
                         {CKA_LABEL, (void *)label.data(), (CK_ULONG)label.size()}};
  CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
  return f->C_GenerateKeyPair(s, &m, pub, 4, priv, 3, &hpub, &hpriv);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: second_host MODULE PIN STEP...\n");
    return 2;
  }
  P11Module mod(argv[1]);
  if (!mod.loaded()) {
    fprintf(stderr, "second host: %s\n", mod.error().c_str());
    return 2;
  }
  CK_FUNCTION_LIST *f = mod.v2;
  CK_RV rv = f->C_Initialize(nullptr);
  if (rv != CKR_OK) return fail("C_Initialize", rv);
  // A token behind pcscd shows up a little after the start: bounded wait.
  CK_SLOT_ID slot = 0;
  CK_ULONG n = 0;
  for (int i = 0; i < 300 && n == 0; i++) {
    n = 1;
    rv = f->C_GetSlotList(CK_TRUE, &slot, &n);
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) return fail("C_GetSlotList", rv);
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (n == 0) return fail("no slot with a token", CKR_TOKEN_NOT_PRESENT);
  CK_SESSION_HANDLE s = 0;
  rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
  if (rv != CKR_OK) return fail("C_OpenSession", rv);
  rv = f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)argv[2], (CK_ULONG)strlen(argv[2]));
  if (rv != CKR_OK) return fail("C_Login", rv);
  for (int i = 3; i < argc; i++) {
    const std::vector<std::string> step = split(argv[i]);
    if (step[0] == "destroy" && step.size() == 2) {
      rv = destroy_label(f, s, step[1]);
    } else if (step[0] == "data" && (step.size() == 4 || step.size() == 5)) {
      const size_t from = step.size() == 5 ? strtoul(step[4].c_str(), nullptr, 10) : SIZE_MAX;
      rv = create_data(f, s, step[1], strtoul(step[2].c_str(), nullptr, 10),
                       (unsigned)strtoul(step[3].c_str(), nullptr, 10), from);
    } else if (step[0] == "aes" && step.size() == 2) {
      rv = generate_aes(f, s, step[1]);
    } else if (step[0] == "ec" && step.size() == 2) {
      rv = generate_ec(f, s, step[1]);
    } else if (step[0] == "label" && step.size() == 3) {
      rv = relabel(f, s, step[1], step[2]);
    } else {
      fprintf(stderr, "second host: unknown step %s\n", argv[i]);
      return 2;
    }
    if (rv != CKR_OK) {
      // Failing steps are expected by some tests: the module still ends
      // cleanly, so that a leak report means a leak.
      f->C_Finalize(nullptr);
      return fail(argv[i], rv);
    }
  }
  f->C_Finalize(nullptr);
  return 0;
}
