#include "plaintextview.h"

#include "controls/plaintextindex.h"

#include "formats/runtimeerror.h"
#include "platform/fileops.h"
#include "platform/mappedfile.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {
constexpr int Margin = 3;
// the index grows by this much per idle step, and at once when the file opens
constexpr qint64 IndexStepBytes = 4 << 20;
constexpr qint64 FirstIndexBytes = 1 << 20;
// a jump of the scroll bar this far beyond the index indexes up to it first
constexpr qint64 SyncIndexBytes = 32 << 20;
constexpr qint64 FindStepBytes = 8 << 20;

// The character position under x in a row's one line, and the x of a position.
int indexAtX(const QTextLayout &layout, qreal x)
{
    return layout.lineCount() > 0 ? layout.lineAt(0).xToCursor(x) : 0;
}

qreal xAtIndex(const QTextLayout &layout, int index)
{
    return layout.lineCount() > 0 ? layout.lineAt(0).cursorToX(index) : 0;
}

int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX - 1));
}

QColor highlightedText(const QPalette &palette)
{
    return palette.color(QPalette::HighlightedText);
}
} // namespace

struct PlainTextView::Row
{
    qint64 start = 0;
    qint64 end = 0; // the next row's start
    qint64 contentEnd = 0; // before the line end
    QString text;
    std::vector<qint64> offsets; // of each character, and contentEnd after the last
    std::unique_ptr<QTextLayout> layout;

    int indexOf(qint64 offset) const
    {
        const auto it = std::lower_bound(offsets.begin(), offsets.end(), offset);
        return int(std::min<qsizetype>(it - offsets.begin(), text.size()));
    }
};

PlainTextView::PlainTextView(QWidget *parent)
    : QAbstractScrollArea(parent), m_indexTimer(new QTimer(this)), m_findField(new QLineEdit(this)), m_findTimer(new QTimer(this))
{
    m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_font.setPointSizeF(10);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_indexTimer->setInterval(0);
    m_indexTimer->setSingleShot(true);
    connect(m_indexTimer, &QTimer::timeout, this, [this] {
        if (!isVisible()) {
            return; // on again when the view shows
        }
        indexStep(IndexStepBytes);
        syncScrollBars();
        if (!isIndexComplete()) {
            m_indexTimer->start();
        }
    });

    m_findTimer->setInterval(0);
    m_findTimer->setSingleShot(true);
    connect(m_findTimer, &QTimer::timeout, this, &PlainTextView::findStep);

    m_findField->hide();
    m_findField->setPlaceholderText(tr("Find"));
    m_findField->setClearButtonEnabled(true);
    m_findField->installEventFilter(this);
    connect(m_findField, &QLineEdit::textEdited, this, [this](const QString &text) { find(text, false); });
    connect(m_findField, &QLineEdit::returnPressed, this, [this] { find(m_findField->text(), true); });
}

PlainTextView::~PlainTextView() = default;

// ---- the file ----------------------------------------------------------------------------

void PlainTextView::open(const QString &path)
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
    m_top = m_start;
    m_anchor = m_cursor = m_start;
    m_hOffset = 0;
    m_maxWidth = 0;
    m_lastPageTop = -1;
    m_rowsValid = false;
    indexStep(FirstIndexBytes);
    horizontalScrollBar()->setValue(0);
    syncScrollBars();
    if (!isIndexComplete()) {
        m_indexTimer->start();
    }
    viewport()->update();
}

void PlainTextView::close()
{
    m_indexTimer->stop();
    m_findTimer->stop();
    m_file.reset();
    m_path.clear();
    m_start = m_end = 0;
    m_checkpoints.clear();
    m_scanRow = m_scanPos = 0;
    m_top = m_anchor = m_cursor = 0;
    m_lastPageTop = -1;
    m_rows.clear();
    m_rowsValid = false;
    m_maxWidth = 0;
    m_hOffset = 0;
    syncScrollBars();
    viewport()->update();
}

void PlainTextView::release()
{
    m_indexTimer->stop();
    m_file.reset();
    m_rows.clear();
    m_rowsValid = false;
}

bool PlainTextView::mapped() const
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
    if (!isIndexComplete() && isVisible()) {
        m_indexTimer->start();
    }
    return true;
}

