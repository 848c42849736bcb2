/*
 * Writes a segment through QFile's descriptor with plain system calls. Data goes from open through
 * repeated writes to finish, which syncs and closes; an error noted on the way is kept and makes
 * finish report failure.
 */
#include "services/filesegmentsink.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace mirelune {

void FileSegmentSink::noteError(int error)
{
    m_outOfSpace = error == ENOSPC || error == EDQUOT;
    m_error = QString::fromLocal8Bit(std::strerror(error));
}

bool FileSegmentSink::open(const QString &path)
{
    // Unbuffered, since write bypasses QFile and must not mix with bytes it holds back.
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return false;
    }
    m_good = 0;
    return true;
}

bool FileSegmentSink::write(QByteArrayView bytes)
{
    if (!m_file.isOpen())
        return false;
    // Plain write(2): a short write tells the errno (ENOSPC) that QFile would hide.
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_file.handle(), data, static_cast<size_t>(left));
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // With m_good at 8000 and a 4000-byte write that stops after 1500, the file is cut
            // back to 8000. The seek matters too: a later write from 9500 would leave a gap of
            // zeros.
            noteError(written < 0 ? errno : ENOSPC);
            // Keep only whole writes: a page cut in half would end the file with garbage.
            if (::ftruncate(m_file.handle(), m_good) == 0)
                ::lseek(m_file.handle(), m_good, SEEK_SET);
            return false;
        }
        data += written;
        left -= written;
    }
    m_good += bytes.size();
    return true;
}

bool FileSegmentSink::finish()
{
    if (!m_file.isOpen())
        return m_error.isEmpty();
    bool ok = true;
    if (::fsync(m_file.handle()) != 0) {
        noteError(errno);
        ok = false;
    }
    m_file.close();
    // A successful sync doesn't hide an earlier failed write.
    return ok && m_error.isEmpty();
}

void FileSegmentSink::syncDirectory(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace mirelune
