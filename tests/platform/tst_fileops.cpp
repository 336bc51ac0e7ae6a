#include "formats/runtimeerror.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "support/errorof.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

template<qsizetype N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

QChar kept(unsigned char byte)
{
    return QChar(char16_t(0xDC00 + byte));
}

bool writeBytes(const QByteArray &path, const QByteArray &data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

bool makeSocket(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// Removes a file or an empty folder when the test leaves; QTemporaryDir cannot remove names
// that are not UTF-8.
class RemoveOnExit
{
public:
    explicit RemoveOnExit(const QByteArray &path) : m_path(path) { }
    ~RemoveOnExit()
    {
        if (::unlink(m_path.constData()) != 0) {
            ::rmdir(m_path.constData());
        }
    }
    Q_DISABLE_COPY_MOVE(RemoveOnExit)

private:
    QByteArray m_path;
};

// Restores the process's working folder and $PWD when a test leaves.
class WorkingFolderGuard
{
public:
    WorkingFolderGuard() : m_folder(QDir::currentPath()), m_pwd(qgetenv("PWD")), m_hadPwd(qEnvironmentVariableIsSet("PWD")) { }
    ~WorkingFolderGuard()
    {
        QDir::setCurrent(m_folder);
        if (m_hadPwd) {
            qputenv("PWD", m_pwd);
        } else {
            qunsetenv("PWD");
        }
    }
    Q_DISABLE_COPY_MOVE(WorkingFolderGuard)

private:
    QString m_folder;
    QByteArray m_pwd;
    bool m_hadPwd;
};

// A name that is not UTF-8: a lone Latin-1 byte and a stray continuation byte.
const QByteArray nonUtf8Name = bytes("caf\xE9-\x80.txt");

} // namespace

class TestFileOps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    // file names as bytes
    void decodeKeepsBytes_data();
    void decodeKeepsBytes();
    void randomBytesRoundTrip();
    void display_data();
    void display();
    void printable_data();
    void printable();

    void attributes_data();
    void attributes();
    void statusErrors_data();
    void statusErrors();
    void length_data();
    void length();
    void inputFile_data();
    void inputFile();
    void inputFileBadNames();
    void modified_data();
    void modified();

    void readFolder();
    void readFolderEmpty();
    void readFolderErrors_data();
    void readFolderErrors();

    void absolutePath_data();
    void absolutePath();
    void workingFolderRoundTrip();
    void workingFolderFollowsShellName();
    void setWorkingFolderErrors_data();
    void setWorkingFolderErrors();

private:
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QByteArray rawPath(const QString &name) const { return QFile::encodeName(path(name)); }

    QTemporaryDir m_dir;
};

