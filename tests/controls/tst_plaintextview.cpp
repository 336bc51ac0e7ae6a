#include "controls/plaintextview.h"
#include "formats/runtimeerror.h"
#include "support/errorof.h"
#include "support/formtesting.h"
#include "support/glyphcheck.h"
#include "support/procmaps.h"

#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

Q_DECLARE_METATYPE(PlainTextView::Encoding)

namespace {
using Encoding = PlainTextView::Encoding;

// Writes numbered lines "line <n> of the file" up to about bytes, then the tail; returns the
// number of lines before the tail. A block of lines is made once and written again and again.
qint64 writeLines(const QString &path, qint64 bytes, const QByteArray &tail)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return -1;
    }
    QByteArray block;
    qint64 perBlock = 0;
    while (block.size() < (1 << 20)) {
        block += "line " + QByteArray::number(perBlock++) + " of the file\n";
    }
    qint64 lines = 0;
    for (qint64 written = 0; written + block.size() + tail.size() <= bytes; written += block.size()) {
        out.write(block);
        lines += perBlock;
    }
    out.write(tail);
    return lines;
}
} // namespace

class TestPlainTextView : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PlainTextView> m_view;

    QString file(const QString &name) const { return m_dir->filePath(name); }

    void openBytes(const QByteArray &bytes)
    {
        writeTestFile(file(QStringLiteral("t.txt")), bytes);
        m_view->open(file(QStringLiteral("t.txt")));
    }

    // Every row from the top to the end, one scroll step at a time, with its offset.
    QList<QPair<qint64, QString>> rowsDownward()
    {
        QList<QPair<qint64, QString>> rows;
        m_view->scrollToStart();
        QScrollBar *bar = m_view->verticalScrollBar();
        while (true) {
            const QStringList shown = m_view->visibleRows();
            if (bar->value() >= bar->maximum()) {
                qint64 offset = m_view->topOffset();
                for (const QString &row : shown) {
                    rows.append({offset, row});
                    offset = -1; // only the top row's offset is known
                }
                return rows;
            }
            rows.append({m_view->topOffset(), shown.value(0)});
            const qint64 before = m_view->topOffset();
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            if (m_view->topOffset() <= before) {
                return {}; // stuck
            }
        }
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_view = std::make_unique<PlainTextView>();
        m_view->resize(500, 300);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void cleanup()
    {
        m_view.reset();
        m_dir.reset();
    }

    // the bytes as they are, decoded by the rules of the view
    void bytesShown_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<QString>("text"); // the box's Text

        QTest::newRow("rich text codes are not read") << QByteArray("{\\rtf1\\ansi {\\b bold}\\par}\r\nnext\r\n")
                                                      << QStringList{QStringLiteral("{\\rtf1\\ansi {\\b bold}\\par}"), QStringLiteral("next")} << Encoding::Utf8
                                                      << QStringLiteral("{\\rtf1\\ansi {\\b bold}\\par}\r\nnext\r\n");
        QTest::newRow("markup is not read") << QByteArray("<b>x</b>&amp;") << QStringList{QStringLiteral("<b>x</b>&amp;")} << Encoding::Utf8
                                            << QStringLiteral("<b>x</b>&amp;");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n") << QStringList{QStringLiteral("café € \U0001F600")}
                               << Encoding::Utf8 << QStringLiteral("café € \U0001F600\n");
        QTest::newRow("invalid UTF-8 is Windows-1252")
            << QByteArray("caf\xe9 \x80 \x93q\x94\n\xc3\xa9\n") << QStringList{QStringLiteral("café € “q”"), QStringLiteral("Ã©")} << Encoding::Windows1252
            << QStringLiteral("café € “q”\nÃ©\n");
        QTest::newRow("an overlong form is not UTF-8")
            << QByteArray("\xc0\xaf") << QStringList{QStringLiteral("À¯")} << Encoding::Windows1252 << QStringLiteral("À¯");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfhi\n") << QStringList{QStringLiteral("hi")} << Encoding::Utf8 << QStringLiteral("hi\n");
        QTest::newRow("control characters and NUL show") << QByteArray("a\0b\x01\x1b\x7f\x0c", 7) << QStringList{QStringLiteral("a␀b␁␛␡␌")} << Encoding::Utf8
                                                         << QString::fromLatin1("a\0b\x01\x1b\x7f\x0c", 7);
        // classic Mac OS text: a CR on its own ends a line, as LF and CR LF do
        QTest::newRow("a lone CR ends a line")
            << QByteArray("a\r\nb\rc\n\n\r\rd\r")
            << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString(), QString(), QString(), QStringLiteral("d")}
            << Encoding::Utf8 << QStringLiteral("a\r\nb\rc\n\n\r\rd\r");
        QTest::newRow("CR lines in Windows-1252") << QByteArray("caf\xe9\rna\xefve") << QStringList{QStringLiteral("café"), QStringLiteral("naïve")}
                                                  << Encoding::Windows1252 << QStringLiteral("café\rnaïve");
        // a CR LF split by the block boundary is one line end; a CR there is one too
        QTest::newRow("CR LF across a block boundary") << QByteArray(PlainTextView::RowBlock - 1, 'x') + "\r\ny"
                                                       << QStringList{QString(PlainTextView::RowBlock - 1, QLatin1Char('x')), QStringLiteral("y")}
                                                       << Encoding::Utf8 << QString(PlainTextView::RowBlock - 1, QLatin1Char('x')) + QStringLiteral("\r\ny");
        QTest::newRow("CR at a block boundary") << QByteArray(PlainTextView::RowBlock, 'x') + "\ry"
                                                << QStringList{QString(PlainTextView::RowBlock, QLatin1Char('x')), QStringLiteral("y")} << Encoding::Utf8
                                                << QString(PlainTextView::RowBlock, QLatin1Char('x')) + QStringLiteral("\ry");
        QTest::newRow("UTF-16 LE CR lines") << QByteArray("\xff\xfe"
                                                          "a\0\r\0\r\0\n\0b\0\r\0\x0d\x01",
                                                          16)
                                            << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b"), QStringLiteral("\u010d")} << Encoding::Utf16LE
                                            << QStringLiteral("a\r\r\nb\r\u010d");
        QTest::newRow("UTF-16 BE CR lines") << QByteArray("\xfe\xff"
                                                          "\0a\0\r\0b\x01\x0d",
                                                          10)
                                            << QStringList{QStringLiteral("a"), QStringLiteral("b\u010d")} << Encoding::Utf16BE << QStringLiteral("a\rb\u010d");
        QTest::newRow("tabs stay for the layout") << QByteArray("a\tb") << QStringList{QStringLiteral("a\tb")} << Encoding::Utf8 << QStringLiteral("a\tb");
        QTest::newRow("UTF-16 LE") << QByteArray("\xff\xfeh\0\xe9\0\r\0\n\0=\xd8\0\xde", 14) << QStringList{QStringLiteral("hé"), QStringLiteral("\U0001F600")}
                                   << Encoding::Utf16LE << QStringLiteral("hé\r\n\U0001F600");
        QTest::newRow("UTF-16 BE") << QByteArray("\xfe\xff\0h\0\n\0\0\0x", 10) << QStringList{QStringLiteral("h"), QStringLiteral("␀x")} << Encoding::Utf16BE
                                   << QString::fromUtf16(u"h\n\0x", 4);
        QTest::newRow("UTF-16 with half a character") << QByteArray("\xff\xfe"
                                                                    "a\0b",
                                                                    5)
                                                      << QStringList{QStringLiteral("a\uFFFD")} << Encoding::Utf16LE << QStringLiteral("a\uFFFD");
        QTest::newRow("an empty file") << QByteArray() << QStringList() << Encoding::Utf8 << QString();
    }

    void bytesShown()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        QFETCH(Encoding, encoding);
        QFETCH(QString, text);
        openBytes(bytes);
        QVERIFY(m_view->isOpen());
        QCOMPARE(m_view->encoding(), encoding);
        QCOMPARE(m_view->visibleRows(), rows);
        QCOMPARE(m_view->indexedRows(), qint64(rows.size()));
        QCOMPARE(m_view->text(), text);
    }

    // long lines are cut into rows of a few thousand characters, the same way downwards and
    // upwards, never inside a character, and the rows put together give the lines again
    void rowsAgreeBothWays_data()
    {
        QTest::addColumn<Encoding>("encoding");
        QTest::newRow("UTF-8") << Encoding::Utf8;
        QTest::newRow("Windows-1252") << Encoding::Windows1252;
        QTest::newRow("UTF-16 LE") << Encoding::Utf16LE;
        QTest::newRow("UTF-16 BE") << Encoding::Utf16BE;
    }

    void rowsAgreeBothWays()
    {
        QFETCH(Encoding, encoding);
        auto encode = [&](const QString &text) {
            switch (encoding) {
            case Encoding::Utf8:
                return text.toUtf8();
            case Encoding::Windows1252: {
                QByteArray bytes = text.toLatin1();
                bytes.replace('?', '\x80'); // the euro sign
                return bytes;
            }
            case Encoding::Utf16LE:
            case Encoding::Utf16BE: {
                QByteArray bytes;
                for (const QChar c : text) {
                    const char16_t u = c.unicode();
                    const char low = char(u & 0xFF);
                    const char high = char(u >> 8);
                    if (encoding == Encoding::Utf16LE) {
                        bytes.append(low).append(high);
                    } else {
                        bytes.append(high).append(low);
                    }
                }
                return bytes;
            }
            }
            return QByteArray();
        };
        // characters of one, two, three and four bytes (in UTF-8), which a cut must not split
        const QStringList pieces = encoding == Encoding::Windows1252
            ? QStringList{QStringLiteral("a"), QStringLiteral("\u20ac"), QStringLiteral("\u00e9")}
            : QStringList{QStringLiteral("a"), QStringLiteral("\u00e9"), QStringLiteral("\u20ac"), QStringLiteral("\U0001F600")};
        QRandomGenerator random(7);
        QByteArray bytes = encoding == Encoding::Utf16LE ? QByteArray("\xff\xfe") : encoding == Encoding::Utf16BE ? QByteArray("\xfe\xff") : QByteArray();
        QStringList lines;
        const QList<qsizetype> lengths = {0,
                                          1,
                                          80,
                                          PlainTextView::RowBlock - 1,
                                          PlainTextView::RowBlock,
                                          PlainTextView::RowBlock + 1,
                                          3 * PlainTextView::RowBlock,
                                          10 * PlainTextView::RowBlock + 17};
        m_view->resize(500, 120);
        for (int i = 0; i < 50; ++i) {
            const qsizetype length = i < lengths.size() ? lengths[i] : lengths[random.bounded(int(lengths.size()))] + random.bounded(5);
            QString line;
            for (qsizetype size = 0; size < length;) {
                const QString piece = random.bounded(6) == 0 ? pieces[random.bounded(int(pieces.size()))] : QString(QChar(u'a' + random.bounded(26)));
                line += piece;
                size += encode(piece).size();
            }
            lines.append(line);
            const QString lineEnd = i % 3 == 0 ? QStringLiteral("\r\n") : i % 3 == 1 ? QStringLiteral("\n") : QStringLiteral("\r");
            bytes += encode(line + lineEnd);
        }
        openBytes(bytes);
        QVERIFY(m_view->isIndexComplete());
        QCOMPARE(m_view->encoding(), encoding);

        const auto down = rowsDownward();
        QVERIFY(!down.isEmpty());
        // upwards from the end, one step at a time, the tops come again in reverse
        m_view->scrollToEnd();
        QList<qint64> up;
        QScrollBar *bar = m_view->verticalScrollBar();
        while (true) {
            up.prepend(m_view->topOffset());
            if (bar->value() == 0) {
                break;
            }
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            QVERIFY(m_view->topOffset() < up.first());
        }
        QList<qint64> downTops;
        for (const auto &row : down) {
            if (row.first >= 0) {
                downTops.append(row.first);
            }
        }
        QCOMPARE(up, downTops);

        // the rows, joined where a line was cut, are the lines
        QString all;
        for (const auto &row : down) {
            QVERIFY2(row.second.size() <= 2 * PlainTextView::RowBlock + 3, "a row too long");
            QVERIFY2(!row.second.contains(QChar(0xFFFD)), "a character cut in two");
            all += row.second;
        }
        QCOMPARE(all, lines.join(QString()));
        QVERIFY(down.size() > lines.size());
    }

    // a big file opens at once, ends right, and is searched and indexed over its whole length
    void bigFile()
    {
        const QString path = file(QStringLiteral("big.log"));
        // a line that is not UTF-8 near the end falls back alone
        const qint64 lines = writeLines(path, 200ll << 20, "caf\xe9 near the end\nThe last line");
        QVERIFY(lines > 0);
        m_view->open(path);
        QCOMPARE(m_view->encoding(), Encoding::Utf8);
        QCOMPARE(m_view->visibleRows().value(0), QStringLiteral("line 0 of the file"));
        QVERIFY(!m_view->isIndexComplete());

        // to the end: Ctrl+End, and the scroll bar to the bottom
        QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(m_view->visibleRows().constLast(), QStringLiteral("The last line"));
        QCOMPARE(m_view->visibleRows().value(m_view->visibleRows().size() - 2), QStringLiteral("café near the end"));
        m_view->scrollToStart();
        QCOMPARE(m_view->visibleRows().value(0), QStringLiteral("line 0 of the file"));
        QScrollBar *bar = m_view->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCOMPARE(m_view->visibleRows().constLast(), QStringLiteral("The last line"));
        // half way down by the scroll bar: some line of the middle, whole
        bar->setValue(bar->maximum() / 2);
        const QString middle = m_view->visibleRows().value(0);
        QVERIFY2(middle.startsWith(QStringLiteral("line ")) && middle.endsWith(QStringLiteral(" of the file")), qPrintable(middle));
        QVERIFY(!m_view->isIndexComplete() || bar->maximum() > 0);

        // find from the top, case aside, over the whole file in steps
        m_view->scrollToStart();
        m_view->setSelection(0, 0);
        QSignalSpy found(m_view.get(), &PlainTextView::found);
        m_view->find(QStringLiteral("the LAST"));
        QVERIFY(m_view->isFinding());
        QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, 30000);
        QCOMPARE(found.at(0).at(0).toBool(), true);
        QCOMPARE(m_view->selectionEnd() - m_view->selectionStart(), qint64(8));
        QCOMPARE(m_view->selectionStart(), m_view->size() - 13);
        QVERIFY(m_view->visibleRows().contains(QStringLiteral("The last line")));

        // a copy is bounded
        m_view->setSelection(0, m_view->size());
        bool truncated = false;
        const QString copied = m_view->selectedText(&truncated);
        QVERIFY(truncated);
        QCOMPARE(copied.size(), qsizetype(PlainTextView::CopyLimit));
        // and so is the text
        const QString text = m_view->text();
        QVERIFY(text.size() <= PlainTextView::TextLimit);
        QVERIFY(text.size() > PlainTextView::TextLimit - 100);
        QVERIFY(text.endsWith(QLatin1Char('\n')));

        // the whole index: the scroll bar counts the rows exactly
        m_view->indexAll();
        QVERIFY(m_view->isIndexComplete());
        QCOMPARE(m_view->indexedRows(), lines + 2);
        QCOMPARE(bar->maximum(), int(lines + 2 - m_view->pageRows()));
        bar->setValue(bar->maximum() - 1);
        QCOMPARE(m_view->visibleRows().value(m_view->pageRows() - 1), QStringLiteral("café near the end"));
        QVERIFY(QFile::remove(path));
    }

    // the file shrinks while it is shown: the view ends where the file ends now
    void shrinkingFile()
    {
        const QString path = file(QStringLiteral("shrinks.log"));
        writeLines(path, 8 << 20, "end\n");
        m_view->open(path);
        m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum() / 2);
        QVERIFY(!m_view->visibleRows().isEmpty());
        QCOMPARE(truncate(QFile::encodeName(path).constData(), 100000), 0);
        m_view->scrollToEnd();
        m_view->visibleRows();
        QCOMPARE(m_view->size(), qint64(100000));
        m_view->scrollToEnd();
        QTest::qWait(10);
        const QStringList rows = m_view->visibleRows();
        QVERIFY(!rows.isEmpty());
        QVERIFY2(rows.constLast().startsWith(QStringLiteral("line ")), qPrintable(rows.constLast()));
        QCOMPARE(m_view->text().size(), qsizetype(100000));
        QSignalSpy found(m_view.get(), &PlainTextView::found);
        m_view->find(QStringLiteral("end"));
        QTRY_COMPARE(found.size(), 1);
        QCOMPARE(found.at(0).at(0).toBool(), false);

        // shrunk to nothing
        QCOMPARE(truncate(QFile::encodeName(path).constData(), 0), 0);
        m_view->scrollToStart();
        m_view->verticalScrollBar()->setValue(5);
        QCOMPARE(m_view->visibleRows(), QStringList());
        QCOMPARE(m_view->text(), QString());
    }

    // the text in its colour and size on the background, the selection highlighted
    void painting()
    {
        openBytes("WWWWWWWW\tW\x01\nsecond\n");
        m_view->setBackgroundColor(QColor(0, 0, 255));
        m_view->setTextColor(QColor(255, 0, 0));
        m_view->setPointSize(10);
        m_view->setSelection(9, 20);
        QImage small = m_view->viewport()->grab().toImage();
        // pixels of that colour, or mostly of it where the glyphs' edges blend with the background
        auto count = [](const QImage &image, QRgb color) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    n += std::abs(qRed(pixel) - qRed(color)) < 100 && std::abs(qGreen(pixel) - qGreen(color)) < 100
                            && std::abs(qBlue(pixel) - qBlue(color)) < 100
                        ? 1
                        : 0;
                }
            }
            return n;
        };
        if (qEnvironmentVariableIsSet("VEXMIRA_TEST_SAVE")) {
            small.save(QStringLiteral("/tmp/plaintextview.png"));
        }
        QCOMPARE(QColor(small.pixel(small.width() - 2, small.height() - 2)), QColor(0, 0, 255));
        QVERIFY(count(small, qRgb(255, 0, 0)) > 10);
        QVERIFY(count(small, m_view->palette().color(QPalette::Highlight).rgb()) > 10);
        // a bigger size draws more of the colour
        m_view->setSelection(0, 0);
        small = m_view->viewport()->grab().toImage();
        m_view->setPointSize(20);
        const QImage big = m_view->viewport()->grab().toImage();
        QVERIFY(count(big, qRgb(255, 0, 0)) > 2 * count(small, qRgb(255, 0, 0)));
    }

    // indexing and finding read the whole file, but its pages do not stay in the process; a
    // released view maps the file again when it is read
    void pagesLetGo()
    {
        const QString path = file(QStringLiteral("big.log"));
        const qint64 lines = writeLines(path, 64 << 20, "the end\n");
        QVERIFY(lines > 0);
        m_view->open(path);
        m_view->indexAll();
        QCOMPARE(m_view->indexedRows(), lines + 1);
        QSignalSpy found(m_view.get(), &PlainTextView::found);
        m_view->find(QStringLiteral("THE END"));
        QTRY_COMPARE(found.size(), 1);
        QVERIFY(found.at(0).at(0).toBool());
        const qint64 rss = mappedFileRssKb(path);
        QVERIFY2(rss >= 0 && rss < 8 * 1024, qPrintable(QString::number(rss)));

        m_view->scrollToStart();
        m_view->release();
        QVERIFY(!m_view->isMapped());
        QCOMPARE(mappedFileRssKb(path), qint64(-1));
        QCOMPARE(m_view->visibleRows().value(0), QStringLiteral("line 0 of the file"));
        QVERIFY(m_view->isMapped());
        // a file that shrank while it was let go ends where it ends now
        m_view->release();
        QCOMPARE(truncate(QFile::encodeName(path).constData(), 30), 0);
        m_view->visibleRows();
        QCOMPARE(m_view->size(), qint64(30));
        m_view->scrollToEnd();
        QTest::qWait(10);
        QCOMPARE(m_view->visibleRows(), (QStringList{QStringLiteral("line 0 of the file"), QStringLiteral("line 1 of t")}));
    }

    // lines ended by CR alone are painted one below the other
    void crLinesPainted()
    {
        openBytes("WWWW\rWWWW\rWWWW\r");
        m_view->setBackgroundColor(Qt::white);
        m_view->setTextColor(Qt::black);
        const QImage image = m_view->viewport()->grab().toImage();
        // bands of pixel rows holding dark pixels, and the widest dark run across
        int bands = 0;
        bool inBand = false;
        int right = 0;
        for (int y = 0; y < image.height(); ++y) {
            bool dark = false;
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 100) {
                    dark = true;
                    right = std::max(right, x);
                }
            }
            bands += dark && !inBand ? 1 : 0;
            inBand = dark;
        }
        QCOMPARE(bands, 3);
        // four letters wide, not twelve and two control pictures
        QVERIFY2(right < 8 * QFontMetrics(m_view->font()).horizontalAdvance(QLatin1Char('W')), qPrintable(QString::number(right)));
    }

    // Japanese, Chinese and Korean text is drawn in a font that has it, not as boxes: the
    // picture differs from that of characters no font has, and no glyph is the missing one
    void cjkShows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("Japanese") << QStringLiteral("日本語のテキスト");
        QTest::newRow("Chinese") << QStringLiteral("中文文本");
        QTest::newRow("Traditional Chinese") << QStringLiteral("繁體中文");
        QTest::newRow("Korean") << QStringLiteral("한국어 텍스트");
    }

    void cjkShows()
    {
        QFETCH(QString, text);
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(10);
        QCOMPARE(missingGlyphs(text, font), 0);
        openBytes(text.toUtf8());
        QCOMPARE(m_view->visibleRows(), QStringList{text});
        const QImage shown = m_view->viewport()->grab().toImage();
        // as many characters that are not assigned: drawn as the boxes of missing glyphs
        openBytes(QString(text.size(), QChar(0x0378)).toUtf8());
        const QImage boxes = m_view->viewport()->grab().toImage();
        QVERIFY(shown != boxes);
    }

    void openFails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << QStringLiteral("gone.txt") << int(ErrorNumber::FileNotFound);
        QTest::newRow("a folder") << QStringLiteral("folder.txt") << int(ErrorNumber::PathFileAccessError);
    }

    void openFails()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        makeTestFolder(file(QStringLiteral("folder.txt")));
        openBytes("shown before");
        QCOMPARE(errorOf([&] { m_view->open(file(name)); }), error);
        QVERIFY(!m_view->isOpen());
        QCOMPARE(m_view->visibleRows(), QStringList());
    }

    // selection by keys and mouse, copy and find as you type
    void selectCopyAndFind()
    {
        openBytes("first line\nsecond Line\nthird line\n");
        m_view->setFocus();
        QTest::keyClick(m_view.get(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(m_view->selectedText(), QStringLiteral("first line\n"));
        QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(m_view.get(), Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(m_view->selectedText(), QStringLiteral("first line\nsecond Lin"));
        QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first line\nsecond Lin"));

        // a drag over the first row from its very start
        QWidget *area = m_view->viewport();
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(1, 2));
        QTest::mouseMove(area, QPoint(400, 2));
        QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(400, 2));
        QCOMPARE(m_view->selectedText(), QStringLiteral("first line"));

        // Ctrl+F, then typing finds, Enter finds the next, around the end
        QSignalSpy found(m_view.get(), &PlainTextView::found);
        QTest::keyClick(m_view.get(), Qt::Key_F, Qt::ControlModifier);
        QLineEdit *field = m_view->findField();
        QVERIFY(field->isVisible());
        QTest::keyClicks(field, QStringLiteral("LINE"));
        QCOMPARE(m_view->selectionStart(), qint64(6));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(m_view->selectionStart(), qint64(18));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(m_view->selectionStart(), qint64(29));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(m_view->selectionStart(), qint64(6)); // around the end
        QCOMPARE(m_view->selectedText(), QStringLiteral("line"));
        QTest::keyClicks(field, QStringLiteral("x"));
        QTRY_COMPARE(found.constLast().at(0).toBool(), false);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!field->isVisible());
    }
};

QTEST_MAIN(TestPlainTextView)
#include "tst_plaintextview.moc"
