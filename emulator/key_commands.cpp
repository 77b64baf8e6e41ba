// Key containers: one device file per key, made by GENERATE_KEY,
// CREATE_OBJECT (import) or COPY_KEY, and the commands that use a key
// without letting it out: public data, signatures and raw RSA, key
// agreement, AES and GOST 28147-89 blocks, the GOST MAC and attestation.
#include <algorithm>
#include <cstring>

#include "device.h"

namespace tolvex::emu {

namespace {

// Header fields (the 104-byte object header).
constexpr size_t kHdrType = 0;
constexpr size_t kHdrFlags = 1;
constexpr size_t kHdrSize = 2;
constexpr size_t kHdrHashLen = 4;
constexpr size_t kHdrLabelLen = 5;
constexpr size_t kHdrIdLen = 6;
constexpr size_t kHdrShortLen = 7;
constexpr size_t kHdrHash = 8;
constexpr size_t kHdrLabel = 40;
constexpr size_t kHdrId = 72;
constexpr size_t kField = 32;

constexpr uint8_t kFlagNotModifiable = 0x01;
constexpr uint8_t kFlagDerive = 0x04;
constexpr uint8_t kFlagExtractable = 0x10;
constexpr uint8_t kFlagConfirm = 0x60;
constexpr uint8_t kFlagLocal = 0x80;

constexpr uint8_t kTypeEc = 1;
constexpr uint8_t kTypeRsa = 7;
constexpr uint8_t kTypeRsaCrt = 8;
constexpr uint8_t kTypeAes = 11;
constexpr uint8_t kTypeGost = 15;

constexpr size_t kRsaPlainImage = 1540;
constexpr size_t kRsaCrtImage = 1796;

// Key containers appear in the directory as private objects of the device
// (type 0x33) heading their own one-file chain, with the header as the
// readable length.
constexpr uint8_t kKeyWordType = 0x33;

bool dstu_type(uint8_t t) { return t >= 3 && t <= 6; }
bool rsa_type(uint8_t t) { return t == kTypeRsa || t == kTypeRsaCrt; }
bool asym_type(uint8_t t) { return t == kTypeEc || rsa_type(t); }
bool private_type(uint8_t t) { return asym_type(t) || dstu_type(t); }

// Secret key types and the lengths the device accepts for them.
bool secret_length_ok(uint8_t type, size_t len) {
  switch (type) {
    case 0: return len >= 1 && len <= 255;                    // generic secret
    case kTypeAes: return len == 16 || len == 24 || len == 32;
    case 12: return len == 16 || len == 32;                    // Kalyna 128-bit block
    case 13: return len == 32 || len == 64;                    // Kalyna 256-bit block
    case 14: return len == 64;                                 // Kalyna 512-bit block
    case kTypeGost: return len == 32;                          // GOST 28147-89
    default: return type >= 0xE0 && type <= 0xEC && len >= 1 && len <= 255;  // HMAC keys
  }
}
bool secret_type(uint8_t t) { return t == 0 || (t >= kTypeAes && t <= kTypeGost) || (t >= 0xE0 && t <= 0xEC); }

uint16_t header_size(const std::array<uint8_t, kHeaderLen> &h) {
  return static_cast<uint16_t>(h[kHdrSize] | h[kHdrSize + 1] << 8);
}

bool rsa_generation_bits(unsigned bits) {
  return bits == 1024 || bits == 1536 || bits == 2048 || bits == 3072 || bits == 4096;
}

}  // namespace

// Common checks of the commands that use a key container: index byte,
// a key in the file, the channel's rights, a key still being generated.
uint8_t Device::find_key(Context &ctx, const Bytes &data, bool change, KeyEntry **key) {
  if (data.empty()) return st::BAD_LENGTH;
  auto &files = store(ctx).files;
  if (data[0] >= files.size()) return st::BAD_ARGUMENT;
  StoredFile &f = files[data[0]];
  if (f.free()) return st::FILE_EMPTY;
  if (!f.key) return st::WRONG_OBJECT;
  if (change ? !may_write(ctx.channel) : !may_read(ctx.channel)) return st::ACCESS_DENIED;
  // Every command on a key still being generated counts as a poll.
  if (f.key->busy > 0) {
    --f.key->busy;
    return st::BUSY;
  }
  *key = &*f.key;
  return st::OK;
}

uint8_t Device::free_file(Context &ctx, uint8_t index, StoredFile **file) {
  auto &files = store(ctx).files;
  if (index >= files.size()) return st::BAD_ARGUMENT;
  if (!may_write(ctx.channel)) return st::ACCESS_DENIED;
  if (!files[index].free()) return st::FILE_OCCUPIED;
  *file = &files[index];
  return st::OK;
}

void Device::place_key(StoredFile &file, uint8_t index, KeyEntry key) {
  file.word = kKeyWordType | static_cast<uint32_t>(index) << 8 | static_cast<uint32_t>(kHeaderLen) << 16;
  file.data.clear();
  file.key = std::move(key);
}

// Public data as the device gives them: DSTU 4145 keys their compressed
// point. Model 1000 on firmware 1 pads a 132-byte point (P-521) to 136
// bytes.
Bytes Device::public_answer(const KeyEntry &key) const {
  if (key.dstu) return key.dstu->public_data();
  if (!key.asym) return {};
  Bytes pub = key.asym->public_data();
  if (config_.model == 1000 && config_.fw_major == 1 && pub.size() == 132) pub.resize(136, 0);
  return pub;
}

namespace {

void put_key_hash(std::array<uint8_t, kHeaderLen> &h, const Bytes &digest) {
  std::fill(h.begin() + kHdrHash, h.begin() + kHdrHash + kField, 0);
  std::copy(digest.begin(), digest.end(), h.begin() + kHdrHash);
  h[kHdrHashLen] = static_cast<uint8_t>(digest.size());
}

// The key hash of a private key when the host left it empty, as the host
// computes it for the key's public-key object: SHA-1 of the public value
// (04 X Y for EC points, the DER for RSA); for DSTU 4145 keys GOST
// 34.311-95 of the stored point form, 04 L and the compressed point.
void fill_key_hash(std::array<uint8_t, kHeaderLen> &h, const AsymKey *asym, const DstuKey *dstu) {
  if (h[kHdrHashLen] != 0) return;
  if (dstu) {
    const Bytes &point = dstu->public_data();
    Bytes value(2 + point.size());
    value[0] = 0x04;
    value[1] = static_cast<uint8_t>(point.size());  // at most 54 bytes: short form
    std::copy(point.begin(), point.end(), value.begin() + 2);
    put_key_hash(h, gost34311_hash(value.data(), value.size()));
    return;
  }
  Bytes value = asym->public_data();
  if (!asym->is_rsa()) value.insert(value.begin(), 0x04);
  Bytes digest = sha1(value.data(), value.size());
  if (digest.size() == 20) put_key_hash(h, digest);
}

}  // namespace

Device::Answer Device::cmd_generate_key(Context &ctx, const Bytes &data) {
  if (data.size() != 1 + kHeaderLen) return status(st::BAD_LENGTH);
  StoredFile *file = nullptr;
  if (uint8_t s = free_file(ctx, data[0], &file)) return status(s);
  KeyEntry key;
  std::copy(data.begin() + 1, data.end(), key.header.begin());
  const uint8_t type = key.header[kHdrType];
  if (config_.model == 1000 && (config_.fw_major >= 7 ? rsa_type(type) : type != kTypeEc))
    return status(st::UNSUPPORTED);
  key.header[kHdrFlags] |= kFlagLocal;

  Answer a = status(st::OK);
  if (type == kTypeEc) {
    const uint16_t curve = header_size(key.header);
    const size_t order_len = curve_order_len(curve);
    if (order_len == 0) return status(st::UNSUPPORTED);
    if (key.header[kHdrShortLen] != order_len) return status(st::BAD_ARGUMENT);
    key.asym = AsymKey::generate_ec(curve);
  } else if (rsa_type(type)) {
    if (!rsa_generation_bits(header_size(key.header))) return status(st::BAD_ARGUMENT);
    key.asym = AsymKey::generate_rsa(header_size(key.header));
    // The key exists now, but the device reports the generation as running
    // until its key has been polled rsa_busy_polls times.
    key.busy = config_.rsa_busy_polls;
    a.status = st::PENDING;
  } else if (dstu_type(type)) {
    // DSTU 4145 keys live on the binary curves of that standard; like EC
    // keys they are made at once and answered with their public data.
    const uint16_t curve = header_size(key.header);
    const size_t order_len = dstu_order_len(curve);
    if (order_len == 0) return status(st::UNSUPPORTED);
    if (key.header[kHdrShortLen] != order_len) return status(st::BAD_ARGUMENT);
    key.dstu = config_.dstu_key ? DstuKey::import(curve, *config_.dstu_key) : DstuKey::generate(curve);
  } else if (secret_type(type)) {
    const size_t len = key.header[kHdrShortLen];
    if (!secret_length_ok(type, len)) return status(st::BAD_ARGUMENT);
    key.secret.resize(len);
    random_bytes(key.secret.data(), len);
  } else {
    return status(st::BAD_ARGUMENT);
  }
  if (private_type(type)) {
    if (!key.asym && !key.dstu) return status(st::BAD_ARGUMENT);
    fill_key_hash(key.header, key.asym.get(), key.dstu.get());
    if (!rsa_type(type)) a.data = public_answer(key);
  }
  place_key(*file, data[0], std::move(key));
  return a;
}

// Key import: index, header, then the private value: the scalar of an EC
// key (little-endian), the RSA key image, or the secret key bytes.
Device::Answer Device::cmd_create_object(Context &ctx, const Bytes &data) {
  if (data.size() < 1 + kHeaderLen) return status(st::BAD_LENGTH);
  StoredFile *file = nullptr;
  if (uint8_t s = free_file(ctx, data[0], &file)) return status(s);
  KeyEntry key;
  std::copy(data.begin() + 1, data.begin() + 1 + kHeaderLen, key.header.begin());
  Bytes value(data.begin() + 1 + kHeaderLen, data.end());
  struct WipeOnReturn {
    Bytes &b;
    ~WipeOnReturn() { wipe(b.data(), b.size()); }
  } wipe_value{value};
  const uint8_t type = key.header[kHdrType];
  // An imported key was not made here.
  key.header[kHdrFlags] &= static_cast<uint8_t>(~kFlagLocal);
  if (type == kTypeEc) {
    const uint16_t curve = header_size(key.header);
    const size_t order_len = curve_order_len(curve);
    if (order_len == 0) return status(st::UNSUPPORTED);
    if (key.header[kHdrShortLen] != order_len || value.size() != order_len) return status(st::BAD_LENGTH);
    key.asym = AsymKey::import_ec(curve, value);
  } else if (rsa_type(type)) {
    if (value.size() != (type == kTypeRsa ? kRsaPlainImage : kRsaCrtImage)) return status(st::BAD_LENGTH);
    key.asym = type == kTypeRsa ? AsymKey::import_rsa_plain(value) : AsymKey::import_rsa_crt(value);
    if (key.asym && key.asym->rsa_bits() != header_size(key.header)) return status(st::BAD_ARGUMENT);
  } else if (dstu_type(type)) {
    // The private value as for EC keys: little-endian, the order length.
    const uint16_t curve = header_size(key.header);
    const size_t order_len = dstu_order_len(curve);
    if (order_len == 0) return status(st::UNSUPPORTED);
    if (key.header[kHdrShortLen] != order_len || value.size() != order_len) return status(st::BAD_LENGTH);
    key.dstu = DstuKey::import(curve, value);
  } else if (secret_type(type)) {
    // Keys of 256 bytes or more have no length byte and would arrive
    // without value: refused rather than stored empty.
    const size_t len = key.header[kHdrShortLen];
    if (len == 0 || value.size() != len) return status(st::BAD_LENGTH);
    if (!secret_length_ok(type, len)) return status(st::BAD_ARGUMENT);
    key.secret = value;
  } else {
    // Data objects and certificates are written as files, not created.
    return status(st::BAD_ARGUMENT);
  }
  if (private_type(type)) {
    if (!key.asym && !key.dstu) return status(st::BAD_ARGUMENT);
    fill_key_hash(key.header, key.asym.get(), key.dstu.get());
  }
  place_key(*file, data[0], std::move(key));
  return status(st::OK);
}

// source, target, label length, label[32] (35 bytes); from firmware 8.5 on
// optionally id length, id[32] (68 bytes). Without an id the copy keeps the
// source's.
Device::Answer Device::cmd_copy_key(Context &ctx, const Bytes &data) {
  const size_t short_form = 3 + kField, long_form = short_form + 1 + kField;
  if (data.size() != short_form && !(data.size() == long_form && config_.fw_at_least(8, 5)))
    return status(st::BAD_LENGTH);
  KeyEntry *src = nullptr;
  if (uint8_t s = find_key(ctx, data, true, &src)) return status(s);
  StoredFile *dst = nullptr;
  if (uint8_t s = free_file(ctx, data[1], &dst)) return status(s);
  const uint8_t label_len = data[2];
  const uint8_t id_len = data.size() == long_form ? data[short_form] : 0;
  if (label_len > kField || id_len > kField) return status(st::BAD_ARGUMENT);
  KeyEntry copy = *src;
  copy.header[kHdrLabelLen] = label_len;
  std::fill(copy.header.begin() + kHdrLabel, copy.header.begin() + kHdrLabel + kField, 0);
  std::copy(data.begin() + 3, data.begin() + 3 + label_len, copy.header.begin() + kHdrLabel);
  if (data.size() == long_form) {
    copy.header[kHdrIdLen] = id_len;
    std::fill(copy.header.begin() + kHdrId, copy.header.end(), 0);
    const auto id = data.begin() + static_cast<long>(short_form + 1);
    std::copy(id, id + id_len, copy.header.begin() + kHdrId);
  }
  place_key(*dst, data[1], std::move(copy));
  return status(st::OK);
}

// Firmware 8.5 and later: a new header for a key container. Only label and
// id may change, and not at all when the key says it is not modifiable.
Device::Answer Device::cmd_write_header(Context &ctx, const Bytes &data) {
  if (!config_.fw_at_least(8, 5)) return status(st::UNKNOWN_COMMAND);
  if (data.size() != 1 + kHeaderLen) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, true, &key)) return status(s);
  if (key->header[kHdrFlags] & kFlagNotModifiable) return status(st::NOT_PERMITTED);
  std::array<uint8_t, kHeaderLen> h{};
  std::copy(data.begin() + 1, data.end(), h.begin());
  if (h[kHdrLabelLen] > kField || h[kHdrIdLen] > kField) return status(st::BAD_ARGUMENT);
  for (size_t i = 0; i < kHdrLabel; ++i) {
    if (i == kHdrLabelLen || i == kHdrIdLen) continue;
    if (h[i] != key->header[i]) return status(st::BAD_ARGUMENT);
  }
  key->header = h;
  return status(st::OK);
}