void TestFileOps::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const auto file = [&](const char *name, mode_t mode, const QByteArray &data = QByteArray()) {
        const QByteArray raw = rawPath(QString::fromLatin1(name));
        QVERIFY(writeBytes(raw, data));
        QCOMPARE(::chmod(raw.constData(), mode), 0);
    };
    const auto folder = [&](const char *name, mode_t mode) {
        const QByteArray raw = rawPath(QString::fromLatin1(name));
        QCOMPARE(::mkdir(raw.constData(), 0755), 0);
        QCOMPARE(::chmod(raw.constData(), mode), 0);
    };
    const auto link = [&](const char *target, const char *name) { QCOMPARE(::symlink(target, rawPath(QString::fromLatin1(name)).constData()), 0); };

    file("file.txt", 0644, QByteArray(1234, 'x'));
    file("empty.txt", 0644);
    file("readonly.txt", 0444);
    file("readexec", 0555);
    file("noaccess", 0000);
    file("groupwrite", 0464);
    file("otherwrite", 0446);
    file(".hidden", 0644);
    file(".hidden-readonly", 0444);
    folder("folder", 0755);
    folder(".hidden-folder", 0755);
    folder("readonly-folder", 0555);
    file("folder/.inner", 0644);
    QCOMPARE(::mkfifo(rawPath(u"fifo"_s).constData(), 0644), 0);
    QVERIFY(makeSocket(rawPath(u"socket"_s)));
    link("file.txt", "link-to-file");
    link("readonly.txt", "link-to-readonly");
    link("folder", "link-to-folder");
    link("file.txt", ".hidden-link");
    link(".hidden", "link-to-hidden");
    link("fifo", "link-to-fifo");
    link("link-to-folder", "link-to-link");
    link("missing", "dangling");
    QVERIFY(writeBytes(QFile::encodeName(m_dir.path()) + '/' + nonUtf8Name, "abc"));
    // a sparse file beyond 32 bits
    const int fd = ::open(rawPath(u"big"_s).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::ftruncate(fd, 5'000'000'000LL), 0);
    ::close(fd);
}

void TestFileOps::cleanupTestCase()
{
    ::unlink((QFile::encodeName(m_dir.path()) + '/' + nonUtf8Name).constData());
}

void TestFileOps::decodeKeepsBytes_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("ascii") << bytes("plain.txt") << u"plain.txt"_s;
    QTest::newRow("two-byte") << bytes("caf\xC3\xA9") << u"caf\u00E9"_s;
    QTest::newRow("three-byte") << bytes("\xE6\x97\xA5\xE6\x9C\xAC") << u"\u65E5\u672C"_s;
    QTest::newRow("four-byte") << bytes("\xF0\x9F\x98\x80") << u"\U0001F600"_s;
    // its low surrogate lies in the range that keeps bytes
    QTest::newRow("four-byte U+1F480") << bytes("\xF0\x9F\x92\x80") << u"\U0001F480"_s;
    QTest::newRow("four-byte U+100FF") << bytes("a\xF0\x90\x83\xBF"
                                                "b")
                                       << u"a\U000100FFb"_s;
    QTest::newRow("highest") << bytes("\xF4\x8F\xBF\xBF") << u"\U0010FFFF"_s;

    QTest::newRow("latin-1 byte") << bytes("caf\xE9") << u"caf"_s + kept(0xE9);
    QTest::newRow("lone FF") << bytes("\xFF") << QString(kept(0xFF));
    QTest::newRow("lone continuation") << bytes("a\x80"
                                                "b")
                                       << u"a"_s + kept(0x80) + u"b"_s;
    QTest::newRow("continuations") << bytes("\x80\xBF") << QString(kept(0x80)) + kept(0xBF);
    QTest::newRow("overlong slash") << bytes("\xC0\xAF") << QString(kept(0xC0)) + kept(0xAF);
    QTest::newRow("overlong three") << bytes("\xE0\x80\xAF") << QString(kept(0xE0)) + kept(0x80) + kept(0xAF);
    QTest::newRow("overlong four") << bytes("\xF0\x80\x80\xAF") << QString(kept(0xF0)) + kept(0x80) + kept(0x80) + kept(0xAF);
    QTest::newRow("surrogate ED A0 80") << bytes("\xED\xA0\x80") << QString(kept(0xED)) + kept(0xA0) + kept(0x80);
    QTest::newRow("surrogate pair encoded") << bytes("\xED\xA0\xBD\xED\xB8\x80")
                                            << QString(kept(0xED)) + kept(0xA0) + kept(0xBD) + kept(0xED) + kept(0xB8) + kept(0x80);
    QTest::newRow("above U+10FFFF") << bytes("\xF4\x90\x80\x80") << QString(kept(0xF4)) + kept(0x90) + kept(0x80) + kept(0x80);
    QTest::newRow("F5") << bytes("\xF5\x80\x80\x80") << QString(kept(0xF5)) + kept(0x80) + kept(0x80) + kept(0x80);
    QTest::newRow("truncated at end") << bytes("ab\xE2\x82") << u"ab"_s + kept(0xE2) + kept(0x82);
    QTest::newRow("truncated before ascii") << bytes("\xE2\x82x") << QString(kept(0xE2)) + kept(0x82) + u"x"_s;
    QTest::newRow("valid after invalid") << bytes("\xFF\xC3\xA9") << QString(kept(0xFF)) + u"\u00E9"_s;
    QTest::newRow("emoji after invalid") << bytes("\xFF\xF0\x9F\x92\x80") << QString(kept(0xFF)) + u"\U0001F480"_s;
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestFileOps::decodeKeepsBytes()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, decoded);
    const QString name = FileName::decode(raw);
    QCOMPARE(name, decoded);
    QCOMPARE(FileName::encode(name), raw);
    QCOMPARE(FileName::decode(raw.constData(), raw.size()), decoded);
}

