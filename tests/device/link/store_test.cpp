// The token object store against an emulated network partition over TCP:
// chain layout and the free-space rule, refused writes and deletions,
// loading what the device holds (also what no host would write, staged
// past the device's command checks), key ids of loaded keys, public values
// of device keys against OpenSSL and Bouncy Castle, rewrites, copies,
// imports and generated keys. Most cases run with the device's guard of
// private files off; the ones about key material log in.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/channel.h"
#include "device/commands.h"
#include "device/device.h"
#include "device/link/tcp_partition_fixture.h"
#include "emulator/direct_host.h"
#include "objects/cert_vectors.h"
#include "objects/public_key.h"
#include "objects/store.h"
#include "pkcs11/login.h"
#include "pkcs11/session.h"

namespace {
using namespace tolvex::emu;
using tolvex::test::cert_vector;
using tolvex::emu::test::word_of;

constexpr uint8_t kRefused = 0x99;

DeviceConfig partition(uint8_t files = 8, uint8_t fw_major = 9) {
  DeviceConfig cfg;
  cfg.kind = DeviceKind::HsmNet;
  cfg.frame_log = true;
  cfg.guard_private = false;
  cfg.file_capacity = files;
  cfg.fw_major = fw_major;
  cfg.fw_minor = 0;
  return cfg;
}

object_header_t header_of(uint8_t type, uint16_t size, const std::string &label = "",
                          const Bytes &id = {}) {
  object_header_t h;
  memset(&h, 0, sizeof h);
  h.obj_type = type;
  obj_header_set_size(&h, size);
  h.label_len = (uint8_t)label.size();
  memcpy(h.label, label.data(), label.size());
  h.id_len = (uint8_t)id.size();
  if (!id.empty()) memcpy(h.id, id.data(), id.size());
  return h;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed ^ (i * 7));
  return b;
}

Bytes header_bytes(const object_header_t &h) {
  const uint8_t *p = (const uint8_t *)&h;
  return Bytes(p, p + sizeof h);
}

Bytes concat(const Bytes &a, const Bytes &b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

class Store : public TcpPartitionFixture {
 protected:
  session_t *rw = (session_t *)calloc(1, sizeof(session_t));
  session_t *ro = (session_t *)calloc(1, sizeof(session_t));

  void start(const DeviceConfig &cfg = partition()) {
    rw->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    ro->flags = CKF_SERIAL_SESSION;
    start_partition(cfg);
  }
  void TearDown() override {
    obj_session_objects_free_all(rw);
    obj_session_objects_free_all(ro);
    free(rw);
    free(ro);
    TcpPartitionFixture::TearDown();
  }
  Device &emu() { return hsm->device(); }
  // Takes a file with a one-byte public object of its own.
  void occupy(uint8_t index) { ASSERT_TRUE(emu().put_file(index, word_of(0x8C, index, 1), Bytes{0})); }
  void occupy_all_but(std::initializer_list<uint8_t> free_files, uint8_t files) {
    for (uint8_t i = 0; i < files; i++) {
      if (std::find(free_files.begin(), free_files.end(), i) == free_files.end()) occupy(i);
    }
  }
  Device::FileContents file(uint8_t i) { return *emu().file(i); }
  object_t *get(CK_OBJECT_HANDLE h) {
    object_t *o = nullptr;
    EXPECT_EQ(CKR_OK, obj_lookup(dev, rw, h, &o));
    return o;
  }
  // The cached token objects, by class.
  std::vector<object_t *> cached(CK_OBJECT_CLASS cls) {
    std::vector<object_t *> r;
    for (object_t *o : dev->cache) {
      if (o != nullptr && o->object_class == cls) r.push_back(o);
    }
    return r;
  }
  object_t *cached_at(uint8_t head) {
    for (object_t *o : dev->cache) {
      if (o != nullptr && o->head_index == head && o->object_class != CKO_PUBLIC_KEY) return o;
    }
    return nullptr;
  }
  void fail(uint8_t command, int skip = 0, int count = 1) {
    Fault f;
    f.kind = FaultKind::Status;
    f.command = command;
    f.count = count;
    f.status = kRefused;
    f.skip = skip;
    emu().add_fault(f);
  }
  void login() {
    ASSERT_EQ(DEV_OK, dev_open_session(dev, 1));
    const std::string pin = "123456";
    ASSERT_EQ(DEV_OK, dev_login(dev, DEV_LOGIN_USER, (const uint8_t *)pin.data(), pin.size()));
    emu().frame_log().clear();
  }
  // Imports an EC or DSTU 4145 private scalar (little-endian) into file
  // index with the device's own command, past the module.
  void import_key(uint8_t index, uint8_t type, uint16_t curve, const Bytes &scalar_le,
                  const Bytes &id, const std::string &label = "imported") {
    object_header_t h = header_of(type, curve, label, id);
    h.short_len = (uint8_t)scalar_le.size();
    ASSERT_EQ(DEV_OK, dev_create_object(dev, index, (const uint8_t *)&h, scalar_le.data(),
                                        scalar_le.size(), nullptr, nullptr));
  }
};

TEST_F(Store, ChainOfA3000ByteCertificateFillsFreeFilesFromTheTop) {
  start(partition(11));
  occupy_all_but({10, 7, 3}, 11);
  const Bytes &der = cert_vector("p256_3000");
  ASSERT_EQ(3000u, der.size());
  object_header_t h = header_of(OBJ_TYPE_NONE, 3000, "big certificate", {1, 2, 3});
  CK_OBJECT_HANDLE ch = 0;
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_CERTIFICATE, 0, 1, &h, der.data(), &ch));
  EXPECT_EQ(word_of(0xCC, 10, 2040), file(10).word);
  EXPECT_EQ(word_of(0xCC, 10, 1064), file(7).word);
  EXPECT_EQ(DIR_WORD_ALL_ONES, file(3).word) << "file 3 stays free";
  object_t *cert = get(ch);
  EXPECT_EQ(10, cert->head_index);
  EXPECT_EQ(20, cert->header.hash_len) << "the subject key identifier";
  EXPECT_EQ(concat(header_bytes(cert->header), der), concat(file(10).data, file(7).data));
  EXPECT_EQ(1u, requests(cmd::GET_DIRECTORY).size());
  EXPECT_EQ(2u, requests(cmd::WRITE_FILE).size()) << "one write per 2040 bytes";
  ASSERT_EQ(1u, cached(CKO_PUBLIC_KEY).size()) << "the certificate's key";
  EXPECT_EQ(3, cached(CKO_PUBLIC_KEY)[0]->header.id_len);
}

