// Which keys a token keeps, seen by a host: token secret keys are private
// from their creation, a token public key is taken only as the key that a
// private key or certificate on the device implies, and a public-key object
// stays until the host destroys it or the device's cache goes: a logout or
// the end of what implied it leaves it and its handle alone, and a login
// finds it again instead of making a second one. The module is loaded by
// path over an emulated partition and token.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "objects/cert_vectors.h"
#include "pkcs11/link/object_fixture.h"

namespace {
using tolvex::emu::Bytes;
using tolvex::test::cert_vector;

const std::string kPin = "123456";

Tpl ec_public(const std::string &label, const Bytes &id, const Bytes &params, const Bytes &point, bool token = true) {
  Tpl t;
  t.ul(CKA_CLASS, CKO_PUBLIC_KEY).ul(CKA_KEY_TYPE, CKK_EC).b(CKA_TOKEN, token).s(CKA_LABEL, label);
  t.bytes(CKA_ID, id).bytes(CKA_EC_PARAMS, params).bytes(CKA_EC_POINT, point);
  return t;
}

// The P-256 key of the "p256" certificate, as a host imports it.
Tpl p256_private(const std::string &label, const Bytes &id) {
  Bytes scalar = cert_vector("p256_scalar_le");
  std::reverse(scalar.begin(), scalar.end());
  Tpl t;
  t.ul(CKA_CLASS, CKO_PRIVATE_KEY).ul(CKA_KEY_TYPE, CKK_EC).b(CKA_TOKEN, true).b(CKA_PRIVATE, true);
  t.s(CKA_LABEL, label).bytes(CKA_ID, id).b(CKA_SIGN, true).bytes(CKA_EC_PARAMS, kP256Params);
  t.bytes(CKA_VALUE, scalar);
  return t;
}

class PublicKeyObjects : public ObjectFunctions {
 protected:
  CK_SESSION_HANDLE s = 0;

