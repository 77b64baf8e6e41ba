#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <string>

#include "platform/posix/named_sem.h"

namespace {

TEST(NamedSem, RejectsBadNames) {
  std::string long_name(65, 'a');
  for (const char *bad : {"", "a.b", "a/b", "../x", "sp ace", long_name.c_str()}) {
    EXPECT_EQ(nullptr, named_sem_open(bad)) << bad;
    EXPECT_EQ(-1, named_sem_unlink(bad)) << bad;
  }
  EXPECT_EQ(nullptr, named_sem_open(nullptr));
  EXPECT_EQ(-1, named_sem_wait(nullptr));
  EXPECT_EQ(-1, named_sem_trywait(nullptr));
  EXPECT_EQ(-1, named_sem_post(nullptr));
  named_sem_close(nullptr);
}

TEST(NamedSem, OneHolderAtATime) {
  std::string name = "test-" + std::to_string(getpid());
  std::string full = "/tolvex." + name;
  named_sem_unlink(name.c_str());
  named_sem_t *h = named_sem_open(name.c_str());
  ASSERT_NE(nullptr, h);
  // The semaphore really lives under the prefixed name.
  sem_t *raw = sem_open(full.c_str(), 0);
  ASSERT_NE(SEM_FAILED, raw);
  sem_close(raw);

  EXPECT_EQ(0, named_sem_trywait(h));
  EXPECT_EQ(2, named_sem_trywait(h));
  EXPECT_EQ(0, named_sem_post(h));
  EXPECT_EQ(0, named_sem_wait(h));
  EXPECT_EQ(0, named_sem_post(h));
  named_sem_close(h);
  EXPECT_EQ(0, named_sem_unlink(name.c_str()));
  EXPECT_EQ(-1, named_sem_unlink(name.c_str()));
  // 64 characters is still a valid name.
  std::string max_name(64, 'Z');
  named_sem_t *m = named_sem_open(max_name.c_str());
  ASSERT_NE(nullptr, m);
  named_sem_close(m);
  EXPECT_EQ(0, named_sem_unlink(max_name.c_str()));
}

}  // namespace
#endif
