/* The list of network HSM partitions: a JSON file named by the environment
 * variable TOLVEX_NEVRA_HSM_CONFIG, read afresh at every slot refresh.
 *
 * The root must be an array (comments are allowed). Each element that is an
 * object with a string member "address" and a number member "partition"
 * names one partition; every other element is skipped without complaint and
 * other members are ignored. A partition with a fraction is cut towards
 * zero; a partition outside 0..2^32-1, or an address that does not fit a
 * slot name, skips its element. The address text is kept as written (it is
 * the slot's name) and read where the connection is made, in the forms of
 * plat_ipv4_parse on every platform.
 */
#ifndef TOLVEX_DEVICE_HSM_LIST_H
#define TOLVEX_DEVICE_HSM_LIST_H

#include <stddef.h>
#include <stdint.h>

constexpr const char HSM_LIST_ENV[] = "TOLVEX_NEVRA_HSM_CONFIG";
constexpr size_t HSM_ADDRESS_MAX = 127; /* characters, as a slot name holds */

typedef void (*hsm_list_fn)(void *ctx, const char *address, uint32_t partition);

/* Calls fn for each valid element, in array order. Returns the number of
 * calls; a missing variable, an unreadable or malformed file, or a root that
 * is not an array give 0. */
size_t hsm_list_read(const char *path, hsm_list_fn fn, void *ctx);

/* The same over JSON text held in memory. */
size_t hsm_list_parse(const char *text, size_t len, hsm_list_fn fn, void *ctx);

#endif
