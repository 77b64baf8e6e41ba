// The root of the device certificates that this emulator makes.
#ifndef TOLVEX_EMULATOR_KEY_AGREEMENT_H
#define TOLVEX_EMULATOR_KEY_AGREEMENT_H

#include "crypto.h"

namespace tolvex::emu {

// The development root public key (X then Y), generated at build time; the
// development module carries the same bytes.
Point64 dev_root_public_key();
// Its private scalar: for the test that proves the module does not hold it.
std::array<uint8_t, 32> dev_root_private_scalar();

}  // namespace tolvex::emu

#endif
