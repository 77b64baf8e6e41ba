#include "objects/object.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "device/device.h"
#include "objects/tables_fixture.h"
#include "pkcs11/session.h"

namespace {

TEST_F(Tables, HandleSpaces) {
  CK_OBJECT_HANDLE t = 0, s = 0;
  object_t *obj = nullptr;
  ASSERT_EQ(CKR_OK, obj_token_alloc(dev, &t, &obj));
  EXPECT_EQ(1u, t);
  EXPECT_EQ(dev, obj->owner);
  EXPECT_EQ(1, obj->token);
  ASSERT_EQ(CKR_OK, obj_session_alloc(sess, &s, nullptr));
  EXPECT_EQ(0x8001u, s);
  object_t *found = nullptr;
  EXPECT_EQ(CKR_OK, obj_lookup(dev, sess, 0x10001, &found)) << "only the low 16 bits count";
  EXPECT_EQ(obj, found);
  for (CK_OBJECT_HANDLE bad : {0ul, 0x8000ul, 129ul, 0x8081ul, 2ul, 0x8002ul}) {
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_lookup(dev, sess, bad, &found)) << bad;
  }
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_lookup(nullptr, sess, 1, &found)) << "no device";
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_lookup(dev, nullptr, 0x8001, &found)) << "no session";
  EXPECT_EQ(CKR_ARGUMENTS_BAD, obj_lookup(dev, sess, 1, nullptr));
}

TEST_F(Tables, LowestFreeEntryAndFullTable) {
  CK_OBJECT_HANDLE h[3];
  for (auto &x : h) ASSERT_EQ(CKR_OK, obj_token_alloc(dev, &x, nullptr));
  ASSERT_EQ(CKR_OK, obj_free_by_handle(dev, sess, 2));
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_free_by_handle(dev, sess, 2));
  CK_OBJECT_HANDLE again = 0;
  ASSERT_EQ(CKR_OK, obj_token_alloc(dev, &again, nullptr));
  EXPECT_EQ(2u, again);
  for (int i = 0; i < 128; i++) ASSERT_EQ(CKR_OK, obj_session_alloc(sess, nullptr, nullptr));
  EXPECT_EQ(CKR_HOST_MEMORY, obj_session_alloc(sess, nullptr, nullptr)) << "the 129th";
  EXPECT_EQ(0x8080u, obj_handle_by_ordinal(dev, sess, 3 + 127));
  EXPECT_EQ(1u, obj_handle_by_ordinal(dev, sess, 0));
  EXPECT_EQ(0x8001u, obj_handle_by_ordinal(dev, sess, 3));
  EXPECT_EQ(0u, obj_handle_by_ordinal(dev, sess, 3 + 128));
}

TEST_F(Tables, PrivateObjectsGoAtLogout) {
  object_t *a = nullptr, *b = nullptr;
  ASSERT_EQ(CKR_OK, obj_token_alloc(dev, nullptr, &a));
  ASSERT_EQ(CKR_OK, obj_token_alloc(dev, nullptr, &b));
  b->is_private = 1;
  b->object_class = CKO_SECRET_KEY;
  b->value = (uint8_t *)malloc(16);
  b->value_len = 16;
  memset(b->value, 0x77, 16);
  obj_token_private_free(dev);
  object_t *found = nullptr;
  EXPECT_EQ(CKR_OK, obj_lookup(dev, sess, 1, &found));
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_lookup(dev, sess, 2, &found));
}

TEST_F(Tables, UniqueIdsSeparateTokenAndSessionObjects) {
  dev->info.serial = 42;
  object_t *t = nullptr, *s = nullptr;
  CK_OBJECT_HANDLE ht = 0, hs = 0;
  ASSERT_EQ(CKR_OK, obj_token_alloc(dev, &ht, &t));
  ASSERT_EQ(CKR_OK, obj_session_alloc(sess, &hs, &s));
  for (object_t *o : {t, s}) {
    o->object_class = CKO_PUBLIC_KEY;
    o->value = (uint8_t *)malloc(4);
    memcpy(o->value, "\x04\x01\x02\x03", 4);
    o->value_len = 4;
    o->header.id_len = 2;
    o->header.id[0] = 0xAB;
  }
  char a[33] = {}, b[33] = {};
  ASSERT_EQ(CKR_OK, obj_unique_id(dev, sess, ht, a));
  ASSERT_EQ(CKR_OK, obj_unique_id(dev, sess, hs, b));
  EXPECT_NE(std::string(a), std::string(b)) << "the token byte differs";
  EXPECT_EQ(32u, strlen(a));
  for (char c : std::string(a)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a;
  char again[33] = {};
  ASSERT_EQ(CKR_OK, obj_unique_id(dev, sess, ht, again));
  EXPECT_EQ(std::string(a), std::string(again)) << "stable";
  EXPECT_EQ(CKR_OK, obj_unique_id(dev, sess, ht, nullptr));
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, obj_unique_id(dev, sess, 5, a));
}

}  // namespace

namespace {

// A token object is marked as one by the allocation itself, also when the
// caller keeps no pointer: its unique ID then rests on its file, not on the
// time it was made.
TEST_F(Tables, TokenObjectsAllocatedWithoutPointerAreTokenObjects) {
  CK_OBJECT_HANDLE a = 0, b = 0;
  ASSERT_EQ(CKR_OK, obj_token_alloc(dev, &a, nullptr));
  ASSERT_EQ(CKR_OK, obj_token_alloc(dev, &b, nullptr));
  object_t *oa = nullptr, *ob = nullptr;
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, a, &oa));
  ASSERT_EQ(CKR_OK, obj_lookup(dev, sess, b, &ob));
  EXPECT_EQ(1, oa->token);
  EXPECT_EQ(1, ob->token);
  oa->created_nsec = 1;
  ob->created_nsec = 2;
  char ua[32], ub[32];
  ASSERT_EQ(CKR_OK, obj_unique_id(dev, sess, a, ua));
  ASSERT_EQ(CKR_OK, obj_unique_id(dev, sess, b, ub));
  EXPECT_EQ(std::string(ua, 32), std::string(ub, 32)) << "same file, same identifier";
}

}  // namespace
