#include "objects/attribute_write.h"

#include <stdlib.h>
#include <string.h>

#include "crypto/sym/ct.h"
#include "device/commands.h"
#include "device/device.h"
#include "objects/attributes.h"
#include "objects/store.h"
#include "objects/template.h"
#include "pkcs11/session.h"

namespace {

/* Attribute values never exceed this; a longer search value cannot match. */
constexpr CK_ULONG MATCH_VALUE_MAX = 262144;
/* Most search values (class, key type, label, id) fit without an allocation. */
constexpr CK_ULONG MATCH_STACK_SCRATCH = 256;

/* Buffers read for one call, freed together on every path. */
class owned_buffers_t {
 public:
  owned_buffers_t() = default;
  owned_buffers_t(const owned_buffers_t &) = delete;
  owned_buffers_t &operator=(const owned_buffers_t &) = delete;
  // Values of extractable secret keys pass through here.
  ~owned_buffers_t() {
    for (size_t i = 0; i < used_; i++) {
      secure_zero(bufs_[i], lens_[i]);
      free(bufs_[i]);
    }
  }
  uint8_t *alloc(CK_ULONG len) {
    if (used_ == sizeof bufs_ / sizeof bufs_[0]) return nullptr;
    uint8_t *p = (uint8_t *)malloc(len);
    if (p == nullptr) return nullptr;
    bufs_[used_] = p;
    lens_[used_++] = len;
    return p;
  }

