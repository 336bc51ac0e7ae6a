#pragma once

#include "controls/plaintextrows.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QLineEdit;
class QTextLayout;
class QTimer;

// A read-only view of a text file of any size. The file is mapped, never copied: row starts are
// indexed on demand (the first screen at once, the rest in small steps while the program is idle
// and the view shows, the last screen backwards from the end), and only the rows on screen are
// decoded and laid out.
//
// A row is a line of the file, without its line end: LF, CR LF, or a CR on its own (the line end
// of classic Mac OS files). A line longer than RowBlock bytes is cut into rows at
// multiples of RowBlock bytes of the file (where the block before holds no line end), so a row
// never holds more than about 2 * RowBlock bytes and a row start is known from the bytes around
// it alone.
//
// Encoding: a byte order mark selects UTF-8, UTF-16 LE or UTF-16 BE; without one, UTF-8 when the
// first SampleBytes are valid UTF-8, else Windows-1252. A UTF-8 row that is not valid UTF-8 is
// shown as Windows-1252. Control characters and NUL show as the control pictures (U+2400...),
// tabs are expanded.
//
// Every read of the mapped bytes runs through MappedFile::access: when the file shrinks while it
// is shown (or a page cannot be read), the view ends at the file's new length.
class PlainTextView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    using Encoding = PlainTextIndex::Encoding;

    static constexpr qint64 RowBlock = PlainTextIndex::RowBlock;
    static constexpr qint64 SampleBytes = PlainTextIndex::SampleBytes;
    // text() decodes at most this much of the file; a copy takes at most this much.
    static constexpr qint64 TextLimit = 16 << 20;
    static constexpr qint64 CopyLimit = 16 << 20;

    explicit PlainTextView(QWidget *parent = nullptr);
    ~PlainTextView() override;

    // Shows the file. Fails with a RuntimeError (from the system's error) when it cannot be
    // opened, is no regular file or cannot be mapped; the view is empty then.
    void open(const QString &path);
    void close();
    // Lets go of the file's mapping while the view is hidden; the view stays open and maps the
    // file again when it is read once more.
    void release();
    bool isMapped() const { return m_text.isMapped(); }
    bool isOpen() const { return !m_text.path().isEmpty(); }
    QString path() const { return m_text.path(); }
    Encoding encoding() const { return m_text.encoding(); }
    // The bytes shown (less after the file shrank).
    qint64 size() const { return m_text.end(); }

    // The file's text as decoded (line ends as in the file, control characters as they are): the
    // whole file when it holds at most TextLimit bytes, else its rows up to the last row end
    // within the first TextLimit bytes.
    QString text() const;

    void setTextColor(const QColor &color);
    void setBackgroundColor(const QColor &color);
    void setPointSize(qreal points);

    // Scrolling: the byte offset of the top row.
    qint64 topOffset() const { return m_top; }
    void scrollToStart();
    void scrollToEnd();
    // The rows on screen as they are painted.
    QStringList visibleRows() const;
    int pageRows() const;

    // The selection as byte offsets of the file: [selectionStart, selectionEnd).
    void setSelection(qint64 anchor, qint64 position);
    qint64 selectionStart() const { return std::min(m_anchor, m_cursor); }
    qint64 selectionEnd() const { return std::max(m_anchor, m_cursor); }
    // The selected text, at most CopyLimit bytes of the file; truncated says it was cut.
    QString selectedText(bool *truncated = nullptr) const;
    void copy();

    // Find as you type: searches for pattern (ASCII letters in any case) from the selection's
    // start (or after it, for the next match), over the whole file and around, in steps while
    // the program is idle. The match becomes the selection; found() reports the end.
    void find(const QString &pattern, bool next = false);
    bool isFinding() const;
    QLineEdit *findField() const { return m_findField; }

    // The index of row starts.
    bool isIndexComplete() const { return m_text.isIndexComplete(); }
    qint64 indexedRows() const { return m_text.indexedRows(); }
    // Indexes the whole file now (benchmarks and tests).
    void indexAll();

Q_SIGNALS:
    void found(bool matched);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row;

    // The top row of the last page.
    qint64 lastPageTop() const;
    std::unique_ptr<Row> loadRow(qint64 start) const;
    void layoutRow(Row &row) const;
    void buildRows() const;
    void syncScrollBars();
    void setTop(qint64 top);
    void setTopFromValue(int value);

    qint64 hitTest(const QPoint &position);
    void moveCursor(qint64 position, bool extend);
    void ensureCursorVisible();
    int rowHeight() const;
    void findStep();
    void endFind(bool matched);
    void openFindField();

    // the file's rows: the mapping, the index, moving between rows and decoding them
    PlainTextRows m_text;
    QTimer *m_indexTimer = nullptr;

    qint64 m_top = 0;
    int m_hOffset = 0;
    mutable int m_maxWidth = 0;
    qint64 m_anchor = 0;
    qint64 m_cursor = 0;
    qreal m_goalX = -1;
    bool m_syncing = false;

    QColor m_textColor = Qt::black;
    QColor m_background = Qt::white;
    QFont m_font;

    mutable std::vector<std::unique_ptr<Row>> m_rows;
    mutable bool m_rowsValid = false;

    QLineEdit *m_findField = nullptr;
    QTimer *m_findTimer = nullptr;
    QByteArray m_findPattern; // in the file's encoding, ASCII letters in lower case
    qint64 m_findOrigin = 0;
    qint64 m_findPos = 0;
    bool m_findWrapped = false;
};
