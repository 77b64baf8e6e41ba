// What of a running encryption or decryption a saved state record carries,
// and which such states the engine will take back from a host.
#include <string.h>

#include "crypto/sym/ct.h"
#include "ops/cipher.h"

static_assert(sizeof(stream_mode_ctx_t) == CIPHER_STATE_MODE_SIZE,
              "a record carries the whole keystream context and nothing more");

namespace {

bool is_stream(const mech_desc_t *d) {
  return d->mode == MECH_MODE_CFB || d->mode == MECH_MODE_OFB || d->mode == MECH_MODE_CTR;
}

// The block sizes a key of the family can have.
bool family_block_ok(mech_family_t family, uint64_t bs) {
  switch (family) {
    case MECH_FAMILY_AES: return bs == 16;
    case MECH_FAMILY_KALYNA: return bs == 16 || bs == 32 || bs == 64;
    case MECH_FAMILY_GOST: return bs == 8;
    default: return false;
  }
}

// What cipher_op_init sets for the mechanism at this block size: the unit
// the updates buffer to, and for the keystream modes the segment and the
// CFB form or CTR rule.
uint64_t unit_of(const mech_desc_t *d, uint64_t bs) {
  if (d->mode == MECH_MODE_ECB || d->mode == MECH_MODE_CBC) return bs;
  if (d->mode == MECH_MODE_CFB && d->family == MECH_FAMILY_KALYNA) return bs;
  return 1;
}
uint64_t segment_of(const mech_desc_t *d, uint64_t bs) {
  return d->mode == MECH_MODE_CFB && d->param != 0 ? d->param : bs;
}
uint32_t variant_of(const mech_desc_t *d) {
  if (d->mode == MECH_MODE_CFB) return d->family == MECH_FAMILY_KALYNA ? MODE_VARIANT_DSTU7624 : MODE_VARIANT_NIST;
  if (d->mode != MECH_MODE_CTR) return 0;
  switch (d->family) {
    case MECH_FAMILY_GOST: return CTR_RULE_GOST28147;
    case MECH_FAMILY_KALYNA: return CTR_RULE_DSTU7624;
    default: return CTR_RULE_NIST;
  }
}

// The keystream context's counters and selectors are the ones the mode's
// init and data calls can leave.
bool stream_valid(const mech_desc_t *d, const stream_mode_ctx_t *m, uint64_t bs) {
  const uint64_t segment = segment_of(d, bs);
  if (m->block != bs || m->segment != segment || m->variant != variant_of(d)) return false;
  if (m->ks_valid > 1 || (m->ks_valid == 1 && m->pos >= segment)) return false;
  // A final locks CFB and ends the operation with it.
  if (m->locked != 0) return false;
  // DSTU CFB takes whole segments and never keeps keystream over.
  if (d->mode == MECH_MODE_CFB && variant_of(d) == MODE_VARIANT_DSTU7624 && m->ks_valid != 0) return false;
  if (d->mode != MECH_MODE_CTR) return m->iv_encrypted == 0;
  // The NIST counter starts encrypted; the others encrypt the IV before
  // their first keystream block.
  if (m->variant == CTR_RULE_NIST) return m->iv_encrypted == 1;
  return m->iv_encrypted == 1 || (m->iv_encrypted == 0 && m->ks_valid == 0);
}

}  // namespace

bool cipher_state_saveable(const mech_desc_t *desc) {
  if (desc == nullptr || desc->family == MECH_FAMILY_KEYED_HASH) return false;
  switch (desc->mode) {
    case MECH_MODE_ECB:
    case MECH_MODE_CBC:
    case MECH_MODE_CFB:
    case MECH_MODE_OFB:
    case MECH_MODE_CTR: return true;
    default: return false;
  }
}

void cipher_state_export(const mech_desc_t *desc, const cipher_ctx_t *c, cipher_ctx_t *out) {
  memset(out, 0, sizeof *out);
  out->block_size = c->block_size;
  out->unit = c->unit;
  out->buffered = c->buffered;
  out->ready = c->ready;
  const uint64_t bs = c->block_size < CIPHER_MAX_BLOCK ? c->block_size : CIPHER_MAX_BLOCK;
  memcpy(out->buf, c->buf, c->buffered < sizeof c->buf ? c->buffered : sizeof c->buf);
  if (desc->mode == MECH_MODE_CBC) memcpy(out->iv, c->iv, bs);
  if (!is_stream(desc)) return;
  const stream_mode_ctx_t *m = &c->mode.stream;
  stream_mode_ctx_t *o = &out->mode.stream;
  memcpy(o->reg, m->reg, bs);
  o->block = m->block;
  o->segment = m->segment;
  o->variant = m->variant;
  o->iv_encrypted = m->iv_encrypted;
  o->locked = m->locked;
  // Keystream already used up is nobody's business once saved.
  if (m->ks_valid != 0) {
    memcpy(o->ks, m->ks, bs);
    o->ks_valid = m->ks_valid;
    o->pos = m->pos;
  }
}

bool cipher_state_valid(const mech_desc_t *desc, const cipher_ctx_t *c) {
  if (!cipher_state_saveable(desc)) return false;
  const uint64_t bs = c->block_size;
  if (!family_block_ok((mech_family_t)desc->family, bs)) return false;
  if (c->unit != unit_of(desc, bs) || c->ready != 1 || c->tag_len != 0 || c->tag_separate != 0) return false;
  if (c->unit >= 2 ? c->buffered >= c->unit : c->buffered != 0) return false;
  if (is_stream(desc) && !stream_valid(desc, &c->mode.stream, bs)) return false;
  // Every byte the mode does not use is zero, as the saver writes it.
  cipher_ctx_t e;
  cipher_state_export(desc, c, &e);
  const bool same = memcmp(c->iv, e.iv, sizeof e.iv) == 0 && memcmp(c->buf, e.buf, sizeof e.buf) == 0 &&
                    memcmp(&c->mode, &e.mode, CIPHER_STATE_MODE_SIZE) == 0;
  secure_zero(&e, sizeof e);
  return same;
}