 private:
  uint8_t *bufs_[8] = {};
  CK_ULONG lens_[8] = {};
  size_t used_ = 0;
};

/* The object's current value of a, into a fresh buffer (none for an empty
 * value). CKR_ATTRIBUTE_SENSITIVE and other read failures are returned. */
CK_RV read_current(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type,
                   owned_buffers_t *bufs, CK_ATTRIBUTE *out) {
  *out = CK_ATTRIBUTE{type, nullptr, 0};
  CK_RV rv = obj_get_attribute(dev, session, h, out);
  if (rv != CKR_OK || out->ulValueLen == 0) {
    out->pValue = nullptr;
    return rv;
  }
  out->pValue = bufs->alloc(out->ulValueLen);
  if (out->pValue == nullptr) return CKR_HOST_MEMORY;
  return obj_get_attribute(dev, session, h, out);
}

/* Whether entry e would change the object: *changed set, or the read error. */
CK_RV entry_changes(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, const CK_ATTRIBUTE *e,
                    bool *changed) {
  owned_buffers_t bufs;
  CK_ATTRIBUTE cur;
  CK_RV rv = read_current(dev, session, h, e->type, &bufs, &cur);
  if (rv == CKR_ATTRIBUTE_SENSITIVE) {
    *changed = true;
    return CKR_OK;
  }
  if (rv != CKR_OK) return rv;
  *changed = e->ulValueLen != cur.ulValueLen ||
             (cur.ulValueLen != 0 && memcmp(e->pValue, cur.pValue, cur.ulValueLen) != 0);
  return CKR_OK;
}

bool allowed_change(CK_OBJECT_CLASS cls, CK_ATTRIBUTE_TYPE t) {
  switch (cls) {
    case CKO_DATA:
      return t == CKA_PRIVATE || t == CKA_LABEL || t == CKA_APPLICATION || t == CKA_VALUE ||
             t == CKA_OBJECT_ID || t == CKA_ID;
    case CKO_CERTIFICATE:
      return t == CKA_PRIVATE || t == CKA_LABEL || t == CKA_VALUE || t == CKA_ID ||
             t == CKA_CERTIFICATE_CATEGORY;
    default:
      return t == CKA_LABEL || t == CKA_ID;
  }
}

const CK_ATTRIBUTE *first_of(const CK_ATTRIBUTE *const *changed, CK_ULONG n, CK_ATTRIBUTE_TYPE t) {
  for (CK_ULONG i = 0; i < n; i++) {
    if (changed[i]->type == t) return changed[i];
  }
  return nullptr;
}

/* Label and id changes applied to a copy of a header. */
CK_RV apply_key_fields(const CK_ATTRIBUTE *const *changed, CK_ULONG n, object_header_t *hdr) {
  for (CK_ULONG i = 0; i < n; i++) {
    CK_RV rv = changed[i]->type == CKA_LABEL
                   ? obj_template_set_field(changed[i], hdr->label, &hdr->label_len)
                   : obj_template_set_field(changed[i], hdr->id, &hdr->id_len);
    if (rv != CKR_OK) return rv;
  }
  return CKR_OK;
}

/* Data objects and certificates: the whole object parsed again from its
 * current attributes with the changes in place, then written anew. */
CK_RV rebuild(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, const object_t *obj,
              const CK_ATTRIBUTE *const *changed, CK_ULONG n) {
  static const CK_ATTRIBUTE_TYPE data_list[] = {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL,
                                                CKA_ID, CKA_APPLICATION, CKA_VALUE};
  static const CK_ATTRIBUTE_TYPE cert_list[] = {CKA_CLASS,   CKA_TOKEN,
                                                CKA_PRIVATE, CKA_LABEL,
                                                CKA_ID,      CKA_CERTIFICATE_TYPE,
                                                CKA_CERTIFICATE_CATEGORY, CKA_VALUE};
  const bool data = obj->object_class == CKO_DATA;
  const CK_ATTRIBUTE_TYPE *list = data ? data_list : cert_list;
  const CK_ULONG list_len = data ? sizeof data_list / sizeof data_list[0]
                                 : sizeof cert_list / sizeof cert_list[0];
  // Both name the one id of a data object: two different new values leave
  // no single answer.
  const CK_ATTRIBUTE *id = first_of(changed, n, CKA_ID);
  if (data) {
    const CK_ATTRIBUTE *oid = first_of(changed, n, CKA_OBJECT_ID);
    if (id != nullptr && oid != nullptr &&
        (id->ulValueLen != oid->ulValueLen ||
         (id->ulValueLen != 0 && memcmp(id->pValue, oid->pValue, id->ulValueLen) != 0))) {
      return CKR_TEMPLATE_INCONSISTENT;
    }
    if (id == nullptr) id = oid;
  }
  owned_buffers_t bufs;
  CK_ATTRIBUTE full[8];
  for (CK_ULONG i = 0; i < list_len; i++) {
    const CK_ATTRIBUTE *c = list[i] == CKA_ID ? id : first_of(changed, n, list[i]);
    if (c != nullptr) {
      full[i] = *c;
      continue;
    }
    CK_RV rv = read_current(dev, session, h, list[i], &bufs, &full[i]);
    if (rv != CKR_OK) return rv;
  }
  object_template_t tpl;
  CK_RV rv = data ? obj_template_parse_data(dev, full, list_len, &tpl)
                  : obj_template_parse_certificate(dev, full, list_len, &tpl);
  if (rv != CKR_OK) return rv;
  if (tpl.token != obj->token) rv = CKR_ATTRIBUTE_READ_ONLY;
  if (rv == CKR_OK) rv = obj_template_placement_check(dev, &tpl);
  if (rv == CKR_OK) {
    tpl.header.flags |= obj->header.flags & ATTR_FLAG_NOT_MODIFIABLE;
    rv = obj_rewrite(dev, session, h, tpl.is_private, &tpl.header, tpl.value);
  }
  obj_template_free(&tpl);
  return rv;
}

}  // namespace

CK_RV obj_set_public_key_attributes(object_t *obj, const CK_ATTRIBUTE *const *changed,
                                    CK_ULONG count) {
  if (obj == nullptr || (changed == nullptr && count != 0)) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; i++) {
    if (!allowed_change(CKO_PUBLIC_KEY, changed[i]->type)) return CKR_ATTRIBUTE_READ_ONLY;
  }
  object_header_t hdr = obj->header;
  CK_RV rv = apply_key_fields(changed, count, &hdr);
  if (rv == CKR_OK) obj->header = hdr;
  return rv;
}

