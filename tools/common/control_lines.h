#pragma once
// Control lines that an emulator's operator writes to it (a FIFO or stdin).
#include <unistd.h>

#include <cstddef>
#include <string>

namespace kkt::tools {

// Reads what is waiting on fd and hands each complete line, less a trailing
// CR, to onLine; a partial line stays in pending for the next read.
template <typename OnLine>
void readControlLines(int fd, std::string& pending, OnLine&& onLine) {
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        onLine(line);
    }
}

}  // namespace kkt::tools
