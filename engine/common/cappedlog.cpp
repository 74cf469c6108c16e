/*
 * Checks the size before writing and, when a line would pass the cap, moves the file aside and
 * writes to a new one opened under the same checks.
 */
#include "cappedlog.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openLogFile(const std::string &path)
{
    // O_NONBLOCK keeps the open from hanging on a pipe that has no reader; it fails at once
    // instead.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char *data, std::size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace CappedLog {

bool append(const std::string &path, const char *data, std::size_t size, std::size_t cap)
{
    int fd = openLogFile(path);
    if (fd < 0)
        return false;
    struct stat st{};
    // An empty file is not moved, so a line longer than the cap is still written. With a cap of
    // 1000 and 990 bytes held, 10 more fit and 11 cause the move.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::size_t>(st.st_size) + size > cap) {
        ::close(fd);
        const std::string previous = path + ".1";
        if (::rename(path.c_str(), previous.c_str()) != 0)
            ::unlink(path.c_str()); // cannot keep it: start afresh rather than grow without end
        fd = openLogFile(path);
        if (fd < 0)
            return false;
    }
    const bool ok = writeAll(fd, data, size);
    ::close(fd);
    return ok;
}

} // namespace CappedLog
