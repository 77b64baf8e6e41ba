#include "crypto/sym/drbg.h"

#include <gtest/gtest.h>
#include <string.h>

#include <deque>

#include "block_test_util.h"
#include "vectors/drbg_vectors.h"

using blocktest::bytes;
using blocktest::pattern;
using blocktest::unhex;

namespace {

// Hands out queued 48-byte seeds (or a fixed pattern when the queue is
// empty), counts calls and can be told to fail.
struct entropy_source {
  std::deque<bytes> queue;
  int calls = 0;
  uint64_t last_request = 0;
  crypto_status_t fail = CRYPTO_OK;
};

crypto_status_t test_entropy(void *ctx, uint8_t *out, uint64_t n) {
  entropy_source *src = (entropy_source *)ctx;
  src->calls++;
  src->last_request = n;
  if (src->fail != CRYPTO_OK) return src->fail;
  bytes seed = pattern(n, (uint8_t)src->calls);
  if (!src->queue.empty()) {
    seed = src->queue.front();
    src->queue.pop_front();
  }
  memcpy(out, seed.data(), n);
  return CRYPTO_OK;
}

TEST(Drbg, MatchesTheOpensslCtrDrbgOracle) {
  for (const auto &sc : DRBG_SCENARIOS) {
    drbg_ctx_t ctx;
    entropy_source src;
    for (unsigned i = 0; i < sc.count; i++) {
      const drbg_step &st = sc.steps[i];
      if (st.op == 'i') {
        src.queue.push_back(unhex(st.a));
        const bytes pers = unhex(st.b);
        // A zero-length personalisation is passed non-null, as to the oracle.
        ASSERT_EQ(drbg_instantiate(&ctx, test_entropy, &src, pers.empty() ? (const uint8_t *)""
                                                                          : pers.data(),
                                   pers.size()),
                  CRYPTO_OK)
            << sc.name;
      } else if (st.op == 'r') {
        src.queue.push_back(unhex(st.a));
        const bytes adin = unhex(st.b);
        ASSERT_EQ(drbg_reseed(&ctx, adin.empty() ? nullptr : adin.data(), adin.size()), CRYPTO_OK)
            << sc.name;
      } else {
        bytes out(st.n);
        ASSERT_EQ(drbg_generate(&ctx, out.data(), (uint64_t)st.n * 8), CRYPTO_OK) << sc.name;
        const bytes want = unhex(st.a);
        const bytes got = st.tail ? bytes(out.end() - want.size(), out.end()) : out;
        EXPECT_EQ(got, want) << sc.name << " step " << i;
      }
    }
    EXPECT_TRUE(src.queue.empty()) << sc.name;
    EXPECT_EQ(src.last_request, DRBG_SEED_LEN);
  }
}

TEST(Drbg, SelfTestPassesAndItsSourceRefusesLongRequests) {
  EXPECT_EQ(drbg_self_test(), CRYPTO_OK);
  // The self-test's sequence is the oracle's first scenario; one flipped
  // bit of the expected output must make it fail.
  const drbg_scenario &sc = DRBG_SCENARIOS[0];
  ASSERT_EQ(sc.count, 3u);
  const bytes entropy = unhex(sc.steps[0].a);
  bytes expected = unhex(sc.steps[2].a);
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_EQ(drbg_known_answer(entropy.data(), expected.data()), CRYPTO_OK);
  expected[63] ^= 0x01;
  EXPECT_EQ(drbg_known_answer(entropy.data(), expected.data()), CRYPTO_ERR_SELF_TEST);
  uint8_t buf[49];
  EXPECT_EQ(drbg_test_entropy(nullptr, buf, 48), CRYPTO_OK);
  EXPECT_EQ(drbg_test_entropy(nullptr, buf, 49), CRYPTO_ERR_RANDOM);
}

TEST(Drbg, SelfTestVectorIsWhatAnOrdinaryInstantiationProduces) {
  // The self-test seeds by hand; an instantiation from its entropy source
  // with no personalisation (null or empty) must reach the same output.
  uint8_t entropy[48];
  ASSERT_EQ(drbg_test_entropy(nullptr, entropy, 48), CRYPTO_OK);
  for (const uint8_t *pers : {(const uint8_t *)nullptr, (const uint8_t *)""}) {
    drbg_ctx_t ctx;
    ASSERT_EQ(drbg_instantiate(&ctx, drbg_test_entropy, nullptr, pers, 0), CRYPTO_OK);
    uint8_t out[64];
    ASSERT_EQ(drbg_generate(&ctx, out, 512), CRYPTO_OK);
    ASSERT_EQ(drbg_generate(&ctx, out, 512), CRYPTO_OK);
    EXPECT_EQ(drbg_known_answer(entropy, out), CRYPTO_OK);
  }
}

TEST(Drbg, RequestSizeLimitAndPartialBytes) {
  drbg_ctx_t ctx;
  entropy_source src;
  ASSERT_EQ(drbg_instantiate(&ctx, test_entropy, &src, nullptr, 0), CRYPTO_OK);
  static uint8_t big[65536 + 16];
  memset(big, 0xAB, sizeof big);
  EXPECT_EQ(drbg_generate(&ctx, big, 524288), CRYPTO_OK);
  EXPECT_EQ(big[65536], 0xAB);  // exactly 65536 bytes
  drbg_ctx_t before;  // memcpy, so padding bytes compare equal too
  memcpy(&before, &ctx, sizeof ctx);
  EXPECT_EQ(drbg_generate(&ctx, big, 524289), CRYPTO_ERR_DRBG_REQUEST);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);

