// Codes of the device protocol as the device sees them: command codes, the
// statuses the device answers, and the frame sizes it accepts.
#ifndef TOLVEX_EMULATOR_PROTOCOL_H
#define TOLVEX_EMULATOR_PROTOCOL_H

#include <cstddef>
#include <cstdint>

#include "tolvex/device_protocol.h"

namespace tolvex::emu {

namespace cmd {
constexpr uint8_t SET_USER_PIN = 0x02;
constexpr uint8_t GET_LABEL = 0x08;
constexpr uint8_t GET_INFO = 0x10;
constexpr uint8_t GET_DIRECTORY = 0x12;
constexpr uint8_t OPEN_SESSION = 0x20;
constexpr uint8_t CLOSE_SESSION = 0x24;
constexpr uint8_t LOGIN_USER = 0x26;
constexpr uint8_t LOGIN_USER_RO = 0x27;
constexpr uint8_t LOGIN_SO = 0x28;
constexpr uint8_t LOGOUT = 0x2A;
constexpr uint8_t GET_RANDOM = 0x30;
constexpr uint8_t READ_FILE = 0x32;
constexpr uint8_t CHANGE_PIN = 0x40;
constexpr uint8_t CHANGE_PIN_ALT = 0x41;
constexpr uint8_t GENERATE_KEY = 0x42;
constexpr uint8_t CREATE_OBJECT = 0x44;
constexpr uint8_t DELETE_FILE = 0x48;
constexpr uint8_t WRITE_FILE = 0x4A;
constexpr uint8_t COPY_KEY = 0x4C;
constexpr uint8_t READ_HEADER = 0x50;
constexpr uint8_t WRITE_HEADER = 0x51;
constexpr uint8_t READ_KEY_DATA = 0x52;
constexpr uint8_t READ_KEY = 0x53;
constexpr uint8_t PRIVATE_OP = 0x54;
constexpr uint8_t ECDH_COFACTOR = 0x60;
constexpr uint8_t ECDH = 0x61;
constexpr uint8_t SEND_PIN_VERIFIER = 0x64;
constexpr uint8_t UNBLOCK_PIN = 0x68;
constexpr uint8_t AES_ENCRYPT = 0x70;
constexpr uint8_t AES_DECRYPT = 0x71;
constexpr uint8_t KALYNA_FIRST = 0x72;  // 0x72..0x77: Kalyna blocks of 128, 256, 512 bits
constexpr uint8_t KALYNA_LAST = 0x77;
constexpr uint8_t GOST_ENCRYPT = 0x78;
constexpr uint8_t GOST_DECRYPT = 0x79;
constexpr uint8_t GOST_MAC_STEP = 0x7A;
constexpr uint8_t GOST_MAC_INIT = 0x7B;
constexpr uint8_t SET_CLOCK = 0xA0;
constexpr uint8_t RESET_SESSIONS = 0xA6;
constexpr uint8_t ECHO = 0xEE;  // the emulator's own diagnostic: answers its data
constexpr uint8_t KEY_AGREEMENT = 0xF0;
constexpr uint8_t KEY_ATTESTATION = 0xF1;
constexpr uint8_t CONFIRM_STATE = 0xF8;
}  // namespace cmd

// Statuses. The first group has fixed meanings for the module; the second is
// the emulator's choice for everything else, kept clear of the module's own
// local codes (2, 5, 6, 7, 8, 23, 42, 45, 99, 110, 111, 251, 252).
namespace st {
constexpr uint8_t OK = 0;
constexpr uint8_t NO_SESSION = 44;
constexpr uint8_t PIN_INCORRECT = 48;
constexpr uint8_t PIN_LOCKED = 60;
constexpr uint8_t CANCELLED = 61;
constexpr uint8_t PENDING = 63;
constexpr uint8_t BUSY = 64;

constexpr uint8_t BAD_MAC = 0x81;          // the request's MAC does not match
constexpr uint8_t BAD_LENGTH = 0x82;       // data length wrong for the command
constexpr uint8_t UNKNOWN_COMMAND = 0x83;  // no such command on this device
constexpr uint8_t ACCESS_DENIED = 0x84;    // the channel lacks the login the command needs
constexpr uint8_t BAD_ARGUMENT = 0x85;     // an argument value is out of range
constexpr uint8_t UNKNOWN_SESSION = 0x86;  // session ID not open (MACed under the default key)
constexpr uint8_t UNSUPPORTED = 0x87;      // command exists but not on this model/firmware/kind
constexpr uint8_t FILE_OCCUPIED = 0x88;    // the target file already holds something
constexpr uint8_t PIN_NOT_SET = 0x89;      // the role has no PIN yet
constexpr uint8_t FILE_EMPTY = 0x8A;       // the file is free: nothing to read, use or delete
constexpr uint8_t WRONG_OBJECT = 0x8B;     // the file holds another kind of object than the command needs
constexpr uint8_t NOT_PERMITTED = 0x8C;    // the key's own flags forbid the operation
}  // namespace st

constexpr size_t kMacLen = 6;
constexpr size_t kMaxRequestData = 2049;   // largest request data of extended and TCP frames
constexpr size_t kMaxShortRequestData = 248;
constexpr size_t kInfoLen = 32;
constexpr size_t kLabelLen = 32;
constexpr size_t kCertLen = 140;
constexpr size_t kKeyAgreementRequestLen = 80;
constexpr size_t kKeyAgreementAnswerLen = 268;
constexpr size_t kLoginAnswerLen = 32;
constexpr size_t kConfirmStateLen = 7;
constexpr size_t kFileSize = 2040;          // data bytes of one device file
constexpr size_t kHeaderLen = 104;          // object header in front of every object
constexpr size_t kAttestationLen = 64;
constexpr uint32_t kFreeWord = 0xFFFFFFFFu; // directory word of a free file

}  // namespace tolvex::emu

#endif
