// The object management and search functions as a host calls them: the
// module loaded by path, an emulated network partition over TCP and a
// token behind a private pcscd, the device's frame log as the witness of
// what reached the device. Templates are copied into heap arrays of their
// exact size, so that ASan sees any read past the count.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/p11_session.h"
#include "objects/cert_vectors.h"
#include "ops/link/mech_host_fixture.h"
#include "pkcs11/link/object_fixture.h"

namespace {
using tolvex::emu::Bytes;
using tolvex::emu::DeviceConfig;
using tolvex::test::cert_vector;

constexpr uint8_t kGetDirectory = 0x12;
constexpr uint8_t kCreateObject = 0x44;
constexpr uint8_t kDeleteFile = 0x48;
constexpr uint8_t kWriteFile = 0x4A;
constexpr uint8_t kReadHeader = 0x50;
constexpr uint8_t kWriteHeader = 0x51;
constexpr uint8_t kSetClock = 0xA0;

Tpl aes_key(const std::string &label, bool token, bool sensitive, bool extractable = true) {
  Tpl t;
  t.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).b(CKA_TOKEN, token);
  t.b(CKA_SENSITIVE, sensitive).b(CKA_EXTRACTABLE, extractable).s(CKA_LABEL, label);
  t.bytes(CKA_VALUE, Bytes(16, 0x5A));
  return t;
}

TEST_F(ObjectFunctions, CertificateAndDataObjectOutliveARestart) {
  partition();
  const Bytes der = cert_vector("p384_req");  // DER as `openssl req` wrote it
  const Bytes value = pattern(3000);
  CK_SESSION_HANDLE s = open();
  login(s);
  CK_OBJECT_HANDLE cert = made(s, certificate("my cert", der, {1, 2, 3}));
  CK_OBJECT_HANDLE data = made(s, data_object("my data", value, true, true));
  ASSERT_NE(0u, cert);
  ASSERT_NE(0u, data);
  EXPECT_EQ(der, attr(s, cert, CKA_VALUE));

  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  s = open();
  login(s);
  auto certs = find(s, Tpl().ul(CKA_CLASS, CKO_CERTIFICATE).s(CKA_LABEL, "my cert"));
  auto datas = find_label(s, "my data");
  ASSERT_EQ(1u, certs.size());
  ASSERT_EQ(1u, datas.size());
  EXPECT_EQ(der, attr(s, certs[0], CKA_VALUE));
  EXPECT_EQ((Bytes{1, 2, 3}), attr(s, certs[0], CKA_ID));
  EXPECT_EQ(value, attr(s, datas[0], CKA_VALUE));

  EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, certs[0]));
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, datas[0]));
  ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
  ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
  s = open();
  login(s);
  EXPECT_TRUE(find_label(s, "my cert").empty());
  EXPECT_TRUE(find_label(s, "my data").empty());
}

TEST_F(ObjectFunctions, WritesAndRemovesWholeFiles) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  struct Row {
    size_t value;
    bool token;
    CK_ULONG size;
    int files;
  } rows[] = {{1936, true, 2040, 1}, {1937, true, 4080, 2}, {5000, true, 6120, 3}, {1937, false, 0, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.value) + (r.token ? " token" : " session"));
    clear_log();
    CK_OBJECT_HANDLE h = made(s, data_object("sized", pattern(r.value), r.token, true));
    auto sent = requests();
    EXPECT_EQ(r.token ? 1 : 0, sent[kGetDirectory]);
    EXPECT_EQ(r.files, sent[kWriteFile]);
    CK_ULONG size = 1;
    EXPECT_CKR(CKR_OK, f->C_GetObjectSize(s, h, &size));
    EXPECT_EQ(r.size, size);
    clear_log();
    EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, h));
    sent = requests();
    EXPECT_EQ(r.token ? 1 : 0, sent[kGetDirectory]);
    EXPECT_EQ(r.files, sent[kDeleteFile]);
  }
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GetObjectSize(s, 1, nullptr));
  CK_ULONG size = 0;
  EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_GetObjectSize(s, 0x8077, &size));
}

