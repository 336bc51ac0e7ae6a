#include "decoders.h"
#include "platform/privatefolder.h"
#include "platform/workerprotocol.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include <climits>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
constexpr double ScreenDpi = 72.0;

// Where Ghostscript may keep its temporary files: a fresh folder for each run inside this one.
std::string s_privateFolder;
std::string s_ghostscript;
// A fontconfig configuration without the system's configuration folder, which Ghostscript
// cannot read in the sandbox: the fonts and their caches, read-only. Written into the worker's
// folder, beside the runs' folders, where PostScript cannot reach it.
std::string s_fontConfig;
// the system's paper size (libpaper reads it from /etc), for a page without a bounding box
std::string s_paperSize;

constexpr const char *FontConfig = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/30-metric-aliases.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/45-latin.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/49-sansserif.conf</include>
  <include ignore_missing="yes">/usr/share/fontconfig/conf.avail/60-latin.conf</include>
</fontconfig>
)";

uint32_t littleEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A section of the DOS EPS binary header, if it lies inside the file.
bool section(const unsigned char *data, size_t size, size_t headerOffset, size_t &offset, size_t &length)
{
    offset = littleEndian32(data + headerOffset);
    length = littleEndian32(data + headerOffset + 4);
    return length > 0 && offset <= size && length <= size - offset;
}

struct Fd
{
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) { }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

void writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw DecodeFailure{WorkerError::OutOfMemory, "no room for the PostScript: " + std::string(std::strerror(errno))};
        }
        data += written;
        size -= size_t(written);
    }
}

std::string readAll(int fd, size_t limit)
{
    struct stat info = {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) {
        return {};
    }
    const size_t size = std::min(size_t(info.st_size), limit);
    std::string bytes(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, bytes.data() + done, size - done, off_t(done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

std::string findGhostscript()
{
    const char *path = std::getenv("PATH");
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty() || folder.front() != '/') {
            continue; // relative entries of PATH are not searched
        }
        std::string candidate = std::string(folder) + "/gs";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// The %%BoundingBox of the DSC header, in points.
bool boundingBox(std::string_view ps, double &width, double &height)
{
    const std::string_view head = ps.substr(0, std::min<size_t>(ps.size(), 64 * 1024));
    const std::string_view key = "%%BoundingBox:";
    for (size_t at = head.find(key); at != std::string_view::npos; at = head.find(key, at + 1)) {
        if (at != 0 && head[at - 1] != '\n' && head[at - 1] != '\r') {
            continue;
        }
        const size_t end = head.find_first_of("\r\n", at);
        const std::string line(head.substr(at + key.size(), end == std::string_view::npos ? std::string_view::npos : end - at - key.size()));
        double llx = 0;
        double lly = 0;
        double urx = 0;
        double ury = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &llx, &lly, &urx, &ury) == 4 && urx > llx && ury > lly) {
            width = urx - llx;
            height = ury - lly;
            return true;
        }
        // "(atend)": the trailer has it
    }
    return false;
}

int64_t nowMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string firstLines(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() > 300) {
        text.resize(300);
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The worker's environment for Ghostscript: its temporary folder and font configuration are ours,
// and nothing may turn its safety off.
std::vector<std::string> ghostscriptEnvironment(const std::string &temporaryFolder)
{
    std::vector<std::string> variables;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view variable = *entry;
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name == "TMPDIR" || name == "TEMP" || name == "TMP" || name == "GS_OPTIONS" || (name == "PAPERSIZE" && !s_paperSize.empty())
            || name == "FONTCONFIG_FILE" || name == "FONTCONFIG_PATH" || name == "FONTCONFIG_SYSROOT") {
            continue;
        }
        variables.emplace_back(variable);
    }
    variables.push_back("TMPDIR=" + temporaryFolder);
    variables.push_back("TEMP=" + temporaryFolder);
    variables.push_back("TMP=" + temporaryFolder);
    if (!s_paperSize.empty()) {
        variables.push_back("PAPERSIZE=" + s_paperSize);
    }
    if (!s_fontConfig.empty()) {
        variables.push_back("FONTCONFIG_FILE=" + s_fontConfig);
    }
    return variables;
}

// Removes the run's folder whatever way the run ends.
struct RunFolder
{
    std::string path;
    explicit RunFolder(std::string made) : path(std::move(made)) { }
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;
    ~RunFolder() { PrivateFolder::remove(path); }
};