  // n_bits not a multiple of 8: the last byte keeps its low bits only.
  for (uint64_t bits : {1u, 4u, 7u, 12u, 129u}) {
    uint8_t out[20];
    for (int rep = 0; rep < 20; rep++) {
      memset(out, 0xAB, sizeof out);
      ASSERT_EQ(drbg_generate(&ctx, out, bits), CRYPTO_OK);
      const uint64_t n = (bits + 7) / 8;
      EXPECT_EQ(out[n - 1] >> (bits % 8), 0) << bits;
      EXPECT_EQ(out[n], 0xAB) << bits;
    }
  }
  // A zero-bit request writes nothing but advances the state. Called
  // through rng_fn_t, as key generation and signing call it.
  const rng_fn_t rng = drbg_generate;
  drbg_ctx_t x = ctx, y = ctx;
  uint8_t o1[16], o2[16];
  ASSERT_EQ(rng(&x, nullptr, 0), CRYPTO_OK);
  EXPECT_EQ(x.reseed_counter, y.reseed_counter + 1);
  ASSERT_EQ(drbg_generate(&x, o1, 128), CRYPTO_OK);
  ASSERT_EQ(drbg_generate(&y, o2, 128), CRYPTO_OK);
  EXPECT_NE(memcmp(o1, o2, 16), 0);
}

TEST(Drbg, ReseedsOnThe1001stCallAndRetriesAfterAFailure) {
  drbg_ctx_t ctx;
  entropy_source src;
  ASSERT_EQ(drbg_instantiate(&ctx, test_entropy, &src, nullptr, 0), CRYPTO_OK);
  ASSERT_EQ(src.calls, 1);
  uint8_t out[16];
  for (int i = 0; i < 1000; i++) ASSERT_EQ(drbg_generate(&ctx, out, 128), CRYPTO_OK);
  EXPECT_EQ(src.calls, 1);
  EXPECT_EQ(ctx.reseed_counter, 1001u);

  // The 1001st call needs fresh entropy; a failing source fails it with no
  // output and the counter unchanged.
  src.fail = CRYPTO_ERR_ENTROPY;
  memset(out, 0xAB, sizeof out);
  EXPECT_EQ(drbg_generate(&ctx, out, 128), CRYPTO_ERR_ENTROPY);
  EXPECT_EQ(src.calls, 2);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(ctx.reseed_counter, 1001u);

  // The next call tries again, and equals an explicit reseed from the same
  // entropy followed by a generate.
  src.fail = CRYPTO_OK;
  const bytes seed = pattern(48, 77);
  src.queue.push_back(seed);
  src.queue.push_back(seed);
  drbg_ctx_t twin = ctx;
  ASSERT_EQ(drbg_generate(&ctx, out, 128), CRYPTO_OK);
  EXPECT_EQ(src.calls, 3);
  EXPECT_EQ(ctx.reseed_counter, 2u);
  uint8_t twin_out[16];
  ASSERT_EQ(drbg_reseed(&twin, nullptr, 0), CRYPTO_OK);
  ASSERT_EQ(drbg_generate(&twin, twin_out, 128), CRYPTO_OK);
  EXPECT_EQ(memcmp(out, twin_out, 16), 0);
}

