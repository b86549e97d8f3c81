// The OS's USB device stack: a device context collects string descriptors,
// configurations and class instances, then is initialised and enabled. The
// class instances are the board's (found by name): "cdc_acm_0" and
// "cdc_acm_1" (serial ports over the UART devices of the same names) and
// "msc_0" (mass storage). The stack runs the protocol in its own threads;
// the mass-storage class runs its host's commands in the mass-storage
// thread, through the disk access layer (os/disk_access.h).
//
// Records passed in (descriptors, configurations, logical units) are kept by
// reference and must live as long as the device: define them with the
// macros below, at file scope.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "os/disk_access.h"

#ifndef KY_OS_EPERM
#define KY_OS_EPERM (1)
#endif
#ifndef KY_OS_ENOMEM
#define KY_OS_ENOMEM (12)
#endif

enum usbd_speed {
    USBD_SPEED_FS = 1,  // full speed, 12 Mbit/s
    USBD_SPEED_HS = 2,
};

// Configuration attributes (bmAttributes bits besides the fixed bit 7).
#define USB_SCD_SELF_POWERED (0x40)
#define USB_SCD_REMOTE_WAKEUP (0x20)

// Device class codes.
#define USB_BCC_MISCELLANEOUS (0xEF)
#define USB_MISC_SUBCLASS_COMMON (0x02)
#define USB_MISC_PROTOCOL_IAD (0x01)

// String descriptors.
enum usbd_desc_usage {
    USBD_DUT_STRING_LANG,
    USBD_DUT_STRING_MANUFACTURER,
    USBD_DUT_STRING_PRODUCT,
    USBD_DUT_STRING_SERIAL_NUMBER,
};
struct usbd_desc_node {
    enum usbd_desc_usage usage;
    uint16_t langid;   // USBD_DUT_STRING_LANG: the language id
    const char *text;  // the other kinds: ASCII text
    uint8_t index;     // set by the stack: the string's index
    struct usbd_desc_node *next;
};
#define USBD_DESC_LANG_DEFINE(name) static struct usbd_desc_node name = {USBD_DUT_STRING_LANG, 0x0409, 0, 0, 0}
#define USBD_DESC_MANUFACTURER_DEFINE(name, str) \
    static struct usbd_desc_node name = {USBD_DUT_STRING_MANUFACTURER, 0, str, 0, 0}
#define USBD_DESC_PRODUCT_DEFINE(name, str) static struct usbd_desc_node name = {USBD_DUT_STRING_PRODUCT, 0, str, 0, 0}
#define USBD_DESC_SERIAL_NUMBER_DEFINE(name, str) \
    static struct usbd_desc_node name = {USBD_DUT_STRING_SERIAL_NUMBER, 0, str, 0, 0}

// A configuration: attributes (USB_SCD_ bits; 0 = bus powered) and the
// current it draws, in mA. The stack numbers configurations from 1 in the
// order they are added for a speed.
struct usbd_config_node {
    uint8_t attributes;
    uint16_t max_power_ma;
    uint8_t value;  // set by the stack
    struct usbd_config_node *next;
};
#define USBD_CONFIGURATION_DEFINE(name, attrib, power_ma) \
    static struct usbd_config_node name = {(uint8_t)(attrib), (uint16_t)(power_ma), 0, 0}

// A logical unit of the mass-storage class: the disk it exports and its
// SCSI inquiry strings (NULL for the OS's defaults: vendor "Zephyr",
// product "FlashDisk", revision "0.00").
struct usbd_msc_lun {
    const char *disk;
    const char *vendor;
    const char *product;
    const char *revision;
};
#define USBD_DEFINE_MSC_LUN(id, disk_name, t_vendor, t_product, t_revision) \
    static const struct usbd_msc_lun usbd_msc_lun_##id = {disk_name, t_vendor, t_product, t_revision}
// Adds a logical unit to the mass-storage class (before usbd_init). 0;
// -EINVAL without a disk name; -ENOMEM when every unit is taken (the board
// has one).
int usbd_msc_register_lun(const struct usbd_msc_lun *lun);

// Messages of the stack to the application.
enum usbd_msg_type {
    USBD_MSG_VBUS_READY,
    USBD_MSG_VBUS_REMOVED,
    USBD_MSG_RESUME,
    USBD_MSG_SUSPEND,
    USBD_MSG_RESET,
    USBD_MSG_CONFIGURATION,
    USBD_MSG_UDC_ERROR,
    USBD_MSG_STACK_ERROR,
};
struct usbd_msg {
    enum usbd_msg_type type;
    int status;
};
struct usbd_context;
typedef void (*usbd_msg_cb_t)(struct usbd_context *const ctx, const struct usbd_msg *const msg);

// The device context. Its fields belong to the stack.
struct usbd_context {
    const char *name;
    uint16_t vid;
    uint16_t pid;
    uint16_t bcd_usb;
    uint16_t bcd_device;
    uint8_t mps0;
    uint8_t dev_class;
    uint8_t dev_subclass;
    uint8_t dev_protocol;
    struct usbd_desc_node *descs;
    struct usbd_config_node *fs_configs;
    usbd_msg_cb_t msg_cb;
    uint32_t classes;  // registered class instances, a bit each
    bool initialized;
    bool enabled;
};
// A device context with the stack's descriptor defaults: USB 2.0 (bcdUSB
// 0x0200), a 64-byte control endpoint, the OS release as device release
// (0x0404), the given vendor and product ids.
#define USBD_DEVICE_DEFINE(device_name, vendor_id, product_id)                                                \
    static struct usbd_context device_name = {#device_name, (uint16_t)(vendor_id), (uint16_t)(product_id), \
                                              0x0200, 0x0404, 64, 0, 0, 0, 0, 0, 0, 0, false, false}

// Set-up, before usbd_init: 0 or a negated error number (-EPERM once the
// device is initialised, -EALREADY for a record added twice, -EINVAL for a
// bad argument).
int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *desc);
int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *cfg);
// Binds a class instance to configuration `cfg` (its value): -ENODEV for a
// class instance the board does not have, -ENOENT for no such
// configuration, -EALREADY when registered already.
int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
                                uint8_t subclass, uint8_t protocol);
int usbd_device_set_vid(struct usbd_context *ctx, uint16_t vid);
int usbd_device_set_pid(struct usbd_context *ctx, uint16_t pid);
int usbd_device_set_bcd_usb(struct usbd_context *ctx, enum usbd_speed speed, uint16_t bcd);
int usbd_device_set_bcd_device(struct usbd_context *ctx, uint16_t bcd);
// Sets or clears the self-powered attribute of configuration `cfg`.
int usbd_config_attrib_self(struct usbd_context *ctx, enum usbd_speed speed, uint8_t cfg, bool self);
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb);

// usbd_init: -EALREADY when done already; -ENODEV for a context without a
// configuration. usbd_enable (attach to the bus): -EPERM before usbd_init,
// -EALREADY when enabled. usbd_disable: -EALREADY when not enabled.
int usbd_init(struct usbd_context *ctx);
int usbd_enable(struct usbd_context *ctx);
int usbd_disable(struct usbd_context *ctx);
// True when the controller detects VBUS itself (then the application
// enables the device on USBD_MSG_VBUS_READY). Never on this board.
bool usbd_can_detect_vbus(struct usbd_context *ctx);