// Draws the PostScript with Ghostscript into a PNG; never through a shell.
Magick::Image runGhostscript(const unsigned char *ps, size_t psSize, TargetSize target, int timeoutMs)
{
    const std::string gs = s_ghostscript.empty() ? findGhostscript() : s_ghostscript;
    if (gs.empty()) {
        throw DecodeFailure{WorkerError::InvalidFileFormat, "Ghostscript (gs) is needed for EPS files"};
    }

    double resolution = ScreenDpi;
    double width = 0;
    double height = 0;
    if (boundingBox(std::string_view(reinterpret_cast<const char *>(ps), psSize), width, height)) {
        if (!target.isFull()) {
            if (target.width > 0) {
                resolution = std::min(resolution, ScreenDpi * target.width / width);
            }
            if (target.height > 0) {
                resolution = std::min(resolution, ScreenDpi * target.height / height);
            }
            resolution = std::max(resolution, 1.0);
        }
        const double columns = std::ceil(width * resolution / ScreenDpi);
        const double rows = std::ceil(height * resolution / ScreenDpi);
        if (columns > WorkerProtocol::MaxSide || rows > WorkerProtocol::MaxSide || columns * rows > 128e6) {
            throw DecodeFailure{WorkerError::OutOfMemory, "the EPS page is too big"};
        }
    }

    const Fd input(memfd_create("vexmira-eps", MFD_CLOEXEC));
    const Fd output(memfd_create("vexmira-png", MFD_CLOEXEC));
    const Fd messages(memfd_create("vexmira-gs", MFD_CLOEXEC));
    const Fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.fd < 0 || output.fd < 0 || messages.fd < 0 || null.fd < 0) {
        throw DecodeFailure{WorkerError::OutOfMemory, "no room for Ghostscript"};
    }
    writeAll(input.fd, ps, psSize);

    // Ghostscript's safe mode still lets PostScript read, write and delete anything beneath its
    // temporary folder: a fresh, empty one for each file
    const RunFolder folder{PrivateFolder::make(s_privateFolder.empty() ? PrivateFolder::systemTemporaryFolder() : s_privateFolder, "gs-")};
    if (folder.path.empty()) {
        throw DecodeFailure{WorkerError::OutOfMemory, "no temporary folder for Ghostscript: " + std::string(std::strerror(errno))};
    }
    const std::vector<std::string> variables = ghostscriptEnvironment(folder.path);
    std::vector<char *> environment;
    for (const std::string &variable : variables) {
        environment.push_back(const_cast<char *>(variable.c_str()));
    }
    environment.push_back(nullptr);

    char resolutionArgument[64];
    std::snprintf(resolutionArgument, sizeof resolutionArgument, "-r%.3f", resolution);
    const char *const arguments[] = {gs.c_str(),
                                     "-dSAFER",
                                     "-dBATCH",
                                     "-dNOPAUSE",
                                     "-dQUIET",
                                     "-dNOPROMPT",
                                     "-dEPSCrop",
                                     "-dLastPage=1",
                                     "-dTextAlphaBits=4",
                                     "-dGraphicsAlphaBits=4",
                                     "-sDEVICE=png16m",
                                     resolutionArgument,
                                     "-sOutputFile=/dev/fd/4",
                                     "/dev/fd/3",
                                     nullptr};

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        throw DecodeFailure{WorkerError::OutOfMemory, "Ghostscript could not be started"};
    }
    if (child == 0) {
        // only async-signal-safe calls until exec
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        // out of the way first, as either may already be 3 or 4
        const int in = fcntl(input.fd, F_DUPFD, 10);
        const int out = fcntl(output.fd, F_DUPFD, 10);
        if (in < 0 || out < 0 || dup2(null.fd, 0) < 0 || dup2(messages.fd, 1) < 0 || dup2(messages.fd, 2) < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) {
            _exit(127);
        }
        if (chdir(folder.path.c_str()) != 0) {
            _exit(127);
        }
        execve(arguments[0], const_cast<char *const *>(arguments), environment.data());
        _exit(127);
    }

    const int64_t deadline = nowMs() + std::max(timeoutMs, 200);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            throw DecodeFailure{WorkerError::InvalidFileFormat, "Ghostscript was lost"};
        }
        if (nowMs() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            throw DecodeFailure{WorkerError::InvalidFileFormat, "Ghostscript did not finish in time"};
        }
        const timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string reason = firstLines(readAll(messages.fd, 4096));
        if (reason.empty()) {
            reason = WIFEXITED(status) ? "Ghostscript failed" : "Ghostscript stopped";
        }
        throw DecodeFailure{WorkerError::InvalidFileFormat, reason};
    }
    const std::string png = readAll(output.fd, size_t(512) << 20);
    if (png.empty()) {
        throw DecodeFailure{WorkerError::InvalidFileFormat, "Ghostscript drew nothing"};
    }
    return MagickDecode::decodeEmbedded(Magick::Blob(png.data(), png.size()), "PNG");
}
} // namespace

