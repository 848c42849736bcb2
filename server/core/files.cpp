/*
 * Reads and writes whole files through POSIX descriptors that close themselves, reporting failure
 * in the return value. writeFileAtomically fills a temporary file with writeAll, syncs it and
 * renames it over the target; flushing the folder entry is a separate call to syncDirectory.
 */
#include "server/core/files.h"

#include "server/core/random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

std::optional<std::string> readFile(const std::string &path)
{
    // Close-on-exec: the server spawns encoders, which must not inherit what a handler has open.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    struct stat info {};
    // A directory opens fine and only fails on read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    try {
        std::string content;
        // The size is just a hint for the allocation; the loop reads until end of file, so a file
        // that grows meanwhile is still read on.
        content.reserve(static_cast<std::size_t>(info.st_size));
        char chunk[64 * 1024];
        for (;;) {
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

bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncDirectory(const std::string &dir)
{
    const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

bool writeFileAtomically(const std::string &target, const std::string &content, const std::string &tmpDir, mode_t mode)
{
    // The folder keeps its slash: "data/x.json" gives "data/". A bare "x.json" gives an empty
    // string, because npos + 1 is 0, and the temporary file lands in the working directory.
    const std::string dir = !tmpDir.empty() ? tmpDir : target.substr(0, target.find_last_of('/') + 1);
    const std::string tmp = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + "." + randomToken(12) + ".tmp";
    // O_EXCL makes the open fail rather than write into a file that already has this name.
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0)
        return false;
    // The content must be on disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (!writeAll(fd.get(), content.data(), content.size()) || ::fsync(fd.get()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    fd.reset();
    // rename cannot cross file systems, so tmpDir has to be on the same one as the target.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}