TEST_F(ObjectFunctions, GetAttributeValueKeepsTheLastSoftError) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  CK_OBJECT_HANDLE key = made(s, aes_key("k", false, true));
  uint8_t short_buf[2];
  CK_KEY_TYPE type = 0;
  CK_BBOOL token = 9;
  for (bool sensitive_first : {true, false}) {
    SCOPED_TRACE(sensitive_first ? "sensitive, then short" : "short, then sensitive");
    CK_ATTRIBUTE secret{CKA_VALUE, short_buf, 16};
    CK_ATTRIBUTE small{CKA_LABEL, short_buf, 0};
    CK_ATTRIBUTE ok1{CKA_KEY_TYPE, &type, sizeof type};
    CK_ATTRIBUTE ok2{CKA_TOKEN, &token, 1};
    std::vector<CK_ATTRIBUTE> t = sensitive_first ? std::vector<CK_ATTRIBUTE>{ok1, secret, small, ok2}
                                                  : std::vector<CK_ATTRIBUTE>{ok1, small, secret, ok2};
    EXPECT_CKR(sensitive_first ? CKR_BUFFER_TOO_SMALL : CKR_ATTRIBUTE_SENSITIVE,
               f->C_GetAttributeValue(s, key, t.data(), t.size()));
    EXPECT_EQ(CKK_AES, type);
    EXPECT_EQ(CK_FALSE, token);
    for (auto &a : t) {
      if (a.type == CKA_VALUE) {
        EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, a.ulValueLen);
      } else if (a.type == CKA_LABEL) {
        EXPECT_EQ(1u, a.ulValueLen);
      }
    }
    type = 0;
    token = 9;
  }
  CK_ATTRIBUTE a{CKA_LABEL, nullptr, 0};
  EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_GetAttributeValue(s, 0x8055, &a, 1));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GetAttributeValue(s, key, nullptr, 1));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GetAttributeValue(s, key, &a, 0));
}

TEST_F(ObjectFunctions, DataObjectChangesRebuildOnceAndSameValuesWriteNothing) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  CK_OBJECT_HANDLE h = made(s, data_object("before", pattern(100), true, true));

  clear_log();
  const Bytes value = pattern(2500);
  EXPECT_CKR(CKR_OK, set(s, h, Tpl().bytes(CKA_VALUE, value).s(CKA_LABEL, "after")));
  auto sent = requests();
  EXPECT_EQ(2, sent[kWriteFile]);   // one new chain of two files
  EXPECT_EQ(1, sent[kDeleteFile]);  // the old one-file chain
  auto found = find_label(s, "after");
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(value, attr(s, found[0], CKA_VALUE));
  EXPECT_TRUE(find_label(s, "before").empty());

  // Unchanged values need neither a read-write session nor the device.
  CK_SESSION_HANDLE ro = open(false);
  clear_log();
  EXPECT_CKR(CKR_OK, set(ro, found[0], Tpl().s(CKA_LABEL, "after").bytes(CKA_VALUE, value)));
  EXPECT_EQ(0, request_count());
  EXPECT_CKR(CKR_SESSION_READ_ONLY, set(ro, found[0], Tpl().s(CKA_LABEL, "other")));
  EXPECT_EQ(0, request_count());

  struct Row {
    const char *what;
    Tpl t;
    CK_RV rv;
  } rows[] = {
      {"attribute a data object lacks", Tpl().bytes(CKA_MODULUS, Bytes(64, 1)), CKR_ATTRIBUTE_TYPE_INVALID},
      {"class", Tpl().ul(CKA_CLASS, CKO_CERTIFICATE), CKR_ATTRIBUTE_READ_ONLY},
      {"token flag", Tpl().b(CKA_TOKEN, false), CKR_ATTRIBUTE_READ_ONLY},
      {"label of 33 bytes", Tpl().s(CKA_LABEL, std::string(33, 'x')), CKR_ATTRIBUTE_VALUE_INVALID},
      {"null value with a length", Tpl().bare(CKA_LABEL, nullptr, 4), CKR_ATTRIBUTE_VALUE_INVALID},
      {"id and object id apart", Tpl().s(CKA_ID, "a").s(CKA_OBJECT_ID, "b"), CKR_TEMPLATE_INCONSISTENT},
      {"empty value", Tpl().bare(CKA_VALUE, nullptr, 0), CKR_ATTRIBUTE_VALUE_INVALID},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    clear_log();
    EXPECT_CKR(r.rv, set(s, found[0], r.t));
    EXPECT_EQ(0, requests()[kWriteFile]);
    EXPECT_EQ(0, requests()[kDeleteFile]);
  }
  // Both names of the one id agreeing is a single change.
  EXPECT_CKR(CKR_OK, set(s, found[0], Tpl().s(CKA_ID, "same").s(CKA_OBJECT_ID, "same")));
  EXPECT_EQ((Bytes{'s', 'a', 'm', 'e'}), attr(s, found[0], CKA_OBJECT_ID));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_SetAttributeValue(s, found[0], nullptr, 1));
}

