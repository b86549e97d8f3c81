// The simulated SPI controller and the SD cards on it. A transfer goes,
// byte by byte, to the card whose chip-select pin is low at that moment;
// with none selected MISO floats high (0xFF). Transfers complete at once and
// raise their poll signal before the call returns.
//
// The SD card model speaks SPI mode: CMD0/8/9/12/13/16/17/18/24/25/55/58 and
// ACMD41 (CMD41 alone too, for version 1 cards), data tokens 0xFE/0xFC/0xFD,
// data responses and busy bytes, CRC checked on CMD0 and CMD8, version 1,
// standard-capacity version 2 and block-addressed SDHC capacity records. It
// reads and writes its image file directly, so host tools (mtools,
// fsck.fat) see every block the firmware wrote.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>

#include "os/kernel.h"
#include "os/spi.h"
#include "simboard/sim_bus_internal.h"
#include "simboard/sim_device.h"
#include "simboard/sim_gpio.h"

namespace {

// Both the card's data block size and the unit in which the image file is counted and addressed.
constexpr size_t BLOCK = 512;

// One card: its settings, the faults switched on, and the state of its byte-by-byte protocol.
// Nothing here closes fd on destruction, so sim_spi_attach closes it by hand on each failure after
// the open.
struct SdCard {
    int cs = -1;
    int fd = -1;
    std::string image;
    enum Type { SDHC, SDSC, V1 } type = SDHC;
    uint32_t sectors = 0;        // what the CSD describes
    uint64_t image_blocks = 0;   // what the file holds
    long busy_bytes = 4;         // busy bytes after each written block
    long init_polls = 2;         // ACMD41 answers "idle" this many times first
    // Changes only the CSD answer; address() and write_block() still check against sectors.
    long c_size = -1;            // SDHC: a C_SIZE to report instead of the real one
    bool readonly = false;
    // Faults the workbench switches on.
    bool present = true;
    bool silent = false;      // stops answering (MISO stays high)
    bool stuck_busy = false;  // holds MISO low for ever once it is written
    bool reject = false;      // refuses written blocks (write error)

    // Protocol state.
    bool idle = true;
    // Set by CMD55 and used up by the very next command, whatever that is.
    bool app = false;
    long polls = 0;
    // The command being collected: one byte with the index, four of argument (high byte first),
    // one of CRC. exchange() sets frame_len back to 0 at six, so the index stays within 0 to 5.
    uint8_t frame[6];
    int frame_len = 0;
    // What the next MOSI byte means. The write modes wait for a data token but still take
    // commands, while RECV_DATA takes every byte as block data.
    enum Mode { NORMAL, READ_MULTI, WRITE_SINGLE, WRITE_MULTI, RECV_DATA } mode = NORMAL;
    Mode after_data = NORMAL;
    // The next block to read or write; multi-block transfers move it on after each block.
    uint64_t block = 0;
    std::vector<uint8_t> data;
    // Bytes still to go out on MISO, one per exchanged byte. When it is empty the card sends 0xFF.
    std::deque<uint8_t> out;
    bool hold_low = false;

    // Counters for tests.
    long commands = 0;
    long blocks_read = 0;
    long blocks_written = 0;
    long cmd25 = 0;
    long crc_errors = 0;
};

// State shared by transfers and workbench commands; mx guards the other members. Cards are held by
// pointer so that a card's address stays the same when the vector grows.
struct SpiBus {
    std::mutex mx;
    std::vector<std::unique_ptr<SdCard>> cards;
    std::vector<std::string> trace;
    const spi_config *last_config = nullptr;
    long reconfigurations = 0;
};

SpiBus g_spi;

// CRC-7 with polynomial x^7 + x^3 + 1, high bit first. The callers shift the result left and set
// the end bit: for CMD0 with a zero argument (40 00 00 00 00) the result is 0x4A, which makes the
// well-known last byte 0x95.
uint8_t crc7(const uint8_t *d, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = d[i];
        for (int k = 0; k < 8; k++) {
            crc <<= 1;
            if ((b ^ crc) & 0x80) {
                crc ^= 0x09;
            }
            b <<= 1;
        }
    }
    return crc & 0x7F;
}