  // One device: a partition, or a token behind a private pcscd (false when
  // none can run here).
  bool ready(bool on_token) {
    stop_all();
    if (on_token) {
      write_list("[]");
      token_device(config());
      if (device == nullptr) return false;
    } else {
      partition();
    }
    s = open();
    login(s);
    return true;
  }
  void restart() {
    ASSERT_CKR(CKR_OK, f->C_Finalize(nullptr));
    ASSERT_CKR(CKR_OK, f->C_Initialize(nullptr));
    s = open();
    login(s);
  }
  void relogin() {
    ASSERT_CKR(CKR_OK, f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)kPin.data(), kPin.size()));
  }
  std::vector<CK_OBJECT_HANDLE> public_keys(const std::string &label) {
    return find(s, Tpl().ul(CKA_CLASS, CKO_PUBLIC_KEY).s(CKA_LABEL, label));
  }
  std::vector<CK_OBJECT_HANDLE> public_keys_of(const Bytes &point) {
    return find(s, Tpl().ul(CKA_CLASS, CKO_PUBLIC_KEY).b(CKA_TOKEN, true).bytes(CKA_EC_POINT, point));
  }
  // Class and id of every token public key of this point, sorted.
  std::vector<std::string> ids_of(const Bytes &point) {
    std::vector<std::string> out;
    for (CK_OBJECT_HANDLE h : public_keys_of(point)) out.push_back("2 id " + tolvex::emu::test::to_hex(attr(s, h, CKA_ID)));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Class and id of every object under label, sorted.
  std::vector<std::string> described(const std::string &label) {
    std::vector<std::string> out;
    for (CK_OBJECT_HANDLE h : find_label(s, label)) {
      Bytes cls = attr(s, h, CKA_CLASS);
      Bytes id = attr(s, h, CKA_ID);
      CK_ULONG c = 0;
      memcpy(&c, cls.data(), sizeof c);
      out.push_back(std::to_string(c) + " id " + tolvex::emu::test::to_hex(id));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A token secret key is private wherever it lives. A token makes it
// private from its creation, also when the template asks CKA_PRIVATE FALSE
// (as pkcs11-tool --keygen does without --private); a partition refuses
// that template, before any frame, and makes the key when the template
// asks it private or says nothing. An unwrapped key is private on both,
// whatever its template asked.
TEST_F(PublicKeyObjects, TokenSecretKeysArePrivateFromTheirCreation) {
  // The token first: the PC/SC client keeps the daemon it met first.
  for (bool on_token : {true, false}) {
    SCOPED_TRACE(on_token ? "token" : "partition");
    if (!ready(on_token)) continue;
    // A session key encrypts the unwrap's input.
    Tpl kek_tpl;
    kek_tpl.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).b(CKA_TOKEN, false);
    kek_tpl.b(CKA_EXTRACTABLE, true).b(CKA_SENSITIVE, false).bytes(CKA_VALUE, pattern(16));
    const CK_OBJECT_HANDLE kek = made(s, kek_tpl);
    Tpl inner_tpl;
    inner_tpl.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).b(CKA_TOKEN, false);
    inner_tpl.b(CKA_EXTRACTABLE, true).b(CKA_SENSITIVE, false).bytes(CKA_VALUE, Bytes(16, 0x33));
    const CK_OBJECT_HANDLE inner = made(s, inner_tpl);
    CK_MECHANISM kw{CKM_AES_KEY_WRAP, nullptr, 0};
    Bytes wrapped(24);
    CK_ULONG wrapped_len = wrapped.size();
    ASSERT_CKR(CKR_OK, f->C_WrapKey(s, &kw, kek, inner, wrapped.data(), &wrapped_len));

    // Each way of making a token key, with CKA_PRIVATE FALSE, TRUE and
    // absent.
    enum Private { False, True, Absent };
    const struct {
      const char *label;
      bool generate;
      Private priv;
    } rows[] = {
        {"created false", false, False}, {"created true", false, True}, {"created absent", false, Absent},
        {"generated false", true, False}, {"generated true", true, True}, {"generated absent", true, Absent},
    };
    std::vector<std::string> labels;
    for (const auto &r : rows) {
      SCOPED_TRACE(r.label);
      Tpl t;
      if (!r.generate) t.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).bytes(CKA_VALUE, Bytes(32, 0x5A));
      if (r.generate) t.ul(CKA_VALUE_LEN, 32);
      t.b(CKA_TOKEN, true).s(CKA_LABEL, r.label);
      if (r.priv != Absent) t.b(CKA_PRIVATE, r.priv == True);
      const bool refused = !on_token && r.priv == False;
      clear_log();
      CK_OBJECT_HANDLE h = 0;
      CK_RV rv = CKR_OK;
      if (r.generate) {
        CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
        auto g = t.exact();
        rv = f->C_GenerateKey(s, &gen, g.get(), t.size(), &h);
      } else {
        rv = create(s, t, &h);
      }
      if (refused) {
        EXPECT_CKR(CKR_ATTRIBUTE_TYPE_INVALID, rv);
        EXPECT_EQ(0u, h);
        EXPECT_EQ(0, request_count());
        EXPECT_TRUE(find_label(s, r.label).empty());
      } else {
        EXPECT_CKR(CKR_OK, rv);
        labels.push_back(r.label);
      }
    }
    Tpl unwrapped;
    unwrapped.ul(CKA_CLASS, CKO_SECRET_KEY).ul(CKA_KEY_TYPE, CKK_AES).b(CKA_TOKEN, true).b(CKA_PRIVATE, false);
    unwrapped.s(CKA_LABEL, "unwrapped");
    auto u = unwrapped.exact();
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_UnwrapKey(s, &kw, kek, wrapped.data(), wrapped_len, u.get(), unwrapped.size(), &h));
    labels.push_back("unwrapped");
    EXPECT_EQ(on_token ? 7u : 5u, labels.size());

    for (const std::string &l : labels) {
      auto found = find_label(s, l);
      ASSERT_EQ(1u, found.size()) << l;
      EXPECT_EQ(Bytes{CK_TRUE}, attr(s, found[0], CKA_PRIVATE)) << l << ": at once";
    }
    ASSERT_CKR(CKR_OK, f->C_Logout(s));
    for (const std::string &l : labels) EXPECT_TRUE(find_label(s, l).empty()) << l << ": after logout";
    restart();
    for (const std::string &l : labels) {
      auto found = find_label(s, l);
      ASSERT_EQ(1u, found.size()) << l;
      EXPECT_EQ(Bytes{CK_TRUE}, attr(s, found[0], CKA_PRIVATE)) << l << ": after a restart";
      EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, found[0]));
    }
  }
}