TEST_F(Store, FreeSpaceRule) {
  struct {
    const char *what;
    uint16_t size;
    CK_RV want;
    size_t writes;
  } cases[] = {
      {"value + 104 exactly the free bytes", 2 * 2040 - 104, CKR_OK, 2},
      {"one byte more than fits", 2 * 2040 - 103, CKR_DEVICE_MEMORY, 0},
      {"1937 bytes take two files", 1937, CKR_OK, 2},
      {"1936 bytes take one", 1936, CKR_OK, 1},
  };
  for (auto &c : cases) {
    start(partition(4));
    occupy(1);
    occupy(3);
    object_header_t h = header_of(0, c.size, "data");
    const Bytes value = pattern(c.size, 5);
    CK_OBJECT_HANDLE dh = 0;
    EXPECT_EQ(c.want, obj_create(dev, rw, CKO_DATA, 1, 1, &h, value.data(), &dh)) << c.what;
    EXPECT_EQ(c.writes, requests(cmd::WRITE_FILE).size()) << c.what;
    if (c.want != CKR_OK) continue;
    EXPECT_EQ(word_of(0x83, 2, std::min<uint32_t>(2040, c.size + 104)), file(2).word) << c.what;
    object_t *o = get(dh);
    EXPECT_EQ(OBJ_TYPE_NONE, o->header.obj_type);
    EXPECT_EQ(0xFF, o->header.short_len);
    EXPECT_EQ(value, Bytes(o->value, o->value + o->value_len));
  }
}

TEST_F(Store, RefusedSecondWriteLeavesNoFileOfTheChain) {
  start(partition(4));
  fail(cmd::WRITE_FILE, 1);
  object_header_t h = header_of(0, 3000, "data");
  const Bytes value = pattern(3000, 9);
  CK_OBJECT_HANDLE dh = 7;
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_create(dev, rw, CKO_DATA, 0, 1, &h, value.data(), &dh));
  EXPECT_EQ(0u, dh);
  EXPECT_EQ(2u, requests(cmd::WRITE_FILE).size());
  for (uint8_t i = 0; i < 4; i++) EXPECT_EQ(DIR_WORD_ALL_ONES, file(i).word) << int(i);
  EXPECT_TRUE(cached(CKO_DATA).empty());
}

// Six files staged as an interrupted write leaves them: pieces in files 4
// and 1 still name file 5, whose head went; file 3 heads an object of its
// own; file 0 carries a key container's type with chain id 5 (a device
// may number its key files so). A new 3000-byte chain takes free files 5
// and 2.
TEST_F(Store, FilesLeftWithoutTheirHeadGoBeforeANewChainTakesIt) {
  struct Case {
    const char *what;
    uint8_t refused;  // command the device refuses once, 0 for none
    CK_RV want;
    std::vector<uint8_t> deleted;  // indexes of the deletions sent, in order
    size_t writes;
  };
  const Case cases[] = {
      {"the pieces naming file 5 go first", 0, CKR_OK, {1, 4}, 2},
      {"a refused deletion stops the write", cmd::DELETE_FILE, CKR_DEVICE_ERROR, {1}, 0},
      {"a refused second write deletes the head it wrote, nothing else", cmd::WRITE_FILE, CKR_DEVICE_ERROR,
       {1, 4, 5}, 2},
  };
  const uint32_t key_word = word_of(0x33, 5, 104);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start(partition(6));
    ASSERT_TRUE(emu().put_file(4, word_of(0x83, 5, 2040), pattern(2040, 1)));
    ASSERT_TRUE(emu().put_file(1, word_of(0x83, 5, 900), pattern(900, 2)));
    occupy(3);
    ASSERT_TRUE(emu().put_file(0, key_word, pattern(104, 3)));
    if (c.refused == cmd::DELETE_FILE) fail(cmd::DELETE_FILE);
    if (c.refused == cmd::WRITE_FILE) fail(cmd::WRITE_FILE, 1);
    const Bytes value = pattern(3000, 7);
    object_header_t h = header_of(0, 3000, "new");
    EXPECT_EQ(c.want, obj_create(dev, rw, CKO_DATA, 1, 1, &h, value.data(), nullptr));
    std::vector<uint8_t> deleted;
    for (auto &r : requests(cmd::DELETE_FILE)) deleted.push_back(r.plain.at(0));
    EXPECT_EQ(c.deleted, deleted);
    EXPECT_EQ(c.writes, requests(cmd::WRITE_FILE).size());
    EXPECT_EQ(word_of(0x8C, 3, 1), file(3).word) << "another object's head";
    EXPECT_EQ(key_word, file(0).word) << "key containers are never swept";
    if (c.want != CKR_OK) {
      EXPECT_EQ(DIR_WORD_ALL_ONES, file(5).word);
      EXPECT_EQ(DIR_WORD_ALL_ONES, file(2).word);
      continue;
    }
    EXPECT_EQ(word_of(0x83, 5, 2040), file(5).word);
    EXPECT_EQ(word_of(0x83, 5, 1064), file(2).word) << "swept files stay out of the walk";
    EXPECT_EQ(DIR_WORD_ALL_ONES, file(4).word);
    EXPECT_EQ(DIR_WORD_ALL_ONES, file(1).word);
    obj_token_cache_free(dev);
    ASSERT_EQ(CKR_OK, obj_token_private_load(dev));
    object_t *o = cached_at(5);
    EXPECT_NE(nullptr, o) << "the new object no longer loads";
    if (o != nullptr) {
      EXPECT_TRUE(value == Bytes(o->value, o->value + o->value_len)) << "the new object is not whole";
    }
  }
}