// Bytes from a mix of ASCII, stray high bytes and the lead bytes of longer forms, so that valid
// and broken sequences both come up often.
void TestFileOps::randomBytesRoundTrip()
{
    QRandomGenerator random(0x5EED);
    const QList<unsigned char> interesting = {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    int valid = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray raw;
        const int length = random.bounded(1, 16);
        for (int i = 0; i < length; ++i) {
            unsigned char byte = 0;
            switch (random.bounded(4)) {
            case 0:
                byte = uchar(random.bounded(1, 0x80));
                break;
            case 1:
                byte = interesting.at(random.bounded(interesting.size()));
                break;
            case 2:
                byte = uchar(random.bounded(0x80, 0xC0));
                break;
            default:
                byte = uchar(random.bounded(1, 256));
                break;
            }
            raw.append(char(byte));
        }
        const QString name = FileName::decode(raw);
        if (FileName::encode(name) != raw) {
            QFAIL(qPrintable(u"bytes %1 come back as %2"_s.arg(QString::fromLatin1(raw.toHex(' ')), QString::fromLatin1(FileName::encode(name).toHex(' ')))));
        }
        // valid UTF-8 is plain text, without kept bytes
        const QString text = QString::fromUtf8(raw);
        if (text.toUtf8() == raw && !text.contains(QChar::ReplacementCharacter)) {
            ++valid;
            QCOMPARE(name, text);
        }
    }
    QVERIFY2(valid > 100, "the generator should produce valid UTF-8 as well");
}

void TestFileOps::display_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"Read me.txt"_s << u"Read me.txt"_s;
    QTest::newRow("unicode") << u"caf\u00E9 \u65E5"_s << u"caf\u00E9 \u65E5"_s;
    QTest::newRow("emoji") << u"\U0001F480.png"_s << u"\U0001F480.png"_s;
    QTest::newRow("newline") << u"a\nb"_s << u"a\\nb"_s;
    QTest::newRow("tab") << u"a\tb"_s << u"a\\tb"_s;
    QTest::newRow("control") << u"a\u0001b"_s << u"a\\x01b"_s;
    QTest::newRow("escape control") << u"\u001B[0m"_s << u"\\x1b[0m"_s;
    QTest::newRow("delete") << u"a\u007F"_s << u"a\\x7f"_s;
    QTest::newRow("kept byte") << u"caf"_s + kept(0xE9) << u"caf\\xe9"_s;
    QTest::newRow("kept bytes and newline") << QString(kept(0x80)) + u"\n"_s + kept(0xFF) << u"\\x80\\n\\xff"_s;
    QTest::newRow("emoji and kept byte") << u"\U0001F480"_s + kept(0x80) << u"\U0001F480\\x80"_s;
}

void TestFileOps::display()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // the digits of "\xNN" may come in either case
    const QString shown = FileName::display(name);
    QVERIFY2(shown.compare(expected, Qt::CaseInsensitive) == 0, qPrintable(shown));
    QCOMPARE(shown.size(), expected.size());
}

void TestFileOps::printable_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << bytes("a.txt") << bytes("a.txt");
    QTest::newRow("newline") << bytes("a\nb\n") << bytes("a\\nb\\n");
    QTest::newRow("invalid bytes kept") << bytes("caf\xE9\xFF") << bytes("caf\xE9\xFF");
    QTest::newRow("utf-8 kept") << bytes("\xF0\x9F\x92\x80\xC3\xA9") << bytes("\xF0\x9F\x92\x80\xC3\xA9");
    QTest::newRow("tab as is") << bytes("a\tb") << bytes("a\tb");
    QTest::newRow("invalid and newline") << bytes("\x80\n") << bytes("\x80\\n");
}

