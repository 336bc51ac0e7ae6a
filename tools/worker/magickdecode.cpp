#include "decoders.h"
#include "formats/photoshopsections.h"
#include "platform/workerprotocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

namespace {
// The coders that a file may be read with, and the names ImageMagick knows them by.
constexpr std::array<std::string_view, 10> FileCoders = {"PCX", "SUN", "PICT", "PCD", "CALS", "PSD", "WMF", "MAC", "WPG", "TGA"};

// Everything ImageMagick may read at all: the file coders, the formats of embedded parts, and
// JPEG, which PICT uses for its QuickTime-compressed pictures, and GROUP4, which CALS uses; and
// the coders of a metafile's bitmaps (below). Writing (but the metafile's bitmaps in memory),
// delegates (external programs) and indirect file names are off.
constexpr const char *Policy = R"(<policymap>
  <policy domain="delegate" rights="none" pattern="*"/>
  <policy domain="filter" rights="none" pattern="*"/>
  <policy domain="path" rights="none" pattern="@*"/>
  <policy domain="coder" rights="none" pattern="*"/>
  <policy domain="coder" rights="read" pattern="{PCX,SUN,RAS,PICT,PCT,PCD,PCDS,CALS,CAL,PSD,WMF,MAC,WPG,TGA,TIFF,GROUP4,PNG,JPEG,DIB,BMP}"/>
  <policy domain="coder" rights="read|write" pattern="MIFF"/>
</policymap>)";

// A metafile's bitmaps are device-independent bitmaps, which ImageMagick reads with its DIB coder
// and then draws as inline MIFF pictures, written and read back in memory. Those coders work
// only while a metafile is read: elsewhere (a file, or a part that another coder would read by
// its content) they refuse as the policy would.
int metafileDepth = 0;

struct MetafileScope
{
    MetafileScope() { ++metafileDepth; }
    ~MetafileScope() { --metafileDepth; }
    MetafileScope(const MetafileScope &) = delete;
    MetafileScope &operator=(const MetafileScope &) = delete;
};

struct GuardedCoder
{
    const char *name;
    MagickCore::DecodeImageHandler *decoder = nullptr;
    MagickCore::EncodeImageHandler *encoder = nullptr;
};
GuardedCoder guardedCoders[] = {{"DIB"}, {"BMP"}, {"MIFF"}};

template<size_t Index>
MagickCore::Image *guardedDecoder(const MagickCore::ImageInfo *info, MagickCore::ExceptionInfo *exception)
{
    const GuardedCoder &coder = guardedCoders[Index];
    if (metafileDepth == 0 || !coder.decoder) {
        MagickCore::ThrowMagickException(exception, GetMagickModule(), MagickCore::PolicyError, "NotAuthorized", "`%s'", coder.name);
        return nullptr;
    }
    return coder.decoder(info, exception);
}

template<size_t Index>
MagickCore::MagickBooleanType guardedEncoder(const MagickCore::ImageInfo *info, MagickCore::Image *image)
{
    const GuardedCoder &coder = guardedCoders[Index];
    if (metafileDepth == 0 || !coder.encoder) {
        MagickCore::ThrowMagickException(&image->exception, GetMagickModule(), MagickCore::PolicyError, "NotAuthorized", "`%s'", coder.name);
        return MagickCore::MagickFalse;
    }
    return coder.encoder(info, image);
}

// Puts the guards before the coders' own handlers; false when a coder is missing.
template<size_t Index = 0>
bool guardCoders(MagickCore::ExceptionInfo *exception)
{
    if constexpr (Index == std::size(guardedCoders)) {
        return true;
    } else {
        GuardedCoder &coder = guardedCoders[Index];
        auto *info = const_cast<MagickCore::MagickInfo *>(MagickCore::GetMagickInfo(coder.name, exception));
        if (!info) {
            return false;
        }
        coder.decoder = info->decoder;
        coder.encoder = info->encoder;
        info->decoder = guardedDecoder<Index>;
        info->encoder = guardedEncoder<Index>;
        return guardCoders<Index + 1>(exception);
    }
}

bool bytesAt(const unsigned char *data, size_t size, size_t offset, std::string_view expected)
{
    return size >= offset + expected.size() && std::memcmp(data + offset, expected.data(), expected.size()) == 0;
}

