#include "pkcs11/object_body.h"

#include <string.h>

#include "device/device.h"
#include "objects/attribute_write.h"
#include "objects/attributes.h"
#include "objects/public_key.h"
#include "objects/store.h"
#include "objects/template.h"
#include "pkcs11/registry.h"
#include "pkcs11/session.h"

namespace {

constexpr CK_ULONG FILE_BYTES = 2040;
constexpr CK_ULONG HEADER_BYTES = sizeof(object_header_t);

CK_RV parse_by_class(const device_t *dev, CK_OBJECT_CLASS cls, const CK_ATTRIBUTE *tmpl,
                     CK_ULONG count, object_template_t *tpl) {
  switch (cls) {
    case CKO_DATA: return obj_template_parse_data(dev, tmpl, count, tpl);
    case CKO_CERTIFICATE: return obj_template_parse_certificate(dev, tmpl, count, tpl);
    case CKO_PUBLIC_KEY: return obj_template_parse_public_key(dev, tmpl, count, tpl);
    case CKO_PRIVATE_KEY: return obj_template_parse_private_key(dev, tmpl, count, tpl);
    case CKO_SECRET_KEY: return obj_template_parse_secret_key(dev, tmpl, count, tpl);
    default: return CKR_ATTRIBUTE_VALUE_INVALID;
  }
}

CK_RV store_parsed(device_t *dev, session_t *s, const object_template_t *tpl, CK_OBJECT_HANDLE *out) {
  switch (tpl->object_class) {
    case CKO_PUBLIC_KEY:
      // Public keys are never stored: a token one lasts only as the key
      // that a private key or certificate on the device implies.
      if (tpl->token) return obj_public_token_key(dev, s, &tpl->header, tpl->value, tpl->value_len, out);
      return obj_public_find_or_create(dev, s, 0, &tpl->header, tpl->value, tpl->value_len, out);
    case CKO_PRIVATE_KEY:
      return obj_private_key_import_on_device(dev, s, &tpl->header, tpl->value, tpl->value_len, out);
    default:
      return obj_create(dev, s, tpl->object_class, tpl->is_private, tpl->token, &tpl->header,
                        tpl->value, out);
  }
}

/* A C_CopyObject template entry against the source; label and id entries
 * replace the new ones. */
CK_RV copy_entry(const object_t *src, const CK_ATTRIBUTE *a, object_header_t *hdr) {
  if (a->pValue == nullptr && a->ulValueLen != 0) return CKR_ATTRIBUTE_VALUE_INVALID;
  switch (a->type) {
    case CKA_CLASS: {
      CK_ULONG cls = 0;
      if (a->ulValueLen != sizeof cls || a->pValue == nullptr) return CKR_ATTRIBUTE_READ_ONLY;
      memcpy(&cls, a->pValue, sizeof cls);
      return cls == src->object_class ? CKR_OK : CKR_ATTRIBUTE_READ_ONLY;
    }
    case CKA_TOKEN:
    case CKA_PRIVATE: {
      const uint8_t have = a->type == CKA_TOKEN ? src->token : src->is_private;
      if (a->ulValueLen != 1 || a->pValue == nullptr) return CKR_ATTRIBUTE_READ_ONLY;
      return (*(const CK_BBOOL *)a->pValue != 0) == (have != 0) ? CKR_OK : CKR_ATTRIBUTE_READ_ONLY;
    }
    case CKA_LABEL:
      if (a->ulValueLen > OBJ_HEADER_FIELD_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
      memset(hdr->label, 0, sizeof hdr->label);
      return obj_template_set_field(a, hdr->label, &hdr->label_len);
    case CKA_ID:
      if (a->ulValueLen > OBJ_HEADER_FIELD_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
      memset(hdr->id, 0, sizeof hdr->id);
      return obj_template_set_field(a, hdr->id, &hdr->id_len);
    default:
      return CKR_ATTRIBUTE_READ_ONLY;
  }
}

}  // namespace

void obj_find_reset(session_t *session) {
  if (session == nullptr) return;
  session->find_active = 0;
  session->found_count = 0;
  session->found_cursor = 0;
}

CK_RV object_create_body(CK_SESSION_HANDLE hs, const CK_ATTRIBUTE *tmpl, CK_ULONG count,
                         CK_OBJECT_HANDLE *out) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (out == nullptr || count == 0 || tmpl == nullptr) return CKR_ARGUMENTS_BAD;
  if (!session_rw(s)) return CKR_SESSION_READ_ONLY;
  CK_OBJECT_CLASS cls = 0;
  rv = obj_template_class(tmpl, count, &cls);
  if (rv != CKR_OK) return rv;
  object_template_t tpl;
  rv = parse_by_class(dev, cls, tmpl, count, &tpl);
  if (rv != CKR_OK) return rv;
  if (tpl.token && !session_writes_token(s, dev)) rv = CKR_SESSION_READ_ONLY;
  if (rv == CKR_OK) rv = obj_template_placement_check(dev, &tpl);
  if (rv == CKR_OK) rv = store_parsed(dev, s, &tpl, out);
  obj_template_free(&tpl);
  return rv;
}

CK_RV object_copy_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h, const CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, CK_OBJECT_HANDLE *out) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (out == nullptr || (tmpl == nullptr && count != 0)) return CKR_ARGUMENTS_BAD;
  *out = 0;
  if (!session_rw(s)) return CKR_SESSION_READ_ONLY;
  object_t *src = nullptr;
  if (obj_lookup(dev, s, h, &src) != CKR_OK) return CKR_OBJECT_HANDLE_INVALID;
  // A copy is a token object exactly when its source is one.
  if (src->token && !session_writes_token(s, dev)) return CKR_SESSION_READ_ONLY;
  object_header_t hdr = src->header;
  for (CK_ULONG i = 0; i < count; i++) {
    rv = copy_entry(src, &tmpl[i], &hdr);
    if (rv != CKR_OK) return rv;
  }
  if (src->object_class == CKO_PUBLIC_KEY || src->object_class == CKO_PRIVATE_KEY ||
      src->object_class == CKO_SECRET_KEY) {
    return obj_copy_on_device(dev, s, h, hdr.label, hdr.label_len, hdr.id, hdr.id_len, out);
  }
  if (src->value == nullptr || src->value_len == 0) return CKR_ACTION_PROHIBITED;
  return obj_create(dev, s, src->object_class, src->is_private, src->token, &hdr, src->value, out);
}