TEST_F(PublicKeyObjects, TokenPublicKeysOnlyAsTheKeyAnObjectOnTheDeviceImplies) {
  ASSERT_TRUE(ready(false));
  const Bytes point = cert_vector("p256_value");
  // Nothing on the device holds the key: no restart would bring it back.
  CK_OBJECT_HANDLE h = 0;
  EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, create(s, ec_public("lone", {1}, kP256Params, point), &h));
  EXPECT_EQ(0u, h);
  EXPECT_TRUE(public_keys("lone").empty());
  // A session public key is the host's to keep.
  const CK_OBJECT_HANDLE session_key = made(s, ec_public("session", {1}, kP256Params, point, false));
  EXPECT_EQ("session", label(s, session_key));

  // Its private key on the device: the public key written after it is the
  // one the private key implies.
  const CK_OBJECT_HANDLE priv = made(s, p256_private("imported", {2}));
  ASSERT_NE(0u, priv);
  h = made(s, ec_public("host pub", {2}, kP256Params, point));
  ASSERT_NE(0u, h);
  EXPECT_EQ("imported", label(s, h));
  EXPECT_EQ((Bytes{2}), attr(s, h, CKA_ID));
  EXPECT_EQ(Bytes{CK_TRUE}, attr(s, h, CKA_TOKEN));
  EXPECT_TRUE(public_keys("host pub").empty());
  // Written again: still that one object.
  EXPECT_EQ(h, made(s, ec_public("host pub", {2}, kP256Params, point)));
  EXPECT_EQ(1u, public_keys_of(point).size());
  restart();
  auto after = public_keys_of(point);
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ("imported", label(s, after[0]));
  EXPECT_EQ((Bytes{2}), attr(s, after[0], CKA_ID));
  auto privs = find(s, Tpl().ul(CKA_CLASS, CKO_PRIVATE_KEY).s(CKA_LABEL, "imported"));
  ASSERT_EQ(1u, privs.size());
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, privs[0]));
  // Its public key stays until the host destroys it, and nothing on the
  // device implies that key any more.
  ASSERT_EQ(after, public_keys_of(point));
  EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, create(s, ec_public("host pub", {2}, kP256Params, point), &h));
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, after[0]));
  EXPECT_TRUE(public_keys_of(point).empty());

  // A certificate with the key implies it too, under the certificate's id.
  const CK_OBJECT_HANDLE cert = made(s, certificate("cert", cert_vector("p256"), {5}));
  ASSERT_NE(0u, cert);
  h = made(s, ec_public("host pub", {9}, kP256Params, point));
  ASSERT_NE(0u, h);
  EXPECT_EQ("cert", label(s, h));
  EXPECT_EQ((Bytes{5}), attr(s, h, CKA_ID));
  EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, cert));
  EXPECT_CKR(CKR_TEMPLATE_INCONSISTENT, create(s, ec_public("host pub", {9}, kP256Params, point), &h));
}