std::string lowerExtension(const std::string &name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

std::string_view coderByExtension(const std::string &name)
{
    struct Entry
    {
        std::string_view extension;
        std::string_view coder;
    };
    static constexpr Entry entries[] = {
        {"pcx", "PCX"},  {"ras", "SUN"},   {"sun", "SUN"}, {"rs", "SUN"},   {"im1", "SUN"},   {"im8", "SUN"}, {"im24", "SUN"}, {"im32", "SUN"},
        {"pct", "PICT"}, {"pict", "PICT"}, {"pcd", "PCD"}, {"cal", "CALS"}, {"cals", "CALS"}, {"psd", "PSD"}, {"wmf", "WMF"},  {"mac", "MAC"},
        {"pntg", "MAC"}, {"wpg", "WPG"},   {"tga", "TGA"}, {"vda", "TGA"},  {"icb", "TGA"},   {"vst", "TGA"},
    };
    const std::string extension = lowerExtension(name);
    for (const Entry &entry : entries) {
        if (entry.extension == extension) {
            return entry.coder;
        }
    }
    return {};
}

// The formats whose files tell themselves by their first bytes.
std::string_view coderByContent(const unsigned char *data, size_t size)
{
    if (bytesAt(data, size, 0, "\x59\xA6\x6A\x95")) {
        return "SUN";
    }
    if (bytesAt(data, size, 0, "8BPS")) {
        return "PSD";
    }
    if (bytesAt(data,
                size,
                0,
                "\xFF"
                "WPC")) {
        return "WPG";
    }
    if (bytesAt(data, size, 0, "\xD7\xCD\xC6\x9A")) {
        return "WMF"; // placeable metafile
    }
    if (size >= 18 && (data[0] == 1 || data[0] == 2) && data[1] == 0 && data[2] == 9 && data[3] == 0 && data[5] == 3 && data[4] == 0) {
        return "WMF"; // plain metafile: type, header size 9 words, version 0x300
    }
    if (bytesAt(data, size, 2048, "PCD_IPI") || bytesAt(data, size, 0, "PCD_OPA")) {
        return "PCD";
    }
    if (bytesAt(data, size, 522, std::string_view("\x00\x11\x02\xFF", 4)) || bytesAt(data, size, 522, "\x11\x01")) {
        return "PICT";
    }
    if (bytesAt(data, size, 0, "srcdocid:") || bytesAt(data, size, 0, "rorient:") || bytesAt(data, size, 21, "version: MIL-STD-1840")) {
        return "CALS";
    }
    // ZSoft: manufacturer 10, version 0..5, encoding 0 or 1, 1, 2, 4 or 8 bits per plane
    if (size >= 128 && data[0] == 0x0A && data[1] <= 5 && data[2] <= 1 && (data[3] == 1 || data[3] == 2 || data[3] == 4 || data[3] == 8)) {
        return "PCX";
    }
    return {};
}

// A MacBinary header (as the file came from a Macintosh with its resource fork) of a MacPaint file.
bool hasMacBinaryHeader(const unsigned char *data, size_t size)
{
    return size >= 640 && data[0] == 0 && data[1] >= 1 && data[1] <= 63 && bytesAt(data, size, 65, "PNTG");
}

// The formats without a signature: is the header at least possible?
bool plausibleByHeader(std::string_view coder, const unsigned char *data, size_t size)
{
    if (coder == "TGA") {
        if (size < 18) {
            return false;
        }
        const unsigned type = data[2];
        const unsigned depth = data[16];
        const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11 || type == 32 || type == 33;
        return data[1] <= 1 && knownType && (depth == 1 || depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32);
    }
    if (coder == "MAC") {
        // version 0 or 2 as a big-endian long, then the patterns; or all that after a MacBinary header
        const bool plain = size >= 512 && data[0] == 0 && data[1] == 0 && data[2] == 0 && (data[3] == 0 || data[3] == 2 || data[3] == 3);
        return plain || hasMacBinaryHeader(data, size);
    }
    return false;
}

// What ImageMagick's own table of signatures calls the content, for the message of a refusal.
std::string magicName(const unsigned char *data, size_t size)
{
    MagickCore::ExceptionInfo *exception = MagickCore::AcquireExceptionInfo();
    const MagickCore::MagicInfo *info = MagickCore::GetMagicInfo(data, std::min<size_t>(size, 8192), exception);
    MagickCore::DestroyExceptionInfo(exception);
    const char *name = info ? MagickCore::GetMagicName(info) : nullptr;
    return name ? std::string(name) : std::string();
}

bool looksLikeText(const unsigned char *data, size_t size)
{
    const size_t length = std::min<size_t>(size, 64);
    if (length == 0) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        if (c < 0x09 || (c > 0x0D && c < 0x20) || c == 0x7F) {
            return false;
        }
    }
    return true;
}

