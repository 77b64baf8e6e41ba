/* The token object store: token objects in the device's files.
 *
 * Data objects and certificates are written by the library as a chain: the
 * 104-byte header followed by the value, cut into pieces of at most 2040
 * bytes. The head goes to the highest free file h, every further piece to
 * the next free file below; every file of the chain carries chain id h, the
 * head is the file whose chain id is its own index. Type bytes written:
 * 0x83/0x8C (private/public data object), 0xC3/0xCC (certificates), the
 * same in every file of a chain: a file of another type that carries a
 * chain's id is not one of its pieces (other software on the device may
 * write such files), and no walk reads or deletes it. The free files
 * together must hold value + 104 bytes.
 *
 * Keys live in key containers, one file each, made by the device
 * (generation, import, copy): generated and imported keys and secret keys
 * go to the lowest free file, copies to the highest, which must not be
 * file 0. A token secret key keeps no value on the host (value null,
 * value_len = the key length, size 0xFFFF).
 *
 * Every function returns a CKR; a handle output is set to 0 first and to
 * the new handle on success (it may be null). The directory words in the
 * device record are refreshed before every allocation of files and after
 * failures. Key material goes to the device only over an encrypted channel:
 * imports and token secret keys need a user login before any frame.
 * Removing a chain deletes its pieces before its head and stops at the
 * first refusal, so a file is never left headless; the object then stays
 * cached for a second attempt.
 *
 * Another process may destroy an object and put another one into the same
 * files. Before a token object's files are deleted or rewritten, the
 * device's copy is compared with the cached object (the head file of a data
 * object or certificate, the stored header of a key); on any difference the
 * cached object goes, CKR_OBJECT_HANDLE_INVALID is returned and nothing is
 * deleted or written.
 */
#ifndef TOLVEX_OBJECTS_STORE_H
#define TOLVEX_OBJECTS_STORE_H

#include <stdint.h>

#include "device/dev_status.h"
#include "objects/object.h"
#include "tolvex/pkcs11.h"

/* Key lengths in bytes by obj_type: AES 16/24/32, Kalyna 16/32, 32/64, 64,
 * GOST 28147 32, the Kupyna MACs 32/48/64, generic and other keyed-hash
 * types 1..512; any other type none. CKR_OK or CKR_ATTRIBUTE_VALUE_INVALID. */
CK_RV obj_key_size_check(uint8_t obj_type, int32_t len);

/* The normal user (read-write or read-only) is logged in: private objects
 * and key material may be handled. */
bool obj_user_logged_in(const device_t *dev);

/* A data object (CKO_DATA), certificate or secret key from a parsed
 * template; the value has header->size bytes. Certificates must parse and
 * carry a subject key identifier of 20 or 32 bytes (it becomes the key
 * hash), else CKR_ATTRIBUTE_VALUE_INVALID. A stored certificate brings its
 * public-key object: a token certificate whose public key (by its value
 * and id) is not cached needs a free cache entry for it besides its own,
 * else CKR_HOST_MEMORY before any frame; so does a token certificate's
 * new value or id in obj_rewrite. */
CK_RV obj_create(device_t *dev, session_t *session, CK_OBJECT_CLASS cls, int is_private, int token,
                 const object_header_t *header, const uint8_t *value, CK_OBJECT_HANDLE *h);

/* Writes header + value (v bytes) as a chain headed by dir_chain_id(word)
 * with the word's type byte, into the files free in dev->directory. When
 * the head is free there, files of the four types above that still carry
 * its index as chain id (left without their head) are deleted first; a
 * refused deletion stops the write. On a refused write the files this
 * write wrote are deleted again, pieces first, and the mapped status
 * returned; the refusal's status is kept as the session's device error
 * (session may be null). */
CK_RV obj_store_write(device_t *dev, session_t *session, uint32_t word,
                      const object_header_t *header, const uint8_t *value, uint64_t v);