CK_RV obj_set_attribute_values(device_t *dev, session_t *session, CK_OBJECT_HANDLE h,
                               const CK_ATTRIBUTE *tmpl, CK_ULONG count) {
  object_t *obj = nullptr;
  CK_RV rv = obj_lookup(dev, session, h, &obj);
  if (rv != CKR_OK) return rv;
  if (count == 0) return CKR_OK;
  if (tmpl == nullptr || session == nullptr) return CKR_ARGUMENTS_BAD;
  const CK_ATTRIBUTE **changed = (const CK_ATTRIBUTE **)malloc(count * sizeof *changed);
  if (changed == nullptr) return CKR_HOST_MEMORY;
  CK_ULONG n = 0;
  for (CK_ULONG i = 0; i < count && rv == CKR_OK; i++) {
    const CK_ATTRIBUTE *e = &tmpl[i];
    if (e->pValue == nullptr && e->ulValueLen != 0) {
      rv = CKR_ATTRIBUTE_VALUE_INVALID;
      break;
    }
    bool differs = false;
    rv = entry_changes(dev, session, h, e, &differs);
    if (rv == CKR_OK && differs) changed[n++] = e;
  }
  // Reading may have asked the device, which can drop objects on a failure.
  if (rv == CKR_OK) rv = obj_lookup(dev, session, h, &obj);
  if (rv != CKR_OK || n == 0) {
    free(changed);
    return rv;
  }
  const CK_OBJECT_CLASS cls = obj->object_class;
  if (obj->token && !session_writes_token(session, dev)) {
    rv = CKR_SESSION_READ_ONLY;
  } else if (cls > CKO_SECRET_KEY) {
    rv = CKR_ATTRIBUTE_TYPE_INVALID;
  } else if (obj->header.flags & ATTR_FLAG_NOT_MODIFIABLE) {
    rv = CKR_ATTRIBUTE_READ_ONLY;
  }
  for (CK_ULONG i = 0; i < n && rv == CKR_OK; i++) {
    if (!allowed_change(cls, changed[i]->type)) rv = CKR_ATTRIBUTE_READ_ONLY;
  }
  if (rv == CKR_OK) {
    if (cls == CKO_DATA || cls == CKO_CERTIFICATE) {
      rv = rebuild(dev, session, h, obj, changed, n);
    } else if (cls == CKO_PUBLIC_KEY) {
      rv = obj_set_public_key_attributes(obj, changed, n);
    } else {
      object_header_t hdr = obj->header;
      if (obj->token && !dev_fw_8_5(dev)) rv = CKR_ATTRIBUTE_READ_ONLY;
      if (rv == CKR_OK) rv = apply_key_fields(changed, n, &hdr);
      if (rv == CKR_OK) rv = obj_set_key_header(dev, session, h, &hdr);
    }
  }
  free(changed);
  return rv;
}

int obj_matches_template(device_t *dev, session_t *session, CK_OBJECT_HANDLE h,
                         const CK_ATTRIBUTE *tmpl, CK_ULONG count) {
  if (count == 0) return 1;
  if (tmpl == nullptr) return 0;
  // The scratch holds the longest value asked for: an attribute that does
  // not fit in it cannot be equal.
  CK_ULONG longest = 0;
  for (CK_ULONG i = 0; i < count; i++) {
    if (tmpl[i].pValue == nullptr) continue;
    if (tmpl[i].ulValueLen > MATCH_VALUE_MAX) return 0;
    if (tmpl[i].ulValueLen > longest) longest = tmpl[i].ulValueLen;
  }
  uint8_t stack[MATCH_STACK_SCRATCH];
  uint8_t *scratch = stack;
  if (longest > sizeof stack) {
    scratch = (uint8_t *)malloc(longest);
    if (scratch == nullptr) return 0;
  }
  int match = 1;
  for (CK_ULONG i = 0; i < count && match; i++) {
    const CK_ATTRIBUTE *e = &tmpl[i];
    if (e->pValue == nullptr) continue;
    CK_ATTRIBUTE a{e->type, scratch, e->ulValueLen};
    match = obj_get_attribute(dev, session, h, &a) == CKR_OK && a.ulValueLen == e->ulValueLen &&
            (e->ulValueLen == 0 || memcmp(scratch, e->pValue, e->ulValueLen) == 0);
  }
  secure_zero(scratch, longest);
  if (scratch != stack) free(scratch);
  return match;
}
