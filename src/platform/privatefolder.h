#pragma once

// The private temporary folders of the decoding workers: made by the program for each worker
// before it starts (and by the worker for each Ghostscript run inside its own), removed when the
// worker or the run has ended. Shared by both sides; plain C++ and system calls only.
//
// What a decoder leaves in its folder is not to be trusted: the removal never follows a symbolic
// link out of the folder, and never crosses into another file system.

#include <cerrno>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {
// A new folder of mode 0700 inside parent, named prefix and six random characters; empty when it
// could not be made (errno tells why).
inline std::string make(const std::string &parent, const char *prefix)
{
    std::string pattern = parent;
    if (pattern.empty()) {
        pattern = "/tmp";
    }
    while (pattern.size() > 1 && pattern.back() == '/') {
        pattern.pop_back();
    }
    pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    if (!mkdtemp(pattern.data())) {
        return {};
    }
    chmod(pattern.c_str(), 0700);
    return pattern;
}

// The folder for temporary files that the environment names ($TMPDIR), else /tmp.
inline std::string systemTemporaryFolder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder && folder[0] == '/' ? std::string(folder) : std::string("/tmp");
}

namespace Detail {
// Empties the folder open as fd (closed here), depth bounded.
inline void emptyFolder(int fd, dev_t device, int depth)
{
    DIR *folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return;
    }
    bool removedSome = true;
    // entries removed while reading may shift the rest: read again until a pass removes nothing
    for (int pass = 0; removedSome && pass < 4; ++pass) {
        removedSome = false;
        rewinddir(folder);
        while (const dirent *entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat info = {};
            if (fstatat(dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                if (info.st_dev != device || depth >= 64) {
                    continue; // a mount point, or absurdly deep: left alone
                }
                const int inner = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner >= 0) {
                    emptyFolder(inner, device, depth + 1);
                }
                if (unlinkat(dirfd(folder), name.c_str(), AT_REMOVEDIR) == 0) {
                    removedSome = true;
                }
            } else if (unlinkat(dirfd(folder), name.c_str(), 0) == 0) {
                removedSome = true; // a link is removed itself, never what it names
            }
        }
    }
    closedir(folder);
}
} // namespace Detail

// Removes the folder and everything in it. False when something stayed.
inline bool remove(const std::string &path)
{
    if (path.empty() || path.front() != '/') {
        return false;
    }
    const size_t slash = path.find_last_of('/');
    const std::string parentPath = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return false;
    }
    bool removed = false;
    for (int attempt = 0; attempt < 3 && !removed; ++attempt) {
        const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            removed = errno == ENOENT;
            break;
        }
        struct stat info = {};
        if (fstat(fd, &info) != 0) {
            close(fd);
            break;
        }
        Detail::emptyFolder(fd, info.st_dev, 0);
        removed = unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    close(parent);
    return removed;
}
} // namespace PrivateFolder