TEST_F(Store, CreateRefusals) {
  start(partition(4));
  object_header_t h = header_of(0, 0, "data");
  const Bytes value = pattern(16, 1);
  EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, obj_create(dev, rw, CKO_DATA, 0, 1, &h, value.data(), nullptr));
  h = header_of(0, 16);
  EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, obj_create(dev, rw, CKO_DATA, 0, 1, &h, nullptr, nullptr));
  struct {
    const char *name;
    CK_RV want;
  } certs[] = {{"p521", CKR_ATTRIBUTE_VALUE_INVALID},  // a 16-byte key identifier
               {"p256_no_ski", CKR_ATTRIBUTE_VALUE_INVALID},
               {"dsa_ski20", CKR_OK}};
  for (auto &c : certs) {
    const Bytes &der = cert_vector(c.name);
    h = header_of(OBJ_TYPE_NONE, (uint16_t)der.size(), c.name);
    EXPECT_EQ(c.want, obj_create(dev, rw, CKO_CERTIFICATE, 0, 1, &h, der.data(), nullptr)) << c.name;
  }
  EXPECT_TRUE(cached(CKO_PUBLIC_KEY).empty()) << "a DSA key gives no public-key object";
  h = header_of(11, 20);
  EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, obj_create(dev, rw, CKO_SECRET_KEY, 1, 0, &h, value.data(), nullptr))
      << "AES keys have 16, 24 or 32 bytes";
}

// What no host writes, staged past the device's checks: every broken
// object is skipped and the rest load.
TEST_F(Store, LoadSkipsBrokenObjectsAndBoundsLengthFields) {
  start(partition(10));
  auto head = [](uint16_t size, uint8_t label_len, size_t bytes) {
    object_header_t h = header_of(OBJ_TYPE_NONE, size, "x");
    h.label_len = label_len;
    Bytes b = header_bytes(h);
    b.resize(bytes, 0x33);
    return b;
  };
  const Bytes &der = cert_vector("p256");
  object_header_t ch = header_of(OBJ_TYPE_NONE, (uint16_t)der.size(), "cert", {7});
  Device &d = emu();
  ASSERT_TRUE(d.put_file(9, word_of(0x8C, 9, 109), head(5, 1, 109)));           // good, 5 value bytes
  ASSERT_TRUE(d.put_file(8, word_of(0x8C, 8, 103), head(0, 1, 103)));           // head of 103 bytes
  ASSERT_TRUE(d.put_file(7, word_of(0x8C, 7, 2041), head(1937, 1, 2041)));      // head of 2041 bytes
  ASSERT_TRUE(d.put_file(6, word_of(0x8C, 6, 2040), head(3000, 1, 2040)));      // its piece is missing
  ASSERT_TRUE(d.put_file(5, word_of(0x8C, 5, 110), head(6, 200, 110)));         // label_len 200
  ASSERT_TRUE(d.put_file(4, word_of(0x8C, 4, 104), head(0, 1, 104)));           // empty data object
  ASSERT_TRUE(d.put_file(3, word_of(0xCC, 3, (uint16_t)(104 + der.size())), concat(header_bytes(ch), der)));
  ASSERT_TRUE(d.put_file(2, word_of(0x8C, 1, 10), Bytes(10, 1)));               // piece of a missing head
  ASSERT_TRUE(d.put_file(0, word_of(0x83, 0, 109), head(5, 1, 109)));           // private: not this walk
  ASSERT_EQ(CKR_OK, obj_token_public_load(dev));
  EXPECT_NE(nullptr, cached_at(9));
  EXPECT_EQ(nullptr, cached_at(8)) << "103-byte head";
  EXPECT_EQ(nullptr, cached_at(7)) << "2041-byte head";
  EXPECT_EQ(nullptr, cached_at(6)) << "missing piece";
  ASSERT_NE(nullptr, cached_at(5));
  EXPECT_EQ(32, cached_at(5)->header.label_len) << "bounded to its field";
  ASSERT_NE(nullptr, cached_at(4));
  EXPECT_EQ(0u, cached_at(4)->value_len);
  ASSERT_NE(nullptr, cached_at(3));
  EXPECT_EQ(CKO_CERTIFICATE, cached_at(3)->object_class);
  EXPECT_EQ(0, cached_at(3)->is_private);
  EXPECT_EQ(nullptr, cached_at(0));
  EXPECT_EQ(nullptr, cached_at(2));
  ASSERT_EQ(1u, cached(CKO_PUBLIC_KEY).size());
  EXPECT_EQ(cert_vector("p256_value"),
            Bytes(cached(CKO_PUBLIC_KEY)[0]->value, cached(CKO_PUBLIC_KEY)[0]->value + 67));
  EXPECT_FALSE(dev->removed) << "a bad answer is no lost device";

  // Once per device record: a second first session reads nothing.
  const size_t reads = requests(cmd::READ_FILE).size();
  EXPECT_EQ(CKR_OK, obj_token_public_load(dev));
  EXPECT_EQ(reads, requests(cmd::READ_FILE).size());
  EXPECT_EQ(1u, requests(cmd::GET_DIRECTORY).size());
}

