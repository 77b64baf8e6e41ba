// The device's file store: fixed files of 2040 data bytes, each described by
// a directory word (type, chain id, length). Data objects are pieces the
// host writes and reads back; key containers are made by the key commands
// (key_commands.cpp) and never read out. Each HSM partition has its own
// files; a channel uses the partition of its login (0 before one).
#include <cstring>

#include "device.h"

namespace tolvex::emu {

namespace {

void put_u32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint8_t kTypeKindMask = 0x0F;
constexpr uint8_t kTypePrivate = 0x03;
constexpr uint8_t kTypePublic = 0x0C;
constexpr uint8_t kTypeKeyBits = 0x30;

bool private_word(uint32_t word) { return (word & kTypeKindMask) == kTypePrivate; }

}  // namespace

Device::Partition &Device::store(const Context &ctx) {
  return partitions_[ctx.channel.partition < partitions_.size() ? ctx.channel.partition : 0];
}

bool Device::may_read(const Channel &ch) const {
  return !config_.guard_private || ch.login == kLoginUser || ch.login == kLoginUserRo;
}

bool Device::may_write(const Channel &ch) const { return !config_.guard_private || ch.login == kLoginUser; }

bool Device::may_change_public(const Channel &ch) const {
  return !config_.guard_private || ch.login != kLoginUserRo;
}

// Short-frame devices have no directory command: a 2040-byte file does not
// fit their frames, and they hold key containers only.
Device::Answer Device::cmd_get_directory(Context &ctx) {
  if (short_frames()) return status(st::UNSUPPORTED);
  Bytes out;
  for (const auto &f : store(ctx).files) put_u32(out, f.word);
  return Answer{st::OK, out, nullptr};
}

Device::Answer Device::cmd_read_file(Context &ctx, const Bytes &data) {
  if (short_frames()) return status(st::UNSUPPORTED);
  if (data.size() != 1) return status(st::BAD_LENGTH);
  auto &files = store(ctx).files;
  if (data[0] >= files.size()) return status(st::BAD_ARGUMENT);
  const StoredFile &f = files[data[0]];
  if (f.free()) return status(st::FILE_EMPTY);
  // Key material never leaves the device.
  if (f.key) return status(st::ACCESS_DENIED);
  if (private_word(f.word) && !may_read(ctx.channel)) return status(st::ACCESS_DENIED);
  Bytes out;
  put_u32(out, f.word);
  out.insert(out.end(), f.data.begin(), f.data.end());
  return Answer{st::OK, out, nullptr};
}

Device::Answer Device::cmd_write_file(Context &ctx, const Bytes &data) {
  if (short_frames()) return status(st::UNSUPPORTED);
  if (data.size() < 5) return status(st::BAD_LENGTH);
  const uint32_t word = get_u32(data.data() + 1);
  const size_t len = word >> 16;
  if (len > kFileSize || data.size() != 5 + len) return status(st::BAD_LENGTH);
  auto &files = store(ctx).files;
  if (data[0] >= files.size()) return status(st::BAD_ARGUMENT);
  // The host writes data objects only: private or public, never the key
  // container bits, and a chain id naming one of the files.
  const uint8_t type = static_cast<uint8_t>(word);
  const uint8_t kind = type & kTypeKindMask;
  const uint8_t chain = static_cast<uint8_t>(word >> 8);
  if ((kind != kTypePrivate && kind != kTypePublic) || (type & kTypeKeyBits) != 0 || chain >= files.size())
    return status(st::BAD_ARGUMENT);
  if (kind == kTypePrivate ? !may_write(ctx.channel) : !may_change_public(ctx.channel))
    return status(st::ACCESS_DENIED);
  StoredFile &f = files[data[0]];
  if (!f.free()) return status(st::FILE_OCCUPIED);
  f.word = word;
  f.data.assign(data.begin() + 5, data.end());
  return status(st::OK);
}

Device::Answer Device::cmd_delete_file(Context &ctx, const Bytes &data) {
  if (data.size() != 1) return status(st::BAD_LENGTH);
  auto &files = store(ctx).files;
  if (data[0] >= files.size()) return status(st::BAD_ARGUMENT);
  StoredFile &f = files[data[0]];
  if (f.free()) return status(st::FILE_EMPTY);
  if (f.key || private_word(f.word) ? !may_write(ctx.channel) : !may_change_public(ctx.channel))
    return status(st::ACCESS_DENIED);
  if (f.key && !f.key->secret.empty()) wipe(f.key->secret.data(), f.key->secret.size());
  wipe(f.data.data(), f.data.size());
  f = StoredFile{};
  return status(st::OK);
}

// The header of a key container, or the first 104 bytes of the head file of
// a data object (the host puts the object's header there).
Device::Answer Device::cmd_read_header(Context &ctx, const Bytes &data) {
  if (data.size() != 1) return status(st::BAD_LENGTH);
  auto &files = store(ctx).files;
  if (data[0] >= files.size()) return status(st::BAD_ARGUMENT);
  StoredFile &f = files[data[0]];
  if (f.free()) return status(st::FILE_EMPTY);
  if ((f.key || private_word(f.word)) && !may_read(ctx.channel)) return status(st::ACCESS_DENIED);
  if (f.key) {
    if (f.key->busy > 0) {
      --f.key->busy;
      return status(st::BUSY);
    }
    return Answer{st::OK, Bytes(f.key->header.begin(), f.key->header.end()), nullptr};
  }
  const bool head = static_cast<uint8_t>(f.word >> 8) == data[0];
  if (!head || f.data.size() < kHeaderLen) return status(st::WRONG_OBJECT);
  return Answer{st::OK, Bytes(f.data.begin(), f.data.begin() + kHeaderLen), nullptr};
}

}  // namespace tolvex::emu
