// The SPI controller driver calls the port uses: asynchronous transfers that
// raise a poll signal when they complete. Chip selects are plain GPIOs the
// callers drive themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct device;

// Operation word: word size in bits << 5, plus these mode bits.
#define SPI_MODE_CPOL (2u)
#define SPI_MODE_CPHA (4u)
#define SPI_WORD_SIZE_GET(op) (((op) >> 5) & 0x3Fu)

struct spi_config {
    uint32_t frequency;
    uint16_t operation;
    uint16_t slave;
};

struct spi_buf {
    void *buf;  // NULL: send the driver's default byte (0x00) / discard what is read
    size_t len;
};

struct spi_buf_set {
    const spi_buf *buffers;
    size_t count;
};

// Raised once by the driver when a transfer has finished, with its result.
struct k_poll_signal {
    volatile int signaled;
    volatile int result;
};
void k_poll_signal_init(k_poll_signal *sig);
void k_poll_signal_reset(k_poll_signal *sig);
void k_poll_signal_check(k_poll_signal *sig, unsigned int *signaled, int *result);

// Starts a full-duplex transfer with `config` (the driver re-configures the
// controller when it is handed a different configuration object). Either
// set may be NULL. 0 when started; the signal then reports completion.
int spi_transceive_signal(const device *dev, const spi_config *config, const spi_buf_set *tx,
                          const spi_buf_set *rx, k_poll_signal *sig);