DecodeFailure failureOf(const Magick::Exception &exception)
{
    DecodeFailure failure;
    failure.message = MagickDecode::cleanMessage(exception.what());
    // the limits on size and memory, which the coders do not all report as resource errors
    const std::string_view text = failure.message;
    if (dynamic_cast<const Magick::ErrorResourceLimit *>(&exception) || dynamic_cast<const Magick::WarningResourceLimit *>(&exception)
        || dynamic_cast<const Magick::ErrorCache *>(&exception) || text.find("exceeds limit") != std::string_view::npos
        || text.find("resources exhausted") != std::string_view::npos || text.find("memory allocation failed") != std::string_view::npos) {
        failure.number = WorkerError::OutOfMemory;
    }
    return failure;
}

// A Photoshop file's merged picture, which follows its layers, is all that is shown; ImageMagick
// counts the layers against the list length limit (of one picture) even when it is asked for
// the first picture only. The same file with an empty layer section reads the merged picture
// alone, without parsing a layer. False when there is no such section to empty (ImageMagick then
// reads the file as it is, and reports what is wrong with it), or when the file says it holds
// no real merged picture: then the layers make the picture.
bool photoshopWithoutLayers(const unsigned char *data, size_t size, Magick::Blob &stripped)
{
    const std::optional<PhotoshopSections::LayerSection> layers = PhotoshopSections::layersBeforeMergedPicture(data, size);
    if (!layers) {
        return false;
    }
    const size_t mergedAt = layers->offset + layers->lengthSize + size_t(layers->length);
    const size_t strippedSize = layers->offset + layers->lengthSize + (size - mergedAt);
    auto *bytes = static_cast<unsigned char *>(std::malloc(strippedSize));
    if (!bytes) {
        throw DecodeFailure{WorkerError::OutOfMemory, "out of memory"};
    }
    std::memcpy(bytes, data, layers->offset);
    std::memset(bytes + layers->offset, 0, layers->lengthSize);
    std::memcpy(bytes + layers->offset + layers->lengthSize, data + mergedAt, size - mergedAt);
    stripped.updateNoCopy(bytes, strippedSize, Magick::Blob::MallocAllocator);
    return true;
}

// Photo CD holds its picture at 192 by 128, 384 by 256 and 768 by 512 (and more): the size hint
// makes the reader pick the smallest that covers it. The hint covers the box for a landscape
// and for a portrait picture (turned after reading), as the orientation is not known yet; never
// above the base resolution, which is what the full size is.
Magick::Geometry photoCdHint(TargetSize target)
{
    const double boxWidth = target.width ? target.width : 1e9;
    const double boxHeight = target.height ? target.height : 1e9;
    const double width = std::max(std::min(boxWidth, boxHeight * 1.5), std::min(boxHeight, boxWidth * 1.5));
    const double height = std::max(std::min(boxHeight, boxWidth / 1.5), std::min(boxWidth, boxHeight / 1.5));
    return Magick::Geometry(size_t(std::ceil(std::min(width, 768.0))), size_t(std::ceil(std::min(height, 512.0))));
}

// The list length limit that lets one picture through.
constexpr size_t OnePicture = 2; // ImageMagick refuses a list that reaches the limit
constexpr size_t MaxPhotoshopLayers = 1000;

struct ListLengthRestorer
{
    ~ListLengthRestorer() { Magick::ResourceLimits::listLength(OnePicture); }
};

