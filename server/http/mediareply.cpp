/*
 * Sets up replies from a file or from memory and leaves the sending, including the cutting of
 * ranges, to httplib after the handler has returned.
 */
#include "server/http/mediareply.h"

#include "server/core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

bool sendFile(httplib::Response &res, const std::string &path, const std::string &contentType)
{
    // Shared because the provider below runs after this function returns and std::function needs a
    // copyable capture; the descriptor lives as long as the provider does.
    auto fd = std::make_shared<FileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd->get() < 0 || ::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    res.set_header("Accept-Ranges", "bytes");
    res.set_content_provider(static_cast<std::size_t>(info.st_size), contentType,
                             [fd](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                                 char buffer[64 * 1024];
                                 const std::size_t want = std::min(length, sizeof buffer);
                                 // pread takes the offset httplib asks for, so ranges need no
                                 // seek. At most 64 KiB go out per call, and httplib calls again
                                 // for the rest.
                                 const ssize_t got = ::pread(fd->get(), buffer, want, static_cast<off_t>(offset));
                                 // A file that shrank after fstat ends here: the announced length
                                 // can no longer be met, so the reply is aborted.
                                 if (got <= 0)
                                     return false;
                                 return sink.write(buffer, static_cast<std::size_t>(got));
                             });
    return true;
}

void sendBytes(httplib::Response &res, std::string bytes, const std::string &contentType)
{
    res.set_header("Accept-Ranges", "bytes");
    res.set_content(std::move(bytes), contentType);
}