// Builds the 16-byte CSD register from which a host works out the capacity. Needs the rounded,
// non-zero sectors that sim_spi_attach stores; otherwise the "- 1" below would wrap round.
void csd(const SdCard &c, uint8_t *r) {
    memset(r, 0, 16);
    if (c.type == SdCard::SDHC) {
        // C_SIZE counts units of 1024 blocks (512 KiB), less one: 16,777,216 sectors (8 GiB) give
        // 16383.
        uint32_t cs = c.c_size >= 0 ? (uint32_t)c.c_size : c.sectors / 1024 - 1;
        r[0] = 0x40;
        r[5] = 0x59;
        r[7] = (uint8_t)((cs >> 16) & 0x3F);
        r[8] = (uint8_t)(cs >> 8);
        r[9] = (uint8_t)cs;
    } else {
        // (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) blocks of 512 bytes.
        int mult = 0;
        // Takes the smallest multiplier that brings the count down to 4096, the most a 12-bit
        // C_SIZE can express. For 65,536 sectors the shifts give 16384, 8192, then 4096, so mult
        // is 2 and C_SIZE is 4095. sim_spi_attach rounds with the same loop, and the two must
        // agree or the host would compute another size.
        while (mult < 7 && (c.sectors >> (mult + 2)) > 4096) {
            mult++;
        }
        uint32_t cs = (c.sectors >> (mult + 2)) - 1;
        r[0] = 0x00;
        r[5] = 0x59;
        // C_SIZE is spread over three bytes and the multiplier over two. With C_SIZE 4095 and mult
        // 2, bytes 6 to 10 become 03 FF C0 01 00.
        r[6] = (uint8_t)((cs >> 10) & 3);
        r[7] = (uint8_t)(cs >> 2);
        r[8] = (uint8_t)((cs & 3) << 6);
        r[9] = (uint8_t)((mult >> 1) & 3);
        r[10] = (uint8_t)((mult & 1) << 7);
    }
    r[15] = (uint8_t)(crc7(r, 15) << 1 | 1);
}

void read_block(SdCard &c, uint64_t block, uint8_t *buf) {
    // Cleared first, so a block past the end of the image, or the rest of a short read, comes back
    // as zeros.
    memset(buf, 0, BLOCK);
    if (block < c.image_blocks) {
        ssize_t n = pread(c.fd, buf, BLOCK, (off_t)(block * BLOCK));
        (void)n;
    }
    c.blocks_read++;
}

// Queues 516 bytes: a gap byte, the 0xFE start token, 512 data bytes and two CRC bytes. The block
// counts as read now, even if the host stops before clocking it all out.
void queue_block(SdCard &c, uint64_t block) {
    uint8_t buf[BLOCK];
    read_block(c, block, buf);
    c.out.push_back(0xFF);
    c.out.push_back(0xFE);
    c.out.insert(c.out.end(), buf, buf + BLOCK);
    c.out.push_back(0xFF);  // CRC, not checked by hosts in SPI mode
    c.out.push_back(0xFF);
}

void queue_busy(SdCard &c, long n) {
    for (long i = 0; i < n; i++) {
        c.out.push_back(0x00);
    }
}

// The block a data command addresses, or false (R1 set to the error).
bool address(SdCard &c, uint32_t arg, uint8_t *r1) {
    // SDHC arguments are block numbers, the other types use byte addresses: 1024 means block 2
    // there, and 100 is refused as misaligned. c.block changes only when the address is good.
    uint64_t block = arg;
    if (c.type != SdCard::SDHC) {
        if (arg % BLOCK != 0) {
            *r1 = 0x20;  // address error
            return false;
        }
        block = arg / BLOCK;
    }
    if (block >= c.sectors) {
        *r1 = 0x40;  // parameter (out of range)
        return false;
    }
    c.block = block;
    return true;
}