TEST_F(Store, LoadedChainComesBackWhole) {
  start(partition(6));
  occupy(4);
  const Bytes value = pattern(4500, 3);
  object_header_t h = header_of(0, 4500, "three files", {5});
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_DATA, 1, 1, &h, value.data(), nullptr));
  obj_token_cache_free(dev);
  emu().frame_log().clear();
  ASSERT_EQ(CKR_OK, obj_token_private_load(dev));
  object_t *o = cached_at(5);
  ASSERT_NE(nullptr, o);
  EXPECT_EQ(value, Bytes(o->value, o->value + o->value_len));
  EXPECT_EQ(1, o->is_private);
  EXPECT_EQ(1u, requests(cmd::GET_DIRECTORY).size());
  EXPECT_EQ(3u, requests(cmd::READ_FILE).size()) << "ceil((4500 + 104) / 2040) reads";
}

// Keys imported with the device's own command, their public data encoded
// and hashed as OpenSSL and Bouncy Castle do.
TEST_F(Store, LoadedKeysGetTheirPublicKeyObjects) {
  start(partition(8));
  const Bytes id{0xA1, 0xB2};
  import_key(0, 1, 4, cert_vector("p256_scalar_le"), id);
  import_key(1, 1, 4, cert_vector("p256_scalar_le"), id);  // the same key again
  import_key(2, 1, 16, cert_vector("p521_scalar_le"), {0x21});
  import_key(3, 3, 33, cert_vector("dstu257_scalar_le"), {0x33});
  emu().frame_log().clear();
  ASSERT_EQ(CKR_OK, obj_token_private_load(dev));
  EXPECT_EQ(4u, cached(CKO_PRIVATE_KEY).size());
  ASSERT_EQ(3u, cached(CKO_PUBLIC_KEY).size()) << "two keys of one hash and id share one";
  struct {
    const char *name;
    uint8_t head;
  } cases[] = {{"p256", 0}, {"p256", 1}, {"p521", 2}, {"dstu257", 3}};
  for (auto &c : cases) {
    object_t *key = cached_at(c.head);
    ASSERT_NE(nullptr, key);
    const Bytes &value = cert_vector(std::string(c.name) + "_value");
    ASSERT_EQ(value.size(), key->aux_size) << c.name;
    EXPECT_EQ(value, Bytes((uint8_t *)key->aux, (uint8_t *)key->aux + key->aux_size)) << c.name;
    CK_OBJECT_HANDLE pub = 0;
    obj_public_find(dev, nullptr, value.data(), value.size(), key->header.id, key->header.id_len, &pub);
    ASSERT_NE(0u, pub) << c.name;
    object_t *p = get(pub);
    EXPECT_EQ(cert_vector(std::string(c.name) + "_hash"), Bytes(p->header.hash, p->header.hash + p->header.hash_len))
        << c.name;
    EXPECT_EQ(Bytes(key->header.hash, key->header.hash + key->header.hash_len),
              Bytes(p->header.hash, p->header.hash + p->header.hash_len))
        << c.name << ": the device's key hash is the host's";
  }
  // P-521: 133 bytes of contents, length bytes 81 85.
  EXPECT_EQ((Bytes{0x04, 0x81, 0x85, 0x04}), Bytes((uint8_t *)cached_at(2)->aux, (uint8_t *)cached_at(2)->aux + 4));
  EXPECT_EQ(4u, requests(cmd::READ_HEADER).size()) << "one per key";
  EXPECT_EQ(3u, requests(cmd::READ_KEY).size()) << "the twin key reads no public data";
  // A device key's public value comes from the device again.
  uint8_t out[OBJ_PUBKEY_RSA_MAX];
  uint64_t n = 0;
  emu().frame_log().clear();
  ASSERT_EQ(CKR_OK, obj_public_key_value(dev, cached_at(3), out, sizeof out, &n));
  EXPECT_EQ(cert_vector("dstu257_value"), Bytes(out, out + n));
  EXPECT_EQ(1u, requests(cmd::READ_KEY).size());
}

