// Creation stamps and the unique IDs of session objects built on them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "objects/object.h"
#include "pkcs11/session.h"

namespace {

void frozen_clock(int64_t *sec, int64_t *nsec) {
  *sec = 1700000000;
  *nsec = 500;
}

struct FrozenClock : ::testing::Test {
  void (*saved)(int64_t *, int64_t *) = obj_clock;
  session_t *sess = (session_t *)calloc(1, sizeof(session_t));
  void SetUp() override { obj_clock = frozen_clock; }
  void TearDown() override {
    obj_clock = saved;
    obj_session_objects_free_all(sess);
    free(sess);
  }
};

// Two secret keys made within one clock tick: were their stamps equal, a
// restored operation state would accept the wrong key as the same one.
TEST_F(FrozenClock, SessionObjectsGetDistinctStampsAndIds) {
  object_t *a = nullptr, *b = nullptr;
  CK_OBJECT_HANDLE ha = 0, hb = 0;
  ASSERT_EQ(CKR_OK, obj_session_alloc(sess, &ha, &a));
  ASSERT_EQ(CKR_OK, obj_session_alloc(sess, &hb, &b));
  a->object_class = b->object_class = CKO_SECRET_KEY;
  EXPECT_TRUE(b->created_sec > a->created_sec ||
              (b->created_sec == a->created_sec && b->created_nsec > a->created_nsec));
  char ida[33] = {}, idb[33] = {};
  ASSERT_EQ(CKR_OK, obj_unique_id(nullptr, sess, ha, ida));
  ASSERT_EQ(CKR_OK, obj_unique_id(nullptr, sess, hb, idb));
  EXPECT_NE(std::string(ida), std::string(idb));
}

TEST(Stamps, NextStampTable) {
  struct Case {
    int64_t last_sec, last_nsec, now_sec, now_nsec, want_sec, want_nsec;
  } cases[] = {
      {10, 0, 10, 1, 10, 1},                     // clock ahead by 1 ns: the clock
      {10, 500, 11, 0, 11, 0},                   // next second: the clock
      {10, 500, 10, 500, 10, 600},               // same reading: last + 100 ns
      {10, 500, 9, 999999999, 10, 600},          // clock stepped back: last + 100 ns
      {10, 999999950, 10, 999999950, 11, 50},    // + 100 ns carries into the seconds
      {0, 0, 1700000000, 123456700, 1700000000, 123456700},  // first stamp
  };
  for (const Case &c : cases) {
    int64_t sec = c.last_sec, nsec = c.last_nsec;
    obj_stamp_next(c.now_sec, c.now_nsec, &sec, &nsec);
    EXPECT_EQ(c.want_sec, sec) << c.last_sec << "." << c.last_nsec << " now " << c.now_sec;
    EXPECT_EQ(c.want_nsec, nsec) << c.last_sec << "." << c.last_nsec << " now " << c.now_sec;
  }
}

}  // namespace