// Carries out one complete six-byte frame by queuing its answer in c.out and, for data commands,
// setting the mode in which exchange() goes on. The checks before the switch are ordered: CMD12
// first, then the CRC, then the commands allowed while idle.
void command(SdCard &c) {
    c.commands++;
    uint8_t cmd = c.frame[0] & 0x3F;
    uint32_t arg = (uint32_t)c.frame[1] << 24 | (uint32_t)c.frame[2] << 16 | (uint32_t)c.frame[3] << 8 | c.frame[4];
    bool crc_ok = c.frame[5] == (uint8_t)(crc7(c.frame, 5) << 1 | 1);
    // Taken and cleared before any early return, so CMD55 covers one command even when that
    // command fails.
    bool app = c.app;
    c.app = false;
    // A new command drops whatever was still being sent. This is how CMD12 cuts off a block in the
    // middle of a multi-block read.
    c.out.clear();
    c.out.push_back(0xFF);  // one byte before every answer
    uint8_t idle = c.idle ? 1 : 0;
    // Accepted in any mode, idle or not, and without a CRC check; it ends both multi-block reads
    // and writes.
    if (cmd == 12) {
        c.mode = SdCard::NORMAL;
        c.out.push_back(0x00);
        queue_busy(c, 2);
        return;
    }
    // Only these two are checked, since a card in SPI mode has CRC off by default but CMD0 and
    // CMD8 must still carry a valid one.
    if ((cmd == 0 || cmd == 8) && !crc_ok) {
        c.crc_errors++;
        c.out.push_back(idle | 0x08);
        return;
    }
    if (c.idle && cmd != 0 && cmd != 8 && cmd != 55 && cmd != 41 && cmd != 58) {
        c.out.push_back(0x05);  // not started yet: illegal
        return;
    }
    switch (cmd) {
        case 0:
            c.idle = true;
            // Initialisation starts over, so the host has to sit through all init_polls idle
            // answers again.
            c.polls = 0;
            c.mode = SdCard::NORMAL;
            c.out.push_back(0x01);
            return;
        case 8:
            // Version 1 cards do not know CMD8, and hosts tell the versions apart by this refusal.
            if (c.type == SdCard::V1) {
                c.out.push_back(0x05);
                return;
            }
            c.out.push_back(idle);
            c.out.push_back(0x00);
            c.out.push_back(0x00);
            // Echoes the voltage field and check pattern: argument 0x1AA is answered with 00 00 01
            // AA.
            c.out.push_back((uint8_t)((arg >> 8) & 0x0F));
            c.out.push_back((uint8_t)arg);
            return;
        case 55:
            c.app = true;
            c.out.push_back(idle);
            return;
        case 41: {
            if (!app && c.type != SdCard::V1) {
                c.out.push_back(idle | 0x04);
                return;
            }
            // A high-capacity card starts only for a host that says it
            // handles high capacity.
            bool hcs_needed = c.type == SdCard::SDHC && !(arg & 0x40000000);
            // With init_polls at 2 the first two calls answer 0x01 and the third 0x00. An SDHC
            // card asked without the high-capacity bit stays idle however often it is polled.
            if (c.polls < c.init_polls || hcs_needed) {
                c.polls++;
                c.out.push_back(0x01);
            } else {
                c.idle = false;
                c.out.push_back(0x00);
            }
            return;
        }
        case 58:
            c.out.push_back(idle);
            // Top byte of the OCR: 0x80 says power-up is done, 0x40 that the card is
            // block-addressed. A started SDHC card gives 0xC0, the other types 0x80, and an idle
            // card 0x00.
            c.out.push_back((uint8_t)((c.idle ? 0 : 0x80) | (!c.idle && c.type == SdCard::SDHC ? 0x40 : 0)));
            c.out.push_back(0xFF);
            c.out.push_back(0x80);
            c.out.push_back(0x00);
            return;
        case 9: {
            uint8_t r[16];
            csd(c, r);
            c.out.push_back(0x00);
            // The register travels like a data block: gap, start token, 16 bytes, two CRC bytes.
            c.out.push_back(0xFF);
            c.out.push_back(0xFE);
            c.out.insert(c.out.end(), r, r + 16);
            c.out.push_back(0xFF);
            c.out.push_back(0xFF);
            return;
        }
        case 13:
            c.out.push_back(0x00);
            c.out.push_back(0x00);
            return;
        case 16:
            // SDHC blocks have a fixed size, so the length is ignored there; the other types
            // accept only 512.
            c.out.push_back(arg == BLOCK || c.type == SdCard::SDHC ? 0x00 : 0x40);
            return;
        case 17:
        case 18:
        case 24:
        case 25: {
            uint8_t r1 = 0;
            if (!address(c, arg, &r1)) {
                c.out.push_back(r1);
                return;
            }
            c.out.push_back(0x00);
            if (cmd == 17) {
                queue_block(c, c.block);
            } else if (cmd == 18) {
                // No block is queued here. exchange() fetches one each time c.out runs dry, so the
                // R1 answer goes out first.
                c.mode = SdCard::READ_MULTI;
            } else {
                c.mode = cmd == 24 ? SdCard::WRITE_SINGLE : SdCard::WRITE_MULTI;
                c.cmd25 += cmd == 25;
            }
            return;
        }
        default:
            c.out.push_back(0x04);
            return;
    }
}