TEST(Drbg, PersonalisationIsCutAt48Bytes) {
  const bytes pers = pattern(60, 5);
  entropy_source s1, s2;
  drbg_ctx_t a, b;
  ASSERT_EQ(drbg_instantiate(&a, test_entropy, &s1, pers.data(), 60), CRYPTO_OK);
  ASSERT_EQ(drbg_instantiate(&b, test_entropy, &s2, pers.data(), 48), CRYPTO_OK);
  uint8_t x[32], y[32];
  ASSERT_EQ(drbg_generate(&a, x, 256), CRYPTO_OK);
  ASSERT_EQ(drbg_generate(&b, y, 256), CRYPTO_OK);
  EXPECT_EQ(memcmp(x, y, 32), 0);
  // ... and the same cut holds for the additional input of a reseed.
  ASSERT_EQ(drbg_reseed(&a, pers.data(), 60), CRYPTO_OK);
  ASSERT_EQ(drbg_reseed(&b, pers.data(), 48), CRYPTO_OK);
  ASSERT_EQ(drbg_generate(&a, x, 256), CRYPTO_OK);
  ASSERT_EQ(drbg_generate(&b, y, 256), CRYPTO_OK);
  EXPECT_EQ(memcmp(x, y, 32), 0);
}

TEST(Drbg, UnseededGeneratorsProduceNothing) {
  // Never instantiated (zero-filled), and instantiated with a failing
  // source: both refuse to generate rather than emit predictable bytes.
  drbg_ctx_t zero;
  memset(&zero, 0, sizeof zero);
  uint8_t out[16];
  memset(out, 0xAB, sizeof out);
  EXPECT_EQ(drbg_generate(&zero, out, 128), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(drbg_reseed(&zero, nullptr, 0), CRYPTO_ERR_BAD_ARG);

  drbg_ctx_t ctx;
  entropy_source src;
  ASSERT_EQ(drbg_instantiate(&ctx, test_entropy, &src, nullptr, 0), CRYPTO_OK);
  src.fail = CRYPTO_ERR_ENTROPY;
  EXPECT_EQ(drbg_instantiate(&ctx, test_entropy, &src, nullptr, 0), CRYPTO_ERR_ENTROPY);
  EXPECT_EQ(drbg_generate(&ctx, out, 128), CRYPTO_ERR_BAD_ARG);
  for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
  // Any other code from the source is passed through unchanged as well.
  src.fail = (crypto_status_t)123;
  EXPECT_EQ(drbg_instantiate(&ctx, test_entropy, &src, nullptr, 0), 123);

  EXPECT_EQ(drbg_instantiate(nullptr, test_entropy, &src, nullptr, 0), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(drbg_instantiate(&ctx, nullptr, &src, nullptr, 0), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(drbg_generate(nullptr, out, 8), CRYPTO_ERR_BAD_ARG);
  src.fail = CRYPTO_OK;
  ASSERT_EQ(drbg_instantiate(&ctx, test_entropy, &src, nullptr, 0), CRYPTO_OK);
  EXPECT_EQ(drbg_generate(&ctx, nullptr, 8), CRYPTO_ERR_BAD_ARG);
}

TEST(Drbg, ExplicitReseedFailureLeavesTheStateAlone) {
  drbg_ctx_t ctx;
  entropy_source src;
  ASSERT_EQ(drbg_instantiate(&ctx, test_entropy, &src, nullptr, 0), CRYPTO_OK);
  uint8_t out[16];
  ASSERT_EQ(drbg_generate(&ctx, out, 128), CRYPTO_OK);
  drbg_ctx_t before;  // memcpy, so padding bytes compare equal too
  memcpy(&before, &ctx, sizeof ctx);
  src.fail = CRYPTO_ERR_ENTROPY;
  EXPECT_EQ(drbg_reseed(&ctx, nullptr, 0), CRYPTO_ERR_ENTROPY);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST(Drbg, IncrementVWrapsAndIgnoresNull) {
  const struct {
    const char *in, *out;
  } rows[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000001"},
      {"000000000000000000000000000000ff", "00000000000000000000000000000100"},
      {"00ffffffffffffffffffffffffffffff", "01000000000000000000000000000000"},
      {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
  };
  for (const auto &r : rows) {
    bytes v = unhex(r.in);
    drbg_increment_v(v.data());
    EXPECT_EQ(v, unhex(r.out)) << r.in;
  }
  drbg_increment_v(nullptr);
}

}  // namespace
