/*
 * Reads a file through raw POSIX calls into a string, with a small owner class closing the
 * descriptor on every return path.
 */
#include "fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

class FileDescriptor {
public:
    // Takes over the descriptor; a negative one from a failed open is allowed and not closed.
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, possibly hitting a file opened in between.
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

std::optional<std::string> readFile(const std::string &path)
{
    // Close-on-exec: the programme store spawns encoders, which must not inherit what a handler has open.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info {};
    // A directory opens fine and only fails on read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    try {
        std::string content;
        // The size is just a hint to save reallocations; the loop reads until end of file.
        content.reserve(static_cast<std::size_t>(info.st_size));
        char chunk[64 * 1024];
        for (;;) {
            // An interrupted read (EINTR) matches no branch and is simply tried again.
            const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
            if (got > 0)
                content.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0)
                return content;
            else if (errno != EINTR)
                return std::nullopt;
        }
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}