Device::Answer Device::cmd_read_key_data(Context &ctx, const Bytes &data, bool with_header) {
  if (with_header && !config_.fw_at_least(8, 5)) return status(st::UNKNOWN_COMMAND);
  if (data.size() != 1) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, false, &key)) return status(s);
  // Secret keys have no public part: an empty answer.
  Bytes out;
  if (with_header) out.assign(key->header.begin(), key->header.end());
  Bytes pub = public_answer(*key);
  out.insert(out.end(), pub.begin(), pub.end());
  return Answer{st::OK, out, nullptr};
}

// index, length byte, data. The length byte carries the data length modulo
// 256 (RSA moduli of 2048 bits and more); the data run to the end of the
// request. EC and DSTU 4145 keys sign a digest of 1 to 64 bytes; RSA keys
// run the raw private operation on exactly the modulus length.
Device::Answer Device::cmd_private_op(Context &ctx, const Bytes &data) {
  if (data.size() < 2) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, false, &key)) return status(s);
  const Bytes in(data.begin() + 2, data.end());
  if ((in.size() & 0xFF) != data[1]) return status(st::BAD_LENGTH);
  if (!key->asym && !key->dstu) return status(st::WRONG_OBJECT);
  // Keys that ask for a confirmation go through the confirm button of
  // models 3000 and 4000; confirm_answer stands for the user's choice.
  if ((config_.model == 3000 || config_.model == 4000) && (key->header[kHdrFlags] & kFlagConfirm) &&
      config_.confirm_answer != 1 && config_.confirm_answer != 2)
    return status(st::CANCELLED);
  Bytes out;
  if (key->dstu) {
    if (in.empty() || in.size() > 64) return status(st::BAD_LENGTH);
    const Bytes *nonce = config_.dstu_nonce ? &*config_.dstu_nonce : nullptr;
    if (!key->dstu->sign(in, &out, nonce)) return status(st::BAD_ARGUMENT);
  } else if (key->asym->is_rsa()) {
    if (in.size() != key->asym->length()) return status(st::BAD_LENGTH);
    if (!key->asym->rsa_private(in, &out)) return status(st::BAD_ARGUMENT);
  } else {
    if (in.empty() || in.size() > 64) return status(st::BAD_LENGTH);
    if (!key->asym->ecdsa_sign(in, &out)) return status(st::BAD_ARGUMENT);
  }
  return Answer{st::OK, out, nullptr};
}

