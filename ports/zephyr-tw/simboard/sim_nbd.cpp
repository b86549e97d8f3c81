// The drive server: the host's side of the simulated board's USB drive.
//
// A host thread serves the Network Block Device protocol (fixed newstyle
// handshake, simple replies) on a Unix socket, so that Debian's NBD tools
// reach the board's drive directly. A client is the USB host: connecting
// plugs the board in, disconnecting unplugs it. Every request becomes the
// block commands a host's SCSI layer would send the mass-storage class
// (sim_usb.h): at most 128 sectors each, the status asked first, a sync at
// the end of each write, a flush as a sync of its own. Requests that are
// not sector-aligned are widened to whole sectors (read, merge, write), as a
// host's block layer would do.
//
// Nothing a client sends is trusted: a bad magic number, an option or
// request it cannot mean, or a connection lost in the middle end that
// connection; requests outside the disk get an error reply; a write's data
// is read in full before any of it reaches the disk.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "simboard/sim_board.h"
#include "simboard/sim_kernel.h"
#include "simboard/sim_usb.h"

namespace {

// ---- Protocol constants ----

constexpr uint64_t NBD_MAGIC = 0x4e42444d41474943ull;        // "NBDMAGIC"
constexpr uint64_t NBD_OPTS_MAGIC = 0x49484156454F5054ull;   // "IHAVEOPT"
constexpr uint64_t NBD_REP_MAGIC = 0x0003e889045565a9ull;
constexpr uint32_t NBD_REQUEST_MAGIC = 0x25609513u;
constexpr uint32_t NBD_SIMPLE_REPLY_MAGIC = 0x67446698u;

constexpr uint16_t NBD_FLAG_FIXED_NEWSTYLE = 1 << 0;
constexpr uint16_t NBD_FLAG_NO_ZEROES = 1 << 1;
constexpr uint32_t NBD_FLAG_C_FIXED_NEWSTYLE = 1 << 0;
constexpr uint32_t NBD_FLAG_C_NO_ZEROES = 1 << 1;

constexpr uint16_t NBD_FLAG_HAS_FLAGS = 1 << 0;
constexpr uint16_t NBD_FLAG_READ_ONLY = 1 << 1;
constexpr uint16_t NBD_FLAG_SEND_FLUSH = 1 << 2;
constexpr uint16_t NBD_FLAG_SEND_FUA = 1 << 3;

enum : uint32_t {
    NBD_OPT_EXPORT_NAME = 1,
    NBD_OPT_ABORT = 2,
    NBD_OPT_LIST = 3,
    NBD_OPT_INFO = 6,
    NBD_OPT_GO = 7,
};
enum : uint32_t {
    NBD_REP_ACK = 1,
    NBD_REP_SERVER = 2,
    NBD_REP_INFO = 3,
    NBD_REP_ERR_UNSUP = 0x80000001u,
    NBD_REP_ERR_INVALID = 0x80000003u,
    NBD_REP_ERR_UNKNOWN = 0x80000006u,
};
enum : uint16_t {
    NBD_INFO_EXPORT = 0,
    NBD_INFO_NAME = 1,
    NBD_INFO_BLOCK_SIZE = 3,
};
enum : uint16_t {
    NBD_CMD_READ = 0,
    NBD_CMD_WRITE = 1,
    NBD_CMD_DISC = 2,
    NBD_CMD_FLUSH = 3,
};
// Error values of the protocol (fixed by it, whatever the host's errno).
enum : uint32_t {
    NBD_EPERM = 1,
    NBD_EIO = 5,
    NBD_EINVAL = 22,
    NBD_ENOSPC = 28,
    NBD_ESHUTDOWN = 108,
};

// Longest option data accepted (export names and info requests are short).
constexpr uint32_t MAX_OPTION_LENGTH = 4096;
// Largest request accepted at all; anything inside the disk is smaller.
constexpr uint32_t MAX_REQUEST_LENGTH = 32u << 20;
// A client has this long to finish the handshake.
constexpr int HANDSHAKE_TIMEOUT_MS = 10000;
// How often blocked socket calls look at the stop flag and the device.
constexpr int POLL_SLICE_MS = 100;

// ---- State ----

struct Drive {
    int listen_fd = -1;
    std::string path;
    bool created_path = false;
    pthread_t thread;
    bool running = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> attached{false};
    std::atomic<void (*)(bool)> plug_hook{nullptr};
};
Drive g_drive;

const char ENV_DRIVE_FD[] = "TARNWICK_SIM_DRIVE_FD";
const char ENV_DRIVE_PATH[] = "TARNWICK_SIM_DRIVE_PATH";

[[noreturn]] void drive_fatal(const char *what, const std::string &path, int err) {
    fprintf(stderr, "tarnwick-sim: drive: %s %s%s%s\n", what, path.c_str(), err ? ": " : "", err ? strerror(err) : "");
    sim_exit(SIM_EXIT_USAGE);
}

int64_t mono_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, (uint16_t)(v >> 16));
    put16(p + 2, (uint16_t)v);
}
void put64(uint8_t *p, uint64_t v) {
    put32(p, (uint32_t)(v >> 32));
    put32(p + 4, (uint32_t)v);
}
uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t *p) { return (uint32_t)get16(p) << 16 | get16(p + 2); }
uint64_t get64(const uint8_t *p) { return (uint64_t)get32(p) << 32 | get32(p + 4); }

