// vexmira-worker: decodes image files with third-party libraries for the program, in a process
// of its own so that a crash on damaged input costs only this process. See
// platform/workerprotocol.h.

#include "decoders.h"
#include "owndecode.h"
#include "platform/fdmessage/fdmessage.h"
#include "platform/workerprotocol.h"
#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <QImageReader>
#include <QLibraryInfo>

#include <arpa/inet.h>
#include <climits>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VEXMIRA_WORKER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXMIRA_WORKER_ASAN 1
#endif
#endif

namespace {
constexpr rlim_t AddressSpaceLimit = rlim_t(1) << 30;
constexpr rlim_t CpuSecondsPerImage = 10;
constexpr size_t MaxFileSize = size_t(256) << 20;

struct Request
{
    WorkerProtocol::RequestHeader header;
    std::string path;
    int fileFd = -1;
};

void setProcessLimits()
{
#ifndef VEXMIRA_WORKER_ASAN
    // the sanitizers' shadow memory does not fit in any sensible address space limit
    const rlimit addressSpace = {AddressSpaceLimit, AddressSpaceLimit};
    setrlimit(RLIMIT_AS, &addressSpace);
#endif
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

bool testing();

// The seconds of CPU time each image gets. Test hook, honoured only with VEXMIRA_WORKER_TESTING=1:
// VEXMIRA_WORKER_TEST_CPU_SECONDS lowers it (never raises it), so that a test of the limit need
// not spin for the whole of it.
rlim_t cpuSecondsPerImage()
{
    static const rlim_t seconds = [] {
        const char *value = testing() ? std::getenv("VEXMIRA_WORKER_TEST_CPU_SECONDS") : nullptr;
        if (!value) {
            return CpuSecondsPerImage;
        }
        char *end = nullptr;
        const long wanted = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || wanted < 1 || rlim_t(wanted) > CpuSecondsPerImage) {
            return CpuSecondsPerImage;
        }
        return rlim_t(wanted);
    }();
    return seconds;
}

// The CPU limit counts the whole life of the process: each image gets its own seconds on top of
// what was used before it.
void armCpuLimit()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit = {};
    getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = used + cpuSecondsPerImage();
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
    }
    setrlimit(RLIMIT_CPU, &limit);
}

// False at the end of the conversation (the program closed its end or went away).
bool receive(int socket, Request &request)
{
    char buffer[WorkerProtocol::MaxRequestSize];
    FdMessage::Received message;
    FdMessage::receive(socket, buffer, sizeof buffer, 1, 0, message);
    const ssize_t n = message.size();
    if (n <= 0) {
        return false;
    }
    request = Request();
    if (message.fdCount() > 0) {
        request.fileFd = message.take(0);
    }
    if (size_t(n) < sizeof request.header || message.truncated()) {
        return false; // not the program speaking
    }
    std::memcpy(&request.header, buffer, sizeof request.header);
    if (request.header.magic != WorkerProtocol::RequestMagic || request.header.pathLength > WorkerProtocol::MaxPathLength
        || sizeof request.header + request.header.pathLength != size_t(n)) {
        return false;
    }
    request.path.assign(buffer + sizeof request.header, request.header.pathLength);
    return true;
}

void sendReply(int socket, WorkerProtocol::ReplyHeader header, const std::string &text, int pixelsFd)
{
    const std::string body = text.substr(0, WorkerProtocol::MaxMessageLength);
    header.messageLength = uint32_t(body.size());
    FdMessage::send(socket, &header, sizeof header, body.data(), body.size(), pixelsFd >= 0 ? std::span<const int>(&pixelsFd, 1) : std::span<const int>());
}

void sendFailure(int socket, int32_t number, const std::string &text, int32_t systemError = 0)
{
    WorkerProtocol::ReplyHeader header;
    header.error = number;
    header.systemError = systemError;
    sendReply(socket, header, text, -1);
}