// index, length byte, the peer's public data (EC: X Y or 04 X Y; DSTU
// 4145: the compressed point). The answer is the X coordinate of the shared
// point. The key must allow derivation. The plain form (no cofactor) came
// with firmware 8.5.
Device::Answer Device::cmd_ecdh(Context &ctx, const Bytes &data, bool cofactor) {
  if (!cofactor && !config_.fw_at_least(8, 5)) return status(st::UNKNOWN_COMMAND);
  if (data.size() < 2) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, false, &key)) return status(s);
  if (data.size() != 2u + data[1]) return status(st::BAD_LENGTH);
  if (!key->dstu && (!key->asym || key->asym->is_rsa())) return status(st::WRONG_OBJECT);
  if (!(key->header[kHdrFlags] & kFlagDerive)) return status(st::NOT_PERMITTED);
  Bytes secret;
  const Bytes peer(data.begin() + 2, data.end());
  const bool ok = key->dstu ? key->dstu->agree(peer, cofactor, &secret) : key->asym->ecdh(peer, cofactor, &secret);
  if (!ok) return status(st::BAD_ARGUMENT);
  return Answer{st::OK, secret, nullptr};
}

// index, block count, the blocks: AES in ECB with an AES key container.
Device::Answer Device::cmd_aes(Context &ctx, const Bytes &data, bool encrypt) {
  if (data.size() < 2) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, false, &key)) return status(s);
  if (key->header[kHdrType] != kTypeAes) return status(st::WRONG_OBJECT);
  const size_t n = data.size() - 2;
  if (data[1] == 0 || n != 16u * data[1]) return status(st::BAD_LENGTH);
  Bytes out(n);
  if (!aes_ecb(key->secret, encrypt, data.data() + 2, n, out.data())) return status(st::BAD_ARGUMENT);
  return Answer{st::OK, out, nullptr};
}

