#include "mappedfile.h"

#include "filename.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MappedFile::MappedFile(const QString &path)
{
    const QByteArray bytes = FileName::encode(path);
    if (bytes.isEmpty() || bytes.contains('\0')) {
        return;
    }
    // O_NONBLOCK: a pipe or device that slipped through never blocks the open
    const int fd = open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        void *data = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            m_data = data;
            m_size = size_t(st.st_size);
        }
    }
    close(fd);
}

MappedFile::~MappedFile()
{
    if (m_data) {
        munmap(m_data, m_size);
    }
}