// The file's bytes, in memory that the blob frees.
Magick::Blob readFile(int fd, int32_t &systemError)
{
    systemError = 0;
    struct stat info = {};
    if (fstat(fd, &info) != 0) {
        systemError = errno;
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        throw DecodeFailure{WorkerError::InvalidFileFormat, "not a file"};
    }
    if (info.st_size == 0) {
        throw DecodeFailure{WorkerError::InvalidFileFormat, "the file is empty"};
    }
    if (size_t(info.st_size) > MaxFileSize) {
        throw DecodeFailure{WorkerError::OutOfMemory, "the file is too big"};
    }
    const size_t size = size_t(info.st_size);
    auto *bytes = static_cast<char *>(std::malloc(size));
    if (!bytes) {
        throw DecodeFailure{WorkerError::OutOfMemory, "the file is too big"};
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, bytes + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            systemError = errno;
            std::free(bytes);
            return {};
        }
        if (n == 0) {
            break; // the file shrank meanwhile: what there is
        }
        done += size_t(n);
    }
    Magick::Blob blob;
    blob.updateNoCopy(bytes, done, Magick::Blob::MallocAllocator);
    return blob;
}

bool testing()
{
    static const bool on = [] {
        const char *value = std::getenv("VEXMIRA_WORKER_TESTING");
        return value && std::strcmp(value, "1") == 0;
    }();
    return on;
}

std::string baseName(const std::string &path)
{
    return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
}

// Test hooks, honoured only with VEXMIRA_WORKER_TESTING=1: a file whose name starts with
// "vexmira-test-crash" crashes the worker, "vexmira-test-loop" makes it spin for ever.
void testHook(const std::string &path)
{
    if (!testing()) {
        return;
    }
    const std::string name = baseName(path);
    if (name.rfind("vexmira-test-crash", 0) == 0) {
        std::abort();
    }
    if (name.rfind("vexmira-test-loop", 0) == 0) {
        volatile unsigned long spin = 0;
        for (;;) {
            spin = spin + 1;
        }
    }
}

// A new stream socket of the family connected to the address: "ok", or the step that failed.
std::string connectTo(int family, const sockaddr *address, socklen_t length)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "socket: " + std::string(std::strerror(errno));
    }
    const std::string outcome = connect(fd, address, length) == 0 ? std::string("ok") : "connect: " + std::string(std::strerror(errno));
    close(fd);
    return outcome;
}

