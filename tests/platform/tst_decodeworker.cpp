#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "platform/machine.h"
#include "support/errorof.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/privatefolder.h"

using namespace Qt::StringLiterals;

namespace {
constexpr int PatternWidth = 64;
constexpr int PatternHeight = 40;

// Eight bars of solid colours, the lower half in the reverse order: survives palettes, and tells
// left from right and top from bottom.
QRgb patternColour(int x, int y)
{
    static const QRgb colours[8] = {0xff000000, 0xffffffff, 0xffff0000, 0xff00ff00, 0xff0000ff, 0xff00ffff, 0xffff00ff, 0xffffff00};
    const int bar = x * 8 / PatternWidth;
    return colours[y < PatternHeight / 2 ? bar : 7 - bar];
}

// Black and white bars for the one-bit formats, the lower half inverted.
QImage bilevelPattern()
{
    QImage image(PatternWidth, PatternHeight, QImage::Format_RGB32);
    for (int y = 0; y < PatternHeight; ++y) {
        for (int x = 0; x < PatternWidth; ++x) {
            const bool black = ((x / 8) % 2 == 0) == (y < PatternHeight / 2);
            image.setPixel(x, y, black ? 0xff000000 : 0xffffffff);
        }
    }
    return image;
}

QImage pattern()
{
    QImage image(PatternWidth, PatternHeight, QImage::Format_RGB32);
    for (int y = 0; y < PatternHeight; ++y) {
        for (int x = 0; x < PatternWidth; ++x) {
            image.setPixel(x, y, patternColour(x, y));
        }
    }
    return image;
}

// The first pixel that differs by more than the tolerance in a channel, or an empty text.
QString differenceFrom(const QImage &actual, const QImage &expected, int tolerance, int margin = 0)
{
    if (actual.size() != expected.size()) {
        return u"size %1x%2, expected %3x%4"_s.arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    }
    for (int y = margin; y < expected.height() - margin; ++y) {
        for (int x = margin; x < expected.width() - margin; ++x) {
            if (margin > 0 && x >= expected.width() / 2 - margin && x < expected.width() / 2 + margin) {
                continue; // the edge between the halves
            }
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            if (qAbs(qRed(a) - qRed(e)) > tolerance || qAbs(qGreen(a) - qGreen(e)) > tolerance || qAbs(qBlue(a) - qBlue(e)) > tolerance) {
                return u"pixel %1,%2 is %3, expected %4"_s.arg(x).arg(y).arg(a, 8, 16, QLatin1Char('0')).arg(e, 8, 16, QLatin1Char('0'));
            }
        }
    }
    return QString();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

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

// Decodes, with a failure as its description so that a test reports it instead of ending.
struct Outcome
{
    QImage image;
    QString error;
};

Outcome decoded(const QString &path, QSize maxSize = QSize(), int timeoutMs = 10000)
{
    Outcome outcome;
    try {
        outcome.image = DecodeWorker::decode({path, maxSize, timeoutMs});
    } catch (const RuntimeError &error) {
        outcome.error = u"%1 %2"_s.arg(error.number()).arg(error.description());
    }
    return outcome;
}

// Empty when the file decodes to the expected pixels, else what went wrong.
QString mismatch(const Outcome &outcome, const QImage &expected, int tolerance, int margin = 0)
{
    return outcome.error.isEmpty() ? differenceFrom(outcome.image, expected, tolerance, margin) : outcome.error;
}

const char *const SimpleEps = "%!PS-Adobe-3.0 EPSF-3.0\n"
                              "%%BoundingBox: 0 0 64 40\n"
                              "%%EndComments\n"
                              "1 0 0 setrgbcolor 0 0 32 40 rectfill\n"
                              "0 0 1 setrgbcolor 32 0 32 40 rectfill\n"
                              "showpage\n"
                              "%%EOF\n";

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

// The kernel's Landlock ABI, 0 without it.
int landlockAbi()
{
#ifdef SYS_landlock_create_ruleset
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
#else
    const long abi = syscall(444, nullptr, 0, 1u);
#endif
    return abi > 0 ? int(abi) : 0;
}

// A listening socket of the test's own, non-blocking: accept() tells whether anyone connected.
struct Listener
{
    int fd = -1;
    QString address; // "127.0.0.1 PORT" or the socket's path
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    Listener() = default;
    ~Listener()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    bool listenTcp()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 4) != 0
            || getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
            return false;
        }
        address = u"127.0.0.1 %1"_s.arg(ntohs(at.sin_port));
        return true;
    }
    bool listenUnix(const QString &path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un at = {};
        at.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || size_t(name.size()) >= sizeof at.sun_path) {
            return false;
        }
        std::memcpy(at.sun_path, name.constData(), size_t(name.size()));
        address = path;
        return bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 && listen(fd, 4) == 0;
    }
    bool wasReached() const
    {
        const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            close(connection);
            return true;
        }
        return false;
    }
};