// A Targa file's rows are in the file's order, and its pixels may run right to left; ImageMagick
// records that origin only (bottom-left being the format's default). The picture turned the
// right way up.
void upright(Magick::Image &image)
{
    switch (image.orientation()) {
    case Magick::BottomLeftOrientation:
        image.flip();
        break;
    case Magick::TopRightOrientation:
        image.flop();
        break;
    case Magick::BottomRightOrientation:
        image.flip();
        image.flop();
        break;
    default:
        break;
    }
    image.orientation(Magick::TopLeftOrientation);
}

Magick::Image readBlob(const Magick::Blob &blob, std::string_view coder, TargetSize target, bool allowLayers = false)
{
    Magick::Image image;
    try {
        image.quiet(true); // warnings are not failures
        if (coder == "PCD") {
            // its reader takes a scene number as the resolution; the list length limit keeps
            // an overview file to its first picture
            if (!target.isFull()) {
                image.size(photoCdHint(target));
            }
        } else {
            image.subImage(0);
            image.subRange(1);
        }
        image.magick(std::string(coder));
        std::optional<MetafileScope> metafile;
        if (coder == "WMF") {
            metafile.emplace();
        }
        if (allowLayers) {
            // the layers make the merged picture: as many as the limits of memory allow
            Magick::ResourceLimits::listLength(MaxPhotoshopLayers + 1);
            const ListLengthRestorer restorer;
            image.read(blob);
        } else {
            image.read(blob);
        }
        if (coder == "TGA") {
            upright(image);
        }
    } catch (const Magick::Error &error) {
        throw failureOf(error);
    } catch (const Magick::Warning &warning) {
        if (image.columns() == 0 || image.rows() == 0) {
            throw failureOf(warning);
        }
    } catch (const std::bad_alloc &) {
        throw DecodeFailure{WorkerError::OutOfMemory, "out of memory"};
    }
    if (image.columns() == 0 || image.rows() == 0) {
        throw DecodeFailure{WorkerError::InvalidFileFormat, "no image in the file"};
    }
    return image;
}
} // namespace

void MagickDecode::initialize(const char *programName)
{
    // one thread: the program runs several workers side by side (InitializeMagick reads the
    // variable; the thread limit below also sets OpenMP's)
    setenv("MAGICK_THREAD_LIMIT", "1", 1);
    Magick::InitializeMagick(programName);

    MagickCore::ExceptionInfo *exception = MagickCore::AcquireExceptionInfo();
    if (!MagickCore::SetMagickSecurityPolicy(Policy, exception)) {
        std::fprintf(stderr, "vexmira-worker: ImageMagick did not take the coder policy\n");
    }
    MagickCore::DestroyExceptionInfo(exception);

    Magick::ResourceLimits::memory(512ull << 20);
    Magick::ResourceLimits::map(512ull << 20);
    Magick::ResourceLimits::disk(0);
    Magick::ResourceLimits::width(WorkerProtocol::MaxSide);
    Magick::ResourceLimits::height(WorkerProtocol::MaxSide);
    Magick::ResourceLimits::area(128ull * 1000 * 1000);
    Magick::ResourceLimits::listLength(OnePicture);
    Magick::ResourceLimits::thread(1);
    // No time resource: ImageMagick counts it from the first picture of the process, and the
    // workers are kept for many pictures; past it, ImageMagick ends the process. Each picture's
    // time is bounded by the worker's CPU limit and the program's watchdog instead.

    // ImageMagick reads its configuration files when they are first wanted; the sandbox lets it
    // read none of them later (they live in /etc): wanted now, the tables stay in memory
    MagickCore::ExceptionInfo *warmUp = MagickCore::AcquireExceptionInfo();
    const unsigned char probe[16] = {};
    MagickCore::GetMagicInfo(probe, sizeof probe, warmUp);
    MagickCore::GetColorInfo("white", warmUp);
    MagickCore::GetTypeInfo("*", warmUp); // also fontconfig's configuration and caches
    MagickCore::GetLocaleMessage("");
    MagickCore::GetDelegateInfo("*", "*", warmUp);
    for (const std::string_view coder : FileCoders) {
        MagickCore::GetMagickInfo(std::string(coder).c_str(), warmUp);
    }
    for (const char *coder : {"TIFF", "PNG", "JPEG", "GROUP4"}) {
        MagickCore::GetMagickInfo(coder, warmUp);
    }
    if (!guardCoders(warmUp)) {
        std::fprintf(stderr, "vexmira-worker: ImageMagick lacks a coder of the bitmaps in metafiles\n");
    }
    MagickCore::DestroyExceptionInfo(warmUp);
}

