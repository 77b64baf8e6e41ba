#ifndef TOLVEX_DEVICE_SLOT_MANAGER_H
#define TOLVEX_DEVICE_SLOT_MANAGER_H

/* Brings the slot table up to date with the devices that can be reached,
 * under the slot-table mutex. */
void slot_table_refresh(void);

#endif