// ---- One client ----

struct Conn {
    int fd;
    int64_t deadline_ms;  // end of the handshake; -1 once in transmission
    bool transmission = false;
    // The export, fixed at the handshake.
    uint64_t size = 0;
    uint32_t sector_size = 512;
    bool read_only = false;
    bool no_zeroes = false;
    uint64_t base = 0;  // byte offset of the export on the disk
};

// Waits for the socket; false when the connection should end (stop, the
// device left the bus, the handshake took too long, an error).
bool wait_fd(Conn &c, short events) {
    for (;;) {
        if (g_drive.stop.load() || (c.transmission && !sim_msc_online())) {
            return false;
        }
        int slice = POLL_SLICE_MS;
        if (c.deadline_ms >= 0) {
            int64_t left = c.deadline_ms - mono_ms();
            if (left <= 0) {
                return false;
            }
            slice = (int)(left < slice ? left : slice);
        }
        pollfd p = {c.fd, events, 0};
        int r = poll(&p, 1, slice);
        if (r < 0 && errno != EINTR) {
            return false;
        }
        if (r > 0) {
            return true;
        }
    }
}

bool read_full(Conn &c, void *buf, size_t n) {
    uint8_t *p = (uint8_t *)buf;
    while (n > 0) {
        if (!wait_fd(c, POLLIN)) {
            return false;
        }
        ssize_t r = recv(c.fd, p, n, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (r <= 0) {
            return false;  // the client went away
        }
        p += r;
        n -= (size_t)r;
    }
    return true;
}

bool discard(Conn &c, uint64_t n) {
    uint8_t buf[4096];
    while (n > 0) {
        size_t k = n < sizeof(buf) ? (size_t)n : sizeof(buf);
        if (!read_full(c, buf, k)) {
            return false;
        }
        n -= k;
    }
    return true;
}

bool write_full(Conn &c, const void *buf, size_t n) {
    const uint8_t *p = (const uint8_t *)buf;
    while (n > 0) {
        if (!wait_fd(c, POLLOUT)) {
            return false;
        }
        ssize_t w = send(c.fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool option_reply(Conn &c, uint32_t opt, uint32_t type, const void *data = nullptr, uint32_t len = 0) {
    uint8_t h[20];
    put64(h, NBD_REP_MAGIC);
    put32(h + 8, opt);
    put32(h + 12, type);
    put32(h + 16, len);
    return write_full(c, h, sizeof(h)) && (len == 0 || write_full(c, data, len));
}

bool option_error(Conn &c, uint32_t opt, uint32_t type, const char *message) {
    return option_reply(c, opt, type, message, (uint32_t)strlen(message));
}

// The disk's name as the host sees it ("" also names it, as the default).
std::string export_name() {
    sim_usb_host_view v;
    if (sim_usb_host_view_get(&v) && v.msc_disk) {
        return v.msc_disk;
    }
    return "";
}

// Besides the whole disk, its first partition is an export of its own, as
// a host's kernel makes a device of it: FAT tools that know nothing of
// partition tables open the volume there.
const char PARTITION_EXPORT[] = "part1";

enum ExportKind { EXPORT_NONE, EXPORT_DISK, EXPORT_PARTITION };

ExportKind export_kind(const std::string &name) {
    if (name.empty() || name == export_name()) {
        return EXPORT_DISK;
    }
    return name == PARTITION_EXPORT ? EXPORT_PARTITION : EXPORT_NONE;
}

uint32_t get32le(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// The host's first look at the medium: its size, whether it may write, and
// for the partition export where the first partition lies.
sim_msc_result read_capacity(Conn &c, ExportKind kind) {
    // A board still booting brings its USB device up soon: the host waits
    // for it nearly as long as the handshake may take (leaving time to
    // answer).
    int64_t left = c.deadline_ms - mono_ms() - 1000;
    if (!sim_msc_wait_online(left > 0 ? (int)left : 0)) {
        return SIM_MSC_OFFLINE;
    }
    sim_msc_command cmd = {};
    cmd.op = SIM_MSC_CAPACITY;
    sim_msc_result r = sim_msc_execute(&cmd);
    if (r != SIM_MSC_OK) {
        return r;
    }
    c.sector_size = cmd.sector_size;
    c.size = (uint64_t)cmd.sectors * cmd.sector_size;
    c.read_only = cmd.write_protected;
    c.base = 0;
    if (kind == EXPORT_PARTITION) {
        std::vector<uint8_t> mbr(c.sector_size);
        sim_msc_command rd = {};
        rd.op = SIM_MSC_READ;
        rd.count = 1;
        rd.buf = mbr.data();
        if ((r = sim_msc_execute(&rd)) != SIM_MSC_OK) {
            return r;
        }
        if (mbr[510] != 0x55 || mbr[511] != 0xAA) {
            return SIM_MSC_NO_MEDIA;
        }
        for (int i = 0; i < 4; i++) {
            const uint8_t *e = &mbr[446 + 16 * i];
            uint32_t start = get32le(e + 8), count = get32le(e + 12);
            if (e[4] != 0 && count > 0 && start > 0 && start <= cmd.sectors && count <= cmd.sectors - start) {
                c.base = (uint64_t)start * c.sector_size;
                c.size = (uint64_t)count * c.sector_size;
                return SIM_MSC_OK;
            }
        }
        return SIM_MSC_NO_MEDIA;
    }
    return SIM_MSC_OK;
}

uint16_t transmission_flags(const Conn &c) {
    return (uint16_t)(NBD_FLAG_HAS_FLAGS | NBD_FLAG_SEND_FLUSH | NBD_FLAG_SEND_FUA |
                      (c.read_only ? NBD_FLAG_READ_ONLY : 0));
}

const char *capacity_message(sim_msc_result r) {
    switch (r) {
        case SIM_MSC_NO_MEDIA:
            return "the board's drive has no medium (or no partition)";
        case SIM_MSC_OFFLINE:
            return "the board's USB device is not attached";
        default:
            return "the board's drive did not answer";
    }
}

// NBD_OPT_INFO and NBD_OPT_GO. Returns false to close the connection; sets
// `go` when transmission starts.
bool option_info(Conn &c, uint32_t opt, const uint8_t *data, uint32_t len, bool *go) {
    if (len < 6) {
        return option_error(c, opt, NBD_REP_ERR_INVALID, "malformed request");
    }
    uint32_t name_len = get32(data);
    if (name_len > len - 6) {
        return option_error(c, opt, NBD_REP_ERR_INVALID, "malformed request");
    }
    std::string name((const char *)data + 4, name_len);
    uint32_t nreq = get16(data + 4 + name_len);
    if ((uint64_t)4 + name_len + 2 + 2ull * nreq != len) {
        return option_error(c, opt, NBD_REP_ERR_INVALID, "malformed request");
    }
    ExportKind kind = export_kind(name);
    if (kind == EXPORT_NONE) {
        return option_error(c, opt, NBD_REP_ERR_UNKNOWN, "no such export");
    }
    sim_msc_result r = read_capacity(c, kind);
    if (r != SIM_MSC_OK) {
        return option_error(c, opt, NBD_REP_ERR_UNKNOWN, capacity_message(r));
    }
    uint8_t info[18];
    put16(info, NBD_INFO_EXPORT);
    put64(info + 2, c.size);
    put16(info + 10, transmission_flags(c));
    if (!option_reply(c, opt, NBD_REP_INFO, info, 12)) {
        return false;
    }
    for (uint32_t i = 0; i < nreq; i++) {
        uint16_t want = get16(data + 4 + name_len + 2 + 2 * i);
        if (want == NBD_INFO_BLOCK_SIZE) {
            // Any alignment works (requests are widened to sectors); the
            // sector is what suits the drive best.
            put16(info, NBD_INFO_BLOCK_SIZE);
            put32(info + 2, 1);
            put32(info + 6, c.sector_size);
            put32(info + 10, MAX_REQUEST_LENGTH);
            if (!option_reply(c, opt, NBD_REP_INFO, info, 14)) {
                return false;
            }
        } else if (want == NBD_INFO_NAME) {
            std::string n = kind == EXPORT_PARTITION ? std::string(PARTITION_EXPORT) : export_name();
            std::vector<uint8_t> rep(2 + n.size());
            put16(rep.data(), NBD_INFO_NAME);
            memcpy(rep.data() + 2, n.data(), n.size());
            if (!option_reply(c, opt, NBD_REP_INFO, rep.data(), (uint32_t)rep.size())) {
                return false;
            }
        }
    }
    if (!option_reply(c, opt, NBD_REP_ACK)) {
        return false;
    }
    *go = opt == NBD_OPT_GO;
    return true;
}

// The handshake; true when transmission begins.
bool handshake(Conn &c) {
    uint8_t hello[18];
    put64(hello, NBD_MAGIC);
    put64(hello + 8, NBD_OPTS_MAGIC);
    put16(hello + 16, NBD_FLAG_FIXED_NEWSTYLE | NBD_FLAG_NO_ZEROES);
    if (!write_full(c, hello, sizeof(hello))) {
        return false;
    }
    uint8_t cf[4];
    if (!read_full(c, cf, 4)) {
        return false;
    }
    uint32_t client_flags = get32(cf);
    if (client_flags & ~(NBD_FLAG_C_FIXED_NEWSTYLE | NBD_FLAG_C_NO_ZEROES)) {
        return false;  // flags we do not know: the protocol says to close
    }
    c.no_zeroes = (client_flags & NBD_FLAG_C_NO_ZEROES) != 0;
    uint8_t data[MAX_OPTION_LENGTH];
    for (;;) {
        uint8_t h[16];
        if (!read_full(c, h, sizeof(h)) || get64(h) != NBD_OPTS_MAGIC) {
            return false;
        }
        uint32_t opt = get32(h + 8);
        uint32_t len = get32(h + 12);
        if (len > MAX_OPTION_LENGTH || !read_full(c, data, len)) {
            return false;
        }
        switch (opt) {
            case NBD_OPT_EXPORT_NAME: {
                // No error reply exists for this option: refusing is closing.
                ExportKind kind = export_kind(std::string((const char *)data, len));
                if (kind == EXPORT_NONE || read_capacity(c, kind) != SIM_MSC_OK) {
                    return false;
                }
                uint8_t rep[10 + 124] = {};
                put64(rep, c.size);
                put16(rep + 8, transmission_flags(c));
                return write_full(c, rep, c.no_zeroes ? 10 : sizeof(rep));
            }
            case NBD_OPT_ABORT:
                option_reply(c, opt, NBD_REP_ACK);
                return false;
            case NBD_OPT_LIST: {
                if (len != 0) {
                    if (!option_error(c, opt, NBD_REP_ERR_INVALID, "unexpected data")) {
                        return false;
                    }
                    break;
                }
                bool sent = true;
                for (const std::string &n : {export_name(), std::string(PARTITION_EXPORT)}) {
                    std::vector<uint8_t> rep(4 + n.size());
                    put32(rep.data(), (uint32_t)n.size());
                    memcpy(rep.data() + 4, n.data(), n.size());
                    sent = sent && option_reply(c, opt, NBD_REP_SERVER, rep.data(), (uint32_t)rep.size());
                }
                if (!sent || !option_reply(c, opt, NBD_REP_ACK)) {
                    return false;
                }
                break;
            }
            case NBD_OPT_INFO:
            case NBD_OPT_GO: {
                bool go = false;
                if (!option_info(c, opt, data, len, &go)) {
                    return false;
                }
                if (go) {
                    return true;
                }
                break;
            }
            default:
                if (!option_error(c, opt, NBD_REP_ERR_UNSUP, "option not supported")) {
                    return false;
                }
                break;
        }
    }
}

// Maps a block command's result to the protocol's error (0 for success).
uint32_t nbd_error(sim_msc_result r) {
    switch (r) {
        case SIM_MSC_OK:
            return 0;
        case SIM_MSC_WRITE_PROTECTED:
            return NBD_EPERM;
        case SIM_MSC_OUT_OF_RANGE:
            return NBD_EINVAL;
        case SIM_MSC_OFFLINE:
            return NBD_ESHUTDOWN;
        default:
            return NBD_EIO;
    }
}

// Sectors [lba, lba + count) through commands of at most 128 sectors.
sim_msc_result transfer(sim_msc_op op, uint32_t lba, uint32_t count, uint8_t *buf, uint32_t ss) {
    while (count > 0) {
        uint32_t n = count < SIM_MSC_MAX_SECTORS ? count : SIM_MSC_MAX_SECTORS;
        sim_msc_command cmd = {};
        cmd.op = op;
        cmd.lba = lba;
        cmd.count = n;
        cmd.buf = buf;
        sim_msc_result r = sim_msc_execute(&cmd);
        if (r != SIM_MSC_OK) {
            return r;
        }
        lba += n;
        count -= n;
        buf += (size_t)n * ss;
    }
    return SIM_MSC_OK;
}

bool reply(Conn &c, uint64_t cookie, uint32_t error, const uint8_t *data = nullptr, size_t len = 0) {
    uint8_t h[16];
    put32(h, NBD_SIMPLE_REPLY_MAGIC);
    put32(h + 4, error);
    put64(h + 8, cookie);
    return write_full(c, h, sizeof(h)) && (error != 0 || len == 0 || write_full(c, data, len));
}

bool in_export(const Conn &c, uint64_t offset, uint32_t len) { return offset <= c.size && len <= c.size - offset; }

// The sectors a byte range touches, as (first, count) and the range's start
// within them.
struct Span {
    uint32_t lba, count;
    size_t skip;
};
Span span_of(const Conn &c, uint64_t offset, uint32_t len) {
    offset += c.base;
    uint64_t first = offset / c.sector_size;
    uint64_t end = (offset + len + c.sector_size - 1) / c.sector_size;
    return Span{(uint32_t)first, (uint32_t)(end - first), (size_t)(offset - first * c.sector_size)};
}

// One request; false to close the connection.
bool serve_request(Conn &c) {
    uint8_t h[28];
    if (!read_full(c, h, sizeof(h)) || get32(h) != NBD_REQUEST_MAGIC) {
        return false;  // gone, or garbage: there is no way to find the next request
    }
    uint16_t type = get16(h + 6);
    uint64_t cookie = get64(h + 8);
    uint64_t offset = get64(h + 16);
    uint32_t len = get32(h + 24);
    switch (type) {
        case NBD_CMD_READ: {
            if (len > MAX_REQUEST_LENGTH || !in_export(c, offset, len)) {
                return reply(c, cookie, NBD_EINVAL);
            }
            if (len == 0) {
                return reply(c, cookie, 0);
            }
            Span s = span_of(c, offset, len);
            std::vector<uint8_t> buf((size_t)s.count * c.sector_size);
            uint32_t err = nbd_error(transfer(SIM_MSC_READ, s.lba, s.count, buf.data(), c.sector_size));
            return reply(c, cookie, err, buf.data() + s.skip, len) && err != NBD_ESHUTDOWN;
        }
        case NBD_CMD_WRITE: {
            if (len > MAX_REQUEST_LENGTH) {
                return false;  // more data than any valid write carries
            }
            if (c.read_only || !in_export(c, offset, len)) {
                return discard(c, len) && reply(c, cookie, c.read_only ? NBD_EPERM : NBD_ENOSPC);
            }
            if (len == 0) {
                return reply(c, cookie, 0);
            }
            Span s = span_of(c, offset, len);
            const size_t ss = c.sector_size;
            std::vector<uint8_t> buf(s.count * ss);
            // All of the data first: a write cut off by a lost connection
            // writes nothing.
            if (!read_full(c, buf.data() + s.skip, len)) {
                return false;
            }
            // The write covers bytes [lo, hi) of its sectors; the end
            // sectors keep what lies outside.
            const size_t lo = s.skip, hi = s.skip + len;
            std::vector<uint8_t> sector(ss);
            auto keep_outside = [&](uint32_t index) {
                sim_msc_result rr = transfer(SIM_MSC_READ, s.lba + index, 1, sector.data(), c.sector_size);
                const size_t base = index * ss;
                if (lo > base) {
                    memcpy(buf.data() + base, sector.data(), lo - base);
                }
                if (hi < base + ss) {
                    memcpy(buf.data() + hi, sector.data() + (hi - base), base + ss - hi);
                }
                return rr;
            };
            sim_msc_result r = SIM_MSC_OK;
            if (lo % ss != 0) {
                r = keep_outside(0);
            }
            if (r == SIM_MSC_OK && hi % ss != 0 && !(s.count == 1 && lo % ss != 0)) {
                r = keep_outside(s.count - 1);
            }
            if (r == SIM_MSC_OK) {
                r = transfer(SIM_MSC_WRITE, s.lba, s.count, buf.data(), c.sector_size);
            }
            uint32_t err = nbd_error(r);
            return reply(c, cookie, err) && err != NBD_ESHUTDOWN;
        }
        case NBD_CMD_FLUSH: {
            sim_msc_command cmd = {};
            cmd.op = SIM_MSC_SYNC;
            uint32_t err = nbd_error(sim_msc_execute(&cmd));
            return reply(c, cookie, err) && err != NBD_ESHUTDOWN;
        }
        case NBD_CMD_DISC:
            return false;
        default:
            // Not offered at the handshake (trim, zeroes, cache, ...). None
            // of these carries data.
            return reply(c, cookie, NBD_EINVAL);
    }
}

void serve(int fd) {
    Conn c = {};
    c.fd = fd;
    c.deadline_ms = mono_ms() + HANDSHAKE_TIMEOUT_MS;
    if (!handshake(c)) {
        return;
    }
    c.deadline_ms = -1;
    c.transmission = true;
    while (serve_request(c)) {
    }
}

void plugged(bool yes) {
    g_drive.attached.store(yes);
    if (void (*hook)(bool) = g_drive.plug_hook.load()) {
        hook(yes);
    }
}

void *server_main(void *) {
    for (;;) {
        pollfd p = {g_drive.listen_fd, POLLIN, 0};
        int r = poll(&p, 1, POLL_SLICE_MS);
        if (g_drive.stop.load()) {
            return nullptr;
        }
        if (r <= 0) {
            continue;
        }
        int fd = accept4(g_drive.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        plugged(true);
        serve(fd);
        close(fd);
        plugged(false);
    }
}

// ---- The socket ----

// Removes the sockets of earlier runs in the per-run directory whose
// simulator is gone.
void sweep_stale(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return;
    }
    while (dirent *e = readdir(d)) {
        int pid = 0;
        char tail[8] = "";
        if (sscanf(e->d_name, "drive-%d.%7s", &pid, tail) == 2 && strcmp(tail, "sock") == 0 && pid > 0 &&
            kill(pid, 0) != 0 && errno == ESRCH) {
            unlink((dir + "/" + e->d_name).c_str());
        }
    }
    closedir(d);
}

std::string default_path() {
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnwick-sim-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        drive_fatal("cannot create the directory", dir, errno);
    }
    sweep_stale(dir);
    return dir + "/drive-" + std::to_string(getpid()) + ".sock";
}

int listen_at(const std::string &path) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        drive_fatal("socket path too long (or empty):", path, 0);
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            drive_fatal("exists and is not a socket:", path, 0);
        }
        // A socket left by a simulator that is gone is replaced; one that
        // answers belongs to a running board.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, (sockaddr *)&addr, sizeof(addr)) == 0;
        if (probe >= 0) {
            close(probe);
        }
        if (live) {
            drive_fatal("another board is serving", path, 0);
        }
        unlink(path.c_str());
    }
    // Not close-on-exec: a warm reboot keeps the socket, so hosts find the
    // board at the same place.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        drive_fatal("cannot create a socket for", path, errno);
    }
    if (bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 4) != 0) {
        drive_fatal("cannot listen at", path, errno);
    }
    return fd;
}

}  // namespace

