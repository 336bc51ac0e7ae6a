/*
 * Builds MSP and GEM bitmap images as byte arrays, from raw packed rows or from hand-made run
 * records. The row-based paths compress the rows themselves: version 2 MSP rows are encoded one by
 * one and handed on to be joined behind a length map, while GEM lines are first grouped by
 * vertical repetition and then encoded plane by plane. The record-based paths copy the given bytes
 * unchanged, so a caller controls the exact stream. MSP words are written little-endian, GEM words
 * big-endian.
 */
#include "support/mspgemwriter.h"

#include <QtEndian>

#include <algorithm>

namespace {

void appendLittle16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void appendBig16(QByteArray &out, int value)
{
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
}

// Appends one plane row as GEM records.
void encodeGemRow(QByteArray &out, const QByteArray &row, int patternLength)
{
    QByteArray literal;
    const auto flush = [&] {
        if (!literal.isEmpty()) {
            out.append(char(0x80));
            out.append(char(literal.size()));
            out.append(literal);
            literal.clear();
        }
    };
    const qsizetype size = row.size();
    qsizetype pos = 0;
    while (pos < size) {
        const uchar byte = uchar(row[pos]);
        if (byte == 0x00 || byte == 0xff) {
            qsizetype end = pos + 1;
            // The length shares its byte with the colour bit, so a run stops at 127. It is at
            // least 1, which keeps a solid record distinct from the openers 00 (pattern) and 80
            // (literal).
            while (end < size && row[end] == row[pos] && end - pos < 127) {
                ++end;
            }
            flush();
            out.append(char((byte ? 0x80 : 0x00) | int(end - pos)));
            pos = end;
            continue;
        }
        // A pattern is tried only where two whole copies still fit in the row.
        if (patternLength > 0 && pos + 2 * patternLength <= size) {
            const QByteArray pattern = row.mid(pos, patternLength);
            qsizetype times = 1;
            while (pos + (times + 1) * patternLength <= size && times < 255 && row.mid(pos + times * patternLength, patternLength) == pattern) {
                ++times;
            }
            if (times >= 2) {
                flush();
                out.append(char(0x00));
                out.append(char(times));
                out.append(pattern);
                pos += times * patternLength;
                continue;
            }
        }
        literal.append(char(byte));
        // The literal's length is a single byte, so a full one is written out at once.
        if (literal.size() == 255) {
            flush();
        }
        ++pos;
    }
    flush();
}

} // namespace