/* Loads the object headed by file index into the cache (directory: the
 * words of the walk); length fields read from the device are bounded to
 * 32. CKR_OK when the object and the public key it implies are in, also
 * with no frame when the cache already holds the object of the word's
 * kind at that head. An object that cannot be read whole is not kept, and
 * the result says why: CKR_HOST_MEMORY for a full cache (or no memory),
 * else the mapped device status, or CKR_GENERAL_ERROR for what does not
 * parse. *read_status (may be null) gets the raw status of the read of
 * the object's files that failed, else DEV_OK. A certificate or private
 * key kept without its public key gives that step's result (a key type
 * without a public value: CKR_FUNCTION_FAILED). */
CK_RV obj_load(device_t *dev, const uint32_t *directory, uint8_t index, dev_status_t *read_status);

/* A token object's files, then its record. A public-key object has no
 * files: its record alone goes. The public key of a destroyed key or
 * certificate stays until the host destroys it too. */
CK_RV obj_destroy(device_t *dev, session_t *session, CK_OBJECT_HANDLE h);

/* Label and id changes of a key; token keys through the device's header
 * rewrite (CKR_ATTRIBUTE_READ_ONLY before firmware 8.5, with no frame). */
CK_RV obj_set_key_header(device_t *dev, session_t *session, CK_OBJECT_HANDLE h,
                         const object_header_t *header);

/* New header and value of a data object or certificate (value of
 * header->size bytes). A token object gets a new chain, written whole
 * before the old one is removed, whenever the free files hold a second
 * chain (a failure of that removal is returned after the cache took the new
 * chain). Without that room a change that keeps the value and the private
 * flag rewrites the head file in place (deleted, then written again; a
 * refused write puts the saved file back) and reads the directory, the
 * head file and its pieces again: when another process swept the pieces
 * meanwhile (those found hold their parts and end short) and that
 * directory still shows the file as the head of this object's kind and
 * chain, the head just written is deleted; when the directory shows
 * anything else there, or a piece differs, nothing is deleted (the head
 * may be another process's look-alike); either way the object goes and
 * CKR_DEVICE_ERROR is returned. A look-alike whose head was written before
 * that directory read and its pieces only after it is still taken for a
 * swept head and deleted. A refused read of that walk is returned with
 * nothing deleted and the new header cached. Any other change without room
 * is CKR_DEVICE_MEMORY. */
CK_RV obj_rewrite(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, int is_private,
                  const object_header_t *header, const uint8_t *value);

/* Copy of a token private or secret key under a new label and id (at most
 * 32 bytes each; an empty id keeps the source's) into the highest free
 * file; firmware 8.5 or later. */
CK_RV obj_copy_on_device(device_t *dev, session_t *session, CK_OBJECT_HANDLE h, const uint8_t *label,
                         uint64_t label_len, const uint8_t *id, uint64_t id_len,
                         CK_OBJECT_HANDLE *out);

/* Private key import: the key blob goes to the lowest free file. */
CK_RV obj_private_key_import_on_device(device_t *dev, session_t *session,
                                       const object_header_t *header, const uint8_t *blob,
                                       uint64_t len, CK_OBJECT_HANDLE *h);

/* The private key in file index as a cache object, its header read back
 * and its id as a load shows it (the key hash for an empty id); on failure
 * the key file is deleted. obj may be null. */
CK_RV obj_register_device_key(device_t *dev, session_t *session, uint8_t index, CK_OBJECT_HANDLE *h,
                              object_t **obj);

/* Key pair on the device: the private key and its token public-key object
 * (an existing one with the same value and id is reused). Two free cache
 * entries are needed, else CKR_HOST_MEMORY before any frame. */
CK_RV obj_generate_key_pair(device_t *dev, session_t *session, const object_header_t *header,
                            CK_OBJECT_HANDLE *private_h, CK_OBJECT_HANDLE *public_h);

/* Secret key: session keys from the device's random source, token keys
 * made by the device. Both carry ATTR_FLAG_LOCAL. */
CK_RV obj_generate_secret_key(device_t *dev, session_t *session, int is_private, int token,
                              const object_header_t *header, CK_OBJECT_HANDLE *h);

#endif