TEST_F(ObjectFunctions, NotModifiableObjectsRefuseEveryChange) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  Tpl data = data_object("fixed", pattern(10), true, true);
  data.b(CKA_MODIFIABLE, false);
  Tpl key = aes_key("fixed key", false, false);
  key.b(CKA_MODIFIABLE, false);
  for (const Tpl *t : {&data, &key}) {
    CK_OBJECT_HANDLE h = made(s, *t);
    clear_log();
    EXPECT_CKR(CKR_ATTRIBUTE_READ_ONLY, set(s, h, Tpl().s(CKA_LABEL, "changed")));
    EXPECT_EQ(0, request_count());
    EXPECT_CKR(CKR_OK, set(s, h, Tpl().s(CKA_LABEL, t == &data ? "fixed" : "fixed key")));
  }
}

// A key copied with an empty CKA_ID keeps its source's id on the device
// (the copy command then carries none): the copy shows that id at once, as
// the next load does, and it can be destroyed.
TEST_F(ObjectFunctions, KeyCopiedWithAnEmptyIdKeepsTheSourcesId) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  const CK_OBJECT_HANDLE src = made(s, aes_key("source key", true, true, false).s(CKA_ID, "key id"));
  Tpl t = Tpl().s(CKA_LABEL, "copy").bytes(CKA_ID, {});
  auto a = t.exact();
  CK_OBJECT_HANDLE copy = 0;
  ASSERT_CKR(CKR_OK, f->C_CopyObject(s, src, a.get(), t.size(), &copy));
  const Bytes id = {'k', 'e', 'y', ' ', 'i', 'd'};
  EXPECT_EQ(id, attr(s, copy, CKA_ID));
  ASSERT_CKR(CKR_OK, f->C_Logout(s));
  login(s);
  const auto loaded = find_label(s, "copy");
  ASSERT_EQ(1u, loaded.size());
  EXPECT_EQ(id, attr(s, loaded[0], CKA_ID));
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, loaded[0]));
  ASSERT_CKR(CKR_OK, f->C_Logout(s));
  login(s);
  EXPECT_TRUE(find_label(s, "copy").empty());
  EXPECT_EQ(1u, find_label(s, "source key").size());
}

// The minor version is the token's to tell (partitions report none).
TEST_F(ObjectFunctions, KeyLabelsFollowTheFirmware) {
  for (uint8_t minor : {4, 5}) {
    SCOPED_TRACE("firmware 8." + std::to_string(minor));
    token_device(config(8, minor));
    if (token == nullptr) return;
    CK_SESSION_HANDLE s = open();
    login(s);
    CK_OBJECT_HANDLE token_key = made(s, aes_key("token key", true, true, false));
    CK_OBJECT_HANDLE session_key = made(s, aes_key("session key", false, false));
    clear_log();
    EXPECT_CKR(minor == 5 ? CKR_OK : CKR_ATTRIBUTE_READ_ONLY, set(s, token_key, Tpl().s(CKA_ID, "new id")));
    // The stored header is read to see that the key is still the cached
    // one; the token sets its clock before header writes.
    using Sent = std::map<uint8_t, int>;
    const Sent expected = minor == 5 ? Sent{{kReadHeader, 1}, {kWriteHeader, 1}, {kSetClock, 1}} : Sent{};
    EXPECT_EQ(expected, requests());
    EXPECT_CKR(CKR_OK, set(s, session_key, Tpl().s(CKA_ID, "new id").s(CKA_LABEL, "renamed")));
    EXPECT_EQ("renamed", label(s, session_key));
    struct Row {
      const char *what;
      CK_OBJECT_HANDLE h;
      Tpl t;
      CK_RV rv;
    } rows[] = {
        {"sensitive flipped", token_key, Tpl().b(CKA_SENSITIVE, false), CKR_ATTRIBUTE_READ_ONLY},
        {"sensitive as it is", token_key, Tpl().b(CKA_SENSITIVE, true), CKR_OK},
        {"secret value, even the right one", token_key, Tpl().bytes(CKA_VALUE, Bytes(16, 0x5A)),
         CKR_ATTRIBUTE_READ_ONLY},
        {"session key value", session_key, Tpl().bytes(CKA_VALUE, Bytes(16, 0x11)), CKR_ATTRIBUTE_READ_ONLY},
        {"session key id of 33 bytes", session_key, Tpl().s(CKA_ID, std::string(33, 'i')),
         CKR_ATTRIBUTE_VALUE_INVALID},
    };
    for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      clear_log();
      EXPECT_CKR(r.rv, set(s, r.h, r.t));
      EXPECT_EQ(0, request_count());
    }
    // Copies of keys are the device's to make.
    Tpl relabel = Tpl().s(CKA_LABEL, "key copy");
    auto a = relabel.exact();
    CK_OBJECT_HANDLE copy = 0;
    EXPECT_CKR(minor == 5 ? CKR_OK : CKR_ACTION_PROHIBITED,
               f->C_CopyObject(s, token_key, a.get(), relabel.size(), &copy));
    if (minor == 5) {
      EXPECT_EQ("key copy", label(s, copy));
      EXPECT_EQ((Bytes{'n', 'e', 'w', ' ', 'i', 'd'}), attr(s, copy, CKA_ID));
      EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, copy));
    }
    EXPECT_CKR(CKR_ACTION_PROHIBITED, f->C_CopyObject(s, session_key, a.get(), relabel.size(), &copy));
    EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, token_key));
    stop_all();
  }
}