std::vector<std::string> MagickDecode::dataFolders()
{
#ifdef MAGICKCORE_SHARE_PATH
    return {MAGICKCORE_SHARE_PATH};
#else
    return {};
#endif
}

std::string MagickDecode::cleanMessage(const char *what)
{
    std::string message = what ? what : "";
    // "vexmira-worker: improper image header `' @ error/pcx.c/ReadPCXImage/379"
    const size_t at = message.find(" @ ");
    if (at != std::string::npos) {
        message.erase(at);
    }
    const size_t colon = message.find(": ");
    if (colon != std::string::npos && message.compare(0, colon, "vexmira-worker") == 0) {
        message.erase(0, colon + 2);
    }
    for (size_t quotes; (quotes = message.find(" `'")) != std::string::npos;) {
        message.erase(quotes, 3);
    }
    if (message.size() > WorkerProtocol::MaxMessageLength) {
        message.resize(WorkerProtocol::MaxMessageLength);
    }
    return message.empty() ? std::string("the decoder failed") : message;
}

Magick::Image MagickDecode::decodeFile(const Magick::Blob &blob, const std::string &name, TargetSize target)
{
    const auto *data = static_cast<const unsigned char *>(blob.data());
    const size_t size = blob.length();

    std::string_view coder = coderByContent(data, size);
    if (coder.empty()) {
        const std::string_view byName = coderByExtension(name);
        if (!byName.empty() && plausibleByHeader(byName, data, size)) {
            coder = byName;
        } else {
            const std::string detected = magicName(data, size);
            std::string message;
            if (!detected.empty()) {
                message = "the content is " + detected + ", which is not read";
            } else if (!byName.empty()) {
                message = "not a " + std::string(byName) + " image";
            } else if (looksLikeText(data, size)) {
                message = "the content is text, not an image";
            } else {
                message = "not an image format that is read";
            }
            throw DecodeFailure{WorkerError::InvalidFileFormat, message};
        }
    }
    if (std::find(FileCoders.begin(), FileCoders.end(), coder) == FileCoders.end()) {
        throw DecodeFailure{WorkerError::InvalidFileFormat, "not an image format that is read"};
    }
    if (coder == "MAC" && !hasMacBinaryHeader(data, size)) {
        // ImageMagick's reader always skips a MacBinary header; files off CD-ROMs have none
        auto *bytes = static_cast<unsigned char *>(std::malloc(size + 128));
        if (!bytes) {
            throw DecodeFailure{WorkerError::OutOfMemory, "out of memory"};
        }
        std::memset(bytes, 0, 128);
        std::memcpy(bytes + 128, data, size);
        Magick::Blob withHeader;
        withHeader.updateNoCopy(bytes, size + 128, Magick::Blob::MallocAllocator);
        return readBlob(withHeader, coder, target);
    }
    if (coder == "PSD") {
        Magick::Blob mergedOnly;
        if (photoshopWithoutLayers(data, size, mergedOnly)) {
            return readBlob(mergedOnly, coder, target);
        }
        return readBlob(blob, coder, target, true);
    }
    return readBlob(blob, coder, target);
}

Magick::Image MagickDecode::decodeEmbedded(const Magick::Blob &blob, const char *magick)
{
    const auto *data = static_cast<const unsigned char *>(blob.data());
    const size_t size = blob.length();
    const std::string_view coder = magick;
    bool fits = false;
    if (coder == "TIFF") {
        fits = bytesAt(data, size, 0, std::string_view("II*\0", 4)) || bytesAt(data, size, 0, std::string_view("MM\0*", 4));
    } else if (coder == "PNG") {
        fits = bytesAt(data, size, 0, "\x89PNG\r\n\x1A\n");
    } else if (coder == "WMF") {
        fits = coderByContent(data, size) == "WMF";
    }
    if (!fits) {
        throw DecodeFailure{WorkerError::InvalidFileFormat, "the embedded " + std::string(coder) + " picture is damaged"};
    }
    return readBlob(blob, coder, TargetSize());
}
