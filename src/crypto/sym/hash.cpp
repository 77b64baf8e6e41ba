#include "crypto/sym/hash.h"

#include <string.h>

#include "crypto/sym/ct.h"

static_assert(sizeof(hash_ctx_t) == 424, "hash_ctx_t is part of the saved operation state");
static_assert(sizeof(kupyna_ctx_t) <= sizeof(((hash_ctx_t *)nullptr)->state));

namespace {

// Indexed by id - 1.
const uint8_t kDigestSize[13] = {32, 32, 48, 64, 20, 28, 32, 48, 64, 28, 32, 48, 64};
const uint8_t kBlockSize[13] = {32, 64, 128, 128, 64, 64, 64, 128, 128, 144, 136, 104, 72};

// Output length as the id says, the block length that output selects, and
// fewer buffered bytes than a block.
bool kupyna_fields_fit(const kupyna_ctx_t *k, hash_id_t id) {
  const uint64_t want = kDigestSize[id - 1];
  return k->out_len == want && k->block_len == (want <= 32 ? 64u : 128u) &&
         k->buffered < k->block_len;
}

}  // namespace

uint64_t hash_digest_size(hash_id_t id) { return (id >= 1 && id <= 13) ? kDigestSize[id - 1] : 0; }

uint64_t hash_block_size(hash_id_t id) { return (id >= 1 && id <= 13) ? kBlockSize[id - 1] : 0; }

int hash_ctx_valid(const hash_ctx_t *ctx) {
  const hash_id_t id = ctx->id;
  switch (id) {
    case HASH_ID_GOST34311:
      return ctx->state.gost34311.fill < 32 && ctx->state.gost34311.sbox == nullptr;
    case HASH_ID_KUPYNA256:
    case HASH_ID_KUPYNA384:
    case HASH_ID_KUPYNA512: return kupyna_fields_fit(&ctx->state.kupyna, id);
    case HASH_ID_SHA1: return ctx->state.sha1.fill < 64;
    case HASH_ID_SHA224:
    case HASH_ID_SHA256: return ctx->state.sha256.is224 == (id == HASH_ID_SHA224 ? 1 : 0);
    case HASH_ID_SHA384:
    case HASH_ID_SHA512: return ctx->state.sha512.is384 == (id == HASH_ID_SHA384 ? 1 : 0);
    case HASH_ID_SHA3_224:
    case HASH_ID_SHA3_256:
    case HASH_ID_SHA3_384:
    case HASH_ID_SHA3_512: {
      const sha3_ctx_t *k = &ctx->state.sha3;
      const unsigned capacity = kDigestSize[id - 1] / 4;
      return k->capacity == capacity && k->lane < 25 - capacity && k->offset < 8 && k->squeezing == 0;
    }
    default: return 0;
  }
}

crypto_status_t hash_init(hash_ctx_t *ctx, hash_id_t id) {
  ctx->id = id;
  switch (id) {
    case HASH_ID_GOST34311: gost34311_init(&ctx->state.gost34311, nullptr); return CRYPTO_OK;
    case HASH_ID_KUPYNA256:
    case HASH_ID_KUPYNA384:
    case HASH_ID_KUPYNA512: return kupyna_init(&ctx->state.kupyna, kDigestSize[id - 1]);
    case HASH_ID_SHA1: sha1_init(&ctx->state.sha1); return CRYPTO_OK;
    case HASH_ID_SHA224: sha256_init(&ctx->state.sha256, 1); return CRYPTO_OK;
    case HASH_ID_SHA256: sha256_init(&ctx->state.sha256, 0); return CRYPTO_OK;
    case HASH_ID_SHA384: sha512_init(&ctx->state.sha512, 1); return CRYPTO_OK;
    case HASH_ID_SHA512: sha512_init(&ctx->state.sha512, 0); return CRYPTO_OK;
    case HASH_ID_SHA3_224:
    case HASH_ID_SHA3_256:
    case HASH_ID_SHA3_384:
    case HASH_ID_SHA3_512: return sha3_init(&ctx->state.sha3, kDigestSize[id - 1]);
    default: return CRYPTO_ERR_ALGORITHM;
  }
}