TEST_F(ObjectFunctions, CopyObject) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  CK_OBJECT_HANDLE src = made(s, data_object("source", pattern(50), true, true).s(CKA_ID, "src id"));
  struct Row {
    const char *what;
    Tpl t;
    CK_RV rv;
  } rows[] = {
      {"label of 33 bytes", Tpl().s(CKA_LABEL, std::string(33, 'l')), CKR_ATTRIBUTE_VALUE_INVALID},
      {"other class", Tpl().ul(CKA_CLASS, CKO_CERTIFICATE), CKR_ATTRIBUTE_READ_ONLY},
      {"value", Tpl().bytes(CKA_VALUE, pattern(50)), CKR_ATTRIBUTE_READ_ONLY},
      {"token flag", Tpl().b(CKA_TOKEN, false), CKR_ATTRIBUTE_READ_ONLY},
      {"null value with a length", Tpl().bare(CKA_ID, nullptr, 3), CKR_ATTRIBUTE_VALUE_INVALID},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    clear_log();
    CK_OBJECT_HANDLE out = 7;
    auto a = r.t.exact();
    EXPECT_CKR(r.rv, f->C_CopyObject(s, src, a.get(), r.t.size(), &out));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(0, request_count());
  }
  CK_OBJECT_HANDLE same = 0;
  ASSERT_CKR(CKR_OK, f->C_CopyObject(s, src, nullptr, 0, &same));
  EXPECT_EQ("source", label(s, same));
  EXPECT_EQ(attr(s, src, CKA_ID), attr(s, same, CKA_ID));
  EXPECT_EQ(pattern(50), attr(s, same, CKA_VALUE));
  Tpl relabel = Tpl().s(CKA_LABEL, "copy").b(CKA_TOKEN, true).ul(CKA_CLASS, CKO_DATA);
  auto a = relabel.exact();
  CK_OBJECT_HANDLE copy = 0;
  ASSERT_CKR(CKR_OK, f->C_CopyObject(s, src, a.get(), relabel.size(), &copy));
  EXPECT_EQ("copy", label(s, copy));
  EXPECT_EQ(3u, find(s, Tpl().s(CKA_ID, "src id")).size());
  CK_SESSION_HANDLE ro = open(false);
  EXPECT_CKR(CKR_SESSION_READ_ONLY, f->C_CopyObject(ro, src, nullptr, 0, &copy));
  EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_CopyObject(s, 0x8099, nullptr, 0, &copy));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_CopyObject(s, src, nullptr, 1, &copy));
}

