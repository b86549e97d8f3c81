// What the FAT engine asks of the board: time stamps and volume serial
// numbers.
#include "lib/fatfs/ff.h"
#include "supervisor/port.h"

// The board has no clock for files: every time stamp is 2016-09-01 16:43:34.
DWORD get_fattime(void) {
    return 1226933617;
}

// No random source on this board: the serial number is the first four bytes
// of the processor's unique id.
DWORD make_volid(void) {
    uint8_t id[4] = {0, 0, 0, 0};
    port_get_unique_id(id, sizeof(id));
    return (DWORD)id[0] | (DWORD)id[1] << 8 | (DWORD)id[2] << 16 | (DWORD)id[3] << 24;
}
