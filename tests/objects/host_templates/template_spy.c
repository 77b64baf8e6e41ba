/* A logging PKCS#11 shim for capturing what hosts send: it loads the module
 * named by TEMPLATE_SPY_MODULE, hands the host that module's v2.40 function
 * list with C_CreateObject and C_GenerateKeyPair wrapped, and appends each
 * template they receive to TEMPLATE_SPY_LOG, one line a call:
 *   create <attrs>            or   keypair <mechanism> <pub attrs> | <priv attrs>
 * where an attribute is type:hex-of-value (type:- for a null pValue with its
 * length as "-LEN"). Capture-time tool only: built and run by capture.py,
 * never part of the module or the tests. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "tolvex/pkcs11.h"

static CK_FUNCTION_LIST wrapped;
static CK_FUNCTION_LIST *real;

static void put_attrs(FILE *f, const CK_ATTRIBUTE *t, CK_ULONG n) {
  for (CK_ULONG i = 0; i < n; i++) {
    fprintf(f, " %lx:", (unsigned long)t[i].type);
    if (t[i].pValue == NULL) {
      fprintf(f, "-%lu", (unsigned long)t[i].ulValueLen);
      continue;
    }
    const unsigned char *p = (const unsigned char *)t[i].pValue;
    for (CK_ULONG j = 0; j < t[i].ulValueLen; j++) fprintf(f, "%02x", p[j]);
    if (t[i].ulValueLen == 0) fputc('=', f);
  }
}

static FILE *log_file(void) {
  const char *path = getenv("TEMPLATE_SPY_LOG");
  return path ? fopen(path, "a") : NULL;
}

static CK_RV spy_create(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR h) {
  FILE *f = log_file();
  if (f) {
    fputs("create", f);
    put_attrs(f, t, n);
    fputc('\n', f);
    fclose(f);
  }
  return real->C_CreateObject(s, t, n, h);
}

static CK_RV spy_keypair(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR pub, CK_ULONG npub,
                         CK_ATTRIBUTE_PTR priv, CK_ULONG npriv, CK_OBJECT_HANDLE_PTR hpub,
                         CK_OBJECT_HANDLE_PTR hpriv) {
  FILE *f = log_file();
  if (f) {
    fprintf(f, "keypair %lx", m ? (unsigned long)m->mechanism : 0UL);
    put_attrs(f, pub, npub);
    fputs(" |", f);
    put_attrs(f, priv, npriv);
    fputc('\n', f);
    fclose(f);
  }
  return real->C_GenerateKeyPair(s, m, pub, npub, priv, npriv, hpub, hpriv);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR out) {
  if (out == NULL) return CKR_ARGUMENTS_BAD;
  if (real == NULL) {
    const char *path = getenv("TEMPLATE_SPY_MODULE");
    void *lib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : NULL;
    CK_C_GetFunctionList get = lib ? (CK_C_GetFunctionList)dlsym(lib, "C_GetFunctionList") : NULL;
    if (get == NULL || get(&real) != CKR_OK) return CKR_GENERAL_ERROR;
    wrapped = *real;
    wrapped.version.major = 2;
    wrapped.version.minor = 40;
    wrapped.C_GetFunctionList = C_GetFunctionList;
    wrapped.C_CreateObject = spy_create;
    wrapped.C_GenerateKeyPair = spy_keypair;
  }
  *out = &wrapped;
  return CKR_OK;
}