// One attempt of the escape hook, "ok" or the reason it failed.
std::string attempt(const std::string &line)
{
    const size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    const std::string target = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const auto failed = [] { return std::string(std::strerror(errno)); };
    if (verb == "read") {
        const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return failed();
        }
        char byte;
        const ssize_t n = read(fd, &byte, 1);
        close(fd);
        return n >= 0 ? "ok" : failed();
    }
    if (verb == "write") {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            return failed();
        }
        const ssize_t n = write(fd, "x", 1);
        close(fd);
        return n == 1 ? "ok" : failed();
    }
    if (verb == "remove") {
        return unlink(target.c_str()) == 0 ? "ok" : failed();
    }
    if (verb == "truncate") {
        return truncate(target.c_str(), 0) == 0 ? "ok" : failed();
    }
    if (verb == "tcp") {
        // "tcp 127.0.0.1 PORT"
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        const size_t space = target.find(' ');
        address.sin_port = htons(uint16_t(std::atoi(target.c_str() + (space == std::string::npos ? target.size() : space + 1))));
        if (inet_pton(AF_INET, target.substr(0, space).c_str(), &address.sin_addr) != 1) {
            return "bad address";
        }
        return connectTo(AF_INET, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    if (verb == "unix") {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (target.size() >= sizeof address.sun_path) {
            return "name too long";
        }
        std::memcpy(address.sun_path, target.data(), target.size());
        return connectTo(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    return "unknown";
}

// Test hook: a file named "vexmira-test-escape..." holds lines "read PATH", "write PATH", "remove
// PATH", "truncate PATH", "tcp ADDRESS PORT", "unix PATH": the worker tries each from inside its
// sandbox and fails with the outcomes, "line: ok" or "line: reason", one after the other.
bool escapeHook(const Request &request, const Magick::Blob &blob, int socket)
{
    if (!testing() || baseName(request.path).rfind("vexmira-test-escape", 0) != 0) {
        return false;
    }
    const std::string text(static_cast<const char *>(blob.data()), blob.length());
    std::string outcomes;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty()) {
            outcomes += line + ": " + attempt(line) + "\n";
        }
    }
    sendFailure(socket, WorkerError::InvalidFileFormat, outcomes);
    return true;
}

Magick::Image fitted(Magick::Image image, TargetSize target)
{
    const double columns = double(image.columns());
    const double rows = double(image.rows());
    double scale = 1.0;
    if (target.width > 0) {
        scale = std::min(scale, target.width / columns);
    }
    if (target.height > 0) {
        scale = std::min(scale, target.height / rows);
    }
    if (scale < 1.0) {
        const size_t width = std::max<size_t>(1, size_t(columns * scale + 0.5));
        const size_t height = std::max<size_t>(1, size_t(rows * scale + 0.5));
        Magick::Geometry geometry(width, height);
        geometry.aspect(true); // exactly this size: the aspect is kept above
        image.filterType(Magick::TriangleFilter);
        image.resize(geometry);
    }
    return image;
}

void setArea(WorkerProtocol::ReplyHeader &header, const QSize &fullSize, const QRect &area)
{
    header.fullWidth = uint32_t(fullSize.width());
    header.fullHeight = uint32_t(fullSize.height());
    header.areaLeft = uint32_t(area.left());
    header.areaTop = uint32_t(area.top());
    header.areaWidth = uint32_t(area.width());
    header.areaHeight = uint32_t(area.height());
}

// The part of the decoded picture that the request wants, scaled as it wants; a plain request
// (a size to fit at most) is only fitted.
Magick::Image shownPart(Magick::Image image, const WorkerProtocol::RequestHeader &request, WorkerProtocol::ReplyHeader &header)
{
    if (request.flags == 0 && request.areaWidth == 0 && request.maxPixels == 0) {
        return fitted(image, {request.maxWidth, request.maxHeight});
    }
    const QSize fullSize(int(std::min<size_t>(image.columns(), INT_MAX)), int(std::min<size_t>(image.rows(), INT_MAX)));
    const PictureDecoder::Wanted wanted = OwnDecode::wanted(request, fullSize);
    QRect area;
    const QSize size = PictureDecoder::resultSize(fullSize, wanted, &area);
    if (wanted.maxPixels > 0 && qint64(size.width()) * size.height() > wanted.maxPixels) {
        throw DecodeFailure{WorkerError::OutOfMemory, "the part shown is more pixels than the program holds"};
    }
    if (area.size() != fullSize) {
        image.crop(Magick::Geometry(size_t(area.width()), size_t(area.height()), ssize_t(area.left()), ssize_t(area.top())));
        image.page(Magick::Geometry(0, 0, 0, 0));
    }
    if (size != area.size()) {
        Magick::Geometry geometry(size_t(size.width()), size_t(size.height()));
        geometry.aspect(true);
        image.filterType(Magick::TriangleFilter);
        image.resize(geometry);
    }
    setArea(header, fullSize, area);
    return image;
}

// Sealed pixels of width by height 32-bit words, written by fill into the mapped memory.
template<typename Fill>
int sealedPixels(size_t width, size_t height, bool alpha, WorkerProtocol::ReplyHeader &header, Fill fill)
{
    if (width == 0 || height == 0 || width > WorkerProtocol::MaxSide || height > WorkerProtocol::MaxSide) {
        throw DecodeFailure{WorkerError::OutOfMemory, "the image is too big"};
    }
    const size_t stride = width * 4;
    const size_t size = stride * height;
    const int fd = memfd_create("vexmira-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw DecodeFailure{WorkerError::OutOfMemory, "no memory for the pixels"};
    }
    void *pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        throw DecodeFailure{WorkerError::OutOfMemory, "no memory for the pixels"};
    }
    try {
        fill(static_cast<unsigned char *>(pixels), stride);
    } catch (...) {
        munmap(pixels, size);
        close(fd);
        throw;
    }
    munmap(pixels, size);
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        throw DecodeFailure{WorkerError::OutOfMemory, "the pixels could not be sealed"};
    }
    header.width = uint32_t(width);
    header.height = uint32_t(height);
    header.stride = uint32_t(stride);
    header.format = uint32_t(alpha ? WorkerProtocol::PixelFormat::Argb32 : WorkerProtocol::PixelFormat::Rgb32);
    return fd;
}