void TestFileOps::printable()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, expected);
    QCOMPARE(FileName::printable(FileName::decode(raw)), expected);
}

void TestFileOps::attributes_data()
{
    using namespace FileOps;
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::newRow("file") << u"file.txt"_s << 0;
    QTest::newRow("read-only 0444") << u"readonly.txt"_s << int(ReadOnly);
    QTest::newRow("read-only 0555") << u"readexec"_s << int(ReadOnly);
    QTest::newRow("read-only 0000") << u"noaccess"_s << int(ReadOnly);
    QTest::newRow("group write") << u"groupwrite"_s << 0;
    QTest::newRow("other write") << u"otherwrite"_s << 0;
    QTest::newRow("hidden") << u".hidden"_s << int(Hidden);
    QTest::newRow("hidden read-only") << u".hidden-readonly"_s << int(Hidden | ReadOnly);
    QTest::newRow("hidden inside a folder") << u"folder/.inner"_s << int(Hidden);
    QTest::newRow("folder") << u"folder"_s << int(Directory);
    QTest::newRow("folder trailing slash") << u"folder/"_s << int(Directory);
    QTest::newRow("hidden folder") << u".hidden-folder"_s << int(Directory | Hidden);
    QTest::newRow("hidden folder trailing slash") << u".hidden-folder/"_s << int(Directory | Hidden);
    QTest::newRow("dot is no hidden name") << u"folder/."_s << int(Directory);
    QTest::newRow("dot-dot is no hidden name") << u"folder/.."_s << int(Directory);
    QTest::newRow("inside a hidden folder") << u".hidden-folder/."_s << int(Directory);
    QTest::newRow("read-only folder") << u"readonly-folder"_s << int(Directory | ReadOnly);
    QTest::newRow("fifo") << u"fifo"_s << int(System);
    QTest::newRow("socket") << u"socket"_s << int(System);
    QTest::newRow("link to file") << u"link-to-file"_s << int(Link);
    QTest::newRow("link to read-only") << u"link-to-readonly"_s << int(Link | ReadOnly);
    QTest::newRow("link to folder") << u"link-to-folder"_s << int(Directory | Link);
    QTest::newRow("hidden link") << u".hidden-link"_s << int(Hidden | Link);
    QTest::newRow("link to hidden") << u"link-to-hidden"_s << int(Link);
    QTest::newRow("link to fifo") << u"link-to-fifo"_s << int(System | Link);
    QTest::newRow("link to link") << u"link-to-link"_s << int(Directory | Link);
    QTest::newRow("not UTF-8") << FileName::decode(nonUtf8Name) << 0;
}

void TestFileOps::attributes()
{
    QFETCH(QString, name);
    QFETCH(int, expected);
    QCOMPARE(FileOps::attributes(path(name)), expected);
    QCOMPARE(FileOps::status(path(name)).attributes, expected);
}

void TestFileOps::statusErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("missing file") << u"missing.txt"_s << QList<int>{ErrorNumber::FileNotFound};
    QTest::newRow("missing folder") << u"nowhere/file.txt"_s << QList<int>{ErrorNumber::FileNotFound, ErrorNumber::PathNotFound};
    QTest::newRow("file as folder") << u"file.txt/x"_s << QList<int>{ErrorNumber::PathNotFound};
    QTest::newRow("dangling link") << u"dangling"_s << QList<int>{ErrorNumber::FileNotFound};
    QTest::newRow("name too long") << QString(300, u'n') << QList<int>{ErrorNumber::BadFileName};
}