// The device's word for a key it generated and never let out: its P-256
// device key signs (ECDSA, r then s) SHA-256 of 0x01, the key hash length
// and the key hash, the bytes that precede the signature in the host's
// attestation record.
Device::Answer Device::cmd_key_attestation(Context &ctx, const Bytes &data) {
  if (data.size() != 1) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, false, &key)) return status(s);
  if (!key->asym && !key->dstu) return status(st::WRONG_OBJECT);
  const uint8_t flags = key->header[kHdrFlags];
  if (!(flags & kFlagLocal) || (flags & kFlagExtractable)) return status(st::NOT_PERMITTED);
  const uint8_t n = std::min<uint8_t>(key->header[kHdrHashLen], kField);
  Bytes signed_bytes{0x01, n};
  signed_bytes.insert(signed_bytes.end(), key->header.begin() + kHdrHash, key->header.begin() + kHdrHash + n);
  const Sig64 sig = device_key_->sign_digest(sha256(signed_bytes.data(), signed_bytes.size()));
  return Answer{st::OK, Bytes(sig.begin(), sig.end()), nullptr};
}

}  // namespace tolvex::emu

namespace tolvex::emu {

// index, block count, the blocks: GOST 28147-89 in ECB with a GOST key
// container (DKE No.1 S-box).
Device::Answer Device::cmd_gost_block(Context &ctx, const Bytes &data, bool encrypt) {
  if (data.size() < 2) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, false, &key)) return status(s);
  if (key->header[kHdrType] != kTypeGost) return status(st::WRONG_OBJECT);
  const size_t n = data.size() - 2;
  if (data[1] == 0 || n != 8u * data[1]) return status(st::BAD_LENGTH);
  Bytes out(n);
  if (!gost_ecb(key->secret, encrypt, data.data() + 2, n, out.data())) return status(st::BAD_ARGUMENT);
  return Answer{st::OK, out, nullptr};
}