TEST_F(Store, KeyIdsOfLoadedKeys) {
  start(partition(8));
  const Bytes scalar = cert_vector("p256_scalar_le");
  Bytes ormex{'O', 'R', 'M', 'E', 'X', 0x01, 0x02};
  Bytes client{'7', 'K', 'T', ' ', 'C', 'A', ' ', 'C', 'l', 'i', 'e', 'n', 't', '!'};
  import_key(0, 1, 4, scalar, ormex);
  import_key(1, 1, 4, scalar, client);
  import_key(2, 1, 4, scalar, {});
  import_key(3, 1, 4, scalar, {});
  import_key(4, 1, 4, scalar, {'O', 'R', 'M'});
  // File 3: no id and no key hash, staged in the stored header.
  std::array<uint8_t, kHeaderLen> h3{};
  {
    object_header_t h = header_of(1, 4, "no hash");
    h.short_len = 32;
    memcpy(h3.data(), &h, sizeof h);
  }
  ASSERT_TRUE(emu().put_key_header(3, h3));
  ASSERT_EQ(CKR_OK, obj_token_private_load(dev));
  const Bytes hash = cert_vector("p256_hash");
  struct {
    uint8_t head;
    Bytes id;
  } cases[] = {{0, hash}, {1, hash}, {2, hash}, {3, Bytes{3}}, {4, Bytes{'O', 'R', 'M'}}};
  for (auto &c : cases) {
    object_t *k = cached_at(c.head);
    ASSERT_NE(nullptr, k) << int(c.head);
    EXPECT_EQ(c.id, Bytes(k->header.id, k->header.id + k->header.id_len)) << int(c.head);
  }
  uint8_t stored[DEV_OBJECT_HEADER_SIZE];
  ASSERT_EQ(DEV_OK, dev_read_header(dev, 0, stored));
  EXPECT_EQ(ormex, Bytes(stored + 72, stored + 72 + ormex.size())) << "the device keeps its header";
}

TEST_F(Store, DestroyRemovesPiecesFirstAndStopsAtARefusal) {
  start(partition(6));
  const Bytes value = pattern(4500, 4);
  object_header_t h = header_of(0, 4500, "three files");
  CK_OBJECT_HANDLE dh = 0;
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_DATA, 0, 1, &h, value.data(), &dh));
  EXPECT_EQ(CKR_SESSION_READ_ONLY, obj_destroy(dev, ro, dh));
  fail(cmd::DELETE_FILE, 1);
  emu().frame_log().clear();
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_destroy(dev, rw, dh));
  EXPECT_EQ(kRefused, rw->last_device_error);
  ASSERT_EQ(2u, requests(cmd::DELETE_FILE).size());
  EXPECT_NE(5, requests(cmd::DELETE_FILE)[0].plain.at(0)) << "a piece goes before the head";
  EXPECT_EQ(word_of(0x8C, 5, 2040), file(5).word) << "the head stays while a piece is left";
  object_t *o = nullptr;
  ASSERT_EQ(CKR_OK, obj_lookup(dev, rw, dh, &o)) << "the object stays for a second try";
  EXPECT_EQ(CKR_OK, obj_destroy(dev, rw, dh));
  for (uint8_t i = 0; i < 6; i++) EXPECT_EQ(DIR_WORD_ALL_ONES, file(i).word) << int(i);
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_lookup(dev, rw, dh, &o));
}

TEST_F(Store, DestroyOfAStaleObjectDeletesNothing) {
  start(partition(4));
  object_header_t h = header_of(0, 10, "data");
  const Bytes value = pattern(10, 4);
  CK_OBJECT_HANDLE dh = 0;
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_DATA, 0, 1, &h, value.data(), &dh));
  // Behind the module's back the file now heads another object's piece.
  ASSERT_TRUE(emu().put_file(3, word_of(0x8C, 2, 10), Bytes(10, 0)));
  emu().frame_log().clear();
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_destroy(dev, rw, dh));
  EXPECT_TRUE(requests(cmd::DELETE_FILE).empty());
  object_t *o = nullptr;
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_lookup(dev, rw, dh, &o)) << "the stale object is dropped";
  // Public-key objects are the host's alone.
  const Bytes &der = cert_vector("rsa2048");
  h = header_of(OBJ_TYPE_NONE, (uint16_t)der.size(), "rsa");
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_CERTIFICATE, 0, 1, &h, der.data(), nullptr));
  ASSERT_EQ(1u, cached(CKO_PUBLIC_KEY).size());
  emu().frame_log().clear();
  CK_OBJECT_HANDLE pub = 0;
  obj_public_find(dev, nullptr, cert_vector("rsa2048_value").data(), cert_vector("rsa2048_value").size(),
                  nullptr, 0, &pub);
  ASSERT_NE(0u, pub);
  EXPECT_EQ(CKR_OK, obj_destroy(dev, ro, pub));
  EXPECT_TRUE(log().empty()) << "no frame for a public-key object";
}

TEST_F(Store, HeadOnlyRewriteRestoresTheFileWhenTheWriteIsRefused) {
  // One file: no room for a second chain, so the head is rewritten in place.
  start(partition(1));
  const Bytes value = pattern(50, 8);
  object_header_t h = header_of(0, 50, "before");
  CK_OBJECT_HANDLE dh = 0;
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_DATA, 0, 1, &h, value.data(), &dh));
  const Device::FileContents before = file(0);
  object_header_t renamed = header_of(0, 50, "after");
  fail(cmd::WRITE_FILE);
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_rewrite(dev, rw, dh, 0, &renamed, value.data()));
  EXPECT_EQ(before.word, file(0).word);
  EXPECT_EQ(before.data, file(0).data) << "the saved file is back";
  EXPECT_EQ(std::string("before"), std::string((char *)get(dh)->header.label, 6));
  emu().frame_log().clear();
  ASSERT_EQ(CKR_OK, obj_rewrite(dev, rw, dh, 0, &renamed, value.data()));
  EXPECT_EQ(before.word, file(0).word);
  EXPECT_EQ(concat(header_bytes(get(dh)->header), value), file(0).data);
  EXPECT_EQ((std::vector<uint8_t>{cmd::GET_DIRECTORY, cmd::READ_FILE, cmd::DELETE_FILE, cmd::WRITE_FILE,
                                  cmd::GET_DIRECTORY, cmd::READ_FILE}),
            [&] {
              std::vector<uint8_t> c = sent_commands();
              c.erase(std::remove(c.begin(), c.end(), cmd::SET_CLOCK), c.end());
              return c;
            }());
}

