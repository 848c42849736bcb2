#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

// Owns a file descriptor and closes it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    void reset(int fd = -1);

private:
    int m_fd;
};

// The whole content of a regular file, byte for byte; nothing when it is missing, not a regular file, or cannot be
// read to its end. Never throws.
std::optional<std::string> readFile(const std::string &path);

// Writes all of `data` to `fd`, going on after short writes and interruptions. False on a failure.
bool writeAll(int fd, const char *data, std::size_t size);

// Flushes a directory's entries (a rename into it) to the disk.
void syncDirectory(const std::string &dir);

// Writes `content` under a private temporary name in `tmpDir` (the target's own folder when empty), syncs it and
// renames it into place, so that `target` is never seen half written. Files are made with `mode`.
bool writeFileAtomically(const std::string &target, const std::string &content, const std::string &tmpDir = {},
                         mode_t mode = 0600);
