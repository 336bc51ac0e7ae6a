#include "plaintextrows.h"

#include "formats/runtimeerror.h"
#include "platform/fileops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

int PlainTextRow::indexOf(qint64 offset) const
{
    const auto it = std::lower_bound(offsets.begin(), offsets.end(), offset);
    return int(std::min<qsizetype>(it - offsets.begin(), text.size()));
}

PlainTextRows::PlainTextRows() = default;
PlainTextRows::~PlainTextRows() = default;

// ---- the file ----------------------------------------------------------------------------

void PlainTextRows::open(const QString &path)
{
    close();
    qint64 size = 0;
    {
        const FileOps::InputFile input(path);
        size = input.regularFileSize();
    }
    std::unique_ptr<MappedFile> file;
    if (size > 0) {
        file = std::make_unique<MappedFile>(path);
        if (!file->isOpen()) {
            throw RuntimeError::withDetail(ErrorNumber::PathFileAccessError, path);
        }
    }
    m_path = path;
    m_end = file ? file->bytes().size() : 0;
    m_file = std::move(file);
    detectEncoding();
    m_stride = 64;
    while (m_stride < ((m_end - m_start) >> 21)) {
        m_stride *= 2;
    }
    m_scanRow = 0;
    m_scanPos = m_start;
    m_checkpoints.clear();
    m_lastPageTop = -1;
}

void PlainTextRows::close()
{
    m_file.reset();
    m_path.clear();
    m_start = m_end = 0;
    m_checkpoints.clear();
    m_scanRow = m_scanPos = 0;
    m_lastPageTop = -1;
}

void PlainTextRows::release()
{
    m_file.reset();
}

bool PlainTextRows::mapped() const
{
    if (m_file) {
        return true;
    }
    if (m_path.isEmpty() || m_end <= m_start) {
        return false;
    }
    auto file = std::make_unique<MappedFile>(m_path);
    if (!file->isOpen()) {
        m_end = m_start; // gone or unreadable since: nothing more to show
        return false;
    }
    const qint64 size = file->bytes().size();
    m_file = std::move(file);
    if (size < m_end) {
        shrinkAfterFault();
    }
    if (m_remapped) {
        m_remapped();
    }
    return true;
}

void PlainTextRows::dropPages(qint64 offset, qint64 length) const
{
    if (m_file) {
        m_file->dropPages(offset, length);
    }
}

// A page of the mapping could not be read: the file shrank (or the medium failed). The rows end
// where the file ends now, or there are none more when it did not shrink.
void PlainTextRows::shrinkAfterFault() const
{
    qint64 now = 0;
    try {
        now = FileOps::length(m_path);
    } catch (const RuntimeError &) {
        now = 0;
    }
    m_end = now < m_end ? std::max(now, m_start) : m_start;
    if (PlainTextIndex::isUtf16(m_encoding)) {
        m_end -= (m_end - m_start) % 2;
    }
    m_checkpoints.clear();
    m_scanRow = 0;
    m_scanPos = m_start;
    m_lastPageTop = -1;
    if (m_shrunk) {
        m_shrunk();
    }
}

void PlainTextRows::detectEncoding()
{
    m_encoding = Encoding::Utf8;
    m_start = 0;
    if (m_end == 0) {
        return;
    }
    read([&](const char *map) { m_encoding = PlainTextIndex::detect(reinterpret_cast<const uchar *>(map), m_end, &m_start); });
}

// ---- the index -----------------------------------------------------------------------------