namespace MspGemWriter {

// Rounds up to whole bytes: a width of 9 takes 2.
int mspRowBytes(int width)
{
    return (width + 7) / 8;
}

QByteArray mspHeader(int version, int width, int height, bool rightChecksum)
{
    QByteArray header = version == 1 ? QByteArray("DanM") : QByteArray("LinS");
    const int words[] = {width, height, 1, 1, 1, 1, width, height, 0, 0};
    for (const int word : words) {
        appendLittle16(header, word);
    }
    quint16 sum = 0;
    // The magic and the ten words make 24 bytes, so the checksum is the XOR of 12 words. The wrong
    // variant flips some of its bits and therefore can never match.
    for (int i = 0; i < 12; ++i) {
        sum ^= qFromLittleEndian<quint16>(header.constData() + 2 * i);
    }
    appendLittle16(header, rightChecksum ? sum : sum ^ 0x1234);
    header.append(6, '\0'); // three reserved words
    return header;
}

QByteArray mspVersion1(int width, int height, const QByteArray &rows)
{
    return mspHeader(1, width, height) + rows;
}

// A zero byte marks a run (count, then value); a nonzero byte is the length of a literal. AA AA AA
// 01 02 becomes 00 03 AA 02 01 02.
QByteArray mspEncodeRow(const QByteArray &row)
{
    QByteArray out;
    QByteArray literal;
    const auto flush = [&] {
        if (!literal.isEmpty()) {
            out.append(char(literal.size()));
            out.append(literal);
            literal.clear();
        }
    };
    qsizetype pos = 0;
    while (pos < row.size()) {
        qsizetype end = pos + 1;
        while (end < row.size() && row[end] == row[pos] && end - pos < 255) {
            ++end;
        }
        // A run record takes three bytes, so one or two equal bytes join the literal instead.
        if (end - pos >= 3) {
            flush();
            out.append(char(0));
            out.append(char(end - pos));
            out.append(row[pos]);
        } else {
            for (qsizetype i = pos; i < end; ++i) {
                literal.append(row[i]);
                if (literal.size() == 255) {
                    flush();
                }
            }
        }
        pos = end;
    }
    flush();
    return out;
}

QByteArray mspVersion2(int width, int height, const QByteArray &rows)
{
    QList<QByteArray> encoded;
    const int rowBytes = mspRowBytes(width);
    for (int y = 0; y < height; ++y) {
        encoded.append(mspEncodeRow(rows.mid(qsizetype(y) * rowBytes, rowBytes)));
    }
    return mspVersion2Runs(width, height, encoded);
}

QByteArray mspVersion2Runs(int width, int height, const QList<QByteArray> &encodedRows, const QList<int> &mapLengths)
{
    QByteArray file = mspHeader(2, width, height);
    for (qsizetype i = 0; i < encodedRows.size(); ++i) {
        // The map of 16-bit row lengths precedes all row data. Given lengths are written as they
        // are, even if they disagree with the rows; a list that is too short yields 0 for the
        // remaining rows.
        appendLittle16(file, mapLengths.isEmpty() ? int(encodedRows[i].size()) : mapLengths.value(i));
    }
    for (const QByteArray &row : encodedRows) {
        file.append(row);
    }
    return file;
}

int gemRowBytes(int width)
{
    return (width + 7) / 8;
}

QByteArray gemHeader(const GemHeader &header)
{
    // The palette block is the four-byte tag (two words), one zero word and three words per
    // colour; two colours give 8 + 9 = 17 header words.
    const int paletteWords = header.palette.isEmpty() ? 0 : 3 + 3 * int(header.palette.size());
    const int words = 8 + paletteWords + header.extraWords;
    QByteArray out;
    appendBig16(out, header.version);
    // A non-negative override changes only the stored length, not the number of bytes that follow.
    appendBig16(out, header.headerWordsOverride >= 0 ? header.headerWordsOverride : words);
    appendBig16(out, header.planes);
    appendBig16(out, header.patternLength);
    appendBig16(out, header.micronsWide);
    appendBig16(out, header.micronsHigh);
    appendBig16(out, header.width);
    appendBig16(out, header.height);
    if (!header.palette.isEmpty()) {
        out.append("XIMG");
        appendBig16(out, 0);
        for (const GemColour &colour : header.palette) {
            appendBig16(out, colour.red);
            appendBig16(out, colour.green);
            appendBig16(out, colour.blue);
        }
    }
    out.append(2 * qsizetype(header.extraWords), '\0');
    return out;
}

// Only the low seven bits of the count are kept; a count of 0 would produce the opening byte of a
// pattern or literal record.
GemRecords &GemRecords::solid(bool set, int count)
{
    m_data.append(char((set ? 0x80 : 0x00) | (count & 0x7f)));
    return *this;
}

// The pattern's length is not stored in the record, so it has to equal the header's pattern
// length.
GemRecords &GemRecords::pattern(const QByteArray &pattern, int times)
{
    m_data.append(char(0x00));
    m_data.append(char(times));
    m_data.append(pattern);
    return *this;
}

// The length is cut to one byte, so at most 255 bytes fit in one record.
GemRecords &GemRecords::bits(const QByteArray &bytes)
{
    m_data.append(char(0x80));
    m_data.append(char(bytes.size()));
    m_data.append(bytes);
    return *this;
}

GemRecords &GemRecords::replicate(int times)
{
    m_data.append(QByteArray::fromHex("0000ff"));
    m_data.append(char(times));
    return *this;
}

GemRecords &GemRecords::raw(const QByteArray &bytes)
{
    m_data.append(bytes);
    return *this;
}

// Each line holds its plane rows one after another, so lines need height * planes * row bytes.
QByteArray gemFile(const GemHeader &header, const QByteArray &lines)
{
    QByteArray out = gemHeader(header);
    const qsizetype rowBytes = gemRowBytes(header.width);
    const qsizetype lineBytes = rowBytes * header.planes;
    int y = 0;
    while (y < header.height) {
        const QByteArray line = lines.mid(y * lineBytes, lineBytes);
        int times = 1;
        // Lines count as equal only if all planes match. The count includes the first line: four
        // equal lines give one replication record with 4, followed by the planes once.
        while (y + times < header.height && times < 255 && lines.mid((y + times) * lineBytes, lineBytes) == line) {
            ++times;
        }
        if (times > 1) {
            GemRecords replication;
            replication.replicate(times);
            out.append(replication.data());
        }
        for (int p = 0; p < header.planes; ++p) {
            encodeGemRow(out, line.mid(p * rowBytes, rowBytes), header.patternLength);
        }
        y += times;
    }
    return out;
}

QByteArray gemFile(const GemHeader &header, const GemRecords &records)
{
    return gemHeader(header) + records.data();
}

} // namespace MspGemWriter