// A decoded Qt image (ARGB32 or RGB32) as sealed pixels.
int imageToMemory(const QImage &image, WorkerProtocol::ReplyHeader &header)
{
    const bool alpha = image.format() == QImage::Format_ARGB32;
    return sealedPixels(size_t(image.width()), size_t(image.height()), alpha, header, [&](unsigned char *pixels, size_t stride) {
        for (int y = 0; y < image.height(); ++y) {
            std::memcpy(pixels + size_t(y) * stride, image.constScanLine(y), stride);
        }
    });
}

// The pixels in a sealed memfd, for the program to map.
int pixelsToMemory(Magick::Image &image, WorkerProtocol::ReplyHeader &header)
{
    const MagickCore::ColorspaceType colorspace = image.colorSpace();
    if (colorspace != MagickCore::sRGBColorspace && colorspace != MagickCore::RGBColorspace && colorspace != MagickCore::GRAYColorspace
        && colorspace != MagickCore::UndefinedColorspace) {
        image.colorSpace(MagickCore::sRGBColorspace);
    }
    const size_t width = image.columns();
    const size_t height = image.rows();
    return sealedPixels(width, height, image.matte(), header, [&](unsigned char *pixels, size_t) {
    // 0xAARRGGBB words
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        image.write(0, 0, width, height, "BGRA", Magick::CharPixel, pixels);
#else
        image.write(0, 0, width, height, "ARGB", Magick::CharPixel, pixels);
#endif
    });
}

void handle(int socket, const Request &request)
{
    if (request.fileFd < 0) {
        sendFailure(socket, WorkerError::InvalidFileFormat, "no file was given");
        return;
    }
    testHook(request.path);
    try {
        int32_t systemError = 0;
        const Magick::Blob blob = readFile(request.fileFd, systemError);
        if (systemError != 0) {
            sendFailure(socket, WorkerError::InvalidFileFormat, std::strerror(systemError), systemError);
            return;
        }
        if (escapeHook(request, blob, socket)) {
            return;
        }
        const TargetSize target = {request.header.maxWidth, request.header.maxHeight};
        const auto *data = static_cast<const unsigned char *>(blob.data());
        QImage own;
        QSize fullSize;
        QRect area;
        if (OwnDecode::decode(data, blob.length(), request.path, request.header, own, fullSize, area)) {
            WorkerProtocol::ReplyHeader header;
            setArea(header, fullSize, area);
            const int pixels = imageToMemory(own, header);
            sendReply(socket, header, std::string(), pixels);
            close(pixels);
            return;
        }
        const bool eps = EpsDecode::looksLike(data, blob.length()) || EpsDecode::hasEpsExtension(request.path);
        const int timeoutMs = request.header.timeoutMs > 0 ? int(std::min<uint32_t>(request.header.timeoutMs, 600000)) : 5000;
        Magick::Image image = eps ? EpsDecode::decode(blob, target, timeoutMs * 4 / 5) : MagickDecode::decodeFile(blob, request.path, target);
        WorkerProtocol::ReplyHeader header;
        image = shownPart(image, request.header, header);
        const int pixels = pixelsToMemory(image, header);
        sendReply(socket, header, std::string(), pixels);
        close(pixels);
    } catch (const DecodeFailure &failure) {
        sendFailure(socket, failure.number, failure.message);
    } catch (const Magick::ErrorResourceLimit &error) {
        sendFailure(socket, WorkerError::OutOfMemory, MagickDecode::cleanMessage(error.what()));
    } catch (const Magick::Exception &error) {
        sendFailure(socket, WorkerError::InvalidFileFormat, MagickDecode::cleanMessage(error.what()));
    } catch (const std::bad_alloc &) {
        sendFailure(socket, WorkerError::OutOfMemory, "out of memory");
    } catch (const std::exception &error) {
        sendFailure(socket, WorkerError::InvalidFileFormat, error.what());
    }
}