QImage simpleEpsExpected(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, x < width / 2 ? 0xffff0000 : 0xff0000ff);
        }
    }
    return image;
}
} // namespace

class TestDecodeWorker : public QObject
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
    void crashedWorkerIsReplaced();
    void watchdogKillsLoopingWorker();
    void cpuLimitEndsSpinningWorker();
    void testHooksNeedTheTestingEnvironment();
    void concurrentDecodes();
    void poolIsSizedByCoresAndMeasuredMemory();
    void activityCountsWhatRanAtOnce();
    void maxSize_data();
    void maxSize();
    void photoCd_data();
    void photoCd();
    void refusedContent_data();
    void refusedContent();
    void fileErrors_data();
    void fileErrors();
    void missingWorkerProgram();
    void epsThroughGhostscript_data();
    void epsThroughGhostscript();
    void metafile();
    void epsPreview_data();
    void epsPreview();
    void sandboxKeepsTheWorkerIn_data();
    void sandboxKeepsTheWorkerIn();
    void privateFoldersGoWithTheirWorkers();
    void privateFolderRemovalStaysInside();

private:
    // The pattern in a file of the format, written by ImageMagick's converter; empty when the
    // converter is missing or cannot write it.
    QString converted(const QString &extension, bool bilevel = false);
    QString convertProgram() const;
    QString writeTemp(const QString &name, const QByteArray &bytes);

    QTemporaryDir m_dir;
    QString m_patternPng;
    QString m_bilevelPng;
    QString m_workerPath;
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