crypto_status_t hash_update(hash_ctx_t *ctx, const uint8_t *data, uint64_t len) {
  if (len == 0) return CRYPTO_OK;
  switch (ctx->id) {
    case HASH_ID_GOST34311:
      // The front end only ever runs the default S-box; resetting the
      // pointer keeps a context restored from outside from naming another.
      ctx->state.gost34311.sbox = nullptr;
      gost34311_update(&ctx->state.gost34311, data, len);
      return CRYPTO_OK;
    case HASH_ID_KUPYNA256:
    case HASH_ID_KUPYNA384:
    case HASH_ID_KUPYNA512:
      // A context restored from outside may carry sizes that disagree with
      // its id or would index past the buffer: refuse rather than trust them.
      if (!kupyna_fields_fit(&ctx->state.kupyna, ctx->id)) return CRYPTO_ERR_CONTEXT;
      kupyna_update(&ctx->state.kupyna, data, len);
      return CRYPTO_OK;
    case HASH_ID_SHA1: sha1_update(&ctx->state.sha1, data, len); return CRYPTO_OK;
    case HASH_ID_SHA224:
    case HASH_ID_SHA256: sha256_update(&ctx->state.sha256, data, len); return CRYPTO_OK;
    case HASH_ID_SHA384:
    case HASH_ID_SHA512: sha512_update(&ctx->state.sha512, data, len); return CRYPTO_OK;
    case HASH_ID_SHA3_224:
    case HASH_ID_SHA3_256:
    case HASH_ID_SHA3_384:
    case HASH_ID_SHA3_512: sha3_update(&ctx->state.sha3, data, len); return CRYPTO_OK;
    default: return CRYPTO_ERR_CONTEXT;
  }
}

crypto_status_t hash_final(hash_ctx_t *ctx, uint8_t *out) {
  // The variant flag inside the state decides how many bytes the algorithm
  // writes; a context restored from outside may disagree with its id. The
  // digest goes through a full-size buffer and only the id's length is
  // copied out, so the caller's buffer is never overrun.
  uint8_t full[HASH_MAX_DIGEST_SIZE];
  switch (ctx->id) {
    case HASH_ID_GOST34311:
      ctx->state.gost34311.sbox = nullptr;
      gost34311_final(&ctx->state.gost34311, full);
      break;
    case HASH_ID_KUPYNA256:
    case HASH_ID_KUPYNA384:
    case HASH_ID_KUPYNA512:
      if (!kupyna_fields_fit(&ctx->state.kupyna, ctx->id)) return CRYPTO_ERR_CONTEXT;
      kupyna_final(&ctx->state.kupyna, full);  // leaves the context spent
      break;
    case HASH_ID_SHA1: sha1_final(&ctx->state.sha1, full); break;
    case HASH_ID_SHA224:
    case HASH_ID_SHA256: sha256_final(&ctx->state.sha256, full); break;
    case HASH_ID_SHA384:
    case HASH_ID_SHA512: sha512_final(&ctx->state.sha512, full); break;
    case HASH_ID_SHA3_224:
    case HASH_ID_SHA3_256:
    case HASH_ID_SHA3_384:
    case HASH_ID_SHA3_512: sha3_final(&ctx->state.sha3, full); break;
    default: return CRYPTO_ERR_CONTEXT;
  }
  const uint64_t n = kDigestSize[ctx->id - 1];
  memcpy(out, full, n);
  secure_zero(full, sizeof full);
  return CRYPTO_OK;
}

crypto_status_t hash_digest(hash_id_t id, const uint8_t *data, uint64_t len, uint8_t *out) {
  switch (id) {
    case HASH_ID_GOST34311: gost34311_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_KUPYNA256:
    case HASH_ID_KUPYNA384:
    case HASH_ID_KUPYNA512: return kupyna_digest(data, len, kDigestSize[id - 1], out);
    case HASH_ID_SHA1: sha1_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_SHA224: sha224_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_SHA256: sha256_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_SHA384: sha384_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_SHA512: sha512_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_SHA3_224: sha3_224_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_SHA3_256: sha3_256_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_SHA3_384: sha3_384_digest(data, len, out); return CRYPTO_OK;
    case HASH_ID_SHA3_512: sha3_512_digest(data, len, out); return CRYPTO_OK;
    default: return CRYPTO_ERR_ALGORITHM;
  }
}