TEST_F(Store, RewriteWithANewValueMovesTheChain) {
  start(partition(6));
  const Bytes &der = cert_vector("p256");
  object_header_t h = header_of(OBJ_TYPE_NONE, (uint16_t)der.size(), "cert");
  CK_OBJECT_HANDLE ch = 0;
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_CERTIFICATE, 0, 1, &h, der.data(), &ch));
  EXPECT_EQ(5, get(ch)->head_index);
  const Bytes &der2 = cert_vector("rsa2048");
  object_header_t h2 = header_of(OBJ_TYPE_NONE, (uint16_t)der2.size(), "cert");
  ASSERT_EQ(CKR_OK, obj_rewrite(dev, rw, ch, 1, &h2, der2.data()));
  object_t *o = get(ch);
  EXPECT_EQ(4, o->head_index);
  EXPECT_EQ(1, o->is_private);
  EXPECT_EQ(DIR_WORD_ALL_ONES, file(5).word) << "the old chain is gone";
  EXPECT_EQ(word_of(0xC3, 4, (uint16_t)(104 + der2.size())), file(4).word);
  EXPECT_EQ(der2, Bytes(o->value, o->value + o->value_len));
  // The old key stays until the host destroys it: a host may hold its handle.
  const auto pubs = cached(CKO_PUBLIC_KEY);
  ASSERT_EQ(2u, pubs.size()) << "the new certificate's key joins the old one's";
  std::vector<Bytes> values;
  for (const object_t *p : pubs) values.emplace_back(p->value, p->value + p->value_len);
  EXPECT_NE(values.end(), std::find(values.begin(), values.end(), cert_vector("p256_value")));
  EXPECT_NE(values.end(), std::find(values.begin(), values.end(), cert_vector("rsa2048_value")));
  CK_OBJECT_HANDLE pub = 0;
  for (CK_ULONG i = 0; i < P11_MAX_OBJECTS && pub == 0; i++) {
    if (dev->cache[i] != nullptr && dev->cache[i]->object_class == CKO_PUBLIC_KEY) pub = i + 1;
  }
  EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, obj_rewrite(dev, rw, pub, 0, &h2, der2.data()));
}

}  // namespace

namespace {

// Key material reaches the device only over a channel that a user login
// encrypts: without one nothing is sent at all.
TEST_F(Store, KeyMaterialWaitsForAUserLogin) {
  DeviceConfig cfg = partition(8);
  cfg.guard_private = true;
  start(cfg);
  const Bytes scalar = cert_vector("p256_scalar_le");
  object_header_t kh = header_of(1, 4, "imported", {1});
  kh.short_len = 32;
  const Bytes aes = pattern(32, 2);
  object_header_t sh = header_of(11, 32, "aes", {2});
  CK_OBJECT_HANDLE h = 9;
  EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
            obj_private_key_import_on_device(dev, rw, &kh, scalar.data(), scalar.size(), &h));
  EXPECT_EQ(0u, h);
  EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, obj_create(dev, rw, CKO_SECRET_KEY, 1, 1, &sh, aes.data(), &h));
  EXPECT_TRUE(log().empty()) << "no frame before the login";
  EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, obj_private_key_import_on_device(dev, rw, &kh, nullptr, 0, &h));

  login();
  CK_OBJECT_HANDLE key = 0, secret = 0;
  ASSERT_EQ(CKR_OK, obj_private_key_import_on_device(dev, rw, &kh, scalar.data(), scalar.size(), &key));
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_SECRET_KEY, 1, 1, &sh, aes.data(), &secret));
  for (const FrameRecord &f : requests(cmd::CREATE_OBJECT)) EXPECT_TRUE(f.encrypted);
  ASSERT_EQ(2u, requests(cmd::CREATE_OBJECT).size());
  object_t *k = get(key);
  EXPECT_EQ(CKO_PRIVATE_KEY, k->object_class);
  EXPECT_EQ(0, k->head_index) << "the lowest free file";
  EXPECT_EQ(cert_vector("p256_hash"), Bytes(k->header.hash, k->header.hash + 20)) << "header read back";
  object_t *s = get(secret);
  EXPECT_EQ(1, s->head_index);
  EXPECT_EQ(nullptr, s->value) << "the device holds the value";
  EXPECT_EQ(32u, s->value_len);
  EXPECT_EQ(OBJ_SIZE_DEVICE_SECRET, obj_header_size(&s->header));
  EXPECT_EQ(32, s->header.short_len);
  EXPECT_TRUE(file(1).key);
}

TEST_F(Store, RegistrationFailureDeletesTheKeyFile) {
  start(partition(4));
  login();
  fail(cmd::READ_HEADER);
  const Bytes scalar = cert_vector("p256_scalar_le");
  object_header_t kh = header_of(1, 4, "imported", {1});
  kh.short_len = 32;
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_private_key_import_on_device(dev, rw, &kh, scalar.data(), scalar.size(), nullptr));
  EXPECT_EQ(DIR_WORD_ALL_ONES, file(0).word);
  EXPECT_TRUE(cached(CKO_PRIVATE_KEY).empty());
}

