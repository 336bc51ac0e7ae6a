// The decoding worker reads each picture format to the right pixels and refuses what is damaged,
// too big or not what its name says.
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "support/decodetesting.h"
#include "support/errorof.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
void putBig32(QByteArray &bytes, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = char((value >> (8 * (3 - i))) & 0xff);
    }
}

void putLittle32(QByteArray &bytes, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = char((value >> (8 * i)) & 0xff);
    }
}

// A MacPaint file (576 by 720, 1 bit, PackBits rows) of 16-pixel black and white squares, the
// top left one black. Written here as the converter cannot write the format.
QByteArray macPaintChecker()
{
    QByteArray bytes(512, '\0');
    for (int y = 0; y < 720; ++y) {
        bytes.append(char(71)); // a literal run of 72 bytes
        for (int column = 0; column < 72; ++column) {
            const bool black = ((column * 8 / 16) + y / 16) % 2 == 0;
            bytes.append(black ? char(0xff) : char(0x00));
        }
    }
    return bytes;
}

QImage macPaintExpected()
{
    QImage image(576, 720, QImage::Format_RGB32);
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 576; ++x) {
            image.setPixel(x, y, ((x / 16) + y / 16) % 2 == 0 ? 0xff000000 : 0xffffffff);
        }
    }
    return image;
}

const char *const GreenEps = "%!PS-Adobe-3.0 EPSF-3.0\n"
                             "%%BoundingBox: 0 0 64 40\n"
                             "0 1 0 setrgbcolor 0 0 64 40 rectfill\n"
                             "showpage\n";

// A placeable Windows metafile of 64 by 40: the left half red, the right half blue.
QByteArray metafileHalves()
{
    QByteArray records;
    const auto word = [](QByteArray &to, quint16 value) {
        to.append(char(value & 0xff));
        to.append(char(value >> 8));
    };
    const auto record = [&](quint16 function, std::initializer_list<quint16> parameters) {
        const quint32 words = 3 + quint32(parameters.size());
        word(records, quint16(words & 0xffff));
        word(records, quint16(words >> 16));
        word(records, function);
        for (const quint16 parameter : parameters) {
            word(records, parameter);
        }
    };
    record(0x020B, {0, 0}); // SetWindowOrg y, x
    record(0x020C, {40, 64}); // SetWindowExt y, x
    record(0x02FA, {5, 0, 0, 0, 0}); // CreatePenIndirect: no pen
    record(0x012D, {0}); // SelectObject
    record(0x02FC, {0, 0x00ff, 0x0000, 0}); // CreateBrushIndirect: solid, red
    record(0x012D, {1});
    record(0x041B, {40, 32, 0, 0}); // Rectangle bottom, right, top, left
    record(0x02FC, {0, 0x0000, 0x00ff, 0}); // blue
    record(0x012D, {2});
    record(0x041B, {40, 64, 0, 32});
    record(0x0000, {}); // end

    QByteArray header;
    word(header, 1); // in memory
    word(header, 9); // header words
    word(header, 0x0300);
    const quint32 fileWords = quint32(18 + records.size()) / 2;
    word(header, quint16(fileWords & 0xffff));
    word(header, quint16(fileWords >> 16));
    word(header, 3); // objects
    word(header, 8); // largest record, words
    word(header, 0);
    word(header, 0);

    QByteArray placeable;
    for (const quint16 value :
         {quint16(0xCDD7), quint16(0x9AC6), quint16(0), quint16(0), quint16(0), quint16(64), quint16(40), quint16(72), quint16(0), quint16(0)}) {
        word(placeable, value);
    }
    quint16 checksum = 0;
    for (int i = 0; i < 20; i += 2) {
        checksum ^= quint16(quint8(placeable[i]) | quint8(placeable[i + 1]) << 8);
    }
    word(placeable, checksum);
    return placeable + header + records;
}
} // namespace

class TestDecodeWorker : public QObject, private WorkerTestFiles
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void formats_data();
    void formats();
    void macPaint_data();
    void macPaint();
    void damaged_data();
    void damaged();
    void tooBig_data();
    void tooBig();
    void maxSize_data();
    void maxSize();
    void photoCd_data();
    void photoCd();
    void refusedContent_data();
    void refusedContent();
    void fileErrors_data();
    void fileErrors();
    void epsThroughGhostscript_data();
    void epsThroughGhostscript();
    void metafile();
    void epsPreview_data();
    void epsPreview();
};