void TestFileOps::statusErrors()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, expected);
    const QString target = path(name);
    const int attributes = errorOf([&] { FileOps::attributes(target); });
    QVERIFY2(expected.contains(attributes), qPrintable(QString::number(attributes)));
    QCOMPARE(errorOf([&] { FileOps::length(target); }), attributes);
    QCOMPARE(errorOf([&] { FileOps::modified(target); }), attributes);
    // the empty name is no name at all
    QCOMPARE(errorOf([] { FileOps::attributes(QString()); }), int(ErrorNumber::BadFileName));
}

void TestFileOps::length_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("file") << u"file.txt"_s << qint64(1234);
    QTest::newRow("empty") << u"empty.txt"_s << qint64(0);
    QTest::newRow("link to file") << u"link-to-file"_s << qint64(1234);
    QTest::newRow("beyond 32 bits") << u"big"_s << qint64(5'000'000'000LL);
    QTest::newRow("not UTF-8") << FileName::decode(nonUtf8Name) << qint64(3);
}

void TestFileOps::length()
{
    QFETCH(QString, name);
    QFETCH(qint64, expected);
    QCOMPARE(FileOps::length(path(name)), expected);
    QCOMPARE(FileOps::status(path(name)).length, expected);
}

void TestFileOps::inputFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error"); // of the throwing open; 0 when it opens
    QTest::addColumn<int>("sizeError"); // of regularFileSize()
    QTest::addColumn<qint64>("size");
    QTest::newRow("file") << u"file.txt"_s << 0 << 0 << qint64(1234);
    QTest::newRow("empty") << u"empty.txt"_s << 0 << 0 << qint64(0);
    QTest::newRow("link to file") << u"link-to-file"_s << 0 << 0 << qint64(1234);
    QTest::newRow("beyond 32 bits") << u"big"_s << 0 << 0 << qint64(5'000'000'000LL);
    QTest::newRow("not UTF-8") << FileName::decode(nonUtf8Name) << 0 << 0 << qint64(3);
    // a pipe without a writer opens at once; neither it nor a folder has a length
    QTest::newRow("fifo") << u"link-to-fifo"_s << 0 << int(ErrorNumber::PathFileAccessError) << qint64(0);
    QTest::newRow("folder") << u"folder"_s << 0 << int(ErrorNumber::PathFileAccessError) << qint64(0);
    QTest::newRow("missing") << u"missing.txt"_s << int(ErrorNumber::FileNotFound) << 0 << qint64(0);
    QTest::newRow("dangling link") << u"dangling"_s << int(ErrorNumber::FileNotFound) << 0 << qint64(0);
}

void TestFileOps::inputFile()
{
    QFETCH(QString, name);
    QFETCH(int, error);
    QFETCH(int, sizeError);
    QFETCH(qint64, size);
    const QString target = path(name);
    QCOMPARE(errorOf([&] { FileOps::InputFile file(target); }), error);
    // the form that never fails says the same through isOpen() and error()
    const FileOps::InputFile file(target, std::nothrow);
    QCOMPARE(file.isOpen(), error == 0);
    if (!file.isOpen()) {
        QCOMPARE(file.fd(), -1);
        QCOMPARE(errorOf([&] { throw RuntimeError::fromErrno(file.error(), false, target); }), error);
        return;
    }
    QCOMPARE(file.path(), target);
    QCOMPARE(errorOf([&] { file.regularFileSize(); }), sizeError);
    if (sizeError == 0) {
        QVERIFY(file.isRegular());
        QCOMPARE(file.regularFileSize(), size);
        QCOMPARE(qint64(file.info().st_size), FileOps::length(target));
    } else {
        QVERIFY(!file.isRegular());
    }
    // the descriptor is the one that was looked at, and never the controlling terminal
    struct stat now;
    QCOMPARE(::fstat(file.fd(), &now), 0);
    QCOMPARE(now.st_ino, file.info().st_ino);
    QVERIFY(::fcntl(file.fd(), F_GETFL) & O_NONBLOCK);
    QVERIFY(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC);
}

