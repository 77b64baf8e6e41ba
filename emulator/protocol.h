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
constexpr uint8_t CHANGE_PIN = 0x40;
constexpr uint8_t UNBLOCK_PIN = 0x68;
constexpr uint8_t SET_CLOCK = 0xA0;
constexpr uint8_t RESET_SESSIONS = 0xA6;
constexpr uint8_t ECHO = 0xEE;  // the emulator's own diagnostic: answers its data
constexpr uint8_t KEY_AGREEMENT = 0xF0;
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
constexpr uint8_t PIN_NOT_SET = 0x89;      // the role has no PIN yet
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

}  // namespace tolvex::emu

#endif