TEST_F(PublicKeyObjects, OnePublicKeyPerKeyAndIdAfterALoginAndARestart) {
  // The token first: the PC/SC client keeps the daemon it met first.
  for (bool on_token : {true, false}) {
    SCOPED_TRACE(on_token ? "token" : "partition");
    if (!ready(on_token)) continue;
    // A key pair without CKA_ID: both halves show the id a load gives.
    CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
    ASSERT_CKR(CKR_OK, ec_pair(s, "pair", &hpub, &hpriv));
    const Bytes id = attr(s, hpriv, CKA_ID);
    EXPECT_EQ(20u, id.size()) << "the key hash";
    EXPECT_EQ(id, attr(s, hpub, CKA_ID));
    const std::vector<std::string> pair = described("pair");
    EXPECT_EQ(2u, pair.size());
    // A private certificate (a partition keeps only private ones) and a
    // private key of the same key under another id: one public key per id.
    const Bytes point = cert_vector("p256_value");
    Tpl cert = certificate("private cert", cert_vector("p256"), {3});
    cert.b(CKA_PRIVATE, true);
    ASSERT_NE(0u, made(s, cert));
    ASSERT_NE(0u, made(s, p256_private("cert key", {4})));
    ASSERT_NE(0u, made(s, ec_public("cert key", {4}, kP256Params, point)));
    const std::vector<std::string> per_id = {"2 id 03", "2 id 04"};
    ASSERT_EQ(per_id, ids_of(point));
    // A key whose id the host changes keeps the public key it had; the
    // next load makes the one of its new id.
    CK_OBJECT_HANDLE rpub = 0, rpriv = 0;
    ASSERT_CKR(CKR_OK, ec_pair(s, "renamed", &rpub, &rpriv));
    const std::string old_id = tolvex::emu::test::to_hex(attr(s, rpriv, CKA_ID));
    ASSERT_CKR(CKR_OK, set(s, rpriv, Tpl().bytes(CKA_ID, {0x66})));

    ASSERT_CKR(CKR_OK, f->C_Logout(s));
    // The public keys stay, with their handles; the private objects go.
    EXPECT_EQ((std::vector<std::string>{"2 id " + tolvex::emu::test::to_hex(id)}), described("pair"));
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{hpub}, public_keys("pair")) << "under its handle";
    EXPECT_EQ(per_id, ids_of(point));
    EXPECT_EQ((std::vector<std::string>{"2 id " + old_id}), described("renamed"));
    relogin();
    EXPECT_EQ(pair, described("pair"));
    EXPECT_EQ(per_id, ids_of(point));
    std::vector<std::string> both_ids = {"2 id 66", "2 id " + old_id, "3 id 66"};
    std::sort(both_ids.begin(), both_ids.end());
    EXPECT_EQ(both_ids, described("renamed"));
    // Logged out and in again: still one per key and id.
    ASSERT_CKR(CKR_OK, f->C_Logout(s));
    relogin();
    EXPECT_EQ(pair, described("pair"));
    EXPECT_EQ(per_id, ids_of(point));
    EXPECT_EQ(both_ids, described("renamed"));
    restart();
    EXPECT_EQ(pair, described("pair"));
    EXPECT_EQ(per_id, ids_of(point));
    EXPECT_EQ((std::vector<std::string>{"2 id 66", "3 id 66"}), described("renamed"));
    for (const char *l : {"pair", "private cert", "cert key", "renamed"}) {
      for (CK_OBJECT_HANDLE h : find_label(s, l)) EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, h));
    }
  }
}

// What once took a public key along with it, and its handle.
enum class KeyEvent { KeyDestroyed, CertDestroyed, CertNewValue, Logout, IdChanged };