void EpsDecode::prepare(const std::string &privateFolder)
{
    s_privateFolder = privateFolder;
    const std::string found = findGhostscript();
    char resolved[PATH_MAX];
    s_ghostscript = !found.empty() && realpath(found.c_str(), resolved) ? std::string(resolved) : found;
    const char *paper = std::getenv("PAPERSIZE");
    if (paper && *paper) {
        s_paperSize = paper;
    } else if (FILE *file = std::fopen("/etc/papersize", "re")) {
        char line[64] = {};
        while (std::fgets(line, sizeof line, file)) {
            std::string_view name = line;
            name = name.substr(0, name.find_first_of(" \t\r\n#"));
            if (!name.empty()) {
                s_paperSize = std::string(name);
                break;
            }
        }
        std::fclose(file);
    }
    const std::string path = privateFolder + "/fonts.conf";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd < 0) {
        return;
    }
    const std::string_view text = FontConfig;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (written) {
        s_fontConfig = path;
    }
}

std::string EpsDecode::ghostscript()
{
    return s_ghostscript;
}

std::vector<std::string> EpsDecode::dataFolders()
{
    std::vector<std::string> folders;
    // <prefix>/bin/gs: its resources, fonts and colour profiles in <prefix>/share
    const size_t bin = s_ghostscript.rfind("/bin/");
    const std::string prefix = bin == std::string::npos ? std::string("/usr") : s_ghostscript.substr(0, bin);
    for (const char *folder : {"/share/ghostscript", "/share/fonts", "/share/fontconfig", "/share/color/icc"}) {
        folders.push_back(prefix + folder);
    }
    // the distribution's font maps, and the fonts and caches that fontconfig knows
    for (const char *folder : {"/var/lib/ghostscript", "/usr/share/fonts", "/usr/local/share/fonts", "/usr/share/fontconfig", "/var/cache/fontconfig"}) {
        folders.emplace_back(folder);
    }
    return folders;
}

bool EpsDecode::looksLike(const unsigned char *data, size_t size)
{
    return (size >= 4 && std::memcmp(data, "\xC5\xD0\xD3\xC6", 4) == 0) || (size >= 4 && std::memcmp(data, "%!PS", 4) == 0);
}

bool EpsDecode::hasEpsExtension(const std::string &name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) {
        return false;
    }
    std::string extension = name.substr(dot + 1);
    for (char &c : extension) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension == "eps" || extension == "epsf" || extension == "epsi" || extension == "epi";
}

Magick::Image EpsDecode::decode(const Magick::Blob &blob, TargetSize target, int timeoutMs)
{
    const auto *data = static_cast<const unsigned char *>(blob.data());
    const size_t size = blob.length();
    if (size >= 30 && std::memcmp(data, "\xC5\xD0\xD3\xC6", 4) == 0) {
        size_t offset = 0;
        size_t length = 0;
        if (section(data, size, 20, offset, length)) {
            return MagickDecode::decodeEmbedded(Magick::Blob(data + offset, length), "TIFF");
        }
        if (section(data, size, 12, offset, length)) {
            return MagickDecode::decodeEmbedded(Magick::Blob(data + offset, length), "WMF");
        }
        if (!section(data, size, 4, offset, length)) {
            throw DecodeFailure{WorkerError::InvalidFileFormat, "the EPS file has no PostScript"};
        }
        return runGhostscript(data + offset, length, target, timeoutMs);
    }
    if (size < 4 || std::memcmp(data, "%!PS", 4) != 0) {
        throw DecodeFailure{WorkerError::InvalidFileFormat, "not an EPS file"};
    }
    return runGhostscript(data, size, target, timeoutMs);
}
