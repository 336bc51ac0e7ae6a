#include "controls/plaintextrows.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

Q_DECLARE_METATYPE(PlainTextIndex::Encoding)

namespace {
using Encoding = PlainTextIndex::Encoding;

// ASCII text in the given encoding, with a byte order mark for UTF-16.
QByteArray encoded(const QByteArray &ascii, Encoding encoding)
{
    if (encoding != Encoding::Utf16LE && encoding != Encoding::Utf16BE) {
        return ascii;
    }
    const bool le = encoding == Encoding::Utf16LE;
    QByteArray bytes = le ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const char c : ascii) {
        bytes += le ? c : '\0';
        bytes += le ? '\0' : c;
    }
    return bytes;
}

// The file offset of the ASCII text's offset in the encoded file.
qint64 offsetIn(qint64 ascii, Encoding encoding)
{
    return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE ? 2 + 2 * ascii : ascii;
}

QString withoutLineEnd(QString text)
{
    if (text.endsWith(u'\n')) {
        text.chop(1);
    }
    if (text.endsWith(u'\r')) {
        text.chop(1);
    }
    return text;
}
} // namespace

// The rows of a text file without any widget: moving between them, the last page, the index and
// what a read that faults leaves.
class TestPlainTextRows : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    QString write(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("text%1.txt").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

private Q_SLOTS:
    // rows: the file's rows with their line ends, in ASCII; the file is their concatenation
    void moving_data()
    {
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<QStringList>("rows");

        const QList<std::pair<const char *, QStringList>> texts = {
            {"LF", {u"one\n"_qs, u"two\n"_qs, u"three\n"_qs}},
            {"CR, CR LF and LF", {u"ab\r\n"_qs, u"cd\r"_qs, u"ef\n"_qs, u"gh\r\n"_qs, u"ij"_qs}},
            {"no final line end", {u"one\n"_qs, u"two"_qs}},
            {"empty rows of every line end", {u"\n"_qs, u"\r\n"_qs, u"\r"_qs, u"\r"_qs, u"last"_qs}},
            {"one row without a line end", {u"only"_qs}},
            {"one empty row", {u"\n"_qs}},
        };
        const QList<std::pair<const char *, Encoding>> encodings = {
            {"UTF-8", Encoding::Utf8},
            {"UTF-16 LE", Encoding::Utf16LE},
            {"UTF-16 BE", Encoding::Utf16BE},
        };
        for (const auto &[name, rows] : texts) {
            for (const auto &[encodingName, encoding] : encodings) {
                QTest::addRow("%s, %s", name, encodingName) << encoding << rows;
            }
        }
    }

    void moving()
    {
        QFETCH(Encoding, encoding);
        QFETCH(QStringList, rows);

        std::vector<qint64> starts;
        qint64 length = 0;
        for (const QString &row : rows) {
            starts.push_back(offsetIn(length, encoding));
            length += row.size();
        }
        const qint64 n = qint64(starts.size());
        PlainTextRows text;
        text.open(write(encoded(rows.join(QString()).toLatin1(), encoding)));
        QCOMPARE(text.encoding(), encoding);
        QCOMPARE(text.start(), offsetIn(0, encoding));
        QCOMPARE(text.end(), offsetIn(length, encoding));

        // every byte belongs to the row that holds it, its line end included; beyond the end is
        // the last row
        qint64 row = 0;
        for (qint64 offset = text.start(); offset < text.end(); ++offset) {
            while (row + 1 < n && offset >= starts[size_t(row + 1)]) {
                ++row;
            }
            QCOMPARE(text.rowContaining(offset), starts[size_t(row)]);
        }
        QCOMPARE(text.rowContaining(text.end()), starts.back());
        QCOMPARE(text.rowContaining(text.end() + 1000), starts.back());
        QCOMPARE(text.rowContaining(-5), starts.front());

        // moving stops at the first and the last row
        for (qint64 from = 0; from < n; ++from) {
            for (qint64 count = -n - 2; count <= n + 2; ++count) {
                const qint64 to = std::clamp<qint64>(from + count, 0, n - 1);
                QCOMPARE(text.moveRows(starts[size_t(from)], count), starts[size_t(to)]);
            }
        }

        // the last page, also for a page longer than the file
        for (int page = 1; page <= n + 2; ++page) {
            text.forgetLastPage();
            QCOMPARE(text.lastPageTop(page), starts[size_t(std::max<qint64>(0, n - page))]);
        }

        text.indexAll();
        QVERIFY(text.isIndexComplete());
        QCOMPARE(text.indexedRows(), n);
        QCOMPARE(text.estimatedRows(), n);
        for (qint64 i = 0; i < n; ++i) {
            QCOMPARE(text.rowStartOf(i), starts[size_t(i)]);
            QCOMPARE(text.rowNumberOf(starts[size_t(i)]), i);
            const std::optional<PlainTextRow> decoded = text.row(starts[size_t(i)]);
            QVERIFY(decoded);
            QCOMPARE(decoded->text, withoutLineEnd(rows[i]));
            QCOMPARE(decoded->end, i + 1 < n ? starts[size_t(i + 1)] : text.end());
            QCOMPARE(decoded->contentEnd, decoded->start + offsetIn(decoded->text.size(), encoding) - offsetIn(0, encoding));
            QCOMPARE(decoded->offsets.size(), size_t(decoded->text.size()) + 1);
        }
        QCOMPARE(text.rowStartOf(n + 5), starts.back());
        QVERIFY(!text.row(text.end()));

        const std::optional<std::vector<PlainTextRow>> page = text.rows(text.start(), int(n) + 3);
        QVERIFY(page);
        QCOMPARE(qint64(page->size()), n);
        QCOMPARE(page->back().start, starts.back());
        QCOMPARE(text.text(text.start(), text.end(), false), rows.join(QString()));
    }

    // An index built in small steps across many checkpoints numbers the rows as one built at once,
    // and estimates the rows while it grows.
    void indexInSteps()
    {
        QByteArray bytes;
        std::vector<qint64> starts;
        for (int i = 0; i < 1000; ++i) {
            starts.push_back(bytes.size());
            bytes += QByteArray(i % 7, 'x') + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
        }
        PlainTextRows text;
        text.open(write(bytes));
        text.indexStep(500);
        QVERIFY(!text.isIndexComplete());
        QVERIFY(text.indexedRows() > 0);
        QVERIFY(text.estimatedRows() > text.indexedRows());
        // a row beyond the index is the last indexed one until the index reaches it
        QCOMPARE(text.rowStartOf(999), starts[size_t(text.indexedRows() - 1)]);
        while (!text.isIndexComplete()) {
            text.indexStep(300);
        }
        QCOMPARE(text.indexedRows(), 1000);
        for (qint64 i = 0; i < 1000; i += 37) {
            QCOMPARE(text.rowStartOf(i), starts[size_t(i)]);
            QCOMPARE(text.rowNumberOf(starts[size_t(i)]), i);
        }
    }

    // The file shrinks while it is mapped: a read beyond its new end faults, the rows end where
    // the file ends now, the owner hears of it and the index starts again.
    void shrinkingFile()
    {
        QByteArray bytes;
        for (int i = 0; bytes.size() < 64 * 1024; ++i) {
            bytes += QByteArray::number(i) + '\n';
        }
        const QString path = write(bytes);
        PlainTextRows text;
        int shrunk = 0;
        text.setShrunk([&] { ++shrunk; });
        text.open(path);
        text.indexAll();
        const qint64 rows = text.indexedRows();
        QCOMPARE(truncate(QFile::encodeName(path).constData(), 100), 0);

        text.lastPageTop(3); // reads the last page, now beyond the file's end
        QCOMPARE(shrunk, 1);
        QCOMPARE(text.end(), 100);
        QVERIFY(!text.isIndexComplete());
        text.indexAll();
        QVERIFY(text.indexedRows() < rows);
        QCOMPARE(text.rowContaining(99), text.rowStartOf(text.indexedRows() - 1));
    }

    // After release() the first read maps the file again and tells the owner.
    void mappedAgain()
    {
        PlainTextRows text;
        int remapped = 0;
        text.setRemapped([&] { ++remapped; });
        text.open(write("a\nb\nc\n"));
        text.release();
        QVERIFY(!text.isMapped());
        QCOMPARE(text.moveRows(text.start(), 2), 4);
        QVERIFY(text.isMapped());
        QCOMPARE(remapped, 1);
    }
};

QTEST_GUILESS_MAIN(TestPlainTextRows)
#include "tst_plaintextrows.moc"