template<typename Work>
bool PlainTextView::guarded(Work &&work) const
{
    if (m_end <= m_start || !mapped()) {
        return false;
    }
    const bool ok = m_file->access([&](QByteArrayView bytes) { work(bytes.constData()); });
    if (!ok) {
        shrinkAfterFault();
    }
    return ok;
}

// A page of the mapping could not be read: the file shrank (or the medium failed). The view
// ends where the file ends now, or shows nothing more when it did not shrink.
void PlainTextView::shrinkAfterFault() const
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
    auto *self = const_cast<PlainTextView *>(this);
    self->m_checkpoints.clear();
    self->m_scanRow = 0;
    self->m_scanPos = m_start;
    self->m_lastPageTop = -1;
    self->m_rowsValid = false;
    self->m_top = m_top < m_end ? m_top : m_start;
    self->m_anchor = std::min(m_anchor, m_end);
    self->m_cursor = std::min(m_cursor, m_end);
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->syncScrollBars();
            self->viewport()->update();
            if (!self->isIndexComplete()) {
                self->m_indexTimer->start();
            }
        },
        Qt::QueuedConnection);
}

void PlainTextView::detectEncoding()
{
    m_encoding = Encoding::Utf8;
    m_start = 0;
    if (m_end == 0) {
        return;
    }
    guarded([&](const char *map) { m_encoding = PlainTextIndex::detect(reinterpret_cast<const uchar *>(map), m_end, &m_start); });
}

// ---- the index -----------------------------------------------------------------------------