TEST_F(Store, CopiesGoToTheHighestFreeFileButNeverFileZero) {
  start(partition(8));
  import_key(1, 1, 4, cert_vector("p256_scalar_le"), {1});
  ASSERT_EQ(CKR_OK, obj_token_private_load(dev));
  CK_OBJECT_HANDLE src = 0;
  for (CK_ULONG i = 0; i < P11_MAX_OBJECTS && src == 0; i++) {
    if (dev->cache[i] != nullptr && dev->cache[i]->object_class == CKO_PRIVATE_KEY) src = i + 1;
  }
  ASSERT_NE(0u, src);
  const std::string label = "copy";
  const Bytes id{9, 8, 7};
  CK_OBJECT_HANDLE copy = 0;
  ASSERT_EQ(CKR_OK, obj_copy_on_device(dev, rw, src, (const uint8_t *)label.data(), label.size(), id.data(),
                                       id.size(), &copy));
  object_t *c = get(copy);
  EXPECT_EQ(7, c->head_index);
  EXPECT_EQ(label, std::string((char *)c->header.label, c->header.label_len));
  EXPECT_EQ(id, Bytes(c->header.id, c->header.id + c->header.id_len));
  uint8_t stored[DEV_OBJECT_HEADER_SIZE];
  ASSERT_EQ(DEV_OK, dev_read_header(dev, 7, stored));
  EXPECT_EQ(id, Bytes(stored + 72, stored + 75));

  const Bytes long_label(33, 'L');
  EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID,
            obj_copy_on_device(dev, rw, src, long_label.data(), long_label.size(), nullptr, 0, &copy));
  for (uint8_t i = 2; i < 7; i++) occupy(i);
  emu().frame_log().clear();
  EXPECT_EQ(CKR_DEVICE_MEMORY, obj_copy_on_device(dev, rw, src, nullptr, 0, nullptr, 0, &copy))
      << "file 0 is free, yet copies never go there";
  EXPECT_TRUE(requests(cmd::COPY_KEY).empty());

  // With a full cache the copy is not made at all: a copy without a cache
  // entry would stay on the device unseen.
  ASSERT_TRUE(emu().put_file(6, DIR_WORD_ALL_ONES, {}));
  std::vector<CK_OBJECT_HANDLE> fillers;
  for (CK_OBJECT_HANDLE h = 0; obj_token_alloc(dev, &h, nullptr) == CKR_OK;) fillers.push_back(h);
  emu().frame_log().clear();
  EXPECT_EQ(CKR_HOST_MEMORY, obj_copy_on_device(dev, rw, src, nullptr, 0, nullptr, 0, &copy));
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(DIR_WORD_ALL_ONES, file(6).word);
  for (CK_OBJECT_HANDLE h : fillers) obj_free_by_handle(dev, rw, h);

  object_header_t dh = header_of(0, 4, "data");
  CK_OBJECT_HANDLE data = 0;
  ASSERT_EQ(CKR_OK, obj_create(dev, rw, CKO_DATA, 0, 1, &dh, Bytes(4, 1).data(), &data));
  EXPECT_EQ(CKR_ACTION_PROHIBITED, obj_copy_on_device(dev, rw, data, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_copy_on_device(dev, rw, 100, nullptr, 0, nullptr, 0, nullptr));
  dev->info.fw_major = 8;  // a partition shows no minor version: 8.0
  EXPECT_EQ(CKR_ACTION_PROHIBITED, obj_copy_on_device(dev, rw, src, nullptr, 0, nullptr, 0, nullptr));
}

}  // namespace

namespace {

TEST_F(Store, SessionSecretKeysDrawRandomBytesIn256BytePieces) {
  start(partition(4));
  object_header_t h = header_of(0, 300, "generic", {1});
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(CKR_OK, obj_generate_secret_key(dev, rw, 1, 0, &h, &key));
  EXPECT_NE(0u, key & SESSION_OBJECT_BIT);
  object_t *k = get(key);
  EXPECT_EQ(300u, k->value_len);
  EXPECT_EQ(0, k->header.short_len) << "300 bytes do not fit the byte";
  EXPECT_EQ(ATTR_FLAG_LOCAL, k->header.flags & ATTR_FLAG_LOCAL);
  auto random = requests(cmd::GET_RANDOM);
  ASSERT_EQ(2u, random.size());
  EXPECT_EQ(Bytes{0}, random[0].plain) << "256 bytes";
  EXPECT_EQ(Bytes{44}, random[1].plain);
  EXPECT_TRUE(requests(cmd::GET_DIRECTORY).empty()) << "session keys take no file";
  h = header_of(11, 20);
  EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, obj_generate_secret_key(dev, rw, 1, 0, &h, &key));
  EXPECT_EQ(0u, key);
}

// The key id goes into the key hash only before firmware 8.6; the stored
// header comes back, so the local flag shows at once and after a load.
TEST_F(Store, TokenSecretKeysByFirmware) {
  for (uint8_t major : {8, 9}) {
    start(partition(4, major));
    const Bytes id{0xC1, 0xC2, 0xC3};
    object_header_t h = header_of(11, 32, "aes", id);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(CKR_OK, obj_generate_secret_key(dev, rw, 1, 1, &h, &key)) << int(major);
    object_t *k = get(key);
    EXPECT_EQ(0, k->head_index);
    EXPECT_EQ(nullptr, k->value);
    EXPECT_EQ(32u, k->value_len);
    EXPECT_EQ(ATTR_FLAG_LOCAL, k->header.flags & ATTR_FLAG_LOCAL) << int(major);
    const Bytes in_hash(k->header.hash, k->header.hash + k->header.hash_len);
    EXPECT_EQ(major == 8 ? id : Bytes{}, in_hash) << "firmware " << int(major);
    obj_token_cache_free(dev);
    ASSERT_EQ(CKR_OK, obj_token_private_load(dev));
    object_t *loaded = cached_at(0);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(CKO_SECRET_KEY, loaded->object_class);
    EXPECT_EQ(ATTR_FLAG_LOCAL, loaded->header.flags & ATTR_FLAG_LOCAL);
    EXPECT_EQ(id, Bytes(loaded->header.id, loaded->header.id + loaded->header.id_len));
    EXPECT_EQ(32u, loaded->value_len);
  }
}

