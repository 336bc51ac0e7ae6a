#include "controls/plaintextindex.h"

#include <QTest>

Q_DECLARE_METATYPE(PlainTextIndex::Encoding)

namespace {
using Encoding = PlainTextIndex::Encoding;
constexpr qint64 Block = PlainTextIndex::RowBlock;

QByteArray utf16(const QString &text, bool littleEndian)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (littleEndian) {
            bytes += char(u & 0xFF);
            bytes += char(u >> 8);
        } else {
            bytes += char(u >> 8);
            bytes += char(u & 0xFF);
        }
    }
    return bytes;
}

// A row's text without its line end.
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

// The encoding detection and the row starts of the plain text view, on bytes in memory.
class TestPlainTextIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rows_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<qint64>("textStart");
        QTest::addColumn<QStringList>("rows");

        const QString e = QStringLiteral("\u00E9");
        QTest::newRow("empty file") << QByteArray() << Encoding::Utf8 << qint64(0) << QStringList{};
        QTest::newRow("LF") << QByteArray("one\ntwo\n") << Encoding::Utf8 << qint64(0) << QStringList{u"one"_qs, u"two"_qs};
        QTest::newRow("no line end at the end") << QByteArray("one\ntwo") << Encoding::Utf8 << qint64(0) << QStringList{u"one"_qs, u"two"_qs};
        QTest::newRow("CR LF") << QByteArray("one\r\ntwo\r\n") << Encoding::Utf8 << qint64(0) << QStringList{u"one"_qs, u"two"_qs};
        QTest::newRow("lone CR") << QByteArray("one\rtwo\r\rthree") << Encoding::Utf8 << qint64(0) << QStringList{u"one"_qs, u"two"_qs, QString(), u"three"_qs};
        QTest::newRow("mixed line ends") << QByteArray("a\r\n\nb\rc") << Encoding::Utf8 << qint64(0) << QStringList{u"a"_qs, QString(), u"b"_qs, u"c"_qs};
        QTest::newRow("CR LF across a block boundary")
            << QByteArray(Block - 1, 'x') + "\r\ny" << Encoding::Utf8 << qint64(0) << QStringList{QString(Block - 1, u'x'), u"y"_qs};
        QTest::newRow("long line") << QByteArray(3 * Block + 17, 'x') << Encoding::Utf8 << qint64(0)
                                   << QStringList{QString(Block, u'x'), QString(Block, u'x'), QString(Block, u'x'), QString(17, u'x')};
        QTest::newRow("long line cut after a whole character")
            << QByteArray(Block - 1, 'x') + "\xC3\xA9yz" << Encoding::Utf8 << qint64(0) << QStringList{QString(Block - 1, u'x') + e, u"yz"_qs};
        QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBFh\xC3\xA9\n") << Encoding::Utf8 << qint64(3) << QStringList{u"h"_qs + e};
        QTest::newRow("UTF-8 without a mark") << QByteArray("h\xC3\xA9\nx") << Encoding::Utf8 << qint64(0) << QStringList{u"h"_qs + e, u"x"_qs};
        QTest::newRow("Windows-1252") << QByteArray("caf\xE9\n\x80") << Encoding::Windows1252 << qint64(0)
                                      << QStringList{u"caf"_qs + e, QStringLiteral("\u20AC")};
        QTest::newRow("UTF-16 LE") << QByteArray("\xFF\xFE") + utf16(u"a\r\nb"_qs, true) << Encoding::Utf16LE << qint64(2) << QStringList{u"a"_qs, u"b"_qs};
        QTest::newRow("UTF-16 BE, lone CR") << QByteArray("\xFE\xFF") + utf16(u"a\rb\n"_qs, false) << Encoding::Utf16BE << qint64(2)
                                            << QStringList{u"a"_qs, u"b"_qs};
        // U+0D0A holds a CR byte and an LF byte, and U+010D a CR byte: neither ends a line
        QTest::newRow("UTF-16 LE, line end bytes inside characters") << QByteArray("\xFF\xFE") + utf16(QStringLiteral("\u0D0A\u010D\nx"), true)
                                                                     << Encoding::Utf16LE << qint64(2) << QStringList{QStringLiteral("\u0D0A\u010D"), u"x"_qs};
    }

    void rows()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Encoding, encoding);
        QFETCH(qint64, textStart);
        QFETCH(QStringList, rows);

        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        qint64 start = -1;
        QCOMPARE(PlainTextIndex::detect(p, bytes.size(), &start), encoding);
        QCOMPARE(start, textStart);

        const PlainTextIndex index(encoding, start, bytes.size());
        std::vector<qint64> starts;
        QStringList found;
        for (qint64 pos = start; pos < bytes.size();) {
            const qint64 next = index.nextRowStart(bytes.constData(), pos);
            QVERIFY2(next > pos, "no progress");
            starts.push_back(pos);
            QString text;
            PlainTextIndex::decode(encoding, false, p + pos, qsizetype(next - pos), pos, &text, nullptr);
            found += withoutLineEnd(text);
            pos = next;
        }
        QCOMPARE(found, rows);

        // backwards from the end, the same rows
        std::vector<qint64> back;
        for (qint64 pos = bytes.size(); pos > start;) {
            pos = index.prevRowStart(bytes.constData(), pos);
            back.insert(back.begin(), pos);
        }
        QCOMPARE(back, starts);
    }

    void decode_data()
    {
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("display");
        QTest::addColumn<QString>("text");

        QTest::newRow("control characters as they are") << Encoding::Utf8 << QByteArray("a\x01\t\x7F", 4) << false << QStringLiteral("a\u0001\t\u007F");
        QTest::newRow("control characters shown") << Encoding::Utf8 << QByteArray("a\x01\t\x7F\0", 5) << true << QStringLiteral("a\u2401\t\u2421\u2400");
        QTest::newRow("a line that is not UTF-8") << Encoding::Utf8 << QByteArray("\xE9t\xE9") << false << QStringLiteral("\u00E9t\u00E9");
        QTest::newRow("a character beyond 16 bits") << Encoding::Utf8 << QByteArray("\xF0\x9F\x98\x80") << false << QStringLiteral("\U0001F600");
        QTest::newRow("half a UTF-16 character at the end") << Encoding::Utf16LE << QByteArray("a\0b", 3) << false << QStringLiteral("a\uFFFD");
        QTest::newRow("a lone UTF-16 surrogate") << Encoding::Utf16BE << QByteArray("\xD8\x00\0a", 4) << false << QStringLiteral("\uFFFDa");
    }

    void decode()
    {
        QFETCH(Encoding, encoding);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, display);
        QFETCH(QString, text);

        QString out;
        std::vector<qint64> offsets;
        PlainTextIndex::decode(encoding, display, reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), 100, &out, &offsets);
        QCOMPARE(out, text);
        QCOMPARE(qsizetype(offsets.size()), out.size());
        QCOMPARE(offsets.front(), qint64(100));
    }

    // Detection looks at the first SampleBytes only: bytes that are not UTF-8 beyond them do not
    // count, and a character cut at the sample's end does not make the file Windows-1252.
    void detectionSample()
    {
        const qint64 sample = PlainTextIndex::SampleBytes;
        QByteArray bytes(sample - 1, 'x');
        bytes += "\xC3\xA9";
        qint64 start = -1;
        QCOMPARE(PlainTextIndex::detect(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), &start), Encoding::Utf8);
        bytes = QByteArray(sample, 'x') + "\xE9";
        QCOMPARE(PlainTextIndex::detect(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), &start), Encoding::Utf8);
        bytes = QByteArray(sample - 1, 'x') + "\xE9";
        QCOMPARE(PlainTextIndex::detect(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), &start), Encoding::Windows1252);
    }
};

QTEST_GUILESS_MAIN(TestPlainTextIndex)
#include "tst_plaintextindex.moc"