void PlainTextRows::indexStep(qint64 budgetBytes)
{
    if (isIndexComplete()) {
        return;
    }
    // room for every checkpoint this step can add, so that none is allocated while the mapped
    // bytes are read
    m_checkpoints.reserve(m_checkpoints.size() + size_t((budgetBytes + RowBlock) / unit() / m_stride + 2));
    const qint64 limit = m_scanPos + budgetBytes;
    const qint64 from = m_scanPos;
    if (read([&](const char *map) {
            while (m_scanPos < m_end && m_scanPos < limit) {
                if (m_scanRow % m_stride == 0) {
                    m_checkpoints.push_back(m_scanPos);
                }
                m_scanPos = lines().nextRowStart(map, m_scanPos);
                ++m_scanRow;
            }
        })) {
        // the pages read only for the index need not stay
        m_file->dropPages(from, m_scanPos - from);
    }
}

void PlainTextRows::indexAll()
{
    while (!isIndexComplete() && mapped()) {
        indexStep(IndexStepBytes * 16);
    }
}

void PlainTextRows::indexUntilRow(qint64 row)
{
    while (!isIndexComplete() && m_scanRow <= row && mapped()) {
        const qint64 before = m_scanPos;
        indexStep(FirstIndexBytes);
        if (m_scanPos == before) {
            break;
        }
    }
}

double PlainTextRows::averageRowBytes() const
{
    if (m_scanRow == 0) {
        return 80;
    }
    return std::max(1.0, double(m_scanPos - m_start) / double(m_scanRow));
}

qint64 PlainTextRows::estimatedRows() const
{
    if (isIndexComplete()) {
        return m_scanRow;
    }
    return m_scanRow + qint64(std::ceil(double(m_end - m_scanPos) / averageRowBytes()));
}

// ---- moving between rows -------------------------------------------------------------------

qint64 PlainTextRows::rowNumberOf(qint64 rowStart) const
{
    if (m_checkpoints.empty()) {
        return 0;
    }
    const auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), rowStart);
    const qint64 k = std::max<qint64>(0, (it - m_checkpoints.begin()) - 1);
    qint64 row = k * m_stride;
    qint64 pos = m_checkpoints[size_t(k)];
    read([&](const char *map) {
        while (pos < rowStart && pos < m_end) {
            pos = lines().nextRowStart(map, pos);
            ++row;
        }
    });
    return row;
}

qint64 PlainTextRows::rowStartOf(qint64 row) const
{
    if (m_checkpoints.empty() || m_scanRow == 0) {
        return m_start;
    }
    row = std::clamp<qint64>(row, 0, m_scanRow - 1);
    qint64 pos = m_checkpoints[size_t(row / m_stride)];
    read([&](const char *map) {
        for (qint64 i = 0; i < row % m_stride && pos < m_end; ++i) {
            pos = lines().nextRowStart(map, pos);
        }
    });
    return pos;
}

qint64 PlainTextRows::rowContaining(qint64 offset) const
{
    const qint64 step = unit();
    offset = std::clamp(offset, m_start, std::max(m_start, m_end - step));
    offset -= (offset - m_start) % step;
    qint64 result = m_start;
    read([&](const char *map) { result = lines().prevRowStart(map, offset + step); });
    return result;
}

qint64 PlainTextRows::moveRows(qint64 start, qint64 count) const
{
    qint64 pos = start;
    read([&](const char *map) {
        for (; count > 0; --count) {
            const qint64 next = lines().nextRowStart(map, pos);
            if (next >= m_end) {
                break;
            }
            pos = next;
        }
        for (; count < 0 && pos > m_start; ++count) {
            pos = lines().prevRowStart(map, pos);
        }
    });
    return pos;
}

qint64 PlainTextRows::lastPageTop(int pageRows) const
{
    if (m_lastPageTop >= 0) {
        return m_lastPageTop;
    }
    qint64 top = m_start;
    if (read([&](const char *map) {
            top = lines().prevRowStart(map, m_end);
            for (int i = 1; i < pageRows && top > m_start; ++i) {
                top = lines().prevRowStart(map, top);
            }
        })) {
        m_lastPageTop = top;
    }
    return top;
}

// ---- decoding ------------------------------------------------------------------------------