void TestDecodeWorker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // honoured by the worker only with this; set before any worker starts
    qputenv("VEXMIRA_WORKER_TESTING", "1");
    m_workerPath = DecodeWorker::workerPath();
    if (!QFileInfo(m_workerPath).isExecutable()) {
        QSKIP("vexmira-worker is not built (Magick++ missing)");
    }
    m_patternPng = m_dir.filePath(u"pattern.png"_s);
    QVERIFY(pattern().save(m_patternPng, "PNG"));
    m_bilevelPng = m_dir.filePath(u"bilevel.png"_s);
    QVERIFY(bilevelPattern().save(m_bilevelPng, "PNG"));
}

void TestDecodeWorker::cleanup()
{
    DecodeWorker::setWorkerPath(m_workerPath);
    DecodeWorker::setPoolSize(4);
}

void TestDecodeWorker::cleanupTestCase()
{
    DecodeWorker::shutdown();
}

void TestDecodeWorker::formats_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("bilevel");

    QTest::newRow("pcx") << u"pcx"_s << false;
    QTest::newRow("sun raster") << u"ras"_s << false;
    QTest::newRow("pict") << u"pct"_s << false;
    QTest::newRow("photoshop") << u"psd"_s << false;
    QTest::newRow("targa") << u"tga"_s << false;
    QTest::newRow("cals") << u"cal"_s << true;
    QTest::newRow("pcx, one bit") << u"pcx"_s << true;
    QTest::newRow("wordperfect") << u"wpg"_s << false;
}

void TestDecodeWorker::formats()
{
    QFETCH(QString, extension);
    QFETCH(bool, bilevel);

    const QString path = converted(extension, bilevel);
    if (path.isEmpty()) {
        QSKIP("the converter cannot write this format here");
    }
    QCOMPARE(mismatch(decoded(path), bilevel ? bilevelPattern() : pattern(), 2), QString());
}

void TestDecodeWorker::macPaint_data()
{
    QTest::addColumn<bool>("macBinary");
    QTest::newRow("data fork only") << false;
    QTest::newRow("macbinary") << true;
}

void TestDecodeWorker::macPaint()
{
    QFETCH(bool, macBinary);
    // no signature: known by the extension, with a header that fits
    QByteArray bytes = macPaintChecker();
    if (macBinary) {
        QByteArray header(128, '\0');
        header[1] = 7;
        header.replace(2, 7, "checker");
        header.replace(65, 8, "PNTGMPNT");
        putBig32(header, 83, quint32(bytes.size()));
        bytes.prepend(header);
    }
    const QString path = writeTemp(macBinary ? u"checker-mb.mac"_s : u"checker.mac"_s, bytes);
    QCOMPARE(mismatch(decoded(path), macPaintExpected(), 0), QString());
}

void TestDecodeWorker::damaged_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("offset"); // where the damage goes; -1: cut the file there instead
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("cutAt");

    QTest::newRow("sun raster, depth 3") << u"ras"_s << 12 << QByteArray("\0\0\0\x03", 4) << -1;
    QTest::newRow("sun raster, cut short") << u"ras"_s << -1 << QByteArray() << 40;
    QTest::newRow("photoshop, version 7") << u"psd"_s << 4 << QByteArray("\0\x07", 2) << -1;
    QTest::newRow("photoshop, no channels") << u"psd"_s << 12 << QByteArray("\0\0", 2) << -1;
    QTest::newRow("pcx, header only") << u"pcx"_s << -1 << QByteArray() << 128;
}

void TestDecodeWorker::damaged()
{
    QFETCH(QString, extension);
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(int, cutAt);

    const QString source = converted(extension);
    if (source.isEmpty()) {
        QSKIP("the converter cannot write this format here");
    }
    QByteArray content = readAll(source);
    if (offset >= 0) {
        content.replace(offset, bytes.size(), bytes);
    }
    if (cutAt >= 0) {
        content.truncate(cutAt);
    }
    const QString path = writeTemp(u"damaged."_s + extension, content);
    try {
        DecodeWorker::decode({path, QSize(), 10000});
        QFAIL("a damaged file decoded");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
        QVERIFY2(!error.description().contains(u"the decoder stopped"_s), qPrintable(error.description()));
    }
    // and the worker is still of use
    QCOMPARE(mismatch(decoded(source), pattern(), 2), QString());
}

void TestDecodeWorker::tooBig_data()
{
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");

    QTest::newRow("400 megapixels") << quint32(20000) << quint32(20000);
    QTest::newRow("wider than 32768") << quint32(40000) << quint32(10);
    QTest::newRow("taller than 32768") << quint32(10) << quint32(40000);
}

void TestDecodeWorker::tooBig()
{
    QFETCH(quint32, width);
    QFETCH(quint32, height);
    const QString source = converted(u"ras"_s);
    if (source.isEmpty()) {
        QSKIP("no converter");
    }
    QByteArray bytes = readAll(source);
    putBig32(bytes, 4, width);
    putBig32(bytes, 8, height);
    const Outcome outcome = decoded(writeTemp(u"big.ras"_s, bytes));
    QVERIFY2(outcome.error.startsWith(u"7 "_s), qPrintable(outcome.error));
}

