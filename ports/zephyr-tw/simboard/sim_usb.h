// The simulated board's USB device and the host on its other end: what the
// host would see of the device (its descriptors and interfaces), the host's
// block commands to the mass-storage class, and the drive server that turns
// a Network Block Device client into that host.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "os/usbd.h"

// ---- What the host sees ----

struct sim_usb_interface {
    const char *class_name;  // "cdc_acm_0", "cdc_acm_1", "msc_0"
    const char *label;       // interface string, NULL for none
};
struct sim_usb_host_view {
    bool enabled;  // attached to the bus (the host enumerated it)
    uint16_t vid, pid, bcd_usb, bcd_device;
    uint8_t mps0, dev_class, dev_subclass, dev_protocol;
    uint16_t langid;  // 0 without a language descriptor
    const char *manufacturer;
    const char *product;
    const char *serial_number;
    uint8_t config_value;  // 0 without a configuration
    uint8_t config_attributes;  // bmAttributes, bit 7 included
    uint16_t max_power_ma;
    int interface_count;
    sim_usb_interface interfaces[3];
    // The mass-storage logical unit (NULL disk: none).
    const char *msc_disk;
    const char *msc_vendor, *msc_product, *msc_revision;
};
// From any thread. False when no device was initialised.
bool sim_usb_host_view_get(sim_usb_host_view *out);
// A readable description, one fact a line ("idVendor 0x1209", ...).
std::string sim_usb_describe(void);
// Forgets the device (unit tests: a fresh board between tests). From a
// firmware thread, with no host command in flight.
void sim_usb_reset_for_test(void);

// ---- Host commands to the mass-storage class ----
//
// Each command asks the disk's status first, as the class does before
// every host command; a write command then calls write and, whatever the
// write returned, the sync ioctl, as the class does at the end of every
// WRITE(10). Commands carry at most SIM_MSC_MAX_SECTORS sectors.
#define SIM_MSC_MAX_SECTORS (128u)

enum sim_msc_op {
    SIM_MSC_CAPACITY,  // status, then sector count and size
    SIM_MSC_STATUS,
    SIM_MSC_READ,
    SIM_MSC_WRITE,
    SIM_MSC_SYNC,
};
enum sim_msc_result {
    SIM_MSC_OK,
    SIM_MSC_NO_MEDIA,
    SIM_MSC_WRITE_PROTECTED,
    SIM_MSC_OUT_OF_RANGE,
    SIM_MSC_IO_ERROR,
    SIM_MSC_OFFLINE,  // the device is not attached
};
struct sim_msc_command {
    sim_msc_op op;
    uint32_t lba;
    uint32_t count;
    uint8_t *buf;  // count * sector size bytes
    // Results.
    sim_msc_result result;
    bool write_protected;  // from the status answer
    uint32_t sectors;      // SIM_MSC_CAPACITY
    uint32_t sector_size;
};
// From a host thread (never a firmware thread): runs one command on the
// mass-storage thread and waits for it. Returns the result, also stored in
// the command. SIM_MSC_OFFLINE at once while the device is not enabled.
sim_msc_result sim_msc_execute(sim_msc_command *cmd);
// From a host thread: waits up to `ms` (-1: for ever) until the device is
// enabled; true when it is.
bool sim_msc_wait_online(int ms);
bool sim_msc_online(void);

// ---- The drive server ----
//
// A Network Block Device server on a Unix socket. One host at a time: a
// second client waits in the listen queue until the first one has gone.
// Connecting is the host plugging in, disconnecting is unplugging it.

// Starts serving at `path` (NULL: a per-run path). Prints "drive: PATH" on
// `out`. The listening socket survives a warm reboot. Exits the process on
// failure (an unusable path).
void sim_drive_start(const char *path, FILE *out);
// Stops serving and removes the socket (at process exit).
void sim_drive_stop(void);
const char *sim_drive_path(void);
// Called on the server thread when a host plugs in (true) and unplugs.
void sim_drive_set_plug_hook(void (*hook)(bool plugged));
bool sim_drive_host_attached(void);
