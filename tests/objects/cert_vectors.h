// Certificates, public values and key hashes of the object store tests,
// made by vectors/gen_cert_vectors.py (python3-cryptography, openssl req,
// Bouncy Castle for DSTU 4145; expected values from the OpenSSL command
// line and Bouncy Castle), the key encoding rows made by
// tools/gen_key_encodings.py (same sources), and the attributes hosts read
// from the certificates and from RSA keys, made by
// vectors/gen_attribute_vectors.py, and the numbers of an openssl genrsa key
// made by vectors/gen_rsa_import_vectors.py.
#ifndef TOLVEX_TESTS_OBJECTS_CERT_VECTORS_H
#define TOLVEX_TESTS_OBJECTS_CERT_VECTORS_H

#include <stdint.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvex::test {

inline std::vector<uint8_t> from_hex(const std::string &h) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back((uint8_t)std::stoi(h.substr(i, 2), nullptr, 16));
  return b;
}

inline const std::vector<uint8_t> &cert_vector(const std::string &name) {
  static const std::map<std::string, std::vector<uint8_t>> table = [] {
    struct Row {
      const char *name;
      const char *hex;
    };
    static const Row rows[] = {
#include "objects/vectors/cert_vectors.inc"
#include "objects/vectors/key_encoding_vectors.inc"
#include "objects/vectors/attribute_vectors.inc"
#include "objects/vectors/rsa_import_vectors.inc"
    };
    std::map<std::string, std::vector<uint8_t>> m;
    for (const Row &r : rows) {
      // Two generators write rows here: a name used twice is an error.
      if (!m.emplace(r.name, from_hex(r.hex)).second) {
        throw std::runtime_error(std::string("vector named twice: ") + r.name);
      }
    }
    return m;
  }();
  auto it = table.find(name);
  if (it == table.end()) throw std::runtime_error("no certificate vector " + name);
  return it->second;
}

}  // namespace tolvex::test

#endif