TEST_F(ObjectFunctions, SearchStepsThroughAFixedResult) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  for (int i = 0; i < 5; i++) made(s, data_object("five", pattern(8 + i), false));
  CK_OBJECT_HANDLE key = made(s, aes_key("locked", false, true, false));
  Tpl t = Tpl().s(CKA_LABEL, "five");
  auto a = t.exact();
  ASSERT_CKR(CKR_OK, f->C_FindObjectsInit(s, a.get(), t.size()));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, f->C_FindObjectsInit(s, a.get(), t.size()));
  made(s, data_object("five", pattern(3), false));  // after the init: not in this result
  CK_OBJECT_HANDLE out[2];
  std::vector<CK_ULONG> counts;
  for (int i = 0; i < 4; i++) {
    CK_ULONG n = 9;
    EXPECT_CKR(CKR_OK, f->C_FindObjects(s, out, 2, &n));
    counts.push_back(n);
  }
  EXPECT_EQ((std::vector<CK_ULONG>{2, 2, 1, 0}), counts);
  CK_ULONG n = 0;
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_FindObjects(s, out, 0, &n));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_FindObjects(s, nullptr, 2, &n));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_FindObjects(s, out, 2, nullptr));
  EXPECT_CKR(CKR_OK, f->C_FindObjectsFinal(s));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_FindObjectsFinal(s));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_FindObjects(s, out, 2, &n));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_FindObjectsInit(s, nullptr, 1));

  EXPECT_EQ(6u, find(s, Tpl().s(CKA_LABEL, "five")).size());
  EXPECT_EQ(7u, find(s, Tpl()).size());
  EXPECT_EQ(7u, find(s, Tpl().bare(CKA_LABEL, nullptr, 0).bare(CKA_MODULUS, nullptr, 5)).size());
  EXPECT_TRUE(find(s, Tpl().bytes(CKA_VALUE, Bytes(16, 0x5A))).empty());  // the locked key's value
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{key}), find(s, Tpl().ul(CKA_KEY_TYPE, CKK_AES)));
  EXPECT_TRUE(find(s, Tpl().s(CKA_LABEL, "fiv")).empty());
  // A search sends nothing unless it asks for what only the device holds.
  clear_log();
  find(s, Tpl().ul(CKA_CLASS, CKO_DATA).s(CKA_LABEL, "five"));
  EXPECT_EQ(0, request_count());
}

TEST_F(ObjectFunctions, PartitionsKeepPrivateObjectsOnly) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  const Bytes pub_point = cert_vector("p256_value");
  Tpl public_key;
  public_key.ul(CKA_CLASS, CKO_PUBLIC_KEY).ul(CKA_KEY_TYPE, CKK_EC).b(CKA_TOKEN, true);
  public_key.bytes(CKA_EC_PARAMS, kP256Params).bytes(CKA_EC_POINT, pub_point).s(CKA_LABEL, "pub");
  CK_BBOOL two = 2;
  Tpl token_two;
  token_two.ul(CKA_CLASS, CKO_DATA).raw(CKA_TOKEN, &two, 1).b(CKA_PRIVATE, false).bytes(CKA_VALUE, pattern(4));
  struct Row {
    const char *what;
    Tpl t;
    CK_RV rv;
  } rows[] = {
      {"public token data object", data_object("d", pattern(10), true, false), CKR_ATTRIBUTE_TYPE_INVALID},
      {"token flag 2", token_two, CKR_ATTRIBUTE_TYPE_INVALID},
      {"public certificate", certificate("c", cert_vector("p384_req"), {}).b(CKA_PRIVATE, false),
       CKR_TEMPLATE_INCONSISTENT},
      {"private token data object", data_object("d", pattern(10), true, true), CKR_OK},
      {"public session data object", data_object("d", pattern(10), false, false), CKR_OK},
      // Public keys are never stored: one that nothing on the device
      // implies would be gone in the next process.
      {"token public key", public_key, CKR_TEMPLATE_INCONSISTENT},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    clear_log();
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(r.rv, create(s, r.t, &h));
    if (r.rv != CKR_OK) {
      EXPECT_EQ(0, requests()[kWriteFile]);
      EXPECT_EQ(0, requests()[kCreateObject]);
    }
  }
  // The same rule when a change would make the object public.
  auto priv = find(s, Tpl().ul(CKA_CLASS, CKO_DATA).b(CKA_TOKEN, true));
  ASSERT_EQ(1u, priv.size());
  clear_log();
  EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, set(s, priv[0], Tpl().b(CKA_PRIVATE, false)));
  EXPECT_EQ(0, request_count());
}