void PlainTextView::indexStep(qint64 budgetBytes)
{
    if (isIndexComplete()) {
        return;
    }
    // room for every checkpoint this step can add, so that none is allocated while the mapped
    // bytes are read
    const qint64 unit = PlainTextIndex::isUtf16(m_encoding) ? 2 : 1;
    m_checkpoints.reserve(m_checkpoints.size() + size_t((budgetBytes + RowBlock) / unit / m_stride + 2));
    const qint64 limit = m_scanPos + budgetBytes;
    const qint64 from = m_scanPos;
    if (guarded([&](const char *map) {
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

void PlainTextView::indexAll()
{
    while (!isIndexComplete() && mapped()) {
        indexStep(IndexStepBytes * 16);
    }
    m_indexTimer->stop();
    syncScrollBars();
}

void PlainTextView::indexUntilRow(qint64 row)
{
    while (!isIndexComplete() && m_scanRow <= row && mapped()) {
        const qint64 before = m_scanPos;
        indexStep(FirstIndexBytes);
        if (m_scanPos == before) {
            break;
        }
    }
}

double PlainTextView::averageRowBytes() const
{
    if (m_scanRow == 0) {
        return 80;
    }
    return std::max(1.0, double(m_scanPos - m_start) / double(m_scanRow));
}

qint64 PlainTextView::estimatedRows() const
{
    if (isIndexComplete()) {
        return m_scanRow;
    }
    return m_scanRow + qint64(std::ceil(double(m_end - m_scanPos) / averageRowBytes()));
}

// The number of an indexed row start.
qint64 PlainTextView::rowNumberOf(qint64 rowStart) const
{
    if (m_checkpoints.empty()) {
        return 0;
    }
    const auto it = std::upper_bound(m_checkpoints.begin(), m_checkpoints.end(), rowStart);
    const qint64 k = std::max<qint64>(0, (it - m_checkpoints.begin()) - 1);
    qint64 row = k * m_stride;
    qint64 pos = m_checkpoints[size_t(k)];
    guarded([&](const char *map) {
        while (pos < rowStart && pos < m_end) {
            pos = lines().nextRowStart(map, pos);
            ++row;
        }
    });
    return row;
}

// The start of an indexed row (the last indexed one for a row beyond).
qint64 PlainTextView::rowStartOf(qint64 row) const
{
    if (m_checkpoints.empty() || m_scanRow == 0) {
        return m_start;
    }
    row = std::clamp<qint64>(row, 0, m_scanRow - 1);
    qint64 pos = m_checkpoints[size_t(row / m_stride)];
    guarded([&](const char *map) {
        for (qint64 i = 0; i < row % m_stride && pos < m_end; ++i) {
            pos = lines().nextRowStart(map, pos);
        }
    });
    return pos;
}

// The start of the row that holds the byte at offset.
qint64 PlainTextView::rowContaining(qint64 offset) const
{
    const qint64 unit = PlainTextIndex::isUtf16(m_encoding) ? 2 : 1;
    offset = std::clamp(offset, m_start, std::max(m_start, m_end - unit));
    offset -= (offset - m_start) % unit;
    qint64 result = m_start;
    guarded([&](const char *map) { result = lines().prevRowStart(map, offset + unit); });
    return result;
}

qint64 PlainTextView::moveRows(qint64 start, qint64 count) const
{
    qint64 pos = start;
    guarded([&](const char *map) {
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

// The top row that shows the last row at the bottom, found backwards from the end.
qint64 PlainTextView::lastPageTop() const
{
    if (m_lastPageTop >= 0) {
        return m_lastPageTop;
    }
    qint64 top = m_start;
    const int page = pageRows();
    if (guarded([&](const char *map) {
            top = lines().prevRowStart(map, m_end);
            for (int i = 1; i < page && top > m_start; ++i) {
                top = lines().prevRowStart(map, top);
            }
        })) {
        m_lastPageTop = top;
    }
    return top;
}

// ---- rows on screen ------------------------------------------------------------------------

PlainTextView::Row PlainTextView::decodeRow(qint64 start, qint64 end, const QByteArray &bytes) const
{
    Row row;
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

void PlainTextView::layoutRow(Row &row) const
{
    row.layout = std::make_unique<QTextLayout>(row.text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(8 * QFontMetricsF(m_font).horizontalAdvance(QLatin1Char(' ')));
    row.layout->setTextOption(option);
    row.layout->setCacheEnabled(true);
    row.layout->beginLayout();
    QTextLine line = row.layout->createLine();
    if (line.isValid()) {
        line.setLineWidth(1e7);
        line.setPosition(QPointF(0, 0));
    }
    row.layout->endLayout();
    m_maxWidth = std::max(m_maxWidth, int(std::ceil(line.isValid() ? line.naturalTextWidth() : 0)));
}

std::unique_ptr<PlainTextView::Row> PlainTextView::loadRow(qint64 start) const
{
    if (start >= m_end || start < m_start) {
        return nullptr;
    }
    qint64 end = start;
    QByteArray bytes;
    if (!guarded([&](const char *map) {
            end = lines().nextRowStart(map, start);
            bytes.resize(end - start);
            std::memcpy(bytes.data(), map + start, size_t(end - start));
        })) {
        return nullptr;
    }
    auto row = std::make_unique<Row>(decodeRow(start, end, bytes));
    layoutRow(*row);
    return row;
}

void PlainTextView::buildRows() const
{
    m_rows.clear();
    m_rowsValid = true;
    const int count = std::max(1, viewport()->height() / rowHeight() + 2);
    // twice at most: after a fault the file ends earlier
    for (int attempt = 0; attempt < 2 && m_top < m_end; ++attempt) {
        std::vector<qint64> starts;
        starts.reserve(size_t(count) + 1);
        QByteArray bytes;
        const qint64 top = m_top;
        const bool ok = guarded([&](const char *map) {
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
            continue;
        }
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            auto row = std::make_unique<Row>(decodeRow(starts[i], starts[i + 1], bytes.mid(starts[i] - top, starts[i + 1] - starts[i])));
            layoutRow(*row);
            m_rows.push_back(std::move(row));
        }
        return;
    }
}

QStringList PlainTextView::visibleRows() const
{
    if (!m_rowsValid) {
        buildRows();
    }
    QStringList rows;
    const int page = std::max(1, (viewport()->height() + rowHeight() - 1) / rowHeight());
    for (const auto &row : m_rows) {
        if (rows.size() >= page) {
            break;
        }
        rows.append(row->text);
    }
    return rows;
}

int PlainTextView::rowHeight() const
{
    return std::max(1, QFontMetrics(m_font).lineSpacing());
}

int PlainTextView::pageRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

// ---- the text ------------------------------------------------------------------------------

QString PlainTextView::text() const
{
    QString result;
    if (m_end <= m_start) {
        return result;
    }
    qint64 cut = m_end;
    if (m_end - m_start > TextLimit) {
        cut = rowContaining(m_start + TextLimit);
    }
    QByteArray bytes;
    if (!guarded([&](const char *map) {
            bytes.resize(cut - m_start);
            std::memcpy(bytes.data(), map + m_start, size_t(cut - m_start));
        })) {
        return result;
    }
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    result.reserve(n);
    const auto decode = [&](const uchar *at, qsizetype count, qint64 base) { PlainTextIndex::decode(m_encoding, false, at, count, base, &result, nullptr); };
    // line by line, so that one line that is not UTF-8 falls back alone
    const qsizetype unit = PlainTextIndex::isUtf16(m_encoding) ? 2 : 1;
    qsizetype from = 0;
    while (from < n) {
        qsizetype to = from;
        if (unit == 1) {
            const char *line = reinterpret_cast<const char *>(p);
            const char *hit = PlainTextIndex::findCrOrLf(line + from, line + n);
            to = hit ? hit - line + 1 : n;
        } else {
            to = n;
        }
        decode(p + from, to - from, from);
        from = to;
    }
    return result;
}

QString PlainTextView::selectedText(bool *truncated) const
{
    qint64 from = selectionStart();
    qint64 to = selectionEnd();
    if (truncated) {
        *truncated = to - from > CopyLimit;
    }
    QString result;
    if (to <= from) {
        return result;
    }
    to = std::min(to, from + CopyLimit);
    QByteArray bytes;
    if (!guarded([&](const char *map) {
            if (m_encoding == Encoding::Utf8) {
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
    const auto decode = [&](const uchar *at, qsizetype count, qint64 base) { PlainTextIndex::decode(m_encoding, false, at, count, base, &result, nullptr); };
    qsizetype begin = 0;
    const qsizetype n = bytes.size();
    while (begin < n) {
        qsizetype end = n;
        if (!PlainTextIndex::isUtf16(m_encoding)) {
            const char *line = reinterpret_cast<const char *>(p);
            const char *hit = PlainTextIndex::findCrOrLf(line + begin, line + n);
            end = hit ? hit - line + 1 : n;
        }
        decode(p + begin, end - begin, from + begin);
        begin = end;
    }
    // the clipboard's users stop at a NUL
    result.replace(QChar(0), QChar(0x2400));
    return result;
}

void PlainTextView::copy()
{
    bool truncated = false;
    const QString text = selectedText(&truncated);
    if (text.isEmpty()) {
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    if (truncated) {
        QToolTip::showText(mapToGlobal(QPoint(width() / 2, height() / 2)), tr("Only the first %1 MB of the selection were copied.").arg(CopyLimit >> 20), this);
    }
}

void PlainTextView::setSelection(qint64 anchor, qint64 position)
{
    m_anchor = std::clamp(anchor, m_start, std::max(m_start, m_end));
    m_cursor = std::clamp(position, m_start, std::max(m_start, m_end));
    viewport()->update();
}

// ---- looks ---------------------------------------------------------------------------------

void PlainTextView::setTextColor(const QColor &color)
{
    m_textColor = color;
    viewport()->update();
}

void PlainTextView::setBackgroundColor(const QColor &color)
{
    m_background = color;
    viewport()->update();
}

void PlainTextView::setPointSize(qreal points)
{
    if (points > 0 && points < 2000) {
        m_font.setPointSizeF(points);
    }
    m_rowsValid = false;
    m_lastPageTop = -1;
    m_maxWidth = 0;
    syncScrollBars();
    viewport()->update();
}

// ---- scrolling -----------------------------------------------------------------------------

void PlainTextView::syncScrollBars()
{
    m_syncing = true;
    QScrollBar *vertical = verticalScrollBar();
    QScrollBar *horizontal = horizontalScrollBar();
    if (m_end <= m_start) {
        vertical->setRange(0, 0);
        horizontal->setRange(0, 0);
        m_syncing = false;
        return;
    }
    const int page = pageRows();
    const qint64 lastTop = lastPageTop();
    int maximum = clampToInt(estimatedRows() - page);
    if (lastTop > m_start) {
        maximum = std::max(maximum, 1);
    } else {
        maximum = 0;
    }
    int value = 0;
    if (m_top >= lastTop) {
        value = maximum;
    } else if (m_top < m_scanPos) {
        value = clampToInt(rowNumberOf(m_top));
    } else {
        value = clampToInt(m_scanRow + qint64(double(m_top - m_scanPos) / averageRowBytes()));
    }
    if (m_top < lastTop) {
        value = std::min(value, maximum - 1);
    }
    vertical->setRange(0, maximum);
    vertical->setPageStep(page);
    vertical->setSingleStep(1);
    vertical->setValue(value);
    horizontal->setRange(0, std::max(0, m_maxWidth + 2 * Margin - viewport()->width()));
    horizontal->setPageStep(std::max(1, viewport()->width()));
    horizontal->setSingleStep(std::max(1, QFontMetrics(m_font).horizontalAdvance(QLatin1Char(' ')) * 4));
    m_hOffset = horizontal->value();
    m_syncing = false;
}

void PlainTextView::setTop(qint64 top)
{
    if (m_end <= m_start) {
        return;
    }
    top = std::clamp(top, m_start, lastPageTop());
    if (top != m_top) {
        m_top = top;
        m_rowsValid = false;
    }
    syncScrollBars();
    viewport()->update();
}

void PlainTextView::setTopFromValue(int value)
{
    if (isIndexComplete() || value < m_scanRow) {
        setTop(rowStartOf(value));
        return;
    }
    const qint64 estimate = m_scanPos + qint64(double(value - m_scanRow) * averageRowBytes());
    if (estimate - m_scanPos <= SyncIndexBytes) {
        indexUntilRow(value);
        setTop(value < m_scanRow ? rowStartOf(value) : lastPageTop());
        return;
    }
    setTop(rowContaining(estimate));
}

void PlainTextView::scrollToStart()
{
    setTop(m_start);
}

void PlainTextView::scrollToEnd()
{
    setTop(lastPageTop());
}

void PlainTextView::scrollContentsBy(int dx, int dy)
{
    if (m_syncing) {
        return;
    }
    if (dx != 0) {
        m_hOffset = horizontalScrollBar()->value();
        viewport()->update();
    }
    if (dy != 0) {
        QScrollBar *vertical = verticalScrollBar();
        const int value = vertical->value();
        if (value >= vertical->maximum() && vertical->maximum() > 0) {
            setTop(lastPageTop());
        } else if (value <= 0) {
            setTop(m_start);
        } else if (std::abs(dy) <= pageRows()) {
            setTop(moveRows(m_top, -dy));
        } else {
            setTopFromValue(value);
        }
    }
}

void PlainTextView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    if (!isIndexComplete()) {
        m_indexTimer->start();
    }
}

void PlainTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_rowsValid = false;
    m_lastPageTop = -1;
    if (m_end > m_start) {
        setTop(m_top);
    }
    const QRect area = viewport()->geometry();
    const int fieldWidth = std::min(area.width() - 8, 240);
    m_findField->setGeometry(area.right() - fieldWidth - 4, area.top() + 4, std::max(40, fieldWidth), m_findField->sizeHint().height());
}

// ---- painting ------------------------------------------------------------------------------

void PlainTextView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_background);
    if (!m_rowsValid) {
        const int widest = m_maxWidth;
        buildRows();
        if (m_maxWidth > widest) {
            // a wider row than any before: the horizontal scroll bar grows after this paint
            QMetaObject::invokeMethod(this, &PlainTextView::syncScrollBars, Qt::QueuedConnection);
        }
    }
    painter.setPen(m_textColor);
    const qint64 from = selectionStart();
    const qint64 to = selectionEnd();
    const int height = rowHeight();
    qreal y = 0;
    for (const auto &row : m_rows) {
        if (y > viewport()->height()) {
            break;
        }
        QList<QTextLayout::FormatRange> selections;
        if (to > from && from < row->end && to > row->start) {
            const int first = row->indexOf(std::max(from, row->start));
            const int last = row->indexOf(std::min(to, row->contentEnd));
            if (last > first) {
                QTextLayout::FormatRange range;
                range.start = first;
                range.length = last - first;
                range.format.setBackground(palette().highlight());
                range.format.setForeground(highlightedText(palette()));
                selections.append(range);
            }
        }
        const QPointF origin(Margin - m_hOffset, y);
        row->layout->draw(&painter, origin, selections);
        const bool caretHere = m_cursor >= row->start && (m_cursor < row->end || (row->end >= m_end && m_cursor == m_end));
        if (hasFocus() && caretHere) {
            row->layout->drawCursor(&painter, origin, row->indexOf(m_cursor), 1);
        }
        y += height;
    }
}

// ---- mouse and keys ------------------------------------------------------------------------

qint64 PlainTextView::hitTest(const QPoint &position)
{
    if (!m_rowsValid) {
        buildRows();
    }
    if (m_rows.empty()) {
        return m_start;
    }
    const int index = position.y() < 0 ? 0 : position.y() / rowHeight();
    if (index >= int(m_rows.size())) {
        return m_rows.back()->contentEnd;
    }
    const Row &row = *m_rows[size_t(index)];
    const int at = indexAtX(*row.layout, position.x() + m_hOffset - Margin);
    return row.offsets[size_t(std::clamp(at, 0, int(row.text.size())))];
}

void PlainTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    m_goalX = -1;
    const qint64 at = hitTest(event->position().toPoint());
    m_cursor = at;
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        m_anchor = at;
    }
    viewport()->update();
}

void PlainTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint position = event->position().toPoint();
    // dragging beyond the top or bottom scrolls
    if (position.y() < 0) {
        setTop(moveRows(m_top, -1));
    } else if (position.y() > viewport()->height()) {
        setTop(moveRows(m_top, 1));
    }
    m_cursor = hitTest(QPoint(position.x(), std::clamp(position.y(), 0, std::max(0, viewport()->height() - 1))));
    viewport()->update();
}

void PlainTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && QGuiApplication::clipboard()->supportsSelection() && m_cursor != m_anchor) {
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
    }
}

void PlainTextView::moveCursor(qint64 position, bool extend)
{
    m_cursor = std::clamp(position, m_start, std::max(m_start, m_end));
    if (!extend) {
        m_anchor = m_cursor;
    }
    ensureCursorVisible();
    viewport()->update();
}

void PlainTextView::ensureCursorVisible()
{
    if (m_end <= m_start) {
        return;
    }
    const qint64 row = m_cursor >= m_end ? rowContaining(m_end - 1) : rowContaining(m_cursor);
    if (row < m_top) {
        setTop(row);
    } else {
        const int page = pageRows();
        const qint64 bottom = moveRows(m_top, page - 1);
        if (row > bottom) {
            setTop(moveRows(row, -(page - 1)));
        }
    }
    // and across
    if (std::unique_ptr<Row> shown = loadRow(row)) {
        const int x = int(xAtIndex(*shown->layout, shown->indexOf(m_cursor)));
        QScrollBar *horizontal = horizontalScrollBar();
        syncScrollBars();
        if (x < m_hOffset) {
            horizontal->setValue(std::max(0, x - viewport()->width() / 4));
        } else if (x > m_hOffset + viewport()->width() - 2 * Margin) {
            horizontal->setValue(x - viewport()->width() * 3 / 4);
        }
    }
}

bool PlainTextView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Find) || key->matches(QKeySequence::SelectAll)
            || key->matches(QKeySequence::MoveToStartOfDocument) || key->matches(QKeySequence::MoveToEndOfDocument)
            || key->matches(QKeySequence::SelectStartOfDocument) || key->matches(QKeySequence::SelectEndOfDocument) || key->matches(QKeySequence::FindNext)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void PlainTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::Find)) {
        openFindField();
        return;
    }
    if (event->matches(QKeySequence::FindNext)) {
        if (!m_findField->text().isEmpty()) {
            find(m_findField->text(), true);
        }
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        m_anchor = m_start;
        m_cursor = m_end;
        viewport()->update();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_findField->isVisible()) {
        m_findField->hide();
        return;
    }
    if (m_end <= m_start) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qint64 unit = PlainTextIndex::isUtf16(m_encoding) ? 2 : 1;
    const qint64 rowStart = m_cursor >= m_end ? rowContaining(m_end - unit) : rowContaining(m_cursor);
    switch (event->key()) {
    case Qt::Key_Home:
        m_goalX = -1;
        if (control) {
            moveCursor(m_start, extend);
            setTop(m_start);
        } else {
            moveCursor(rowStart, extend);
        }
        return;
    case Qt::Key_End:
        m_goalX = -1;
        if (control) {
            moveCursor(m_end, extend);
            setTop(lastPageTop());
        } else if (std::unique_ptr<Row> row = loadRow(rowStart)) {
            moveCursor(row->contentEnd, extend);
        }
        return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        m_goalX = -1;
        std::unique_ptr<Row> row = loadRow(rowStart);
        if (!row) {
            return;
        }
        const int index = row->indexOf(m_cursor);
        qint64 target = m_cursor;
        if (event->key() == Qt::Key_Left) {
            if (index > 0) {
                int before = index - 1;
                if (before > 0 && row->text.at(before).isLowSurrogate()) {
                    --before;
                }
                target = row->offsets[size_t(before)];
            } else if (row->start > m_start) {
                std::unique_ptr<Row> previous = loadRow(moveRows(row->start, -1));
                target = previous ? previous->contentEnd : m_start;
                if (previous && previous->contentEnd == previous->end && !previous->text.isEmpty()) {
                    target = previous->offsets[size_t(previous->text.size() - 1)];
                }
            }
        } else {
            if (index < row->text.size()) {
                int after = index + 1;
                if (after < row->text.size() && row->text.at(after).isLowSurrogate()) {
                    ++after;
                }
                target = row->offsets[size_t(after)];
            } else {
                target = row->end;
            }
        }
        moveCursor(target, extend);
        return;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        std::unique_ptr<Row> row = loadRow(rowStart);
        if (!row) {
            return;
        }
        if (m_goalX < 0) {
            m_goalX = xAtIndex(*row->layout, row->indexOf(m_cursor));
        }
        const int page = pageRows();
        const qint64 count = event->key() == Qt::Key_Up ? -1 : event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_PageUp ? -page : page;
        const qint64 targetStart = moveRows(rowStart, count);
        qint64 target = m_cursor;
        if (targetStart == rowStart) {
            target = count < 0 ? m_start : m_end;
        } else if (std::unique_ptr<Row> next = loadRow(targetStart)) {
            const int at = indexAtX(*next->layout, m_goalX);
            target = next->offsets[size_t(std::clamp(at, 0, int(next->text.size())))];
        }
        if (std::abs(count) > 1) {
            setTop(moveRows(m_top, count));
        }
        const qreal goal = m_goalX;
        moveCursor(target, extend);
        m_goalX = goal;
        return;
    }
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
}

// ---- find ----------------------------------------------------------------------------------

void PlainTextView::openFindField()
{
    m_findField->show();
    m_findField->raise();
    m_findField->setFocus();
    m_findField->selectAll();
}

bool PlainTextView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_findField && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            m_findTimer->stop();
            m_findField->hide();
            setFocus();
            return true;
        }
        if (key->matches(QKeySequence::FindNext)) {
            find(m_findField->text(), true);
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool PlainTextView::isFinding() const
{
    return m_findTimer->isActive();
}

void PlainTextView::find(const QString &pattern, bool next)
{
    m_findTimer->stop();
    m_findPattern.clear();
    m_findField->setPalette(QPalette());
    if (pattern.isEmpty() || m_end <= m_start) {
        return;
    }
    QByteArray bytes;
    switch (m_encoding) {
    case Encoding::Utf8:
        bytes = pattern.toUtf8();
        break;
    case Encoding::Windows1252:
        for (const QChar c : pattern) {
            int byte = -1;
            if (c.unicode() < 0x80 || (c.unicode() >= 0xA0 && c.unicode() < 0x100)) {
                byte = c.unicode();
            } else {
                for (int i = 0; i < 32; ++i) {
                    if (PlainTextIndex::fromCp1252(uchar(0x80 + i)) == c.unicode()) {
                        byte = 0x80 + i;
                    }
                }
            }
            if (byte < 0) {
                endFind(false); // a character the file cannot hold
                return;
            }
            bytes += char(byte);
        }
        break;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        for (const QChar c : pattern) {
            const char16_t u = c.unicode();
            if (m_encoding == Encoding::Utf16LE) {
                bytes += char(u & 0xFF);
                bytes += char(u >> 8);
            } else {
                bytes += char(u >> 8);
                bytes += char(u & 0xFF);
            }
        }
        break;
    }
    // ASCII letters in lower case; the file's bytes are folded the same way
    const qint64 unit = PlainTextIndex::isUtf16(m_encoding) ? 2 : 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const bool letterByte = unit == 1 || (m_encoding == Encoding::Utf16LE ? i % 2 == 0 && bytes[i + 1] == 0 : i % 2 == 1 && bytes[i - 1] == 0);
        if (letterByte && bytes[i] >= 'A' && bytes[i] <= 'Z') {
            bytes[i] = char(bytes[i] + 32);
        }
    }
    m_findPattern = bytes;
    m_findOrigin = selectionStart();
    if (next && selectionEnd() > selectionStart()) {
        m_findOrigin += unit;
    }
    m_findOrigin = std::clamp(m_findOrigin, m_start, m_end);
    m_findPos = m_findOrigin;
    m_findWrapped = false;
    findStep();
}