// Called once data holds the block and its two CRC bytes; only the first 512 bytes are stored and
// the CRC is not looked at. The answer is queued for the bytes that follow.
void write_block(SdCard &c) {
    // The range is checked again because a CMD25 sequence can run past the last block after
    // starting at a valid one.
    bool ok = !c.reject && !c.readonly && c.block < c.sectors;
    if (ok && c.block < c.image_blocks) {
        ok = pwrite(c.fd, c.data.data(), BLOCK, (off_t)(c.block * BLOCK)) == (ssize_t)BLOCK;
    }
    c.out.clear();
    c.out.push_back(ok ? 0xE5 : 0xED);  // data accepted / write error
    if (ok) {
        c.blocks_written++;
        c.block++;
        queue_busy(c, c.busy_bytes);
        if (c.stuck_busy) {
            c.hold_low = true;
        }
    }
    // After a refused block a multi-block write is over, and further data tokens are ignored until
    // a new write command.
    c.mode = ok ? c.after_data : SdCard::NORMAL;
}

// One byte each way with the card selected.
uint8_t exchange(SdCard &c, uint8_t mosi) {
    // The card does not hear the byte either, so its protocol state stays as it was.
    if (!c.present || c.silent) {
        return 0xFF;
    }
    if (c.hold_low) {
        return 0x00;
    }
    // Keeps a multi-block read going until CMD12. Past the last block nothing more is queued and
    // the host reads 0xFF.
    if (c.out.empty() && c.mode == SdCard::READ_MULTI) {
        if (c.block < c.sectors) {
            queue_block(c, c.block++);
        }
    }
    uint8_t miso = 0xFF;
    if (!c.out.empty()) {
        miso = c.out.front();
        c.out.pop_front();
    }
    switch (c.mode) {
        case SdCard::RECV_DATA:
            // Block data skips the command parser below, since a data byte such as 0x51 would look
            // like the start of a command.
            c.data.push_back(mosi);
            if (c.data.size() == BLOCK + 2) {
                write_block(c);
            }
            return miso;
        case SdCard::WRITE_SINGLE:
        case SdCard::WRITE_MULTI:
            // Tokens count only between frames, because an argument byte inside a command may have
            // the same value. Single writes start with 0xFE, multi-block ones with 0xFC.
            if (c.frame_len == 0 && mosi == (c.mode == SdCard::WRITE_SINGLE ? 0xFE : 0xFC)) {
                // A multi-block write goes back to waiting for the next token, a single one
                // returns to plain commands.
                c.after_data = c.mode == SdCard::WRITE_MULTI ? SdCard::WRITE_MULTI : SdCard::NORMAL;
                c.mode = SdCard::RECV_DATA;
                c.data.clear();
                return miso;
            }
            if (c.frame_len == 0 && c.mode == SdCard::WRITE_MULTI && mosi == 0xFD) {
                // Stop transfer: a byte, then busy while the card finishes.
                c.mode = SdCard::NORMAL;
                c.out.clear();
                c.out.push_back(0xFF);
                // At least one busy byte, even when the card is set to zero busy bytes.
                queue_busy(c, c.busy_bytes > 0 ? c.busy_bytes : 1);
                return miso;
            }
            break;
        default:
            break;
    }
    // A command starts with the bits 01, so idle 0xFF bytes between frames are skipped; once a
    // frame has begun, all values are taken until it has six bytes.
    if (c.frame_len > 0 || (mosi & 0xC0) == 0x40) {
        c.frame[c.frame_len++] = mosi;
        if (c.frame_len == 6) {
            c.frame_len = 0;
            command(c);
        }
    }
    return miso;
}

