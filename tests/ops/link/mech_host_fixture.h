// The module loaded by path, as a host loads it, with emulated devices as
// its slots: network partitions from a JSON list on the test's own loopback
// address, and tokens in vpcd readers of a private pcscd.
#ifndef TOLVEX_TESTS_OPS_LINK_MECH_HOST_FIXTURE_H
#define TOLVEX_TESTS_OPS_LINK_MECH_HOST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emu_test_util.h"
#include "host/p11_host.h"
#include "pcscd_fixture.h"
#include "tcp_server.h"
#include "vpcd_card.h"
#include "wait_until.h"

class MechHostFixture : public ::testing::Test {
 protected:
  std::unique_ptr<P11Module> mod;
  CK_FUNCTION_LIST *f = nullptr;
  std::string list_path;
  std::unique_ptr<tolvex::emu::PrivatePcscd> pcscd;
  std::vector<std::unique_ptr<tolvex::emu::TcpDevice>> partitions;
  std::unique_ptr<tolvex::emu::VpcdDevice> token;
  // Tests that log in load the module that trusts the emulator's root.
  std::string module_path = p11_default_module_path();

  void SetUp() override {
    list_path = testing::TempDir() + "mech-hsm-list-" + std::to_string(getpid()) + ".json";
    setenv("TOLVEX_NEVRA_HSM_CONFIG", list_path.c_str(), 1);
    write_list("[]");
  }
  void TearDown() override {
    if (f != nullptr) f->C_Finalize(nullptr);
    mod.reset();
    token.reset();
    partitions.clear();
    pcscd.reset();
    remove(list_path.c_str());
    unsetenv("TOLVEX_NEVRA_HSM_CONFIG");
  }
  void write_list(const std::string &json) {
    FILE *fp = fopen(list_path.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    fputs(json.c_str(), fp);
    fclose(fp);
  }

  // Network partitions 0..n-1 of one emulated HSM; no PC/SC.
  void start_partitions(tolvex::emu::DeviceConfig cfg, int n) {
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
    cfg.kind = tolvex::emu::DeviceKind::HsmNet;
    std::string a = tolvex::emu::test::test_loopback();
    partitions.push_back(std::make_unique<tolvex::emu::TcpDevice>(cfg, a));
    std::string json = "[";
    for (int i = 0; i < n; i++) {
      json += std::string(i ? "," : "") + "{\"address\":\"" + a + "\",\"partition\":" + std::to_string(i) + "}";
    }
    write_list(json + "]");
  }
  // One token card in a private pcscd (skips where namespaces are refused).
  void start_token(tolvex::emu::DeviceConfig cfg) {
    std::string error;
    pcscd = tolvex::emu::PrivatePcscd::start({{"VARNELTOKSIMARA TORVALE token M", 41200}}, &error);
    if (!pcscd) GTEST_SKIP() << "no private pcscd: " << error;
    pcscd->export_socket();
    cfg.kind = tolvex::emu::DeviceKind::Token;
    token = std::make_unique<tolvex::emu::VpcdDevice>(cfg, *pcscd, 41200);
  }
  // Loads and initialises the module, then refreshes (bounded) until n slots
  // are there.
  void load(size_t n, CK_C_INITIALIZE_ARGS *args = nullptr) {
    mod = std::make_unique<P11Module>(module_path);
    ASSERT_TRUE(mod->loaded()) << mod->error();
    f = mod->v2;
    ASSERT_CKR(CKR_OK, f->C_Initialize(args));
    std::vector<CK_SLOT_ID> ids;
    wait_until([&] { return (ids = slots()).size() >= n; }, kEventBound, std::chrono::milliseconds(100));
    ASSERT_EQ(n, ids.size());
  }
  std::vector<CK_SLOT_ID> slots() {
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, nullptr, &n));
    std::vector<CK_SLOT_ID> ids(n);
    if (n) {
      EXPECT_CKR(CKR_OK, f->C_GetSlotList(CK_TRUE, ids.data(), &n));
    }
    ids.resize(n);
    return ids;
  }
  // The whole list by the two-call idiom.
  std::vector<CK_MECHANISM_TYPE> mechanisms(CK_SLOT_ID slot) {
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_GetMechanismList(slot, nullptr, &n));
    std::vector<CK_MECHANISM_TYPE> m(n);
    EXPECT_CKR(CKR_OK, f->C_GetMechanismList(slot, m.data(), &n));
    m.resize(n);
    return m;
  }
};

#endif