void TestDecodeWorker::maxSize_data()
{
    QTest::addColumn<QSize>("maxSize");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("full size") << QSize() << QSize(64, 40);
    QTest::newRow("fits a square") << QSize(32, 32) << QSize(32, 20);
    QTest::newRow("limited by the height") << QSize(100, 10) << QSize(16, 10);
    QTest::newRow("width only") << QSize(16, 0) << QSize(16, 10);
    QTest::newRow("height only") << QSize(0, 20) << QSize(32, 20);
    QTest::newRow("larger box: not enlarged") << QSize(640, 400) << QSize(64, 40);
    QTest::newRow("tiny") << QSize(1, 1) << QSize(1, 1);
}

void TestDecodeWorker::maxSize()
{
    QFETCH(QSize, maxSize);
    QFETCH(QSize, expected);
    const QString path = converted(u"pcx"_s);
    if (path.isEmpty()) {
        QSKIP("no converter");
    }
    const Outcome outcome = decoded(path, maxSize);
    QCOMPARE(outcome.error, QString());
    const QImage &image = outcome.image;
    QCOMPARE(image.size(), expected);
    if (expected.width() >= 16) {
        // the middle of the first and the last bar keep their colours
        const QImage full = pattern();
        const int bar = expected.width() / 8;
        for (const QPoint &at : {QPoint(bar / 2, expected.height() / 4), QPoint(expected.width() - 1 - bar / 2, expected.height() * 3 / 4)}) {
            const QPoint source(at.x() * PatternWidth / expected.width(), at.y() * PatternHeight / expected.height());
            const QRgb a = image.pixel(at);
            const QRgb e = full.pixel(source);
            QVERIFY2(qAbs(qRed(a) - qRed(e)) < 40 && qAbs(qGreen(a) - qGreen(e)) < 40 && qAbs(qBlue(a) - qBlue(e)) < 40, qPrintable(QString::number(a, 16)));
        }
    }
}

void TestDecodeWorker::photoCd_data()
{
    QTest::addColumn<QSize>("maxSize");
    QTest::addColumn<QSize>("expected");

    // the converter writes the base resolution, 768 by 512; smaller requests read a smaller one
    QTest::newRow("full size") << QSize() << QSize(768, 512);
    QTest::newRow("base/16 exactly") << QSize(192, 128) << QSize(192, 128);
    QTest::newRow("base/4 box") << QSize(300, 300) << QSize(300, 200);
    QTest::newRow("thumbnail") << QSize(96, 96) << QSize(96, 64);
}

void TestDecodeWorker::photoCd()
{
    QFETCH(QSize, maxSize);
    QFETCH(QSize, expected);
    const QString path = converted(u"pcd"_s);
    if (path.isEmpty()) {
        QSKIP("the converter cannot write Photo CD here");
    }
    const Outcome outcome = decoded(path, maxSize);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.image.size(), expected);
    // stretched to 3:2, the pattern's bars stay in place: black at the top left, yellow at the top right
    const QColor topLeft = outcome.image.pixelColor(expected.width() / 32, expected.height() / 4);
    const QColor topRight = outcome.image.pixelColor(expected.width() - 1 - expected.width() / 32, expected.height() / 4);
    QVERIFY2(topLeft.lightness() < 60, qPrintable(topLeft.name()));
    QVERIFY2(topRight.red() > 180 && topRight.green() > 180 && topRight.blue() < 90, qPrintable(topRight.name()));
}

void TestDecodeWorker::refusedContent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("svg as pcx") << u"drawing.pcx"_s
                                << QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                                              "<image href=\"file:///etc/passwd\"/></svg>\n");
    QTest::newRow("bare svg as tga") << u"drawing.tga"_s << QByteArray("<svg width=\"10\" height=\"10\"><rect width=\"5\" height=\"5\"/></svg>\n");
    QTest::newRow("mvg as pcx") << u"drawing.pcx"_s
                                << QByteArray("push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 0,0 'https://example.invalid/x'\npop graphic-context\n");
    QTest::newRow("mvg as mac") << u"drawing.mac"_s << QByteArray("viewbox 0 0 10 10\nfill red\nrectangle 0,0 5,5\n").leftJustified(600, ' ');
    QTest::newRow("msl as psd") << u"script.psd"_s << QByteArray("<?xml version=\"1.0\"?><image><read filename=\"x.png\"/></image>\n");
    QTest::newRow("text as ras") << u"note.ras"_s << QByteArray("https://example.invalid/picture.png\n");
    QTest::newRow("unknown extension") << u"picture.xyz"_s << QByteArray(200, '\x01');
}