// Callers hold g_spi.mx.
SdCard *card_on(int cs) {
    for (auto &c : g_spi.cards) {
        if (c->cs == cs) {
            return c.get();
        }
    }
    return nullptr;
}

}  // namespace

// Recognised by its address in spi_transceive_signal; a transfer on another device is refused.
const device sim_spi_device = {"spi@4003c000", nullptr, nullptr, nullptr};

void k_poll_signal_init(k_poll_signal *sig) {
    sig->signaled = 0;
    sig->result = 0;
}

// Clears only the flag; the last result stays.
void k_poll_signal_reset(k_poll_signal *sig) { sig->signaled = 0; }

void k_poll_signal_check(k_poll_signal *sig, unsigned int *signaled, int *result) {
    *signaled = (unsigned int)sig->signaled;
    *result = sig->result;
}

// Runs the whole transfer under the bus lock, so a workbench command cannot change a card halfway
// through. Bad arguments return an error without raising the signal.
int spi_transceive_signal(const device *dev, const spi_config *config, const spi_buf_set *tx, const spi_buf_set *rx,
                          k_poll_signal *sig) {
    if (dev != &sim_spi_device || config == nullptr || config->frequency == 0) {
        return -KY_OS_EINVAL;
    }
    size_t tx_len = 0, rx_len = 0;
    for (size_t i = 0; tx && i < tx->count; i++) {
        tx_len += tx->buffers[i].len;
    }
    for (size_t i = 0; rx && i < rx->count; i++) {
        rx_len += rx->buffers[i].len;
    }
    // The transfer lasts as long as the longer side. The shorter one is filled up: missing
    // transmit bytes go out as 0x00, surplus received bytes are dropped.
    size_t len = tx_len > rx_len ? tx_len : rx_len;
    std::lock_guard<std::mutex> lock(g_spi.mx);
    // Compares the pointer, not the contents. The first transfer counts as a reconfiguration, and
    // so does each switch between two configurations.
    if (config != g_spi.last_config) {
        g_spi.last_config = config;
        g_spi.reconfigurations++;
    }
    // The selected card (chip select low while the bytes go).
    SdCard *selected = nullptr;
    std::string cs_list;
    for (auto &c : g_spi.cards) {
        // Pin levels are read once, before the first byte. If several cards are selected, the one
        // attached first answers, while the trace lists all of their pins.
        if (sim_gpio_pin(c->cs).level == SIM_LEVEL_LOW) {
            selected = selected ? selected : c.get();
            cs_list += (cs_list.empty() ? "" : ",") + std::to_string(c->cs);
        }
    }
    uint8_t first_tx[16], first_rx[16];
    size_t ti = 0, tb = 0, ri = 0, rb = 0;
    for (size_t k = 0; k < len; k++) {
        uint8_t mosi = 0x00;
        if (tx && k < tx_len) {
            // Moves to the next buffer and also steps over empty ones: with lengths 2, 0, 3, byte
            // 2 comes from the third buffer. As k is below the total length, a non-empty buffer is
            // still ahead and tb stays in range.
            while (tx->buffers[tb].len == ti) {
                tb++;
                ti = 0;
            }
            const uint8_t *p = static_cast<const uint8_t *>(tx->buffers[tb].buf);
            mosi = p ? p[ti] : 0x00;
            ti++;
        }
        uint8_t miso = selected ? exchange(*selected, mosi) : 0xFF;
        if (rx && k < rx_len) {
            while (rx->buffers[rb].len == ri) {
                rb++;
                ri = 0;
            }
            uint8_t *p = static_cast<uint8_t *>(rx->buffers[rb].buf);
            // A null receive buffer discards its share of the bytes but still uses up its length.
            if (p) {
                p[ri] = miso;
            }
            ri++;
        }
        // The trace keeps at most the first 16 bytes each way; "len" gives the full length.
        if (k < 16) {
            first_tx[k] = mosi;
            first_rx[k] = miso;
        }
    }
    size_t shown = len < 16 ? len : 16;
    // The usual SPI mode number: CPOL adds 2 and CPHA adds 1, so both set give mode 3.
    unsigned mode = (config->operation & SPI_MODE_CPOL ? 2 : 0) | (config->operation & SPI_MODE_CPHA ? 1 : 0);
    std::string j = "{\"t_us\":" + std::to_string(k_uptime_ticks() * 100) +
                    ",\"frequency\":" + std::to_string(config->frequency) + ",\"mode\":" + std::to_string(mode) +
                    ",\"bits\":" + std::to_string(SPI_WORD_SIZE_GET(config->operation)) + ",\"cs\":[" + cs_list +
                    "],\"len\":" + std::to_string(len) + ",\"tx\":\"" + sim_bus_hex(first_tx, shown) + "\",\"rx\":\"" +
                    sim_bus_hex(first_rx, shown) + "\"}";
    g_spi.trace.push_back(j);
    // Drops the oldest events, leaving the latest SIM_BUS_TRACE_SIZE.
    if (g_spi.trace.size() > SIM_BUS_TRACE_SIZE) {
        g_spi.trace.erase(g_spi.trace.begin(), g_spi.trace.begin() + (long)(g_spi.trace.size() - SIM_BUS_TRACE_SIZE));
    }
    sig->result = 0;
    sig->signaled = 1;
    return 0;
}

