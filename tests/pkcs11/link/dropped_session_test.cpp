// A device session that drops in one thread's call while other threads
// work on the slot: a partition whose link is cut under C_GenerateRandom,
// a token whose answer to it fails its MAC. The private objects that the
// login made visible go with the session, and no other call on the slot
// may meet them half freed. AddressSanitizer and ThreadSanitizer judge;
// the test checks that every call answers a code the drop explains and
// that every value read back is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/locking_modes.h"
#include "pkcs11/link/object_fixture.h"
#include "protocol.h"

namespace {
using tolvex::emu::Fault;
using tolvex::emu::FaultKind;
namespace cmd = tolvex::emu::cmd;

enum class Kind { Partition, Token };

struct DropCase {
  const char *name;
  Kind kind;
  FaultKind fault;
};

const DropCase kDropCases[] = {
    {"PartitionLinkCut", Kind::Partition, FaultKind::Drop},
    {"TokenBadMac", Kind::Token, FaultKind::BadMac},
};

constexpr int kRounds = 20;
constexpr int kSessionObjects = 100;
constexpr int kTokenObjects = 4;

class DroppedSession : public ObjectFunctions,
                       public ::testing::WithParamInterface<std::tuple<DropCase, LockingMode>> {
 protected:
  CK_C_INITIALIZE_ARGS args{};

  void start() {
    const DropCase &c = std::get<0>(GetParam());
    args = std::get<1>(GetParam()).args;
    if (c.kind == Kind::Partition) {
      start_partitions(config(), 1);
      device = &partitions[0]->device();
    } else {
      start_token(config());
      if (token == nullptr) return;
      device = &token->device();
    }
    load(1, &args);
  }
};

bool explained_by_the_drop(CK_RV rv) {
  switch (rv) {
    case CKR_OK:
    case CKR_OBJECT_HANDLE_INVALID:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_DEVICE_REMOVED:
    case CKR_DEVICE_ERROR:
    case CKR_USER_NOT_LOGGED_IN:
    case CKR_OPERATION_ACTIVE:
      return true;
    default:
      return false;
  }
}

TEST_P(DroppedSession, PrivateObjectsGoUnderTheSlotLockWhileOtherThreadsUseThem) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  const DropCase &c = std::get<0>(GetParam());
  const Bytes value = pattern(300);

  for (int round = 1; round <= kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const CK_SLOT_ID slot = live_slot();
    ASSERT_NE(0u, slot);
    CK_SESSION_HANDLE reader = 0, random = 0;
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &reader));
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &random));
    login(reader);
    if (HasFatalFailure()) return;
    // The private token objects stay on the device and come back with
    // every login; the session objects are made anew.
    for (size_t i = find_label(reader, "dropped-token").size(); i < kTokenObjects; i++) {
      made(reader, data_object("dropped-token", value, true, true));
    }
    std::vector<CK_OBJECT_HANDLE> objects;
    for (int i = 0; i < kSessionObjects; i++) objects.push_back(made(reader, data_object("dropped", value, false, true)));
    ASSERT_EQ((size_t)kTokenObjects, find_label(reader, "dropped-token").size());

    std::atomic<bool> stop{false};
    std::atomic<long> gone{0}, reads{0}, finds{0}, randoms{0}, failed_randoms{0}, unexplained{0}, torn{0};
    std::vector<std::thread> threads;
    // Reads the session objects' values one after another.
    threads.emplace_back([&] {
      while (!stop) {
        for (CK_OBJECT_HANDLE h : objects) {
          Bytes buf(value.size());
          CK_ATTRIBUTE a = {CKA_VALUE, buf.data(), (CK_ULONG)buf.size()};
          CK_RV rv = f->C_GetAttributeValue(reader, h, &a, 1);
          if (!explained_by_the_drop(rv)) unexplained++;
          if (rv == CKR_OK && (a.ulValueLen != value.size() || buf != value)) torn++;
          if (rv == CKR_OBJECT_HANDLE_INVALID) gone++;
          reads++;
        }
      }
    });
    // Searches the slot's objects and reads what it finds.
    threads.emplace_back([&] {
      CK_SESSION_HANDLE s = 0;
      if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) != CKR_OK) return;
      while (!stop) {
        CK_RV rv = f->C_FindObjectsInit(s, nullptr, 0);
        if (!explained_by_the_drop(rv)) unexplained++;
        CK_OBJECT_HANDLE found[16];
        CK_ULONG n = 0;
        if (rv == CKR_OK) {
          rv = f->C_FindObjects(s, found, 16, &n);
          if (!explained_by_the_drop(rv)) unexplained++;
          f->C_FindObjectsFinal(s);
        }
        for (CK_ULONG i = 0; i < n; i++) {
          CK_ULONG cls = 0;
          CK_ATTRIBUTE a = {CKA_CLASS, &cls, sizeof cls};
          if (!explained_by_the_drop(f->C_GetAttributeValue(s, found[i], &a, 1))) unexplained++;
        }
        finds++;
      }
    });
    threads.emplace_back([&] {
      while (!stop) {
        CK_BYTE r[16];
        CK_RV rv = f->C_GenerateRandom(random, r, sizeof r);
        if (!explained_by_the_drop(rv)) unexplained++;
        if (rv != CKR_OK) failed_randoms++;
        randoms++;
      }
    });
    auto busy = [&] { return reads > 2 * kSessionObjects && finds > 5 && randoms > 5; };
    EXPECT_TRUE(wait_until(busy));
    Fault fault;
    fault.kind = c.fault;
    fault.command = cmd::GET_RANDOM;
    device->add_fault(fault);
    EXPECT_TRUE(wait_until([&] { return failed_randoms > 0; })) << "the fault never dropped the session";
    // The other threads go on for a while against the freed objects.
    const long reads_then = reads, finds_then = finds;
    EXPECT_TRUE(wait_until([&] { return reads > reads_then + kSessionObjects && finds > finds_then + 5; }));
    stop = true;
    for (auto &t : threads) t.join();
    EXPECT_EQ(0, unexplained.load());
    EXPECT_EQ(0, torn.load());
    EXPECT_GT(gone.load(), 0) << "the private session objects outlived the device session";

    // The login went with the session: the private objects are gone.
    CK_SESSION_INFO info;
    CK_RV rv = f->C_GetSessionInfo(reader, &info);
    if (rv == CKR_OK) {
      EXPECT_EQ((CK_ULONG)CKS_RW_PUBLIC_SESSION, info.state);
      EXPECT_TRUE(find_label(reader, "dropped").empty());
    }
    EXPECT_CKR(CKR_OK, f->C_CloseAllSessions(slot));
  }
}

std::string drop_case_name(const ::testing::TestParamInfo<std::tuple<DropCase, LockingMode>> &i) {
  return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
}

INSTANTIATE_TEST_SUITE_P(LockingModes, DroppedSession,
                         ::testing::Combine(::testing::ValuesIn(kDropCases), ::testing::ValuesIn(kLockingModes)),
                         drop_case_name);

}  // namespace