TEST_F(Store, KeyPairsBringTheirPublicKey) {
  start(partition(4));
  object_header_t h = header_of(1, 4, "pair", {0x42});
  h.short_len = 32;
  h.flags = ATTR_FLAG_SENSITIVE;
  CK_OBJECT_HANDLE priv = 0, pub = 0;
  ASSERT_EQ(CKR_OK, obj_generate_key_pair(dev, rw, &h, &priv, &pub));
  object_t *k = get(priv);
  object_t *p = get(pub);
  EXPECT_EQ(CKO_PRIVATE_KEY, k->object_class);
  EXPECT_EQ(CKO_PUBLIC_KEY, p->object_class);
  EXPECT_EQ(1, p->token);
  EXPECT_EQ(ATTR_FLAG_LOCAL | ATTR_FLAG_SENSITIVE, k->header.flags);
  EXPECT_EQ(ATTR_FLAG_LOCAL | ATTR_FLAG_EXTRACTABLE, p->header.flags);
  ASSERT_EQ(67u, p->value_len);
  EXPECT_EQ(Bytes(p->value, p->value + 67), Bytes((uint8_t *)k->aux, (uint8_t *)k->aux + k->aux_size));
  EXPECT_EQ(Bytes(k->header.hash, k->header.hash + 20), Bytes(p->header.hash, p->header.hash + 20))
      << "the device's key hash is SHA-1 of 04 X Y as well";
  EXPECT_EQ(Bytes{0x42}, Bytes(p->header.id, p->header.id + p->header.id_len));
  // A refused generation leaves nothing behind.
  fail(cmd::GENERATE_KEY);
  EXPECT_EQ(CKR_DEVICE_ERROR, obj_generate_key_pair(dev, rw, &h, &priv, &pub));
  EXPECT_EQ(0u, priv);
  EXPECT_EQ(1u, cached(CKO_PRIVATE_KEY).size());
  EXPECT_EQ(1u, cached(CKO_PUBLIC_KEY).size());
}

TEST_F(Store, KeyHeaderRewriteNeedsFirmware85) {
  for (uint8_t major : {8, 9}) {
    start(partition(4, major));
    import_key(0, 1, 4, cert_vector("p256_scalar_le"), {1}, "old");
    ASSERT_EQ(CKR_OK, obj_token_private_load(dev));
    object_t *k = cached_at(0);
    ASSERT_NE(nullptr, k);
    object_header_t h = k->header;
    memset(h.label, 0, sizeof h.label);
    memcpy(h.label, "new", 3);
    h.label_len = 3;
    CK_OBJECT_HANDLE kh = 0;
    for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) {
      if (dev->cache[i] == k) kh = i + 1;
    }
    if (major == 8) {
      EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, obj_set_key_header(dev, rw, kh, &h));
      EXPECT_EQ(3, k->header.label_len);
      continue;
    }
    ASSERT_EQ(CKR_OK, obj_set_key_header(dev, rw, kh, &h));
    uint8_t stored[DEV_OBJECT_HEADER_SIZE];
    ASSERT_EQ(DEV_OK, dev_read_header(dev, 0, stored));
    EXPECT_EQ(std::string("new"), std::string((char *)stored + 40, 3));
    EXPECT_EQ(0, memcmp(&k->header, &h, sizeof h));
    CK_OBJECT_HANDLE pub = 0;
    for (CK_ULONG i = 0; i < P11_MAX_OBJECTS; i++) {
      if (dev->cache[i] != nullptr && dev->cache[i]->object_class == CKO_PUBLIC_KEY) pub = i + 1;
    }
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, obj_set_key_header(dev, rw, pub, &h));
  }
}

}  // namespace

namespace {

// A channel failure in the middle of the private walk forgets the login
// and ends the walk with the failure, the next file unread; the private
// objects go with the login (before the call releases the slot lock), also
// the one being loaded.
TEST_F(Store, ChannelFailureDuringThePrivateWalk) {
  for (uint8_t command : {cmd::READ_FILE, cmd::READ_HEADER}) {
    start(partition(8));
    if (command == cmd::READ_HEADER) import_key(2, 1, 4, cert_vector("p256_scalar_le"), {1});
    login();
    for (uint8_t i : {7, 6, 5}) {
      Bytes file = header_bytes(header_of(OBJ_TYPE_NONE, 8, "private"));
      file.resize(112, i);
      ASSERT_TRUE(emu().put_file(i, word_of(0x83, i, 112), file));
    }
    Fault f;
    f.kind = FaultKind::BadMac;
    f.command = command;
    f.skip = command == cmd::READ_FILE ? 1 : 0;
    emu().add_fault(f);
    emu().frame_log().clear();
    EXPECT_EQ(CKR_DEVICE_ERROR, obj_token_private_load(dev));
    EXPECT_EQ(f.skip + 1u, requests(command).size());
    EXPECT_EQ(DEV_LOGIN_NONE, dev->login_state) << "the channel is out of step";
    // What the call that holds the slot lock does once the session dropped.
    EXPECT_EQ(1, dev->forget_pending);
    dev->forget_pending = 0;
    login_forget(dev);
    for (object_t *o : dev->cache) EXPECT_TRUE(o == nullptr || !o->is_private) << int(command);
  }
}

}  // namespace
