#include "objects/key_encoding.h"

const uint8_t obj_oid_rsa_encryption[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                            0xF7, 0x0D, 0x01, 0x01, 0x01};
const uint8_t obj_oid_ec_public_key[9] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const uint8_t obj_oid_dstu4145_le[13] = {0x06, 0x0B, 0x2A, 0x86, 0x24, 0x02, 0x01,
                                         0x01, 0x01, 0x01, 0x03, 0x01, 0x01};

CK_RV obj_ec_params_der(ec_curve_code_t, uint8_t *, CK_ULONG *) { return CKR_DEVICE_ERROR; }
CK_RV obj_dstu_params_der(ec_curve_code_t, uint8_t *, CK_ULONG *) { return CKR_DEVICE_ERROR; }
ec_curve_code_t obj_ec_params_match(const uint8_t *, uint64_t) { return 0; }
ec_curve_code_t obj_dstu_curve_match(const uint8_t *, uint64_t, uint64_t *) { return 0; }
ec_curve_code_t obj_dstu_params_match(const uint8_t *, uint64_t) { return 0; }
int obj_dke_is_default(const uint8_t *, uint64_t) { return 0; }
ec_curve_code_t obj_curve_from_params(uint8_t, const uint8_t *, uint64_t) { return 0; }
CK_RV obj_ec_point_unwrap(const uint8_t *, uint64_t, int, ec_curve_code_t, const uint8_t **,
                          uint64_t *) {
  return CKR_ATTRIBUTE_VALUE_INVALID;
}
CK_RV obj_rsa_public_der(const uint8_t *, uint64_t, const uint8_t *, uint64_t,
                         object_template_t *) {
  return CKR_HOST_MEMORY;
}
CK_RV obj_spki_encode(uint8_t, ec_curve_code_t, const uint8_t *, uint64_t, uint8_t *, uint64_t,
                      uint64_t *out_len) {
  if (out_len != nullptr) *out_len = 0;
  return CKR_DEVICE_ERROR;
}
