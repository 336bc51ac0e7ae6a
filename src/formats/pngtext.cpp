#include "pngtext.h"

#include "formats/runtimeerror.h"

#include <cstdint>
#include <cstring>

#include <zlib.h>

namespace {
[[noreturn]] void refuse(const char *reason)
{
    throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QString::fromLatin1(reason));
}

constexpr char Signature[] = "\x89PNG\r\n\x1a\n";

quint32 bigEndian32(QByteArrayView data, qsizetype offset)
{
    const auto byte = [&](qsizetype i) { return quint32(uint8_t(data[offset + i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

void appendBigEndian32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// A keyword as the format allows it: 1 to 79 Latin-1 characters.
bool validKeyword(QByteArrayView keyword)
{
    return !keyword.isEmpty() && keyword.size() <= 79;
}

// The zlib stream inflated, or a null array when it is damaged or inflates to more than the cap.
QByteArray inflateBounded(QByteArrayView compressed)
{
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK) {
        return QByteArray();
    }
    QByteArray out(PngText::MaxTextLength + 1, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const qsizetype length = qsizetype(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END || length > PngText::MaxTextLength) {
        return QByteArray();
    }
    out.truncate(length);
    return out.isNull() ? QByteArray("") : out;
}

void addText(PngText::Info &info, QString keyword, QString text)
{
    if (int(info.texts.size()) < PngText::MaxEntries) {
        info.texts.emplace_back(std::move(keyword), std::move(text));
    }
}

// keyword NUL text
void readTextChunk(PngText::Info &info, QByteArrayView body)
{
    const qsizetype nul = body.indexOf('\0');
    if (nul < 0 || !validKeyword(body.first(nul))) {
        return;
    }
    const QByteArrayView text = body.sliced(nul + 1);
    if (text.size() <= PngText::MaxTextLength) {
        addText(info, QString::fromLatin1(body.first(nul)), QString::fromLatin1(text));
    }
}

// keyword NUL, compression method (0), the text deflated
void readCompressedTextChunk(PngText::Info &info, QByteArrayView body)
{
    const qsizetype nul = body.indexOf('\0');
    if (nul < 0 || !validKeyword(body.first(nul)) || body.size() < nul + 2 || body[nul + 1] != '\0') {
        return;
    }
    const QByteArray text = inflateBounded(body.sliced(nul + 2));
    if (!text.isNull()) {
        addText(info, QString::fromLatin1(body.first(nul)), QString::fromLatin1(text));
    }
}

// keyword NUL, compression flag, compression method, language tag NUL, translated keyword NUL, text
void readInternationalChunk(PngText::Info &info, QByteArrayView body)
{
    const qsizetype nul = body.indexOf('\0');
    if (nul < 0 || !validKeyword(body.first(nul)) || body.size() < nul + 3 || body[nul + 2] != '\0') {
        return;
    }
    const char compressed = body[nul + 1];
    QByteArrayView rest = body.sliced(nul + 3);
    const qsizetype language = rest.indexOf('\0');
    if (language < 0) {
        return;
    }
    rest = rest.sliced(language + 1);
    const qsizetype translated = rest.indexOf('\0');
    if (translated < 0) {
        return;
    }
    const QByteArrayView stored = rest.sliced(translated + 1);
    QByteArray text;
    if (compressed == 0) {
        if (stored.size() > PngText::MaxTextLength) {
            return;
        }
        text = stored.toByteArray();
    } else if (compressed == 1) {
        text = inflateBounded(stored);
        if (text.isNull()) {
            return;
        }
    } else {
        return;
    }
    addText(info, QString::fromLatin1(body.first(nul)), QString::fromUtf8(text));
}
} // namespace

QString PngText::Info::text(QStringView keyword) const
{
    for (const auto &[key, value] : texts) {
        if (key == keyword) {
            return value;
        }
    }
    return QString();
}

PngText::Info PngText::read(QByteArrayView data)
{
    if (data.size() > MaxFileSize) {
        refuse("the file is larger than a thumbnail");
    }
    if (data.size() < 8 || data.first(8) != QByteArrayView(Signature, 8)) {
        refuse("not a PNG file");
    }
    Info info;
    qsizetype offset = 8;
    bool first = true;
    for (;;) {
        // length, type, data, CRC
        if (data.size() - offset < 12) {
            refuse("the file ends inside a chunk");
        }
        const quint32 length = bigEndian32(data, offset);
        if (length > quint32(data.size() - offset - 12)) {
            refuse("a chunk runs past the end of the file");
        }
        const QByteArrayView type = data.sliced(offset + 4, 4);
        const QByteArrayView body = data.sliced(offset + 8, qsizetype(length));
        offset += 12 + qsizetype(length);
        if (first) {
            if (type != QByteArrayView("IHDR") || length != 13) {
                refuse("the file does not start with its header chunk");
            }
            const quint32 width = bigEndian32(body, 0);
            const quint32 height = bigEndian32(body, 4);
            if (width == 0 || height == 0 || width > quint32(MaxSide) || height > quint32(MaxSide)) {
                refuse("the picture's size is not that of a thumbnail");
            }
            info.size = QSize(int(width), int(height));
            first = false;
        } else if (type == QByteArrayView("IHDR")) {
            refuse("a second header chunk");
        } else if (type == QByteArrayView("tEXt")) {
            readTextChunk(info, body);
        } else if (type == QByteArrayView("zTXt")) {
            readCompressedTextChunk(info, body);
        } else if (type == QByteArrayView("iTXt")) {
            readInternationalChunk(info, body);
        } else if (type == QByteArrayView("IEND")) {
            return info;
        }
    }
}

QByteArray PngText::withTexts(QByteArrayView png, const std::vector<std::pair<QString, QString>> &texts)
{
    // the signature and a header chunk of 13 bytes
    constexpr qsizetype HeaderEnd = 8 + 12 + 13;
    if (png.size() < HeaderEnd || png.first(8) != QByteArrayView(Signature, 8) || png.sliced(12, 4) != QByteArrayView("IHDR") || bigEndian32(png, 8) != 13) {
        refuse("the file does not start with its header chunk");
    }
    QByteArray out;
    out.reserve(png.size() + 256);
    out.append(png.first(HeaderEnd));
    for (const auto &[key, value] : texts) {
        const QByteArray body = key.toLatin1() + '\0' + value.toLatin1();
        appendBigEndian32(out, quint32(body.size()));
        const qsizetype typeAt = out.size();
        out.append("tEXt", 4);
        out.append(body);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(out.constData() + typeAt), uInt(4 + body.size()));
        appendBigEndian32(out, quint32(crc));
    }
    out.append(png.sliced(HeaderEnd));
    return out;
}
