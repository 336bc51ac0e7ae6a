#pragma once

#include "controls/plaintextindex.h"
#include "platform/mappedfile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One row of a text file as bytes and characters, before it is laid out.
struct PlainTextRow
{
    qint64 start = 0;
    qint64 end = 0; // the next row's start
    qint64 contentEnd = 0; // before the line end
    QString text;
    std::vector<qint64> offsets; // of each character, and contentEnd after the last

    // The character that starts at offset (or the first after it); text.size() past the last.
    int indexOf(qint64 offset) const;
};

// The rows of a mapped text file, without any widget: the file's mapping and encoding, the index
// of row starts, moving between rows and decoding them. The plain text view owns one and lays out
// and paints what it gives.
//
// The index keeps the start of every stride-th row found so far; it grows in steps that the
// owner runs (indexStep), so that a big file is indexed while the program is idle.
//
// Every read of the mapped bytes runs through MappedFile::access. When a page cannot be read (the
// file shrank while it is shown, or the medium failed), the rows end at the file's new length,
// the index starts again and the shrunk callback runs, so that the owner can clamp what it holds.
class PlainTextRows
{
public:
    using Encoding = PlainTextIndex::Encoding;

    static constexpr qint64 RowBlock = PlainTextIndex::RowBlock;
    // the index grows by this much per idle step, and at once when the file opens
    static constexpr qint64 IndexStepBytes = 4 << 20;
    static constexpr qint64 FirstIndexBytes = 1 << 20;

    PlainTextRows();
    ~PlainTextRows();
    PlainTextRows(const PlainTextRows &) = delete;
    PlainTextRows &operator=(const PlainTextRows &) = delete;

    // Maps the file and reads its encoding; the index is empty. Fails with a RuntimeError (from
    // the system's error) when it cannot be opened, is no regular file or cannot be mapped, and
    // is closed then.
    void open(const QString &path);
    void close();
    // Lets go of the mapping; the file is mapped again when it is read once more.
    void release();
    bool isMapped() const { return m_file != nullptr; }
    QString path() const { return m_path; }
    Encoding encoding() const { return m_encoding; }
    // The text lies in [start, end): after the byte order mark, up to the file's end (less after
    // the file shrank).
    qint64 start() const { return m_start; }
    qint64 end() const { return m_end; }
    bool isEmpty() const { return m_end <= m_start; }
    // The bytes of one character unit: 2 for UTF-16, else 1.
    qint64 unit() const { return PlainTextIndex::isUtf16(m_encoding) ? 2 : 1; }

    // Runs after a failed read has cut the rows short (at once, inside the read that failed).
    void setShrunk(std::function<void()> shrunk) { m_shrunk = std::move(shrunk); }
    // Runs when the file was mapped again after release().
    void setRemapped(std::function<void()> remapped) { m_remapped = std::move(remapped); }

    // Runs work(const char *map) over the mapped bytes, the file's bytes from offset 0; false
    // when there is nothing to read or a page could not be read.
    template<typename Work>
    bool read(Work &&work) const;
    // The mapping, made again after release(); false when there is nothing to read.
    bool mapped() const;
    void dropPages(qint64 offset, qint64 length) const;

    // ---- the index
    bool isIndexComplete() const { return m_scanPos >= m_end; }
    qint64 indexedRows() const { return m_scanRow; }
    // Where the first row not yet indexed starts.
    qint64 indexedEnd() const { return m_scanPos; }
    // Indexes about budgetBytes more of the file.
    void indexStep(qint64 budgetBytes);
    // Indexes until row is indexed, or the whole file.
    void indexUntilRow(qint64 row);
    void indexAll();
    // The bytes of a row on average so far (80 before any row is indexed).
    double averageRowBytes() const;
    // The rows of the file: their number once indexed, else the indexed ones and an estimate.
    qint64 estimatedRows() const;

    // ---- moving between rows
    // The number of an indexed row start.
    qint64 rowNumberOf(qint64 rowStart) const;
    // The start of an indexed row (the last indexed one for a row beyond).
    qint64 rowStartOf(qint64 row) const;
    // The start of the row that holds the byte at offset (the last row for an offset beyond).
    qint64 rowContaining(qint64 offset) const;
    // The start of the row count rows after (before, when negative) the one that starts at
    // start; it stops at the first and the last row.
    qint64 moveRows(qint64 start, qint64 count) const;
    // The top row of a page of pageRows rows that shows the last row at its bottom, found
    // backwards from the end; kept until forgetLastPage() or the file shrinks.
    qint64 lastPageTop(int pageRows) const;
    void forgetLastPage() const { m_lastPageTop = -1; }

    // ---- decoding
    // The row [start, end) of the file from its bytes (line end included): the line end is cut
    // off, control characters show as pictures.
    PlainTextRow decodeRow(qint64 start, qint64 end, const QByteArray &bytes) const;
    // The row that starts at start, read from the file; none outside the text or on a fault.
    std::optional<PlainTextRow> row(qint64 start) const;
    // Up to count rows from the one that starts at top (inside the text), read at once; fewer at
    // the end, none on a fault.
    std::optional<std::vector<PlainTextRow>> rows(qint64 top, int count) const;
    // The text of [from, to) as decoded (line ends as in the file, control characters as they
    // are); empty on a fault. With wholeCharacters, a UTF-8 character that to cuts is left out.
    QString text(qint64 from, qint64 to, bool wholeCharacters) const;

private:
    PlainTextIndex lines() const { return PlainTextIndex(m_encoding, m_start, m_end); }
    void detectEncoding();
    void shrinkAfterFault() const;

    QString m_path;
    mutable std::unique_ptr<MappedFile> m_file;
    Encoding m_encoding = Encoding::Utf8;
    qint64 m_start = 0; // after the byte order mark
    mutable qint64 m_end = 0;

    // forward index: the start of every m_stride-th row
    mutable std::vector<qint64> m_checkpoints;
    qint64 m_stride = 64;
    mutable qint64 m_scanRow = 0; // rows found so far
    mutable qint64 m_scanPos = 0; // where row m_scanRow starts
    mutable qint64 m_lastPageTop = -1;

    std::function<void()> m_shrunk;
    std::function<void()> m_remapped;
};

template<typename Work>
bool PlainTextRows::read(Work &&work) const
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