void PlainTextView::findStep()
{
    const qint64 length = m_findPattern.size();
    if (length == 0 || !mapped()) {
        return;
    }
    const qint64 unit = PlainTextIndex::isUtf16(m_encoding) ? 2 : 1;
    const qint64 stop = m_findWrapped ? m_findOrigin : m_end; // match starts before it
    const qint64 chunkEnd = std::min(stop, m_findPos + FindStepBytes);
    const auto *pattern = reinterpret_cast<const uchar *>(m_findPattern.constData());
    const bool utf16 = PlainTextIndex::isUtf16(m_encoding);
    const bool le = m_encoding == Encoding::Utf16LE;
    qint64 match = -1;
    const qint64 from = m_findPos;
    const qint64 end = m_end;
    const bool read = guarded([&](const char *map) {
        const auto *p = reinterpret_cast<const uchar *>(map);
        if (!utf16) {
            // bytes: ASCII letters fold
            uchar folded[256];
            for (int c = 0; c < 256; ++c) {
                folded[c] = c >= 'A' && c <= 'Z' ? uchar(c + 32) : uchar(c);
            }
            const uchar first = pattern[0];
            const qint64 last = std::min(chunkEnd, end - length + 1);
            for (qint64 at = from; at < last; ++at) {
                if (folded[p[at]] != first) {
                    continue;
                }
                qint64 i = 1;
                while (i < length && folded[p[at + i]] == pattern[i]) {
                    ++i;
                }
                if (i == length) {
                    match = at;
                    return;
                }
            }
            return;
        }
        auto fold = [](uchar c) { return c >= 'A' && c <= 'Z' ? uchar(c + 32) : c; };
        for (qint64 at = from; at < chunkEnd && at + length <= end; at += unit) {
            bool same = true;
            for (qint64 i = 0; i < length && same; ++i) {
                uchar c = p[at + i];
                // only the low byte of an ASCII character folds
                const bool letterByte = le ? i % 2 == 0 && p[at + i + 1] == 0 : i % 2 == 1 && p[at + i - 1] == 0;
                if (letterByte) {
                    c = fold(c);
                }
                same = c == pattern[i];
            }
            if (same) {
                match = at;
                return;
            }
        }
    });
    if (read && m_file) {
        m_file->dropPages(from, (match >= 0 ? match : chunkEnd) - from);
    }
    if (match >= 0) {
        setSelection(match, match + length);
        // the match a third down the page
        const qint64 row = rowContaining(match);
        const qint64 bottom = moveRows(m_top, pageRows() - 1);
        if (row < m_top || row > bottom) {
            setTop(moveRows(row, -(pageRows() / 3)));
        }
        if (std::unique_ptr<Row> shownRow = loadRow(row)) {
            const int x = int(xAtIndex(*shownRow->layout, shownRow->indexOf(match)));
            if (x < m_hOffset || x > m_hOffset + viewport()->width() - 2 * Margin) {
                syncScrollBars();
                horizontalScrollBar()->setValue(std::max(0, x - viewport()->width() / 4));
            }
        }
        endFind(true);
        return;
    }
    m_findPos = chunkEnd;
    if (m_findPos >= stop || m_findPos + length > m_end) {
        if (m_findWrapped || m_findOrigin <= m_start) {
            endFind(false);
            return;
        }
        m_findWrapped = true;
        m_findPos = m_start;
    }
    m_findTimer->start();
}

void PlainTextView::endFind(bool matched)
{
    m_findTimer->stop();
    QPalette palette;
    if (!matched) {
        palette.setColor(QPalette::Base, QColor(255, 200, 200));
    }
    m_findField->setPalette(palette);
    viewport()->update();
    Q_EMIT found(matched);
}