TEST_F(ObjectFunctions, PrivateObjectsNeedTheUser) {
  partition();
  CK_SESSION_HANDLE s = open();
  struct Row {
    const char *what;
    Tpl t;
  } rows[] = {
      {"private token data object", data_object("p", pattern(10), true, true)},
      {"private session data object", data_object("p", pattern(10), false, true)},
      {"session secret key", aes_key("k", false, false)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    clear_log();
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, create(s, r.t, &h));
    EXPECT_EQ(0, request_count());
  }
  CK_OBJECT_HANDLE pub = made(s, data_object("p", pattern(10), false, false));
  EXPECT_CKR(CKR_USER_NOT_LOGGED_IN, set(s, pub, Tpl().b(CKA_PRIVATE, true)));
  login(s);
  EXPECT_CKR(CKR_OK, set(s, pub, Tpl().b(CKA_PRIVATE, true)));
  EXPECT_EQ((Bytes{1}), attr(s, pub, CKA_PRIVATE));
  // Logging out takes the now private object away.
  EXPECT_CKR(CKR_OK, f->C_Logout(s));
  EXPECT_TRUE(find_label(s, "p").empty());
  CK_SESSION_HANDLE ro = open(false);
  CK_OBJECT_HANDLE h = 0;
  EXPECT_CKR(CKR_SESSION_READ_ONLY, create(ro, data_object("p", pattern(10), false, false), &h));
  EXPECT_CKR(CKR_SESSION_READ_ONLY, f->C_DestroyObject(ro, 0x8001));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_CreateObject(s, nullptr, 1, &h));
}

TEST_F(ObjectFunctions, BadTemplatesSendNothing) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  uint8_t small[8] = {};
  struct Row {
    const char *what;
    Tpl t;
    CK_RV rv;
  } rows[] = {
      {"no class", Tpl().b(CKA_TOKEN, true).bytes(CKA_VALUE, pattern(4)), CKR_TEMPLATE_INCOMPLETE},
      {"class of 4 bytes", Tpl().raw(CKA_CLASS, small, 4).bytes(CKA_VALUE, pattern(4)), CKR_TEMPLATE_INCOMPLETE},
      {"unknown class", Tpl().ul(CKA_CLASS, CKO_MECHANISM).bytes(CKA_VALUE, pattern(4)),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"null value with a length",
       Tpl().ul(CKA_CLASS, CKO_DATA).b(CKA_TOKEN, true).b(CKA_PRIVATE, true).bare(CKA_VALUE, nullptr, 100),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"value length past 65534",
       Tpl().ul(CKA_CLASS, CKO_DATA).b(CKA_TOKEN, true).b(CKA_PRIVATE, true).bare(CKA_VALUE, small, ~(CK_ULONG)0 / 2),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"label length huge",
       Tpl().ul(CKA_CLASS, CKO_DATA).b(CKA_TOKEN, true).bare(CKA_LABEL, small, ~(CK_ULONG)0).bytes(CKA_VALUE, pattern(4)),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"token flag of 2 bytes",
       Tpl().ul(CKA_CLASS, CKO_DATA).raw(CKA_TOKEN, small, 2).bytes(CKA_VALUE, pattern(4)),
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"certificate that does not parse", certificate("c", pattern(300), {1}), CKR_ATTRIBUTE_VALUE_INVALID},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    clear_log();
    CK_OBJECT_HANDLE h = 5;
    EXPECT_CKR(r.rv, create(s, r.t, &h));
    EXPECT_EQ(0, requests()[kWriteFile]);
    EXPECT_EQ(0, requests()[kCreateObject]);
  }
  EXPECT_TRUE(find(s, Tpl().ul(CKA_CLASS, CKO_DATA)).empty());
}