void TestFileOps::inputFileBadNames()
{
    // the throwing open refuses a name that is none; the other form says "no such file" of it
    for (const QString &name : {QString(), u"a\0b"_s}) {
        QCOMPARE(errorOf([&] { FileOps::InputFile file(name); }), int(ErrorNumber::BadFileName));
        const FileOps::InputFile file(name, std::nothrow);
        QVERIFY(!file.isOpen());
        QCOMPARE(file.error(), ENOENT);
    }
}

void TestFileOps::modified_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<long>("nanoseconds");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("2001") << qint64(981173106) << 789'000'000L << QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6, 789), Qt::UTC);
    QTest::newRow("sub-millisecond dropped") << qint64(981173106) << 789'999'999L << QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6, 789), Qt::UTC);
    QTest::newRow("epoch") << qint64(0) << 0L << QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("before the epoch") << qint64(-1) << 500'000'000L << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC);
    QTest::newRow("after 2038") << qint64(4102444800) << 0L << QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC);
}

void TestFileOps::modified()
{
    QFETCH(qint64, seconds);
    QFETCH(long, nanoseconds);
    QFETCH(QDateTime, expected);
    const QByteArray file = rawPath(u"dated.txt"_s);
    QVERIFY(writeBytes(file, "x"));
    const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    QCOMPARE(::utimensat(AT_FDCWD, file.constData(), times, 0), 0);
    QCOMPARE(FileOps::modified(path(u"dated.txt"_s)), expected);
    QCOMPARE(FileOps::modified(path(u"dated.txt"_s)).toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    QCOMPARE(FileOps::status(path(u"dated.txt"_s)).modifiedMs, expected.toMSecsSinceEpoch());

    // a link has the date of its target
    const QByteArray link = rawPath(u"dated-link"_s);
    ::unlink(link.constData());
    QCOMPARE(::symlink("dated.txt", link.constData()), 0);
    const timespec linkTimes[2] = {{1000, 0}, {1000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, link.constData(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
    QCOMPARE(FileOps::modified(path(u"dated-link"_s)), expected);
}

void TestFileOps::readFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    QCOMPARE(::mkdir((root + "sub").constData(), 0755), 0);
    QCOMPARE(::mkdir((root + ".hidden-sub").constData(), 0755), 0);
    QVERIFY(writeBytes(root + "file", "1"));
    QVERIFY(writeBytes(root + ".hidden", "1"));
    QCOMPARE(::symlink("sub", (root + "link-sub").constData()), 0);
    QCOMPARE(::symlink("file", (root + "link-file").constData()), 0);
    QCOMPARE(::symlink("nothing", (root + "dangling").constData()), 0);
    QCOMPARE(::mkfifo((root + "fifo").constData(), 0644), 0);
    QVERIFY(writeBytes(root + nonUtf8Name, "1"));
    const RemoveOnExit removeOdd(root + nonUtf8Name);
    const QByteArray newline = bytes("two\nlines");
    QVERIFY(writeBytes(root + newline, "1"));

    struct Expected
    {
        bool isFolder;
        bool isFile;
        bool hidden;
    };
    const std::map<QByteArray, Expected> expected = {
        {"sub", {true, false, false}},
        {".hidden-sub", {true, false, true}},
        {"file", {false, true, false}},
        {".hidden", {false, true, true}},
        {"link-sub", {true, false, false}},
        {"link-file", {false, true, false}},
        {"dangling", {false, false, false}},
        {"fifo", {false, false, false}},
        {nonUtf8Name, {false, true, false}},
        {newline, {false, true, false}},
    };

    const std::vector<FileOps::FolderEntry> entries = FileOps::readFolder(dir.path());
    QCOMPARE(entries.size(), expected.size());
    std::map<QByteArray, FileOps::FolderEntry> seen;
    for (const FileOps::FolderEntry &entry : entries) {
        const QByteArray raw = FileName::encode(entry.name);
        QVERIFY2(seen.emplace(raw, entry).second, raw.constData());
    }
    for (const auto &[name, want] : expected) {
        const auto found = seen.find(name);
        QVERIFY2(found != seen.end(), name.constData());
        const FileOps::FolderEntry &entry = found->second;
        QVERIFY2(entry.isFolder == want.isFolder, name.constData());
        QVERIFY2(entry.isFile == want.isFile, name.constData());
        QVERIFY2(entry.hidden == want.hidden, name.constData());
    }
    // the name read is the one to open the file with
    const QString odd = FileName::decode(nonUtf8Name);
    QCOMPARE(seen.at(nonUtf8Name).name, odd);
    QCOMPARE(FileOps::length(dir.path() + QLatin1Char('/') + odd), qint64(1));

    // a trailing slash reads the same folder
    QCOMPARE(FileOps::readFolder(dir.path() + QLatin1Char('/')).size(), expected.size());
}

void TestFileOps::readFolderEmpty()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(FileOps::readFolder(dir.path()).empty());
}

void TestFileOps::readFolderErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::newRow("missing") << u"missing"_s << int(ErrorNumber::PathNotFound);
    QTest::newRow("missing inside missing") << u"missing/deeper"_s << int(ErrorNumber::PathNotFound);
    QTest::newRow("file") << u"file.txt"_s << int(ErrorNumber::PathNotFound);
    QTest::newRow("link to file") << u"link-to-file"_s << int(ErrorNumber::PathNotFound);
    QTest::newRow("dangling link") << u"dangling"_s << int(ErrorNumber::PathNotFound);
    QTest::newRow("fifo") << u"fifo"_s << int(ErrorNumber::PathNotFound);
}

void TestFileOps::readFolderErrors()
{
    QFETCH(QString, name);
    QFETCH(int, expected);
    QCOMPARE(errorOf([&] { FileOps::readFolder(path(name)); }), expected);
}

void TestFileOps::absolutePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("relative with ..") << u"a/../b"_s << u"/x"_s << u"/x/b"_s;
    QTest::newRow("plain relative") << u"a"_s << u"/x/y"_s << u"/x/y/a"_s;
    QTest::newRow("dots") << u"./a/./b"_s << u"/x"_s << u"/x/a/b"_s;
    QTest::newRow("dot") << u"."_s << u"/x/y"_s << u"/x/y"_s;
    QTest::newRow("empty is the base") << u""_s << u"/x"_s << u"/x"_s;
    QTest::newRow("up") << u".."_s << u"/x/y"_s << u"/x"_s;
    QTest::newRow("up to the root") << u".."_s << u"/x"_s << u"/"_s;
    QTest::newRow(".. at the root") << u".."_s << u"/"_s << u"/"_s;
    QTest::newRow("above the root") << u"../../.."_s << u"/x"_s << u"/"_s;
    QTest::newRow("above the root then down") << u"../../a"_s << u"/x"_s << u"/a"_s;
    QTest::newRow("absolute above the root") << u"/../a"_s << u"/x"_s << u"/a"_s;
    QTest::newRow("dots in a name") << u"/..foo"_s << u"/x"_s << u"/..foo"_s;
    QTest::newRow("dots in a relative name") << u"..foo"_s << u"/"_s << u"/..foo"_s;
    QTest::newRow("three dots") << u"..."_s << u"/x"_s << u"/x/..."_s;
    QTest::newRow("double slash") << u"//x"_s << u"/y"_s << u"/x"_s;
    QTest::newRow("triple slash") << u"///x//y"_s << u"/y"_s << u"/x/y"_s;
    QTest::newRow("double slash inside") << u"a//b"_s << u"/x"_s << u"/x/a/b"_s;
    QTest::newRow("double slash base") << u"a"_s << u"//x"_s << u"/x/a"_s;
    QTest::newRow("trailing slash") << u"/x/y/"_s << u"/"_s << u"/x/y"_s;
    QTest::newRow("relative trailing slash") << u"a/"_s << u"/x"_s << u"/x/a"_s;
    QTest::newRow("base trailing slash") << u"a"_s << u"/x/"_s << u"/x/a"_s;
    QTest::newRow("root") << u"/"_s << u"/x"_s << u"/"_s;
    QTest::newRow("absolute ignores base") << u"/a/b"_s << u"/x"_s << u"/a/b"_s;
    QTest::newRow("backslash is a name character") << u"a\\..\\b"_s << u"/x"_s << u"/x/a\\..\\b"_s;
    QTest::newRow("kept byte") << QString(kept(0xFF)) << u"/x"_s << u"/x/"_s + kept(0xFF);
}

