// The emulator's cryptography against golden vectors from python3-cryptography
// (vectors/make_golden.py).
#include <gtest/gtest.h>

#include "emu_test_util.h"

namespace tolvex::emu::test {
namespace {

TEST(EmulatorCrypto, DefaultKeyIsTheGoldenOne) {
  Key16 k{};
  tolvex_default_channel_key(k.data());
  EXPECT_EQ(to_hex(bytes_of(k)), to_hex(golden("default_key")))
      << "the golden vectors were made for the default channel key in device_protocol.h";
}

struct MacCase {
  const char *vector;
  Bytes data;
};

TEST(EmulatorCrypto, CbcMac6MatchesGolden) {
  Key16 k = array_of<16>(golden("default_key"));
  Bytes seq17;
  for (int i = 0; i < 17; ++i) seq17.push_back(static_cast<uint8_t>(i));
  const MacCase cases[] = {
      {"mac6_empty", {}},
      {"mac6_16_zero", Bytes(16, 0)},
      {"mac6_17_seq", seq17},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vector);
    EXPECT_EQ(to_hex(bytes_of(cbc_mac6(k, c.data.data(), c.data.size()))), to_hex(golden(c.vector)));
  }
}

TEST(EmulatorCrypto, CbcMac6IgnoresTrailingZerosInTheLastBlock) {
  Key16 k = array_of<16>(golden("default_key"));
  Bytes a{1, 2, 3};
  Bytes b{1, 2, 3, 0, 0};
  EXPECT_EQ(cbc_mac6(k, a.data(), a.size()), cbc_mac6(k, b.data(), b.size()));
}

TEST(EmulatorCrypto, PinKeysMatchGolden) {
  const Bytes r = golden("login_r");
  for (int i = 0; i < 4; ++i) {
    const std::string p = "pin" + std::to_string(i);
    SCOPED_TRACE(p);
    const Bytes pin = golden(p);
    const std::string pin_text(pin.begin(), pin.end());
    EXPECT_EQ(to_hex(bytes_of(pin_digest(pin_text))), to_hex(golden(p + "_digest")));
    EXPECT_EQ(to_hex(bytes_of(pin_verifier(pin_text))), to_hex(golden(p + "_verifier")));
    PinKeys k = pin_keys(pin_text);
    EXPECT_EQ(to_hex(bytes_of(encrypted_pin_key(k.a, k.b))), to_hex(golden(p + "_p")));
    EXPECT_EQ(to_hex(bytes_of(aes128_encrypt(k.a, r.data()))), to_hex(golden(p + "_login_key")));
    EXPECT_EQ(to_hex(bytes_of(aes128_encrypt(k.a, r.data() + 16))), to_hex(golden(p + "_login_ctr")));
  }
}

TEST(EmulatorCrypto, KeyAgreementMatchesGolden) {
  P256Key host = P256Key::from_private(golden("ka_host_scalar").data());
  P256Key dev = P256Key::from_private(golden("ka_device_scalar").data());
  P256Key longterm = P256Key::from_private(golden("device_long_scalar").data());
  EXPECT_EQ(to_hex(bytes_of(host.public_point())), to_hex(golden("ka_host_public")));
  EXPECT_EQ(to_hex(bytes_of(dev.public_point())), to_hex(golden("ka_device_public")));
  EXPECT_EQ(to_hex(bytes_of(longterm.public_point())), to_hex(golden("device_long_public")));
  Digest32 s1 = host.ecdh(dev.public_point());
  Digest32 s2 = dev.ecdh(host.public_point());
  EXPECT_EQ(to_hex(bytes_of(s1)), to_hex(golden("ka_shared")));
  EXPECT_EQ(s1, s2);
  Digest32 k = sha256(s1.data(), s1.size());
  EXPECT_EQ(to_hex(Bytes(k.begin(), k.begin() + 16)), to_hex(golden("ka_channel_key")));
  EXPECT_EQ(to_hex(Bytes(k.begin() + 16, k.end())), to_hex(golden("ka_channel_ctr")));
}

TEST(EmulatorCrypto, SignaturesVerifyAndFailOnOtherDigests) {
  P256Key key = P256Key::from_private(golden("device_long_scalar").data());
  Digest32 d = array_of<32>(golden("ka_signed_digest"));
  Sig64 sig = key.sign_digest(d);
  P256Key pub = P256Key::from_public(key.public_point());
  EXPECT_TRUE(pub.verify_digest(d, sig));
  d[0] ^= 1;
  EXPECT_FALSE(pub.verify_digest(d, sig));
}

TEST(EmulatorCrypto, CtrStreamRunsOnAcrossCallsOfAnyLength) {
  Key16 k = array_of<16>(golden("ka_channel_key"));
  Block16 c{};
  c.fill(0xFF);  // the counter wraps within the first blocks
  for (size_t split : {0u, 1u, 15u, 16u, 17u, 33u}) {
    SCOPED_TRACE(split);
    Bytes one(70, 0), two(70, 0);
    CtrStream a(k, c), b(k, c);
    a.crypt(one.data(), one.size());
    b.crypt(two.data(), split);
    b.crypt(two.data() + split, two.size() - split);
    EXPECT_EQ(one, two);
    EXPECT_EQ(b.position(), 70u);
  }
}

}  // namespace
}  // namespace tolvex::emu::test
