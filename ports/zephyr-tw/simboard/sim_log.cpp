// The simulated board's OS log. It never reaches the console: it goes to a
// file or stderr when asked for (--log or TARNWICK_SIM_LOG), and the last lines
// are kept in memory so tests can check the exact texts.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "os/kernel.h"
#include "simboard/sim_kernel.h"

namespace {

// Sends log text two ways: to an optional output descriptor and into a bounded store of lines.
// printk formats its text and hands it to sim_log_write, which feeds both under g_log_mx. Opening,
// clearing and reading take the same mutex. With no output open, write_out returns at once and the
// store still fills.
constexpr size_t KEPT_LINES = 512;

std::mutex g_log_mx;
int g_log_fd = -1;
bool g_log_tty = false;
std::deque<std::string> g_lines;
// Text since the last newline, so one line may be built up by several writes.
std::string g_partial;

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a log that cannot be written is dropped
        }
        p += w;
        n -= (size_t)w;
    }
}

// A terminal in raw mode does not turn "\n" into "\r\n" itself.
void write_out(const char *text, size_t len) {
    if (g_log_fd < 0) {
        return;
    }
    if (!g_log_tty) {
        write_all(g_log_fd, text, len);
        return;
    }
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            write_all(g_log_fd, text + start, i - start);
            write_all(g_log_fd, "\r\n", 2);
            start = i + 1;
        }
    }
    write_all(g_log_fd, text + start, len - start);
}

}  // namespace

void sim_log_open(const char *path, bool truncate) {
    std::lock_guard<std::mutex> lock(g_log_mx);
    // Only a descriptor opened from a path is closed; stderr belongs to the whole process and must
    // stay open.
    if (g_log_fd > STDERR_FILENO) {
        close(g_log_fd);
    }
    g_log_fd = -1;
    g_log_tty = false;
    if (!path || !*path) {
        return;
    }
    if (strcmp(path, "-") == 0) {
        g_log_fd = STDERR_FILENO;
    } else {
        int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
        g_log_fd = open(path, flags, 0644);
        if (g_log_fd < 0) {
            fprintf(stderr, "tarnwick-sim: cannot open the log file %s: %s\n", path, strerror(errno));
            return;
        }
    }
    g_log_tty = isatty(g_log_fd) != 0;
}

// A null path stops sim_log_open right after it has closed the old output.
void sim_log_close(void) { sim_log_open(nullptr, false); }

bool sim_log_to_stderr(void) {
    std::lock_guard<std::mutex> lock(g_log_mx);
    return g_log_fd == STDERR_FILENO;
}

void sim_log_write(const char *text, size_t len) {
    std::lock_guard<std::mutex> lock(g_log_mx);
    write_out(text, len);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n') {
            g_lines.push_back(std::move(g_partial));
            // A moved-from string has no guaranteed content, so it is emptied before the next line
            // starts.
            g_partial.clear();
            if (g_lines.size() > KEPT_LINES) {
                g_lines.pop_front();
            }
        } else {
            g_partial.push_back(text[i]);
        }
    }
}

std::vector<std::string> sim_log_lines(void) {
    std::lock_guard<std::mutex> lock(g_log_mx);
    std::vector<std::string> out(g_lines.begin(), g_lines.end());
    // An unfinished line is returned last, so a full store can give 513 entries.
    if (!g_partial.empty()) {
        out.push_back(g_partial);
    }
    return out;
}

void sim_log_clear(void) {
    std::lock_guard<std::mutex> lock(g_log_mx);
    g_lines.clear();
    g_partial.clear();
}

void printk(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the length without the terminator: 255 characters fit in buf, 256 need the
    // second pass.
    if ((size_t)n < sizeof(buf)) {
        sim_log_write(buf, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    // The first vsnprintf used up ap, so the arguments are started again.
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    sim_log_write(big.data(), (size_t)n);
}
