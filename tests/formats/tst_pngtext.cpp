#include "formats/pngtext.h"
#include "formats/runtimeerror.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTest>

#include <zlib.h>

namespace {
QByteArray bigEndian(quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray chunk(const QByteArray &type, const QByteArray &body, qint64 length = -1)
{
    const QByteArray typed = type + body;
    const auto crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())));
    return bigEndian(length < 0 ? quint32(body.size()) : quint32(length)) + typed + bigEndian(crc);
}

const QByteArray Signature("\x89PNG\r\n\x1a\n", 8);

// keyword NUL text
QByteArray entry(const QByteArray &keyword, const QByteArray &text)
{
    return keyword + '\0' + text;
}

QByteArray header(quint32 width, quint32 height)
{
    return chunk("IHDR", bigEndian(width) + bigEndian(height) + QByteArray("\x08\x02\x00\x00\x00", 5));
}

QByteArray compressed(const QByteArray &text)
{
    // qCompress puts the length in front of zlib's stream
    return qCompress(text).mid(4);
}

QByteArray qtPng(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}
} // namespace

class TestPngText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textsOfEachKind()
    {
        const QByteArray uri = "file:///home/user/a%20b%C3%A9/a%20rather%20long%20name%20that%20Qt%20compresses.jpg";
        const QByteArray file = Signature + header(128, 96) + chunk("tEXt", entry("Thumb::MTime", "1700000000"))
            + chunk("zTXt", QByteArray("Thumb::URI\0\0", 12) + compressed(uri))
            + chunk("iTXt", QByteArray("Title\0\0\0de\0Titel\0", 17) + QStringLiteral("Grüße").toUtf8())
            + chunk("iTXt", QByteArray("Comment\0\1\0\0\0", 12) + compressed("zipped")) + chunk("IDAT", "x") + chunk("tEXt", entry("Late", "after the pixels"))
            + chunk("IEND", "");
        const PngText::Info info = PngText::read(file);
        QCOMPARE(info.size, QSize(128, 96));
        QCOMPARE(info.text(u"Thumb::MTime"), QStringLiteral("1700000000"));
        QCOMPARE(info.text(u"Thumb::URI").toLatin1(), uri);
        QCOMPARE(info.text(u"Title"), QStringLiteral("Grüße"));
        QCOMPARE(info.text(u"Comment"), QStringLiteral("zipped"));
        QCOMPARE(info.text(u"Late"), QStringLiteral("after the pixels"));
        QVERIFY(info.text(u"Missing").isNull());
    }

    void damagedFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray end = chunk("IEND", "");
        const QByteArray whole = Signature + header(16, 16) + chunk("tEXt", entry("k", "v")) + end;
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a PNG") << QByteArray("GIF89a") + whole.mid(6);
        QTest::newRow("truncated chunk") << whole.left(whole.size() - 5);
        QTest::newRow("cut after a chunk") << whole.left(whole.size() - end.size());
        QTest::newRow("huge length") << Signature + header(16, 16) + chunk("tEXt", entry("k", "v"), 0x7ffffff0) + end;
        QTest::newRow("length past the end by one") << Signature + header(16, 16) + chunk("tEXt", entry("k", "v"), 4) + end.left(0);
        QTest::newRow("missing IHDR") << Signature + chunk("tEXt", entry("Thumb::URI", "file:///a")) + end;
        QTest::newRow("short IHDR") << Signature + chunk("IHDR", bigEndian(16) + bigEndian(16)) + end;
        QTest::newRow("second IHDR") << Signature + header(16, 16) + header(16, 16) + end;
        QTest::newRow("too wide") << Signature + header(513, 16) + end;
        QTest::newRow("too high") << Signature + header(16, 0x80000000) + end;
        QTest::newRow("no height") << Signature + header(16, 0) + end;
        QTest::newRow("larger than a thumbnail") << Signature + header(16, 16) + chunk("zzzz", QByteArray(PngText::MaxFileSize, 'x')) + end;
    }

    void damagedFilesAreRefused()
    {
        QFETCH(QByteArray, file);
        try {
            PngText::read(file);
            QFAIL("read");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
        }
    }

    // Texts that cannot be read are left out; the rest of the file still is.
    void damagedTextsAreSkipped()
    {
        const QByteArray file = Signature + header(8, 8) + chunk("tEXt", "no keyword end")
            + chunk("zTXt", QByteArray("Cut\0\0", 5) + compressed("the text").left(6))
            + chunk("zTXt", QByteArray("Bomb\0\0", 6) + compressed(QByteArray(PngText::MaxTextLength + 1, 'a')))
            + chunk("tEXt", QByteArray(80, 'k') + QByteArray("\0long keyword", 13)) + chunk("tEXt", entry("Good", "yes")) + chunk("IEND", "");
        const PngText::Info info = PngText::read(file);
        QCOMPARE(int(info.texts.size()), 1);
        QCOMPARE(info.text(u"Good"), QStringLiteral("yes"));
    }

    // What we add to Qt's PNG is read back by us, and by a PNG decoder that checks the CRCs.
    void textsAddedToAWrittenFile()
    {
        const QByteArray png
            = PngText::withTexts(qtPng(QSize(20, 10)),
                                 {{QStringLiteral("Thumb::URI"), QStringLiteral("file:///x%20y.jpg")}, {QStringLiteral("Thumb::MTime"), QStringLiteral("12")}});
        const PngText::Info info = PngText::read(png);
        QCOMPARE(info.size, QSize(20, 10));
        QCOMPARE(info.text(u"Thumb::URI"), QStringLiteral("file:///x%20y.jpg"));
        QCOMPARE(info.text(u"Thumb::MTime"), QStringLiteral("12"));
        QImage back;
        QVERIFY(back.loadFromData(png, "PNG"));
        QCOMPARE(back.text(QStringLiteral("Thumb::URI")), QStringLiteral("file:///x%20y.jpg"));
        QCOMPARE(back.pixelColor(5, 5), QColor(Qt::blue));
    }
};

QTEST_MAIN(TestPngText)
#include "tst_pngtext.moc"