void TestDecodeWorker::refusedContent()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = writeTemp(name, content);
    try {
        DecodeWorker::decode({path, QSize(), 10000});
        QFAIL("refused content was decoded");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
        // refused before any coder ran, with the reason
        QVERIFY2(error.description().contains(u" not "_s), qPrintable(error.description()));
    }
}

void TestDecodeWorker::fileErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");

    QTest::newRow("missing") << u"missing.pcx"_s << int(ErrorNumber::FileNotFound);
    QTest::newRow("folder") << u"folder.pcx"_s << int(ErrorNumber::InvalidFileFormat);
    QTest::newRow("empty") << u"empty.pcx"_s << int(ErrorNumber::InvalidFileFormat);
}

void TestDecodeWorker::fileErrors()
{
    QFETCH(QString, name);
    QFETCH(int, number);
    QDir(m_dir.path()).mkpath(u"folder.pcx"_s);
    writeTemp(u"empty.pcx"_s, QByteArray());
    QCOMPARE(errorOf([&] { DecodeWorker::decode({m_dir.filePath(name), QSize(), 10000}); }), number);
}

void TestDecodeWorker::epsThroughGhostscript_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("maxSize");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("full size at 72 dpi") << u"picture.eps"_s << QSize() << QSize(64, 40);
    QTest::newRow("drawn smaller") << u"picture.eps"_s << QSize(32, 32) << QSize(32, 20);
    QTest::newRow("known by content") << u"picture.bin"_s << QSize() << QSize(64, 40);
}

void TestDecodeWorker::epsThroughGhostscript()
{
    QFETCH(QString, name);
    QFETCH(QSize, maxSize);
    QFETCH(QSize, expected);
    if (QStandardPaths::findExecutable(u"gs"_s).isEmpty()) {
        QSKIP("Ghostscript is not installed");
    }
    const QString path = writeTemp(name, QByteArray(SimpleEps));
    QCOMPARE(mismatch(decoded(path, maxSize, 15000), simpleEpsExpected(expected.width(), expected.height()), 8), QString());
}

void TestDecodeWorker::metafile()
{
    QCOMPARE(mismatch(decoded(writeTemp(u"halves.wmf"_s, metafileHalves())), simpleEpsExpected(64, 40), 8, 1), QString());
}

void TestDecodeWorker::epsPreview_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("headerField"); // where the header gives the preview's offset and length

    QTest::newRow("tiff") << u"tiff"_s << 20;
    QTest::newRow("wmf") << u"wmf"_s << 12;
}

void TestDecodeWorker::epsPreview()
{
    QFETCH(QString, kind);
    QFETCH(int, headerField);

    QByteArray preview;
    QImage expected;
    int margin = 0;
    if (kind == u"tiff"_s) {
        const QString tiff = converted(u"tif"_s);
        if (tiff.isEmpty()) {
            QSKIP("the converter cannot write TIFF here");
        }
        preview = readAll(tiff);
        expected = pattern();
    } else {
        preview = metafileHalves();
        expected = simpleEpsExpected(64, 40);
        margin = 1; // drawn with smoothed edges
    }
    // DOS EPS binary: header, PostScript (all green), preview: the preview is what is shown
    const QByteArray ps(GreenEps);
    QByteArray bytes(30, '\0');
    bytes[0] = char(0xC5);
    bytes[1] = char(0xD0);
    bytes[2] = char(0xD3);
    bytes[3] = char(0xC6);
    putLittle32(bytes, 4, 30);
    putLittle32(bytes, 8, quint32(ps.size()));
    putLittle32(bytes, headerField, quint32(30 + ps.size()));
    putLittle32(bytes, headerField + 4, quint32(preview.size()));
    bytes[28] = char(0xff); // no checksum
    bytes[29] = char(0xff);
    bytes += ps + preview;
    QCOMPARE(mismatch(decoded(writeTemp(u"preview-"_s + kind + u".eps"_s, bytes)), expected, 8, margin), QString());

    // a preview whose section lies outside the file: then the PostScript is drawn, where
    // Ghostscript is there
    putLittle32(bytes, headerField + 4, quint32(bytes.size()));
    const Outcome outcome = decoded(writeTemp(u"broken-preview-"_s + kind + u".eps"_s, bytes));
    if (QStandardPaths::findExecutable(u"gs"_s).isEmpty()) {
        QVERIFY2(outcome.error.startsWith(u"20009 "_s), qPrintable(outcome.error));
    } else {
        QImage green(64, 40, QImage::Format_RGB32);
        green.fill(0xff00ff00);
        QCOMPARE(mismatch(outcome, green, 8), QString());
    }
}

QTEST_GUILESS_MAIN(TestDecodeWorker)
#include "tst_decodeworker.moc"
