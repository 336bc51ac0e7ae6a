// bench_icons: the first icon, decoded to 32x32, of 1,000 program files through the icon reader
// (each file memory-mapped, as the program does), against icoutils on the same files in the same
// run: `wrestool -x -t14 FILE` once per file, and one `wrestool -x -t14 FILE...` over all of them
// (which only copies the group directories out, without decoding any image).
//
// usage: bench_icons [--runs N] [--files N] [--cache DIR] [FOLDER...]
//
// The program files found under the FOLDERs (files that start with "MZ") come first; generated
// ones fill up to --files (1,000): PE32, PE32+ and NE files of 8 KB to 1 MB with one to four
// icon groups of the usual sizes and depths, some with a 256-pixel PNG image. They are written
// once to the cache folder ($TMPDIR/vexmira-bench-icons by default) and reused. Both sides read
// the files from the page cache (a warm-up run first).

#include "benchsupport.h"
#include "formats/iconresources.h"
#include "platform/filename.h"
#include "platform/mappedfile.h"
#include "support/iconfixtures.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {
using Bench::median;
using Bench::verdict;
using Clock = std::chrono::steady_clock;

constexpr const char *Wrestool = "/usr/bin/wrestool";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const char *what, const std::string &path = std::string())
{
    std::fprintf(stderr, "bench_icons: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Rng
{
    quint64 state;
    quint32 next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
    int below(int n) { return int(next() % quint32(n)); }
};

// ---- the files ----------------------------------------------------------------------------

bool startsWithMz(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char head[2] = {};
    const bool mz = ::read(fd, head, 2) == 2 && head[0] == 'M' && head[1] == 'Z';
    ::close(fd);
    return mz;
}

void findPrograms(const std::string &folder, std::vector<std::string> &found, size_t limit)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (found.size() >= limit) {
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = folder + '/' + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            findPrograms(path, found, limit);
        } else if (S_ISREG(st.st_mode) && st.st_size >= 64 && startsWithMz(path)) {
            found.push_back(path);
        }
    }
    ::closedir(dir);
}

// One program file as they come: the usual sizes at the depths of their time.
QByteArray generatedProgram(int index)
{
    Rng rng{quint64(index) * 2654435761ULL + 17};
    using IconFixtures::Entry;
    const auto image = [&](int size, int bits) { return Entry{IconFixtures::pattern(size, rng.below(1000)), bits}; };
    const int era = rng.below(10); // 0-2: Windows 3.x/95 (4 bits), 3-6: 98/XP (8 and 32 bits), 7-9: Vista on (PNG)
    std::vector<IconFixtures::Group> groups;
    const int count = 1 + rng.below(4);
    for (int g = 0; g < count; ++g) {
        IconFixtures::Group group;
        if (era < 3) {
            group = {image(32, 4), image(16, 4)};
        } else if (era < 7) {
            group = {image(16, 8), image(32, 8), image(48, 8), image(16, 32), image(32, 32), image(48, 32)};
        } else {
            group = {image(16, 32), image(32, 32), image(48, 32), Entry{IconFixtures::pattern(256, rng.below(1000)), 32, true}};
        }
        groups.push_back(g == 0 ? group : IconFixtures::Group{group.front()});
    }
    IconFixtures::Options options;
    options.codeBytes = 8 * 1024 + rng.below(1024 * 1024 - 8 * 1024);
    if (era < 2) {
        options.codeBytes = std::min<qsizetype>(options.codeBytes, 60 * 1024);
        return IconFixtures::neFile(groups, options);
    }
    return rng.below(3) == 0 ? IconFixtures::pe64File(groups, options) : IconFixtures::pe32File(groups, options);
}

void writeFile(const std::string &path, const QByteArray &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail("cannot create", path);
    }
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path);
        }
        data += n;
        left -= size_t(n);
    }
    ::close(fd);
}

// Program i is the same whenever it is made, so files already in the cache are kept; new ones
// are written under a temporary name first, so that an interrupted run leaves none half written.
std::vector<std::string> generatedPrograms(const QString &cache, int count)
{
    const std::string folder = (cache + QStringLiteral("/programs-v1")).toStdString();
    if (!QDir().mkpath(QString::fromStdString(folder))) {
        fail("cannot make", folder);
    }
    std::vector<std::string> paths;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/PROG%04d.EXE", i);
        paths.push_back(folder + name);
        if (::access(paths.back().c_str(), F_OK) == 0) {
            continue;
        }
        if (written++ == 0) {
            std::fprintf(stderr, "generating program files in %s...\n", folder.c_str());
        }
        const std::string temporary = paths.back() + ".part";
        writeFile(temporary, generatedProgram(i));
        if (::rename(temporary.c_str(), paths.back().c_str()) != 0) {
            fail("cannot rename", temporary);
        }
    }
    return paths;
}