// Checks the options before opening the image, so the early failures have no file to close. Once
// the card is in g_spi.cards its file stays open for transfers.
bool sim_spi_attach(const std::string &kind, int cs, const sim_bus_options &opts, std::string *error) {
    if (kind != "sd") {
        *error = "unknown SPI peripheral '" + kind + "' (sd)";
        return false;
    }
    auto c = std::make_unique<SdCard>();
    c->cs = cs;
    std::string type = opts.values.count("type") ? opts.text("type") : "sdhc";
    if (type == "sdhc") {
        c->type = SdCard::SDHC;
    } else if (type == "sdsc") {
        c->type = SdCard::SDSC;
    } else if (type == "v1") {
        c->type = SdCard::V1;
    } else {
        *error = "unknown card type '" + type + "' (sdhc, sdsc or v1)";
        return false;
    }
    // The c_size limit is the largest value of the 22-bit field csd() fills.
    if (!opts.number("busy", 0, 100000, &c->busy_bytes, error) ||
        !opts.number("init", 0, 1000000, &c->init_polls, error) ||
        !opts.number("c_size", 0, 0x3FFFFF, &c->c_size, error)) {
        return false;
    }
    c->readonly = opts.has("readonly");
    c->present = !opts.has("absent");
    c->image = opts.text("image");
    if (c->image.empty()) {
        *error = "an SD card needs image=PATH (a file of 512-byte blocks)";
        return false;
    }
    c->fd = open(c->image.c_str(), (c->readonly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    struct stat st;
    if (c->fd < 0 || fstat(c->fd, &st) != 0) {
        *error = "cannot open the card image '" + c->image + "': " + strerror(errno);
        if (c->fd >= 0) {
            close(c->fd);
        }
        return false;
    }
    // A partial block at the end of the file is left out.
    c->image_blocks = (uint64_t)st.st_size / BLOCK;
    uint64_t sectors = c->image_blocks;
    if (c->type == SdCard::SDHC) {
        // Rounds down to what C_SIZE can express: a file of 1953 blocks becomes a card of 1024.
        sectors -= sectors % 1024;
    } else {
        int mult = 0;
        while (mult < 7 && (sectors >> (mult + 2)) > 4096) {
            mult++;
        }
        // Rounds down to a whole number of multiplier units: 40,001 blocks end with mult 2, a unit
        // of 16, and give 40,000.
        sectors = (sectors >> (mult + 2)) << (mult + 2);
        // The loop stops at mult 7 even if the count is still too large, so the card is capped at
        // 4096 * 512 blocks, which is 1 GiB.
        if ((sectors >> (mult + 2)) > 4096) {
            sectors = (uint64_t)4096 << (mult + 2);
        }
    }
    if (sectors == 0) {
        *error = std::string("the card image is too small (at least ") +
                 (c->type == SdCard::SDHC ? "512 KiB" : "2 KiB") + ")";
        close(c->fd);
        return false;
    }
    c->sectors = (uint32_t)sectors;
    std::lock_guard<std::mutex> lock(g_spi.mx);
    // Checked and added under one lock, so two attaches cannot both claim the same pin.
    if (card_on(cs) != nullptr) {
        *error = "a card is already attached on that chip select";
        close(c->fd);
        return false;
    }
    g_spi.cards.push_back(std::move(c));
    return true;
}

// Expects at least one word in w and answers with a line of JSON, for failures too.
std::string sim_spi_command(const std::vector<std::string> &w) {
    // spi trace [clear] | sd attach DESC | sd PIN state | sd PIN present|silent|stuck|reject 0|1 | sd PIN busy N
    bool sd = w[0] == "sd";
    if (!sd) {
        std::lock_guard<std::mutex> lock(g_spi.mx);
        if (w.size() == 3 && w[1] == "trace" && w[2] == "clear") {
            g_spi.trace.clear();
            return "{\"ok\":true}";
        }
        if (w.size() == 2 && w[1] == "trace") {
            std::string j = "{\"ok\":true,\"reconfigurations\":" + std::to_string(g_spi.reconfigurations) +
                            ",\"events\":[";
            for (size_t i = 0; i < g_spi.trace.size(); i++) {
                j += (i ? "," : "") + g_spi.trace[i];
            }
            return j + "]}";
        }
        return sim_bus_error("usage: spi trace [clear]");
    }
    // Handled before the lock below is taken, because sim_spi_attach locks g_spi.mx itself and a
    // std::mutex cannot be locked twice by one thread.
    if (w.size() == 3 && w[1] == "attach") {
        std::string err;
        if (!sim_bus_attach("spi:" + w[2], &err)) {
            return sim_bus_error(err);
        }
        return "{\"ok\":true}";
    }
    // Too few words and a bad pin both end up as -1 and get the same usage message.
    int cs = w.size() >= 3 ? sim_bus_parse_pin(w[1]) : -1;
    if (cs < 0) {
        return sim_bus_error("usage: sd attach DESC | sd CS_PIN state|present|silent|stuck|reject|busy ...");
    }
    std::lock_guard<std::mutex> lock(g_spi.mx);
    SdCard *c = card_on(cs);
    if (c == nullptr) {
        return sim_bus_error("no SD card on that chip select");
    }
    const std::string &what = w[2];
    if (what == "state" && w.size() == 3) {
        return "{\"ok\":true,\"sectors\":" + std::to_string(c->sectors) + ",\"present\":" +
               (c->present ? "true" : "false") + ",\"idle\":" + (c->idle ? "true" : "false") +
               ",\"commands\":" + std::to_string(c->commands) + ",\"blocks_read\":" + std::to_string(c->blocks_read) +
               ",\"blocks_written\":" + std::to_string(c->blocks_written) + ",\"cmd25\":" + std::to_string(c->cmd25) +
               ",\"crc_errors\":" + std::to_string(c->crc_errors) + "}";
    }
    if (w.size() != 4) {
        return sim_bus_error("usage: sd CS_PIN present|silent|stuck|reject 0|1 | sd CS_PIN busy N");
    }
    long v;
    if (what == "busy") {
        if (!sim_bus_parse_long(w[3], 0, 100000, &v)) {
            return sim_bus_error("bad busy count '" + w[3] + "'");
        }
        // Used from the next written block on; busy bytes already queued are not changed.
        c->busy_bytes = v;
        return "{\"ok\":true}";
    }
    if (w[3] != "0" && w[3] != "1") {
        return sim_bus_error("usage: sd CS_PIN " + what + " 0|1");
    }
    bool on = w[3] == "1";
    if (what == "present") {
        c->present = on;
        // Also applies when the card was present already, so "present 1" acts as a power cycle.
        // The counters and the image are kept.
        if (on) {
            // A newly inserted card starts from power-on.
            c->idle = true;
            c->mode = SdCard::NORMAL;
            c->out.clear();
            c->frame_len = 0;
            c->hold_low = false;
        }
    } else if (what == "silent") {
        c->silent = on;
    } else if (what == "stuck") {
        c->stuck_busy = on;
        // Switching it off releases a line held low; switching it on holds nothing until the next
        // block is written.
        c->hold_low = c->hold_low && on;
    } else if (what == "reject") {
        c->reject = on;
    } else {
        return sim_bus_error("unknown sd setting '" + what + "'");
    }
    return "{\"ok\":true}";
}
