#include "mappedfile.h"

#include "fileops.h"

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// the mapping that this thread's access() is reading, and where to go back to on a fault
thread_local sigjmp_buf *t_resume = nullptr;
thread_local const char *t_begin = nullptr;
thread_local const char *t_end = nullptr;
struct sigaction s_previous;

void onBusError(int signal, siginfo_t *info, void *context)
{
    const char *address = static_cast<const char *>(info->si_addr);
    if (t_resume && address >= t_begin && address < t_end) {
        siglongjmp(*t_resume, 1);
    }
    // not ours: whatever handled it before
    if (s_previous.sa_flags & SA_SIGINFO) {
        s_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (s_previous.sa_handler != SIG_IGN && s_previous.sa_handler != SIG_DFL) {
        s_previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &s_previous);
    });
}
} // namespace

MappedFile::MappedFile(const QString &path)
{
    const FileOps::InputFile file(path, std::nothrow);
    if (file.isOpen()) {
        map(file);
    }
}

MappedFile::MappedFile(const FileOps::InputFile &file)
{
    if (file.isOpen()) {
        map(file);
    }
}

void MappedFile::map(const FileOps::InputFile &file)
{
    if (file.isRegular() && file.info().st_size > 0) {
        void *data = mmap(nullptr, size_t(file.info().st_size), PROT_READ, MAP_PRIVATE, file.fd(), 0);
        if (data != MAP_FAILED) {
            m_data = data;
            m_size = size_t(file.info().st_size);
        }
    }
}

MappedFile::~MappedFile()
{
    if (m_data) {
        munmap(m_data, m_size);
    }
}

void MappedFile::dropPages(qint64 offset, qint64 length) const
{
    if (!m_data || offset < 0 || length <= 0) {
        return;
    }
    static const qint64 page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    const qint64 end = std::min<qint64>(offset + length, qint64(m_size));
    const qint64 first = (offset + page - 1) / page * page;
    const qint64 last = end == qint64(m_size) ? end : end / page * page;
    if (last > first) {
        // a private mapping that was never written: its pages are the file's, read again later
        madvise(static_cast<char *>(m_data) + first, size_t(last - first), MADV_DONTNEED);
    }
}

bool MappedFile::access(const std::function<void(QByteArrayView bytes)> &work) const
{
    installHandler();
    sigjmp_buf resume;
    sigjmp_buf *const outer = t_resume;
    const char *const outerBegin = t_begin;
    const char *const outerEnd = t_end;
    if (sigsetjmp(resume, 1) != 0) {
        t_resume = outer;
        t_begin = outerBegin;
        t_end = outerEnd;
        return false;
    }
    t_resume = &resume;
    t_begin = static_cast<const char *>(m_data);
    t_end = t_begin + m_size;
    try {
        work(bytes());
    } catch (...) {
        // a failure thrown by the work must not leave the jump pointing into this frame
        t_resume = outer;
        t_begin = outerBegin;
        t_end = outerEnd;
        throw;
    }
    t_resume = outer;
    t_begin = outerBegin;
    t_end = outerEnd;
    return true;
}