// A user who logged in from a read-only session of a partition holds
// read-only rights on the device, in every session of the slot: each
// token-object write is refused before a frame goes out (the device would
// answer ACCESS_DENIED), while session objects stay the host's own.
TEST_F(ObjectFunctions, ReadOnlyUserChangesNoTokenObject) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  made(s, data_object("data", pattern(3000), true, true));
  made(s, aes_key("key", true, false).b(CKA_PRIVATE, true));
  Tpl pub = Tpl().bytes(CKA_EC_PARAMS, kP256Params).s(CKA_LABEL, "pair").bytes(CKA_ID, {7});
  Tpl priv = Tpl().s(CKA_LABEL, "pair").bytes(CKA_ID, {7});
  CK_MECHANISM ec{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
  {
    auto a = pub.exact();
    auto b = priv.exact();
    ASSERT_CKR(CKR_OK, f->C_GenerateKeyPair(s, &ec, a.get(), pub.size(), b.get(), priv.size(), &hpub, &hpriv));
  }
  ASSERT_CKR(CKR_OK, f->C_Logout(s));
  CK_SESSION_HANDLE ro = open(false);
  login(ro);
  ASSERT_EQ(CKS_RO_USER_FUNCTIONS, p11_session_state(f, s));
  // The private objects came back with the login, under new handles.
  auto one = [&](const Tpl &t) {
    auto found = find(s, t);
    EXPECT_EQ(1u, found.size());
    return found.empty() ? CK_OBJECT_HANDLE(0) : found[0];
  };
  const CK_OBJECT_HANDLE data = one(Tpl().s(CKA_LABEL, "data"));
  const CK_OBJECT_HANDLE key = one(Tpl().s(CKA_LABEL, "key"));
  const CK_OBJECT_HANDLE pair_priv = one(Tpl().ul(CKA_CLASS, CKO_PRIVATE_KEY));
  const CK_OBJECT_HANDLE pair_pub = one(Tpl().ul(CKA_CLASS, CKO_PUBLIC_KEY));
  CK_MECHANISM aes_gen{CKM_AES_KEY_GEN, nullptr, 0};
  CK_MECHANISM kw{CKM_AES_KEY_WRAP, nullptr, 0};
  const Tpl token_aes = Tpl().ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).ul(CKA_VALUE_LEN, 16)
                            .b(CKA_TOKEN, true).b(CKA_PRIVATE, true);
  const Tpl unwrap_to_token = Tpl().ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).b(CKA_TOKEN, true);
  CK_OBJECT_HANDLE out = 0;
  auto copy = [&](CK_SESSION_HANDLE in, CK_OBJECT_HANDLE h) {
    Tpl t = Tpl().s(CKA_LABEL, "copy");
    auto a = t.exact();
    return f->C_CopyObject(in, h, a.get(), t.size(), &out);
  };
  struct Row {
    const char *what;
    std::function<CK_RV(CK_SESSION_HANDLE)> call;
  } rows[] = {
      {"create a data object", [&](CK_SESSION_HANDLE in) { return create(in, data_object("new", pattern(10), true, true), &out); }},
      {"create a secret key", [&](CK_SESSION_HANDLE in) { return create(in, aes_key("new", true, false).b(CKA_PRIVATE, true), &out); }},
      {"copy a data object", [&](CK_SESSION_HANDLE in) { return copy(in, data); }},
      {"copy a key", [&](CK_SESSION_HANDLE in) { return copy(in, key); }},
      {"relabel a data object", [&](CK_SESSION_HANDLE in) { return set(in, data, Tpl().s(CKA_LABEL, "other")); }},
      {"new value of a data object", [&](CK_SESSION_HANDLE in) { return set(in, data, Tpl().bytes(CKA_VALUE, pattern(20))); }},
      {"relabel a secret key", [&](CK_SESSION_HANDLE in) { return set(in, key, Tpl().s(CKA_LABEL, "other")); }},
      {"relabel a private key", [&](CK_SESSION_HANDLE in) { return set(in, pair_priv, Tpl().s(CKA_LABEL, "other")); }},
      {"relabel a public key", [&](CK_SESSION_HANDLE in) { return set(in, pair_pub, Tpl().s(CKA_LABEL, "other")); }},
      {"destroy a data object", [&](CK_SESSION_HANDLE in) { return f->C_DestroyObject(in, data); }},
      {"destroy a secret key", [&](CK_SESSION_HANDLE in) { return f->C_DestroyObject(in, key); }},
      {"destroy a public key", [&](CK_SESSION_HANDLE in) { return f->C_DestroyObject(in, pair_pub); }},
      {"generate a token key", [&](CK_SESSION_HANDLE in) {
         auto a = token_aes.exact();
         return f->C_GenerateKey(in, &aes_gen, a.get(), token_aes.size(), &out);
       }},
      {"generate a key pair", [&](CK_SESSION_HANDLE in) {
         auto a = pub.exact();
         auto b = priv.exact();
         return f->C_GenerateKeyPair(in, &ec, a.get(), pub.size(), b.get(), priv.size(), &hpub, &hpriv);
       }},
      {"unwrap onto the token", [&](CK_SESSION_HANDLE in) {
         Bytes wrapped(24, 0x11);
         auto a = unwrap_to_token.exact();
         return f->C_UnwrapKey(in, &kw, key, wrapped.data(), wrapped.size(), a.get(), unwrap_to_token.size(), &out);
       }},
  };
  for (const Row &r : rows) {
    for (CK_SESSION_HANDLE in : {s, ro}) {
      SCOPED_TRACE(std::string(r.what) + (in == s ? " (read-write session)" : " (read-only session)"));
      clear_log();
      EXPECT_CKR(CKR_SESSION_READ_ONLY, r.call(in));
      EXPECT_EQ(0, request_count());
    }
  }
  EXPECT_EQ("data", label(s, data));
  EXPECT_EQ(1u, find_label(s, "key").size());
  // Session objects are the host's: the read-write session still makes,
  // changes and destroys them.
  CK_OBJECT_HANDLE mine = made(s, data_object("mine", pattern(10), false, true));
  EXPECT_CKR(CKR_OK, set(s, mine, Tpl().s(CKA_LABEL, "ours")));
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, mine));
  Tpl session_aes = Tpl().ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).ul(CKA_VALUE_LEN, 16);
  auto a = session_aes.exact();
  EXPECT_CKR(CKR_OK, f->C_GenerateKey(s, &aes_gen, a.get(), session_aes.size(), &out));
  // A user login from the read-write session writes again.
  ASSERT_CKR(CKR_OK, f->C_Logout(ro));
  login(s);
  EXPECT_EQ(CKS_RW_USER_FUNCTIONS, p11_session_state(f, s));
  EXPECT_CKR(CKR_OK, set(s, one(Tpl().s(CKA_LABEL, "data")), Tpl().s(CKA_LABEL, "renamed")));
}