void TestFileOps::absolutePath()
{
    QFETCH(QString, path);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    QCOMPARE(FileOps::absolutePath(path, base), expected);
}

void TestFileOps::workingFolderRoundTrip()
{
    WorkingFolderGuard guard;
    qunsetenv("PWD");
    const QString physical = QFileInfo(m_dir.path()).canonicalFilePath();

    FileOps::setWorkingFolder(m_dir.path());
    QCOMPARE(FileOps::workingFolder(), physical);
    QCOMPARE(QDir::currentPath(), physical);

    // relative to the working folder
    FileOps::setWorkingFolder(u"folder"_s);
    QCOMPARE(FileOps::workingFolder(), physical + u"/folder"_s);
    FileOps::setWorkingFolder(u".."_s);
    QCOMPARE(FileOps::workingFolder(), physical);

    // through a link, the folder gets its real name
    FileOps::setWorkingFolder(path(u"link-to-folder"_s));
    QCOMPARE(FileOps::workingFolder(), physical + u"/folder"_s);

    // a folder named in bytes that are not UTF-8
    const QByteArray odd = QFile::encodeName(physical) + "/dir-\xFF";
    QCOMPARE(::mkdir(odd.constData(), 0755), 0);
    const RemoveOnExit removeOdd(odd);
    FileOps::setWorkingFolder(FileName::decode(odd));
    QCOMPARE(FileName::encode(FileOps::workingFolder()), odd);
}