PlainTextRow PlainTextRows::decodeRow(qint64 start, qint64 end, const QByteArray &bytes) const
{
    PlainTextRow row;
    row.start = start;
    row.end = end;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    qsizetype n = bytes.size();
    if (PlainTextIndex::isUtf16(m_encoding)) {
        const bool le = m_encoding == Encoding::Utf16LE;
        auto unitAt = [&](qsizetype i) { return le ? char16_t(p[i] | (p[i + 1] << 8)) : char16_t((p[i] << 8) | p[i + 1]); };
        if (n >= 2 && n % 2 == 0 && unitAt(n - 2) == u'\n') {
            n -= 2;
            if (n >= 2 && unitAt(n - 2) == u'\r') {
                n -= 2;
            }
        } else if (n >= 2 && n % 2 == 0 && unitAt(n - 2) == u'\r') {
            n -= 2;
        }
    } else if (n >= 1 && p[n - 1] == '\n') {
        --n;
        if (n >= 1 && p[n - 1] == '\r') {
            --n;
        }
    } else if (n >= 1 && p[n - 1] == '\r') {
        --n;
    }
    row.contentEnd = start + n;
    row.text.reserve(n);
    row.offsets.reserve(size_t(n) + 1);
    PlainTextIndex::decode(m_encoding, true, p, n, start, &row.text, &row.offsets);
    row.offsets.push_back(row.contentEnd);
    return row;
}

std::optional<PlainTextRow> PlainTextRows::row(qint64 start) const
{
    if (start >= m_end || start < m_start) {
        return std::nullopt;
    }
    qint64 end = start;
    QByteArray bytes;
    if (!read([&](const char *map) {
            end = lines().nextRowStart(map, start);
            bytes.resize(end - start);
            std::memcpy(bytes.data(), map + start, size_t(end - start));
        })) {
        return std::nullopt;
    }
    return decodeRow(start, end, bytes);
}

std::optional<std::vector<PlainTextRow>> PlainTextRows::rows(qint64 top, int count) const
{
    std::vector<qint64> starts;
    starts.reserve(size_t(count) + 1);
    QByteArray bytes;
    const bool ok = read([&](const char *map) {
        qint64 pos = top;
        while (int(starts.size()) < count && pos < m_end) {
            starts.push_back(pos);
            pos = lines().nextRowStart(map, pos);
        }
        starts.push_back(pos);
        bytes.resize(pos - top);
        std::memcpy(bytes.data(), map + top, size_t(pos - top));
    });
    if (!ok) {
        return std::nullopt;
    }
    std::vector<PlainTextRow> result;
    result.reserve(starts.size() - 1);
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        result.push_back(decodeRow(starts[i], starts[i + 1], bytes.mid(starts[i] - top, starts[i + 1] - starts[i])));
    }
    return result;
}

QString PlainTextRows::text(qint64 from, qint64 to, bool wholeCharacters) const
{
    QString result;
    if (to <= from) {
        return result;
    }
    QByteArray bytes;
    if (!read([&](const char *map) {
            if (wholeCharacters && m_encoding == Encoding::Utf8) {
                for (int i = 0; i < 3 && to > from && to < m_end && (uchar(map[to]) & 0xC0) == 0x80; ++i) {
                    --to;
                }
            }
            to = std::min(to, m_end);
            bytes.resize(to - from);
            std::memcpy(bytes.data(), map + from, size_t(to - from));
        })) {
        return result;
    }
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    result.reserve(n);
    // line by line, so that one line that is not UTF-8 falls back alone
    qsizetype begin = 0;
    while (begin < n) {
        qsizetype end = n;
        if (!PlainTextIndex::isUtf16(m_encoding)) {
            const char *line = reinterpret_cast<const char *>(p);
            const char *hit = PlainTextIndex::findCrOrLf(line + begin, line + n);
            end = hit ? hit - line + 1 : n;
        }
        PlainTextIndex::decode(m_encoding, false, p + begin, end - begin, from + begin, &result, nullptr);
        begin = end;
    }
    return result;
}