TEST_F(PublicKeyObjects, APublicKeyStaysUntilTheHostDestroysItAndItsHandleNamesNoOtherObject) {
  const struct {
    const char *name;
    KeyEvent event;
    bool token_only;  // a partition writes no public object
  } cases[] = {
      {"private key destroyed", KeyEvent::KeyDestroyed, false},
      {"certificate destroyed", KeyEvent::CertDestroyed, false},
      {"certificate given a new value", KeyEvent::CertNewValue, false},
      {"logout, then public data objects", KeyEvent::Logout, true},
      {"public key's id changed, an unrelated object destroyed", KeyEvent::IdChanged, false},
  };
  // The token first: the PC/SC client keeps the daemon it met first.
  for (bool on_token : {true, false}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(on_token ? "token, " : "partition, ") + c.name);
      if (c.token_only && !on_token) continue;
      if (!ready(on_token)) break;
      const bool cert_case = c.event == KeyEvent::CertDestroyed || c.event == KeyEvent::CertNewValue;
      CK_OBJECT_HANDLE hpub = 0, implier = 0;
      if (cert_case) {
        Tpl cert = certificate("implier", cert_vector("p256"), {4});
        cert.b(CKA_PRIVATE, true);
        implier = made(s, cert);
        const auto pubs = public_keys("implier");
        ASSERT_EQ(1u, pubs.size());
        hpub = pubs[0];
      } else {
        ASSERT_CKR(CKR_OK, ec_pair(s, "implier", &hpub, &implier));
      }
      const Bytes point = attr(s, hpub, CKA_EC_POINT);
      const Bytes id = attr(s, hpub, CKA_ID);
      bool data_private = true;
      switch (c.event) {
        case KeyEvent::KeyDestroyed:
        case KeyEvent::CertDestroyed:
          ASSERT_CKR(CKR_OK, f->C_DestroyObject(s, implier));
          break;
        case KeyEvent::CertNewValue:
          ASSERT_CKR(CKR_OK, set(s, implier, Tpl().bytes(CKA_VALUE, cert_vector("p384_req"))));
          break;
        case KeyEvent::Logout:
          ASSERT_CKR(CKR_OK, f->C_Logout(s));
          data_private = false;
          break;
        case KeyEvent::IdChanged: {
          ASSERT_CKR(CKR_OK, set(s, hpub, Tpl().bytes(CKA_ID, {0x77})));
          Tpl other;
          other.ul(CKA_CLASS, CKO_DATA).b(CKA_TOKEN, true).b(CKA_PRIVATE, true).s(CKA_LABEL, "unrelated");
          other.bytes(CKA_VALUE, pattern(10));
          ASSERT_CKR(CKR_OK, f->C_DestroyObject(s, made(s, other)));
          break;
        }
      }
      // Two data objects: the next handles given out.
      const char *data_labels[] = {"first data", "second data"};
      for (const char *l : data_labels) {
        Tpl d;
        d.ul(CKA_CLASS, CKO_DATA).b(CKA_TOKEN, true).b(CKA_PRIVATE, data_private).s(CKA_LABEL, l);
        d.bytes(CKA_VALUE, pattern(300));
        ASSERT_NE(0u, made(s, d)) << l;
      }
      // The host's handle still names its public key, and its destroy
      // takes that key alone.
      CK_ULONG cls = 0;
      const Bytes cls_bytes = attr(s, hpub, CKA_CLASS);
      ASSERT_EQ(sizeof cls, cls_bytes.size());
      memcpy(&cls, cls_bytes.data(), sizeof cls);
      EXPECT_EQ(CKO_PUBLIC_KEY, cls);
      if (cls == CKO_PUBLIC_KEY) {
        EXPECT_EQ(point, attr(s, hpub, CKA_EC_POINT));
        EXPECT_EQ(c.event == KeyEvent::IdChanged ? Bytes{0x77} : id, attr(s, hpub, CKA_ID));
      }
      EXPECT_CKR(CKR_OK, f->C_DestroyObject(s, hpub));
      EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_DestroyObject(s, hpub));
      EXPECT_TRUE(public_keys_of(point).empty());
      // Both data objects are on the device, as the next process finds them.
      restart();
      for (const char *l : data_labels) {
        const auto found = find_label(s, l);
        EXPECT_EQ(1u, found.size()) << l;
        if (found.size() == 1) {
          EXPECT_EQ(pattern(300), attr(s, found[0], CKA_VALUE)) << l;
        }
      }
    }
  }
}

}  // namespace