void TestFileOps::workingFolderFollowsShellName()
{
    WorkingFolderGuard guard;
    const QString physical = QFileInfo(m_dir.path()).canonicalFilePath();
    const QString viaLink = physical + u"/link-to-folder"_s;
    FileOps::setWorkingFolder(physical + u"/folder"_s);

    // the shell's name for the same folder
    qputenv("PWD", QFile::encodeName(viaLink));
    QCOMPARE(FileOps::workingFolder(), viaLink);
    // a name for another folder is stale
    qputenv("PWD", QFile::encodeName(physical));
    QCOMPARE(FileOps::workingFolder(), physical + u"/folder"_s);
    // a name that is not clean is not taken
    qputenv("PWD", QFile::encodeName(viaLink + u"/../link-to-folder"_s));
    QCOMPARE(FileOps::workingFolder(), physical + u"/folder"_s);
    qputenv("PWD", "relative");
    QCOMPARE(FileOps::workingFolder(), physical + u"/folder"_s);
}

void TestFileOps::setWorkingFolderErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("expected");
    QTest::newRow("missing") << u"missing"_s << int(ErrorNumber::PathNotFound);
    QTest::newRow("file") << u"file.txt"_s << int(ErrorNumber::PathNotFound);
    QTest::newRow("dangling link") << u"dangling"_s << int(ErrorNumber::PathNotFound);
    QTest::newRow("inside a file") << u"file.txt/x"_s << int(ErrorNumber::PathNotFound);
}

void TestFileOps::setWorkingFolderErrors()
{
    QFETCH(QString, name);
    QFETCH(int, expected);
    WorkingFolderGuard guard;
    const QString before = QDir::currentPath();
    QCOMPARE(errorOf([&] { FileOps::setWorkingFolder(path(name)); }), expected);
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(errorOf([] { FileOps::setWorkingFolder(QString()); }), int(ErrorNumber::BadFileName));
}

QTEST_GUILESS_MAIN(TestFileOps)
#include "tst_fileops.moc"