// index, block count, the blocks: Kalyna in ECB with a Kalyna key of the
// command's block size (0x72/0x73 128 bits, 0x74/0x75 256, 0x76/0x77 512;
// even codes encrypt).
Device::Answer Device::cmd_kalyna_block(Context &ctx, const Bytes &data, uint8_t command) {
  if (data.size() < 2) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, false, &key)) return status(s);
  const unsigned which = (command - cmd::KALYNA_FIRST) / 2;  // 0, 1, 2
  const uint8_t want_type = static_cast<uint8_t>(12 + which);
  const size_t block = size_t{16} << which;
  if (key->header[kHdrType] != want_type) return status(st::WRONG_OBJECT);
  const size_t n = data.size() - 2;
  if (data[1] == 0 || n != block * data[1]) return status(st::BAD_LENGTH);
  Bytes out(n);
  const bool encrypt = ((command - cmd::KALYNA_FIRST) % 2) == 0;
  if (!kalyna_ecb(key->secret, block, encrypt, data.data() + 2, n, out.data())) {
    return status(st::BAD_ARGUMENT);
  }
  return Answer{st::OK, out, nullptr};
}

// No data, no key: the partition's MAC chaining value starts again at 0.
Device::Answer Device::cmd_gost_mac_init(Context &ctx, const Bytes &data) {
  if (!data.empty()) return status(st::BAD_LENGTH);
  store(ctx).gost_mac_chain = 0;
  return status(st::OK);
}

// index, block count, the blocks: one MAC step per block under the key,
// chained through the partition's value; the answer is the 32-bit MAC
// after the last step, least significant byte first.
Device::Answer Device::cmd_gost_mac_step(Context &ctx, const Bytes &data) {
  if (data.size() < 2) return status(st::BAD_LENGTH);
  KeyEntry *key = nullptr;
  if (uint8_t s = find_key(ctx, data, false, &key)) return status(s);
  if (key->header[kHdrType] != kTypeGost) return status(st::WRONG_OBJECT);
  const size_t n = data.size() - 2;
  if (data[1] == 0 || n != 8u * data[1]) return status(st::BAD_LENGTH);
  // A failed step leaves the partition's value as it was.
  uint64_t chain = store(ctx).gost_mac_chain;
  uint32_t mac = 0;
  for (size_t off = 0; off < n; off += 8)
    if (!gost_mac_step(key->secret, &chain, data.data() + 2 + off, &mac)) return status(st::BAD_ARGUMENT);
  store(ctx).gost_mac_chain = chain;
  Bytes out(4);
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(mac >> (8 * i));
  return Answer{st::OK, out, nullptr};
}

}  // namespace tolvex::emu
