// A minimal workbench client for the ThreadSanitizer checks: connect to
// the control socket and exchange one request line for one reply line.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string>

// Sends `line` (with its newline) and returns the reply without its
// newline; empty when the connection is gone.
inline std::string exchange(int fd, const std::string &line) {
    std::string out;
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
        return out;
    }
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') {
        out += c;
    }
    return out;
}

inline int connect_to(const char *path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path);
    if (connect(fd, (sockaddr *)&addr, sizeof(addr)) != 0) {
        perror("connect");
        exit(1);
    }
    return fd;
}