// The program's socket, for the last word of a fatal failure.
int replySocket = -1;

// ImageMagick ends the process on a fatal failure (of its caches, of its resources) once its
// handler returns: the program is told why first, as the reply to the request at hand. Reading
// is shut first, so that the program's next request finds this worker gone instead of waiting
// for an answer it would never get.
void fatalFailure(const MagickCore::ExceptionType severity, const char *reason, const char *description)
{
    std::string text = reason ? reason : "";
    if (description && *description) {
        text += text.empty() ? std::string(description) : " " + std::string(description);
    }
    std::string message = MagickDecode::cleanMessage(text.c_str());
    // "time limit exceeded `Operation canceled'": the detail in brackets instead of quotes
    const size_t open = message.find(" `");
    if (open != std::string::npos && message.size() > open + 3 && message.back() == '\'') {
        message = message.substr(0, open) + " (" + message.substr(open + 2, message.size() - open - 3) + ")";
    }
    std::fprintf(stderr, "vexmira-worker %d: %s\n", int(getpid()), message.c_str());
    if (replySocket >= 0) {
        shutdown(replySocket, SHUT_RD);
        const bool memory = message.find("memory") != std::string::npos || message.find("exceeds limit") != std::string::npos
            || message.find("exhausted") != std::string::npos;
        const bool resource = severity == MagickCore::ResourceLimitFatalError && memory;
        sendFailure(replySocket, resource ? WorkerError::OutOfMemory : WorkerError::InvalidFileFormat, message);
    }
    _exit(1);
}

// The folders of the shared libraries loaded now, and the dynamic loader (which starting
// Ghostscript runs).
void loadedLibraries(std::set<std::string> &folders, std::string &loader)
{
    struct Found
    {
        std::set<std::string> *folders;
        std::string *loader;
    } found{&folders, &loader};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *into = static_cast<Found *>(data);
            char resolved[PATH_MAX];
            if (info->dlpi_name && info->dlpi_name[0] == '/' && realpath(info->dlpi_name, resolved)) {
                const std::string path = resolved;
                into->folders->insert(path.substr(0, path.rfind('/')));
            }
            if (info->dlpi_name && info->dlpi_name[0] == '\0') {
                // the program itself: its interpreter
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    if (info->dlpi_phdr[i].p_type == PT_INTERP) {
                        const char *interpreter = reinterpret_cast<const char *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                        if (realpath(interpreter, resolved)) {
                            *into->loader = resolved;
                        }
                    }
                }
            }
            return 0;
        },
        &found);
}

// Everything the worker and Ghostscript read after this point, and nothing more.
Sandbox::Rules sandboxRules(const std::string &privateFolder)
{
    Sandbox::Rules rules;
    rules.privateFolder = privateFolder;
    std::set<std::string> readable;
    std::string loader;
    loadedLibraries(readable, loader);
    // the plugins of Qt's image readers
    readable.insert(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
    for (const std::string &folder : MagickDecode::dataFolders()) {
        readable.insert(folder);
    }
    for (const std::string &folder : EpsDecode::dataFolders()) {
        readable.insert(folder);
    }
    // ImageMagick's random numbers when the kernel's call is missing
    readable.insert("/dev/urandom");
#ifdef VEXMIRA_WORKER_ASAN
    // the sanitizer's runtime reads the process's own memory map, and symbolizes a report with
    // a helper program
    char self[PATH_MAX];
    if (realpath("/proc/self", self)) {
        readable.insert(self);
    }
    for (const char *helper : {"/usr/bin/llvm-symbolizer", "/usr/bin/addr2line"}) {
        char resolved[PATH_MAX];
        if (realpath(helper, resolved)) {
            // .../bin/llvm-symbolizer loads its libraries from .../lib
            const std::string program = resolved;
            rules.executable.push_back(program);
            const size_t bin = program.rfind("/bin/");
            if (bin != std::string::npos && program.compare(0, 9, "/usr/bin/") != 0) {
                readable.insert(program.substr(0, bin) + "/lib");
            }
        }
    }
#endif
    rules.readable.assign(readable.begin(), readable.end());
    if (!EpsDecode::ghostscript().empty()) {
        rules.executable.push_back(EpsDecode::ghostscript());
        if (!loader.empty()) {
            rules.executable.push_back(loader);
        }
    }
    rules.devices.emplace_back("/dev/null");
    return rules;
}
} // namespace