void sim_drive_start(const char *path, FILE *out) {
    if (g_drive.running) {
        return;
    }
    signal(SIGPIPE, SIG_IGN);
    const char *fd_text = getenv(ENV_DRIVE_FD);
    const char *old_path = getenv(ENV_DRIVE_PATH);
    char *end = nullptr;
    long inherited = fd_text ? strtol(fd_text, &end, 10) : -1;
    struct stat st;
    if (fd_text && old_path && end != fd_text && *end == '\0' && inherited >= 0 && inherited < 65536 &&
        fstat((int)inherited, &st) == 0 && S_ISSOCK(st.st_mode)) {
        g_drive.listen_fd = (int)inherited;
        g_drive.path = old_path;
    } else {
        g_drive.path = path ? path : default_path();
        g_drive.listen_fd = listen_at(g_drive.path);
        setenv(ENV_DRIVE_FD, std::to_string(g_drive.listen_fd).c_str(), 1);
        setenv(ENV_DRIVE_PATH, g_drive.path.c_str(), 1);
    }
    g_drive.created_path = true;
    g_drive.stop.store(false);
    if (pthread_create(&g_drive.thread, nullptr, server_main, nullptr) != 0) {
        drive_fatal("cannot start the server for", g_drive.path, 0);
    }
    pthread_detach(g_drive.thread);
    g_drive.running = true;
    if (out) {
        fprintf(out, "drive: %s\n", g_drive.path.c_str());
        fflush(out);
    }
}

// The server thread may be waiting for a block command that the exiting
// thread would have to run, so it is not joined: the process ends with it.
void sim_drive_stop(void) {
    if (!g_drive.running) {
        return;
    }
    g_drive.stop.store(true);
    if (g_drive.created_path) {
        unlink(g_drive.path.c_str());
    }
}

const char *sim_drive_path(void) { return g_drive.running ? g_drive.path.c_str() : nullptr; }

void sim_drive_set_plug_hook(void (*hook)(bool plugged)) { g_drive.plug_hook.store(hook); }

bool sim_drive_host_attached(void) { return g_drive.attached.load(); }