// ---- the two sides ------------------------------------------------------------------------

// The reader as the program uses it: each file's bytes taken as the icon strip takes them
// (MappedFile), and its first icon decoded; returns how many files gave an icon.
int readIcons(const std::vector<std::string> &paths, quint64 &checksum)
{
    int icons = 0;
    for (const std::string &path : paths) {
        const MappedFile file(FileName::decode(path.data(), qsizetype(path.size())));
        if (!file.isOpen()) {
            continue;
        }
        QImage icon;
        file.access([&](QByteArrayView bytes) { icon = IconResources::icon(bytes, 0, QSize(32, 32)); });
        if (!icon.isNull()) {
            ++icons;
            checksum += icon.pixel(16, 16);
        }
    }
    return icons;
}

// Runs wrestool -x -t14 over the files with its output thrown away; its exit status.
int runWrestool(const std::vector<const std::string *> &files)
{
    std::vector<char *> argv = {const_cast<char *>("wrestool"), const_cast<char *>("-x"), const_cast<char *>("-t14")};
    for (const std::string *file : files) {
        argv.push_back(const_cast<char *>(file->c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, Wrestool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        fail("cannot start", Wrestool);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("cannot wait for", Wrestool);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    int fileCount = 1000;
    QString cache = QDir::tempPath() + QStringLiteral("/vexmira-bench-icons");
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--files" && i + 1 < argc) {
            fileCount = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--cache" && i + 1 < argc) {
            cache = QString::fromLocal8Bit(argv[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: bench_icons [--runs N] [--files N] [--cache DIR] [FOLDER...]\n");
            return 2;
        } else {
            folders.push_back(arg);
        }
    }
    if (::access(Wrestool, X_OK) != 0) {
        std::fprintf(stderr, "bench_icons: %s is missing (Debian package icoutils); nothing to compare with\n", Wrestool);
        return 1;
    }

    std::vector<std::string> paths;
    for (const std::string &folder : folders) {
        findPrograms(folder, paths, size_t(fileCount));
    }
    const size_t found = paths.size();
    const std::vector<std::string> generated = generatedPrograms(cache, fileCount - int(found));
    paths.insert(paths.end(), generated.begin(), generated.end());
    std::vector<const std::string *> all;
    qint64 bytes = 0;
    for (const std::string &path : paths) {
        all.push_back(&path);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            bytes += st.st_size;
        }
    }
    std::printf("bench_icons: %zu program files (%zu found, %zu generated), %.1f MB, %d runs after a warm-up\n",
                paths.size(),
                found,
                generated.size(),
                double(bytes) / 1e6,
                runs);

    std::vector<double> reader, perFile, oneProcess;
    int icons = 0;
    quint64 checksum = 0;
    int failures = 0;
    for (int run = 0; run <= runs; ++run) {
        Clock::time_point start = Clock::now();
        icons = readIcons(paths, checksum);
        const double readerSeconds = secondsSince(start);

        start = Clock::now();
        for (const std::string *path : all) {
            failures += runWrestool({path}) != 0 ? 1 : 0;
        }
        const double perFileSeconds = secondsSince(start);

        start = Clock::now();
        runWrestool(all);
        const double oneProcessSeconds = secondsSince(start);

        if (run > 0) {
            reader.push_back(double(paths.size()) / readerSeconds);
            perFile.push_back(double(paths.size()) / perFileSeconds);
            oneProcess.push_back(double(paths.size()) / oneProcessSeconds);
        }
    }
    const double readerRate = median(reader);
    const double perFileRate = median(perFile);
    const double oneProcessRate = median(oneProcess);
    const double perFileRatio = readerRate / perFileRate;
    const double oneProcessRatio = readerRate / oneProcessRate;
    std::printf("icons decoded: %d of %zu files (checksum %llx); wrestool failed on %d file runs\n",
                icons,
                paths.size(),
                static_cast<unsigned long long>(checksum),
                failures);
    std::printf("  icon reader, decoded to 32x32 : %10.0f files/s (median)\n", readerRate);
    std::printf("  wrestool -x -t14, per file    : %10.0f files/s (median)\n", perFileRate);
    std::printf("  wrestool -x -t14, all at once : %10.0f files/s (median)\n", oneProcessRate);
    std::printf("  ratio to wrestool per file    : %10.1fx (goal 30x) %s\n", perFileRatio, perFileRatio >= 30 ? "met" : "MISSED");
    std::printf("  ratio to one wrestool         : %10.1fx (goal 3x) %s\n", oneProcessRatio, oneProcessRatio >= 3 ? "met" : "MISSED");
    return 0;
}
