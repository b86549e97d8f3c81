// The OS disk access layer of the simulated board: a list of registered
// disks, found by name. Called on firmware threads only.
#include <string.h>

#include "os/disk_access.h"

namespace {

// Keeps the registered disks in a singly linked list and routes each access call by name to that
// disk's operations. The list links the callers' own records through their next field, so a record
// must stay alive until it is unregistered. Nothing here locks, so calls must not overlap.
disk_info *g_disks = nullptr;

disk_info *find(const char *name) {
    if (!name) {
        return nullptr;
    }
    for (disk_info *d = g_disks; d; d = d->next) {
        if (strcmp(d->name, name) == 0) {
            return d;
        }
    }
    return nullptr;
}

}  // namespace

int disk_access_register(disk_info *disk) {
    if (!disk || !disk->name || !disk->ops) {
        return -KY_OS_EINVAL;
    }
    disk_info *other = find(disk->name);
    // Registering a listed record again succeeds without relinking it; pushing it twice would make
    // the list circular, and find could loop forever.
    if (other == disk) {
        return 0;
    }
    if (other) {
        return -KY_OS_EINVAL;
    }
    disk->next = g_disks;
    g_disks = disk;
    return 0;
}

int disk_access_unregister(disk_info *disk) {
    // Walks the links rather than the records, so removing the head needs no special case.
    for (disk_info **p = &g_disks; *p; p = &(*p)->next) {
        if (*p == disk) {
            *p = disk->next;
            disk->next = nullptr;
            return 0;
        }
    }
    return -KY_OS_EINVAL;
}

int disk_access_init(const char *name) {
    disk_info *d = find(name);
    if (!d) {
        return -KY_OS_ENODEV;
    }
    return d->ops->init ? d->ops->init(d) : 0;
}

int disk_access_status(const char *name) {
    disk_info *d = find(name);
    if (!d) {
        // An unknown name counts as a missing medium here, where the other calls return
        // -KY_OS_ENODEV.
        return DISK_STATUS_NOMEDIA;
    }
    return d->ops->status ? d->ops->status(d) : DISK_STATUS_OK;
}

int disk_access_read(const char *name, uint8_t *buf, uint32_t start_sector, uint32_t count) {
    disk_info *d = find(name);
    if (!d) {
        return -KY_OS_ENODEV;
    }
    return d->ops->read ? d->ops->read(d, buf, start_sector, count) : -KY_OS_ENOTSUP;
}

int disk_access_write(const char *name, const uint8_t *buf, uint32_t start_sector, uint32_t count) {
    disk_info *d = find(name);
    if (!d) {
        return -KY_OS_ENODEV;
    }
    return d->ops->write ? d->ops->write(d, buf, start_sector, count) : -KY_OS_ENOTSUP;
}

int disk_access_ioctl(const char *name, uint8_t cmd, void *buf) {
    disk_info *d = find(name);
    if (!d) {
        return -KY_OS_ENODEV;
    }
    return d->ops->ioctl ? d->ops->ioctl(d, cmd, buf) : -KY_OS_ENOTSUP;
}