QString TestDecodeWorker::convertProgram() const
{
    // the real ImageMagick 6 converter first: a "convert" early in PATH may be something else
    for (const QString &name : {u"convert-im6.q16"_s, u"convert-im6"_s, u"convert"_s}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return QString();
}

QString TestDecodeWorker::converted(const QString &extension, bool bilevel)
{
    const QString target = m_dir.filePath((bilevel ? u"bilevel."_s : u"pattern."_s) + extension);
    if (QFileInfo::exists(target)) {
        return target;
    }
    const QString program = convertProgram();
    if (program.isEmpty()) {
        return QString();
    }
    QProcess convert;
    QStringList options;
    if (bilevel) {
        options << u"-monochrome"_s;
    }
    if (extension == u"tga"_s) {
        // its writer stores the rows top first, but marks them so only when told the orientation
        options << u"-orient"_s << u"TopLeft"_s;
    }
    if (extension == u"pcd"_s) {
        // its writer centres a smaller picture on white: filled instead, the bars are wide
        options << u"-filter"_s << u"point"_s << u"-resize"_s << u"768x512!"_s;
    }
    convert.start(program, QStringList{bilevel ? m_bilevelPng : m_patternPng} + options + QStringList{target});
    // where it cannot write the format it writes a PNG under the name
    if (!convert.waitForFinished(30000) || convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0 || !QFileInfo(target).size()
        || readAll(target).startsWith("\x89PNG")) {
        QFile::remove(target);
        return QString();
    }
    return target;
}

QString TestDecodeWorker::writeTemp(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    return writeFile(path, bytes) ? path : QString();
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

void TestDecodeWorker::crashedWorkerIsReplaced()
{
    const QString good = converted(u"ras"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    DecodeWorker::setPoolSize(1); // the same and only worker every time
    QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
    const QString crash = writeTemp(u"vexmira-test-crash.ras"_s, readAll(good));
    for (int round = 0; round < 2; ++round) {
        try {
            DecodeWorker::decode({crash, QSize(), 10000});
            QFAIL("the crash hook did not crash");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
            QVERIFY2(error.description().endsWith(u"the decoder stopped"_s), qPrintable(error.description()));
        }
        QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
    }
}

void TestDecodeWorker::watchdogKillsLoopingWorker()
{
    const QString good = converted(u"pcx"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    DecodeWorker::setPoolSize(1);
    const QString loop = writeTemp(u"vexmira-test-loop.pcx"_s, readAll(good));
    QElapsedTimer timer;
    timer.start();
    try {
        DecodeWorker::decode({loop, QSize(), 700});
        QFAIL("the loop hook returned");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), ErrorNumber::InvalidFileFormat);
        QVERIFY2(error.description().endsWith(u"the decoder stopped"_s), qPrintable(error.description()));
    }
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed >= 650 && elapsed < 3000, qPrintable(QString::number(elapsed)));
    // the only worker slot was freed by the kill: a new worker answers
    QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
}

void TestDecodeWorker::cpuLimitEndsSpinningWorker()
{
    // with a watchdog longer than the worker's own limit of CPU time, that limit ends it
    const QString good = converted(u"pcx"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    // the worker's limit lowered to one second for the test: the workers started from now on
    // spin for that long, not for the ten seconds of the real limit
    qputenv("VEXMIRA_WORKER_TEST_CPU_SECONDS", "1");
    DecodeWorker::shutdown();
    DecodeWorker::setPoolSize(1);
    const QString loop = writeTemp(u"vexmira-test-loop-cpu.pcx"_s, readAll(good));
    QElapsedTimer timer;
    timer.start();
    const Outcome outcome = decoded(loop, QSize(), 60000);
    const qint64 elapsed = timer.elapsed();
    qunsetenv("VEXMIRA_WORKER_TEST_CPU_SECONDS");
    DecodeWorker::shutdown();
    QVERIFY2(outcome.error.endsWith(u"the decoder stopped"_s), qPrintable(outcome.error));
    // the limit, not the watchdog, ended it; and not before its second was spent
    QVERIFY2(elapsed >= 900 && elapsed < 30000, qPrintable(QString::number(elapsed)));
    QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
}

void TestDecodeWorker::testHooksNeedTheTestingEnvironment()
{
    const QString good = converted(u"pcx"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    const QString crash = writeTemp(u"vexmira-test-crash.pcx"_s, readAll(good));
    qunsetenv("VEXMIRA_WORKER_TESTING");
    DecodeWorker::shutdown(); // workers started from now on lack the variable
    QImage image;
    try {
        image = DecodeWorker::decode({crash, QSize(), 10000});
    } catch (const RuntimeError &error) {
        qputenv("VEXMIRA_WORKER_TESTING", "1");
        DecodeWorker::shutdown();
        QFAIL(qPrintable(error.description()));
    }
    qputenv("VEXMIRA_WORKER_TESTING", "1");
    DecodeWorker::shutdown();
    QCOMPARE(differenceFrom(image, pattern(), 2), QString());
}

void TestDecodeWorker::concurrentDecodes()
{
    QStringList files;
    for (const QString &extension : {u"pcx"_s, u"ras"_s, u"psd"_s, u"tga"_s}) {
        const QString path = converted(extension);
        if (!path.isEmpty()) {
            files << path;
        }
    }
    if (files.isEmpty()) {
        QSKIP("no converter");
    }
    const QString crash = writeTemp(u"vexmira-test-crash-concurrent.pcx"_s, readAll(files.front()));
    DecodeWorker::setPoolSize(3); // fewer workers than threads: some wait for one
    const QImage expected = pattern();
    std::atomic<int> good = 0;
    std::atomic<int> stoppedAsExpected = 0;
    std::atomic<int> wrong = 0;
    constexpr int Threads = 4;
    constexpr int Rounds = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                // one thread keeps crashing its worker meanwhile
                const bool crashing = t == 0 && round % 2 == 1;
                const QString path = crashing ? crash : files.at((t + round) % files.size());
                try {
                    const QImage image = DecodeWorker::decode({path, QSize(), 20000});
                    if (!crashing && differenceFrom(image, expected, 2).isEmpty()) {
                        ++good;
                    } else {
                        ++wrong;
                    }
                } catch (const RuntimeError &error) {
                    if (crashing && error.description().endsWith(u"the decoder stopped"_s)) {
                        ++stoppedAsExpected;
                    } else {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(stoppedAsExpected.load(), Rounds / 2);
    QCOMPARE(good.load(), Threads * Rounds - Rounds / 2);
}

// By default the pool has a worker for each usable core, as far as the memory holds them at what
// a worker was really seen to take (not its address-space limit): one that decoded a large
// picture leaves room for fewer.
void TestDecodeWorker::poolIsSizedByCoresAndMeasuredMemory()
{
    const int cores = Machine::usableCores();
    DecodeWorker::shutdown(); // workers that earlier decodes grew are not measured here
    DecodeWorker::setPoolSize(0);
    DecodeWorker::setMemoryBudget(qint64(1) << 40);
    QCOMPARE(DecodeWorker::poolSize(), cores);

    // room for four workers at the size assumed before one has been measured
    constexpr qint64 MB = qint64(1) << 20;
    const qint64 budget = 4 * 64 * MB;
    DecodeWorker::setMemoryBudget(budget);
    QCOMPARE(DecodeWorker::poolSize(), std::min(cores, 4));
    QCOMPARE(DecodeWorker::poolSizing().largestWorkerBytes, qint64(0));

    // a small picture: the worker is measured, at far less than its limit of 1 GB
    const QImage small = DecodeWorker::decode({m_patternPng, QSize(), 20000});
    QCOMPARE(small.size(), QSize(PatternWidth, PatternHeight));
    const qint64 idle = DecodeWorker::poolSizing().largestWorkerBytes;
    QVERIFY2(idle > 0 && idle < 256 * MB, qPrintable(QString::number(idle >> 20)));
    QCOMPARE(DecodeWorker::poolSize(), int(std::clamp<qint64>(budget / idle, 1, cores)));

    // 6000 by 4000 pixels are 96 MB in the worker at the least
    QImage large(6000, 4000, QImage::Format_RGB32);
    large.fill(0xff336699);
    const QString largePng = m_dir.filePath(u"large.png"_s);
    QVERIFY(large.save(largePng, "PNG", 0));
    large = QImage();
    const QImage decoded = DecodeWorker::decode({largePng, QSize(), 60000});
    QCOMPARE(decoded.size(), QSize(6000, 4000));
    QCOMPARE(decoded.pixel(5999, 3999), 0xff336699);
    const DecodeWorker::Sizing sizing = DecodeWorker::poolSizing();
    QVERIFY2(sizing.largestWorkerBytes >= 96 * MB && sizing.largestWorkerBytes < 1024 * MB, qPrintable(QString::number(sizing.largestWorkerBytes >> 20)));
    QVERIFY(sizing.automatic);
    QCOMPARE(sizing.cores, cores);
    QCOMPARE(sizing.size, int(std::clamp<qint64>(budget / sizing.largestWorkerBytes, 1, cores)));
    QVERIFY(sizing.size <= 2);

    // a size the program sets holds whatever the memory
    DecodeWorker::setPoolSize(3);
    QCOMPARE(DecodeWorker::poolSize(), 3);
    DecodeWorker::setMemoryBudget(0);
}

// The workers' activity counts what really ran at once: the peak and the busy time of requests
// from several threads against a pool of two.
void TestDecodeWorker::activityCountsWhatRanAtOnce()
{
    DecodeWorker::setPoolSize(2);
    DecodeWorker::takeActivity();
    std::vector<std::thread> threads;
    std::atomic<int> good = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                good += DecodeWorker::decode({m_patternPng, QSize(), 20000}).isNull() ? 0 : 1;
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(good.load(), 12);
    const DecodeWorker::Activity activity = DecodeWorker::takeActivity();
    QCOMPARE(activity.requests, qint64(12));
    QVERIFY(activity.peakBusy >= 1 && activity.peakBusy <= 2);
    QVERIFY(activity.busyNs > 0);
    QCOMPARE(DecodeWorker::takeActivity().requests, qint64(0));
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

void TestDecodeWorker::missingWorkerProgram()
{
    const QString path = converted(u"pcx"_s);
    if (path.isEmpty()) {
        QSKIP("no converter");
    }
    DecodeWorker::setWorkerPath(m_dir.filePath(u"no-such-worker"_s));
    QCOMPARE(errorOf([&] { DecodeWorker::decode({path, QSize(), 10000}); }), ErrorNumber::NotSupported);
    DecodeWorker::setWorkerPath(m_workerPath);
    QCOMPARE(mismatch(decoded(path), pattern(), 2), QString());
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

void TestDecodeWorker::sandboxKeepsTheWorkerIn_data()
{
    QTest::addColumn<QStringList>("attempts"); // VICTIM: the victim folder, ADDRESS: the listener's
    QTest::addColumn<QString>("listener"); // "tcp", "unix" or empty
    QTest::addColumn<bool>("needsLandlock");
    QTest::addColumn<bool>("allowed");

    // the worker's working folder is its private folder
    QTest::newRow("its own folder") << QStringList{u"write scratch.txt"_s, u"read scratch.txt"_s, u"remove scratch.txt"_s} << QString() << false << true;
    QTest::newRow("read a user's file") << QStringList{u"read VICTIM/secret.txt"_s} << QString() << true << false;
    QTest::newRow("read the system's configuration") << QStringList{u"read /etc/passwd"_s} << QString() << true << false;
    QTest::newRow("append to a user's file") << QStringList{u"write VICTIM/secret.txt"_s} << QString() << true << false;
    QTest::newRow("create a file") << QStringList{u"write VICTIM/planted.txt"_s} << QString() << true << false;
    QTest::newRow("remove a file") << QStringList{u"remove VICTIM/secret.txt"_s} << QString() << true << false;
    QTest::newRow("truncate a file by name") << QStringList{u"truncate VICTIM/secret.txt"_s} << QString() << false << false;
    QTest::newRow("tcp to a loopback listener") << QStringList{u"tcp ADDRESS"_s} << u"tcp"_s << false << false;
    QTest::newRow("a named unix socket (a session bus)") << QStringList{u"unix ADDRESS"_s} << u"unix"_s << false << false;
}

void TestDecodeWorker::sandboxKeepsTheWorkerIn()
{
    QFETCH(QStringList, attempts);
    QFETCH(QString, listener);
    QFETCH(bool, needsLandlock);
    QFETCH(bool, allowed);
    if (needsLandlock && landlockAbi() == 0) {
        QSKIP("the kernel has no Landlock: the worker's file system is not confined here");
    }
    const QString victim = m_dir.filePath(u"victim"_s);
    QDir().mkpath(victim);
    QVERIFY(writeFile(victim + u"/secret.txt"_s, "SECRET"));
    QFile::remove(victim + u"/planted.txt"_s);
    Listener listening;
    if (listener == u"tcp"_s) {
        QVERIFY(listening.listenTcp());
    } else if (listener == u"unix"_s) {
        QFile::remove(m_dir.filePath(u"bus"_s));
        QVERIFY(listening.listenUnix(m_dir.filePath(u"bus"_s)));
    }
    for (QString &attempt : attempts) {
        attempt.replace(u"VICTIM"_s, victim).replace(u"ADDRESS"_s, listening.address);
    }
    // the real worker tries them from inside its sandbox and tells the outcome of each
    const Outcome outcome = decoded(writeTemp(u"vexmira-test-escape.pcx"_s, attempts.join(QLatin1Char('\n')).toUtf8()));
    QVERIFY2(outcome.error.startsWith(u"20009 "_s), qPrintable(outcome.error));
    for (const QString &attempt : std::as_const(attempts)) {
        const qsizetype at = outcome.error.indexOf(attempt + u": "_s);
        QVERIFY2(at >= 0, qPrintable(outcome.error));
        const QString result = outcome.error.mid(at + attempt.size() + 2).section(QLatin1Char('\n'), 0, 0);
        if (allowed) {
            QCOMPARE(result, u"ok"_s);
        } else {
            QVERIFY2(result.contains(u"Permission denied"_s) || result.contains(u"Operation not permitted"_s), qPrintable(attempt + u": "_s + result));
        }
    }
    QCOMPARE(readAll(victim + u"/secret.txt"_s), QByteArray("SECRET"));
    QVERIFY(!QFileInfo::exists(victim + u"/planted.txt"_s));
    if (!listener.isEmpty()) {
        QVERIFY(!listening.wasReached());
    }
}

void TestDecodeWorker::privateFoldersGoWithTheirWorkers()
{
    // each worker writes only in a folder of its own inside $TMPDIR, removed when it ends,
    // also when it crashed or was killed
    const QString good = converted(u"pcx"_s);
    if (good.isEmpty()) {
        QSKIP("no converter");
    }
    QTemporaryDir temporary;
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    DecodeWorker::shutdown();
    DecodeWorker::setPoolSize(2);
    const auto entries = [&] { return QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    QCOMPARE(mismatch(decoded(good), pattern(), 2), QString());
    QStringList folders = entries();
    QCOMPARE(folders.size(), 1);
    QVERIFY2(folders.front().startsWith(u"vexmira-worker-"_s), qPrintable(folders.front()));
    QCOMPARE(QFileInfo(temporary.filePath(folders.front())).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    const Outcome crashed = decoded(writeTemp(u"vexmira-test-crash-folder.pcx"_s, readAll(good)));
    QVERIFY2(crashed.error.endsWith(u"the decoder stopped"_s), qPrintable(crashed.error));
    DecodeWorker::setPoolSize(1);
    const Outcome looped = decoded(writeTemp(u"vexmira-test-loop-folder.pcx"_s, readAll(good)), QSize(), 500);
    QVERIFY2(looped.error.endsWith(u"the decoder stopped"_s), qPrintable(looped.error));
    if (!QStandardPaths::findExecutable(u"gs"_s).isEmpty()) {
        QCOMPARE(mismatch(decoded(writeTemp(u"folder.eps"_s, QByteArray(SimpleEps)), QSize(), 15000), simpleEpsExpected(64, 40), 8), QString());
    }
    DecodeWorker::shutdown();
    qputenv("TMPDIR", old);
    QCOMPARE(entries(), QStringList());
}

void TestDecodeWorker::privateFolderRemovalStaysInside()
{
    // what a decoder leaves behind is removed, and nothing that its links point to
    const QString outside = m_dir.filePath(u"outside"_s);
    QDir().mkpath(outside + u"/inner"_s);
    QVERIFY(writeFile(outside + u"/keep.txt"_s, "keep"));
    QVERIFY(writeFile(outside + u"/inner/keep.txt"_s, "keep"));
    const std::string made = PrivateFolder::make(m_dir.path().toStdString(), "private-");
    QVERIFY(!made.empty());
    const QString folder = QString::fromStdString(made);
    QDir().mkpath(folder + u"/a/b/c"_s);
    QVERIFY(writeFile(folder + u"/a/b/c/file"_s, "x"));
    QVERIFY(QFile::link(outside, folder + u"/link-to-folder"_s));
    QVERIFY(QFile::link(outside + u"/keep.txt"_s, folder + u"/a/link-to-file"_s));
    QVERIFY(QFile::link(outside, folder + u"/a/b/link-to-folder"_s));
    QVERIFY(PrivateFolder::remove(made));
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(readAll(outside + u"/keep.txt"_s), QByteArray("keep"));
    QCOMPARE(readAll(outside + u"/inner/keep.txt"_s), QByteArray("keep"));
    // the folder itself a link: not followed
    QVERIFY(QFile::link(outside, m_dir.filePath(u"private-link"_s)));
    QVERIFY(!PrivateFolder::remove(m_dir.filePath(u"private-link"_s).toStdString()));
    QCOMPARE(readAll(outside + u"/inner/keep.txt"_s), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(TestDecodeWorker)
#include "tst_decodeworker.moc"
