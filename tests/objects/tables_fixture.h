// A zero-filled device record and session with nothing behind them: the
// object tables alone, for tests that reach no device.
#ifndef TOLVEX_TESTS_OBJECTS_TABLES_FIXTURE_H
#define TOLVEX_TESTS_OBJECTS_TABLES_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include "device/device.h"
#include "objects/object.h"
#include "pkcs11/session.h"

struct Tables : ::testing::Test {
  device_t *dev = (device_t *)calloc(1, sizeof(device_t));
  session_t *sess = (session_t *)calloc(1, sizeof(session_t));
  void TearDown() override {
    obj_token_cache_free(dev);
    obj_session_objects_free_all(sess);
    free(dev);
    free(sess);
  }
};

#endif