// A write the device refuses in the middle of a chain leaves the device's
// status in the session information, as every other refused command does.
TEST_F(ObjectFunctions, RefusedChainWriteKeepsTheDeviceStatus) {
  partition();
  CK_SESSION_HANDLE s = open();
  login(s);
  const CK_OBJECT_HANDLE data = made(s, data_object("data", pattern(100), true, true));
  CK_OBJECT_HANDLE out = 0;
  struct Row {
    const char *what;
    uint8_t status;
    std::function<CK_RV()> call;
  } rows[] = {
      {"new object", 0x84, [&] { return create(s, data_object("new", pattern(3000), true, true), &out); }},
      {"new value", 0x88, [&] { return set(s, data, Tpl().bytes(CKA_VALUE, pattern(3000))); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    tolvex::emu::Fault refuse;
    refuse.kind = tolvex::emu::FaultKind::Status;
    refuse.command = kWriteFile;
    refuse.status = r.status;
    refuse.skip = 1;  // the chain's second file
    device->add_fault(refuse);
    EXPECT_CKR(CKR_DEVICE_ERROR, r.call());
    CK_SESSION_INFO info{};
    ASSERT_CKR(CKR_OK, f->C_GetSessionInfo(s, &info));
    EXPECT_EQ(r.status, info.ulDeviceError);
  }
  EXPECT_EQ(pattern(100), attr(s, data, CKA_VALUE));
  EXPECT_TRUE(find_label(s, "new").empty());
}

// Tokens below firmware 7 never load public objects again, so they get the
// partitions' rules; from 7 on a public token object is found after a
// restart.
TEST_F(ObjectFunctions, TokenPublicObjectsByFirmware) {
  for (uint8_t major : {8, 6}) {
    SCOPED_TRACE("firmware " + std::to_string(major));
    token_device(config(major, major < 7 ? 0 : 5));
    if (token == nullptr) return;
    CK_SESSION_HANDLE s = open();
    login(s);
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(major < 7 ? CKR_ATTRIBUTE_TYPE_INVALID : CKR_OK,
               create(s, data_object("public", pattern(20), true, false), &h));
    CK_OBJECT_HANDLE cert = 0;
    EXPECT_CKR(major < 7 ? CKR_TEMPLATE_INCONSISTENT : CKR_OK,
               create(s, certificate("cert", cert_vector("p384_req"), {}).b(CKA_PRIVATE, false), &cert));
    if (major >= 7) {
      ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
      ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
      s = open();
      EXPECT_EQ(1u, find_label(s, "public").size());  // before any login
      EXPECT_EQ(1u, find(s, Tpl().ul(CKA_CLASS, CKO_CERTIFICATE).s(CKA_LABEL, "cert")).size());
    }
    stop_all();
  }
}

}  // namespace