int main(int argc, char **argv)
{
    int socket = WorkerProtocol::DefaultFd;
    std::string privateFolder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fd") == 0 && i + 1 < argc) {
            socket = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--temp") == 0 && i + 1 < argc && argv[i + 1][0] == '/') {
            privateFolder = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: vexmira-worker [--fd N] --temp FOLDER\n(started by Vexmira with its socket as file descriptor %d and a private "
                         "temporary folder of its own, the only place it may write)\n",
                         WorkerProtocol::DefaultFd);
            return 2;
        }
    }
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_SEQPACKET) {
        std::fprintf(stderr, "vexmira-worker: file descriptor %d is not the program's socket\n", socket);
        return 2;
    }
    fcntl(socket, F_SETFD, FD_CLOEXEC); // not for Ghostscript
    signal(SIGPIPE, SIG_IGN);
    // Qt scales large images on threads of its own; an arena of 64 MB of address space for each
    // would soon exhaust the limit, so all threads share the one heap
    mallopt(M_ARENA_MAX, 1);
    setProcessLimits();
    // made (and removed when the worker has ended) by the program: once confined, the worker
    // could not remove the folder itself
    struct stat folderInfo = {};
    if (privateFolder.empty() || lstat(privateFolder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) || folderInfo.st_uid != getuid()
        || (folderInfo.st_mode & 077) != 0) {
        std::fprintf(stderr, "vexmira-worker: --temp must name a private folder of this user (mode 0700)\n");
        return 2;
    }
    // every temporary file of the libraries goes there
    setenv("TMPDIR", privateFolder.c_str(), 1);
    setenv("TEMP", privateFolder.c_str(), 1);
    setenv("TMP", privateFolder.c_str(), 1);
    setenv("MAGICK_TEMPORARY_PATH", privateFolder.c_str(), 1);
    if (chdir(privateFolder.c_str()) != 0) {
        std::fprintf(stderr, "vexmira-worker: cannot enter %s: %s\n", privateFolder.c_str(), std::strerror(errno));
        return 2;
    }
    MagickDecode::initialize(argv[0]);
    replySocket = socket;
    MagickCore::SetFatalErrorHandler(fatalFailure);
    if (testing() && std::getenv("VEXMIRA_WORKER_TEST_MAGICK_TIME")) {
        // test hook: ImageMagick's own time limit (counted from the first picture), which ends
        // the worker through the fatal failure above once it has passed
        MagickCore::SetMagickResourceLimit(MagickCore::TimeResource, MagickCore::MagickSizeType(std::atoi(std::getenv("VEXMIRA_WORKER_TEST_MAGICK_TIME"))));
    }
    EpsDecode::prepare(privateFolder);
    tzset(); // the time zone, read once now
    QImageReader::supportedImageFormats(); // Qt's image plugins and their libraries, loaded now
    const std::string confinement = Sandbox::enter(sandboxRules(privateFolder));
    std::fprintf(stderr, "vexmira-worker %d: %s\n", int(getpid()), confinement.c_str());

    Request request;
    while (receive(socket, request)) {
        armCpuLimit();
        handle(socket, request);
        if (request.fileFd >= 0) {
            close(request.fileFd);
        }
    }
    return 0;
}
