#include "plaintextview.h"

#include "controls/plaintextindex.h"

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
#include <climits>
#include <cmath>

namespace {
constexpr int Margin = 3;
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

struct PlainTextView::Row : PlainTextRow
{
    explicit Row(PlainTextRow &&row) : PlainTextRow(std::move(row)) { }

    std::unique_ptr<QTextLayout> layout;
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
        m_text.indexStep(PlainTextRows::IndexStepBytes);
        syncScrollBars();
        if (!isIndexComplete()) {
            m_indexTimer->start();
        }
    });

    // a fault cut the file short: what the view holds beyond its new end goes
    m_text.setShrunk([this] {
        m_rowsValid = false;
        m_top = m_top < m_text.end() ? m_top : m_text.start();
        m_anchor = std::min(m_anchor, m_text.end());
        m_cursor = std::min(m_cursor, m_text.end());
        QMetaObject::invokeMethod(
            this,
            [this] {
                syncScrollBars();
                viewport()->update();
                if (!isIndexComplete()) {
                    m_indexTimer->start();
                }
            },
            Qt::QueuedConnection);
    });
    m_text.setRemapped([this] {
        if (!isIndexComplete() && isVisible()) {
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
    m_text.open(path);
    m_top = m_text.start();
    m_anchor = m_cursor = m_text.start();
    m_hOffset = 0;
    m_maxWidth = 0;
    m_rowsValid = false;
    m_text.indexStep(PlainTextRows::FirstIndexBytes);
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
    m_text.close();
    m_top = m_anchor = m_cursor = 0;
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
    m_text.release();
    m_rows.clear();
    m_rowsValid = false;
}

void PlainTextView::indexAll()
{
    m_text.indexAll();
    m_indexTimer->stop();
    syncScrollBars();
}

qint64 PlainTextView::lastPageTop() const
{
    return m_text.lastPageTop(pageRows());
}

// ---- rows on screen ------------------------------------------------------------------------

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
    std::optional<PlainTextRow> text = m_text.row(start);
    if (!text) {
        return nullptr;
    }
    auto row = std::make_unique<Row>(std::move(*text));
    layoutRow(*row);
    return row;
}

void PlainTextView::buildRows() const
{
    m_rows.clear();
    m_rowsValid = true;
    const int count = std::max(1, viewport()->height() / rowHeight() + 2);
    // twice at most: after a fault the file ends earlier
    for (int attempt = 0; attempt < 2 && m_top < m_text.end(); ++attempt) {
        std::optional<std::vector<PlainTextRow>> texts = m_text.rows(m_top, count);
        if (!texts) {
            continue;
        }
        for (PlainTextRow &text : *texts) {
            auto row = std::make_unique<Row>(std::move(text));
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
    if (m_text.isEmpty()) {
        return QString();
    }
    qint64 cut = m_text.end();
    if (m_text.end() - m_text.start() > TextLimit) {
        cut = m_text.rowContaining(m_text.start() + TextLimit);
    }
    return m_text.text(m_text.start(), cut, false);
}

QString PlainTextView::selectedText(bool *truncated) const
{
    const qint64 from = selectionStart();
    const qint64 to = selectionEnd();
    if (truncated) {
        *truncated = to - from > CopyLimit;
    }
    QString result = m_text.text(from, std::min(to, from + CopyLimit), true);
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
    m_anchor = std::clamp(anchor, m_text.start(), std::max(m_text.start(), m_text.end()));
    m_cursor = std::clamp(position, m_text.start(), std::max(m_text.start(), m_text.end()));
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
    m_text.forgetLastPage();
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
    if (m_text.end() <= m_text.start()) {
        vertical->setRange(0, 0);
        horizontal->setRange(0, 0);
        m_syncing = false;
        return;
    }
    const int page = pageRows();
    const qint64 lastTop = lastPageTop();
    int maximum = clampToInt(m_text.estimatedRows() - page);
    if (lastTop > m_text.start()) {
        maximum = std::max(maximum, 1);
    } else {
        maximum = 0;
    }
    int value = 0;
    if (m_top >= lastTop) {
        value = maximum;
    } else if (m_top < m_text.indexedEnd()) {
        value = clampToInt(m_text.rowNumberOf(m_top));
    } else {
        value = clampToInt(m_text.indexedRows() + qint64(double(m_top - m_text.indexedEnd()) / m_text.averageRowBytes()));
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
    if (m_text.end() <= m_text.start()) {
        return;
    }
    top = std::clamp(top, m_text.start(), lastPageTop());
    if (top != m_top) {
        m_top = top;
        m_rowsValid = false;
    }
    syncScrollBars();
    viewport()->update();
}

void PlainTextView::setTopFromValue(int value)
{
    if (isIndexComplete() || value < m_text.indexedRows()) {
        setTop(m_text.rowStartOf(value));
        return;
    }
    const qint64 estimate = m_text.indexedEnd() + qint64(double(value - m_text.indexedRows()) * m_text.averageRowBytes());
    if (estimate - m_text.indexedEnd() <= SyncIndexBytes) {
        m_text.indexUntilRow(value);
        setTop(value < m_text.indexedRows() ? m_text.rowStartOf(value) : lastPageTop());
        return;
    }
    setTop(m_text.rowContaining(estimate));
}

void PlainTextView::scrollToStart()
{
    setTop(m_text.start());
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
            setTop(m_text.start());
        } else if (std::abs(dy) <= pageRows()) {
            setTop(m_text.moveRows(m_top, -dy));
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
    m_text.forgetLastPage();
    if (m_text.end() > m_text.start()) {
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
        const bool caretHere = m_cursor >= row->start && (m_cursor < row->end || (row->end >= m_text.end() && m_cursor == m_text.end()));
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
        return m_text.start();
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
        setTop(m_text.moveRows(m_top, -1));
    } else if (position.y() > viewport()->height()) {
        setTop(m_text.moveRows(m_top, 1));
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
    m_cursor = std::clamp(position, m_text.start(), std::max(m_text.start(), m_text.end()));
    if (!extend) {
        m_anchor = m_cursor;
    }
    ensureCursorVisible();
    viewport()->update();
}

void PlainTextView::ensureCursorVisible()
{
    if (m_text.end() <= m_text.start()) {
        return;
    }
    const qint64 row = m_cursor >= m_text.end() ? m_text.rowContaining(m_text.end() - 1) : m_text.rowContaining(m_cursor);
    if (row < m_top) {
        setTop(row);
    } else {
        const int page = pageRows();
        const qint64 bottom = m_text.moveRows(m_top, page - 1);
        if (row > bottom) {
            setTop(m_text.moveRows(row, -(page - 1)));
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
        m_anchor = m_text.start();
        m_cursor = m_text.end();
        viewport()->update();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_findField->isVisible()) {
        m_findField->hide();
        return;
    }
    if (m_text.end() <= m_text.start()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qint64 unit = m_text.unit();
    const qint64 rowStart = m_cursor >= m_text.end() ? m_text.rowContaining(m_text.end() - unit) : m_text.rowContaining(m_cursor);
    switch (event->key()) {
    case Qt::Key_Home:
        m_goalX = -1;
        if (control) {
            moveCursor(m_text.start(), extend);
            setTop(m_text.start());
        } else {
            moveCursor(rowStart, extend);
        }
        return;
    case Qt::Key_End:
        m_goalX = -1;
        if (control) {
            moveCursor(m_text.end(), extend);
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
            } else if (row->start > m_text.start()) {
                std::unique_ptr<Row> previous = loadRow(m_text.moveRows(row->start, -1));
                target = previous ? previous->contentEnd : m_text.start();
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
        const qint64 targetStart = m_text.moveRows(rowStart, count);
        qint64 target = m_cursor;
        if (targetStart == rowStart) {
            target = count < 0 ? m_text.start() : m_text.end();
        } else if (std::unique_ptr<Row> next = loadRow(targetStart)) {
            const int at = indexAtX(*next->layout, m_goalX);
            target = next->offsets[size_t(std::clamp(at, 0, int(next->text.size())))];
        }
        if (std::abs(count) > 1) {
            setTop(m_text.moveRows(m_top, count));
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
    if (pattern.isEmpty() || m_text.end() <= m_text.start()) {
        return;
    }
    QByteArray bytes;
    switch (m_text.encoding()) {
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
            if (m_text.encoding() == Encoding::Utf16LE) {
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
    const qint64 unit = m_text.unit();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const bool letterByte = unit == 1 || (m_text.encoding() == Encoding::Utf16LE ? i % 2 == 0 && bytes[i + 1] == 0 : i % 2 == 1 && bytes[i - 1] == 0);
        if (letterByte && bytes[i] >= 'A' && bytes[i] <= 'Z') {
            bytes[i] = char(bytes[i] + 32);
        }
    }
    m_findPattern = bytes;
    m_findOrigin = selectionStart();
    if (next && selectionEnd() > selectionStart()) {
        m_findOrigin += unit;
    }
    m_findOrigin = std::clamp(m_findOrigin, m_text.start(), m_text.end());
    m_findPos = m_findOrigin;
    m_findWrapped = false;
    findStep();
}

void PlainTextView::findStep()
{
    const qint64 length = m_findPattern.size();
    if (length == 0 || !m_text.mapped()) {
        return;
    }
    const qint64 unit = m_text.unit();
    const qint64 stop = m_findWrapped ? m_findOrigin : m_text.end(); // match starts before it
    const qint64 chunkEnd = std::min(stop, m_findPos + FindStepBytes);
    const auto *pattern = reinterpret_cast<const uchar *>(m_findPattern.constData());
    const bool utf16 = PlainTextIndex::isUtf16(m_text.encoding());
    const bool le = m_text.encoding() == Encoding::Utf16LE;
    qint64 match = -1;
    const qint64 from = m_findPos;
    const qint64 end = m_text.end();
    const bool read = m_text.read([&](const char *map) {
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
    if (read) {
        m_text.dropPages(from, (match >= 0 ? match : chunkEnd) - from);
    }
    if (match >= 0) {
        setSelection(match, match + length);
        // the match a third down the page
        const qint64 row = m_text.rowContaining(match);
        const qint64 bottom = m_text.moveRows(m_top, pageRows() - 1);
        if (row < m_top || row > bottom) {
            setTop(m_text.moveRows(row, -(pageRows() / 3)));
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
    if (m_findPos >= stop || m_findPos + length > m_text.end()) {
        if (m_findWrapped || m_findOrigin <= m_text.start()) {
            endFind(false);
            return;
        }
        m_findWrapped = true;
        m_findPos = m_text.start();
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