CK_RV object_destroy_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (!session_rw(s)) return CKR_SESSION_READ_ONLY;
  // The store frees a token public key held only in the cache without
  // asking; the host still may not destroy a token object.
  object_t *obj = nullptr;
  if (obj_lookup(dev, s, h, &obj) == CKR_OK && obj->token && !session_writes_token(s, dev)) {
    return CKR_SESSION_READ_ONLY;
  }
  return obj_destroy(dev, s, h);
}

CK_RV object_size_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h, CK_ULONG *size) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (size == nullptr) return CKR_ARGUMENTS_BAD;
  object_t *obj = nullptr;
  rv = obj_lookup(dev, s, h, &obj);
  if (rv != CKR_OK) return rv;
  if (!obj->token) {
    *size = 0;
  } else if (obj->object_class == CKO_PRIVATE_KEY || obj->object_class == CKO_SECRET_KEY) {
    *size = FILE_BYTES;
  } else {
    *size = (CK_ULONG)((obj->value_len + HEADER_BYTES + FILE_BYTES - 1) / FILE_BYTES * FILE_BYTES);
  }
  return CKR_OK;
}

CK_RV object_get_attributes_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h, CK_ATTRIBUTE *tmpl,
                                 CK_ULONG count) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (count == 0 || tmpl == nullptr) return CKR_ARGUMENTS_BAD;
  // These three leave the other attributes to be answered; the last one
  // seen is what the caller gets.
  CK_RV kept = CKR_OK;
  for (CK_ULONG i = 0; i < count; i++) {
    rv = obj_get_attribute(dev, s, h, &tmpl[i]);
    if (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID ||
        rv == CKR_BUFFER_TOO_SMALL) {
      kept = rv;
    } else if (rv != CKR_OK) {
      return rv;
    }
  }
  return kept;
}

CK_RV object_set_attributes_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE h,
                                 const CK_ATTRIBUTE *tmpl, CK_ULONG count) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (count == 0 || tmpl == nullptr) return CKR_ARGUMENTS_BAD;
  return obj_set_attribute_values(dev, s, h, tmpl, count);
}

CK_RV find_init_body(CK_SESSION_HANDLE hs, const CK_ATTRIBUTE *tmpl, CK_ULONG count) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (s->find_active) return CKR_OPERATION_ACTIVE;
  if (tmpl == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  s->find_active = 1;
  s->found_count = 0;
  s->found_cursor = 0;
  for (CK_ULONG n = 0; s->found_count < P11_MAX_FIND_RESULTS; n++) {
    const CK_OBJECT_HANDLE h = obj_handle_by_ordinal(dev, s, n);
    if (h == 0) break;
    if (obj_matches_template(dev, s, h, tmpl, count)) s->found[s->found_count++] = h;
  }
  return CKR_OK;
}

CK_RV find_body(CK_SESSION_HANDLE hs, CK_OBJECT_HANDLE *out, CK_ULONG max, CK_ULONG *count) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (!s->find_active) return CKR_OPERATION_NOT_INITIALIZED;
  if (max == 0 || out == nullptr || count == nullptr) return CKR_ARGUMENTS_BAD;
  CK_ULONG n = s->found_count - s->found_cursor;
  if (n > max) n = max;
  memcpy(out, &s->found[s->found_cursor], n * sizeof *out);
  *count = n;
  s->found_cursor += n;
  return CKR_OK;
}

CK_RV find_final_body(CK_SESSION_HANDLE hs) {
  device_t *dev = nullptr;
  session_t *s = nullptr;
  CK_RV rv = p11_session_check(hs, &dev, &s);
  if (rv != CKR_OK) return rv;
  if (!s->find_active) return CKR_OPERATION_NOT_INITIALIZED;
  obj_find_reset(s);
  return CKR_OK;
}
