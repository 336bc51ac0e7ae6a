/*
 * Tests the registry reader against small Wine prefixes built on disk for the purpose. Before each
 * test a fresh temporary prefix gets a machine hive, a user hive, a drive_c tree and the
 * dosdevices links, and WINEPREFIX is pointed at it, so the calls under test find it through the
 * environment. The tests then open keys, query values and convert Windows paths, and compare the
 * results with the text of the hives and the folders made on disk. Some tests replace, damage or
 * remove a hive midway to check what is read again and what open keys still see.
 */
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Registry::Code::FileNotFound;
using Registry::Code::InvalidHandle;
using Registry::Code::InvalidParameter;
using Registry::Code::MoreData;
using Registry::Code::Success;
using Registry::Root::ClassesRoot;
using Registry::Root::CurrentUser;
using Registry::Root::LocalMachine;

namespace {

// A machine hive as Wine writes it, with the keys of the system information tool.
const QByteArray machineHive = QByteArrayLiteral("WINE REGISTRY Version 2\n"
                                                 ";; All keys relative to \\\\Machine\n"
                                                 "\n"
                                                 "#arch=win32\n"
                                                 "\n"
                                                 "[Software\\\\Classes\\\\.txt] 1700000000\n"
                                                 "#time=1d9a0b0c0d0e0f0\n"
                                                 "@=\"txtfile\"\n"
                                                 "\n"
                                                 "[Software\\\\Microsoft\\\\Shared Tools\\\\MSINFO] 1700000000\n"
                                                 "#time=1d9a0b0c0d0e0f0\n"
                                                 "\"PATH\"=\"C:\\\\Program Files\\\\Common Files\\\\MSInfo\\\\msinfo32.exe\"\n"
                                                 "\n"
                                                 "[Software\\\\Microsoft\\\\Shared Tools Location] 1700000000\n"
                                                 "#time=1d9a0b0c0d0e0f0\n"
                                                 "\"MSINFO\"=\"C:\\\\Program Files\\\\Common Files\\\\MSInfo\"\n"
                                                 "\n"
                                                 "[Software\\\\Vexmira\\\\Values] 1700000000\n"
                                                 "#time=1d9a0b0c0d0e0f0\n"
                                                 "@=\"default\"\n"
                                                 "\"Terminated\"=\"hello world\"\n"
                                                 "\"Unterminated\"=hex(1):68,00,65,00,6c,00,6c,00,6f,00,20,00,77,00,6f,00,72,00,6c,00,\\\n"
                                                 "  64,00\n"
                                                 "\"Cafe\"=\"caf\\xe9\"\n"
                                                 "\"Expand\"=str(2):\"%SystemRoot%\"\n"
                                                 "\"Multi\"=str(7):\"a\\0b\\0\"\n"
                                                 "\"Number\"=dword:fffffffe\n"
                                                 "\"Bytes\"=hex:01,02,03\n"
                                                 "\"Empty\"=hex:\n");

// This hive has no #arch and no #time lines, so the tests that use it also need the reader to do
// without them. "Control Panel" has no section of its own: it exists as the parent of "Control
// Panel\Desktop", and one test opens it by that name.
const QByteArray userHive = QByteArrayLiteral("WINE REGISTRY Version 2\n"
                                              ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
                                              "\n"
                                              "[Control Panel\\\\Desktop] 1700000000\n"
                                              "\"Wallpaper\"=\"w\"\n");

// Truncates an existing file in place, so its inode stays the same, unlike replaceFile(). The
// QFile destructor closes the file and flushes what it buffered, so a caller can read the file
// back as soon as this returns. A short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Replaces the file by a new one, as Wine saves its hives: a new inode in the same place.
bool replaceFile(const QString &path, const QByteArray &data)
{
    // The temporary file lies next to its target, so that rename() stays within one file system
    // and swaps the file in one step. If the write fails, the rename is not tried and the old hive
    // stays.
    const QString temporary = path + u".new"_s;
    return writeFile(temporary, data) && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

// The value's data read through a buffer of exactly its size, with its type; std::nullopt (and
// the code) on a failure.
std::optional<QByteArray> readValue(Registry::Key key, const QString &name, uint32_t *type, int32_t *code = nullptr)
{
    // Two calls are needed: the first passes no buffer and only learns the size, the second passes
    // a buffer of that size. For a 12-byte text the first sets size to 12 and the second must fit
    // exactly. An empty value gives size 0 and a second call with no room, which must still
    // succeed.
    uint32_t size = 0;
    int32_t result = Registry::queryValue(key, name, type, nullptr, &size);
    if (result == Success) {
        QByteArray data(qsizetype(size), '\0');
        result = Registry::queryValue(key, name, type, data.data(), &size);
        // Cut to the size the second call reports, so a value that came back shorter than
        // announced would show up as a difference in the caller's comparison.
        data.truncate(size);
        if (result == Success) {
            return data;
        }
    }
    // The code is stored on failure alone; after a success the caller's variable keeps its old
    // value.
    if (code) {
        *code = result;
    }
    return std::nullopt;
}

} // namespace

// Qt Test calls the private slots as tests and runs init() before and cleanup() after each of
// them, once per data row where a matching slot ending in _data supplies rows. No test therefore
// sees files that another one changed.
class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void values_data();
    void values();
    void bufferSizes_data();
    void bufferSizes();
    void keysAndHandles();
    void hiveThatCannotBeRead_data();
    void hiveThatCannotBeRead();
    void hiveReadAgainWhenItChanges();
    void defaultPrefix();
    void linuxPath_data();
    void linuxPath();
    void linuxPathWithoutDosDevices();

private:
    // Canonical path of the prefix, from which the tests build file names and expected results.
    QString m_prefix;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_other; // the folder of drive D:
};

void TestRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_other = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_other->isValid());
    // The temporary folder may be reached through a symbolic link. Resolving it here lets the
    // expected paths be compared as plain strings with what the path conversion returns.
    m_prefix = QFileInfo(m_dir->path()).canonicalFilePath();
    qputenv("WINEPREFIX", QFile::encodeName(m_prefix));
    QVERIFY(writeFile(m_prefix + u"/system.reg"_s, machineHive));
    QVERIFY(writeFile(m_prefix + u"/user.reg"_s, userHive));
    QDir prefix(m_prefix);
    QVERIFY(prefix.mkpath(u"drive_c/Program Files/Common Files/MSInfo"_s));
    QVERIFY(prefix.mkpath(u"drive_c/windows/system32"_s));
    // Two folders that differ in case alone, for the row in which the exact spelling must win.
    // This needs a file system that tells upper case from lower case.
    QVERIFY(prefix.mkpath(u"drive_c/Both/dup"_s));
    QVERIFY(prefix.mkpath(u"drive_c/Both/DUP"_s));
    // The name on disk is MSInfo32.exe while the hive says msinfo32.exe, so a conversion that
    // merely copied the spelling it was given would not match the real file.
    QVERIFY(writeFile(m_prefix + u"/drive_c/Program Files/Common Files/MSInfo/MSInfo32.exe"_s, "MZ"));
    QVERIFY(prefix.mkpath(u"dosdevices"_s));
    // The link target is relative to the dosdevices folder that holds the link, so it leads to
    // drive_c in the same prefix.
    QVERIFY(QFile::link(u"../drive_c"_s, m_prefix + u"/dosdevices/c:"_s));
    QVERIFY(QFile::link(u"/"_s, m_prefix + u"/dosdevices/z:"_s));
    QVERIFY(QFile::link(m_other->path(), m_prefix + u"/dosdevices/d:"_s));
    QVERIFY(QDir(m_other->path()).mkpath(u"Data/Deep"_s));
}

void TestRegistry::cleanup()
{
    // Resetting the pointers deletes both temporary folders with their contents.
    m_dir.reset();
    m_other.reset();
    qunsetenv("WINEPREFIX");
}

// Every kind of value through the ANSI view: text in UTF-8 with the terminator it was stored with.
void TestRegistry::values_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");

    // The length is given because the last byte is a NUL: built from the bare literal, the array
    // would stop before it and hold 11 bytes instead of 12.
    QTest::newRow("text stored with its terminator: 12 bytes") << u"Terminated"_s << 1u << QByteArray("hello world\0", 12);
    // The hive stores this text as 22 bytes of UTF-16, two for each of 11 characters, with no
    // terminator. The result must be 11 bytes, with none added.
    QTest::newRow("text stored without it: 11 bytes") << u"Unterminated"_s << 1u << QByteArray("hello world");
    QTest::newRow("default value") << u""_s << 1u << QByteArray("default\0", 8);
    QTest::newRow("name in another case") << u"TERMINATED"_s << 1u << QByteArray("hello world\0", 12);
    // The hive escapes the last letter as \xe9, one character that takes two bytes in UTF-8: 3 + 2
    // + 1 for the terminator makes 6.
    QTest::newRow("text outside ASCII in UTF-8") << u"Cafe"_s << 1u << QByteArray("caf\xc3\xa9\0", 6);
    // The variable is returned as written, not replaced by its value: 12 characters and the
    // terminator make 13 bytes.
    QTest::newRow("expand string") << u"Expand"_s << 2u << QByteArray("%SystemRoot%\0", 13);
    // The stored text already holds a NUL after each of its two strings, and the terminator of the
    // whole list follows: a, NUL, b, NUL, NUL.
    QTest::newRow("multi-string") << u"Multi"_s << 7u << QByteArray("a\0b\0\0", 5);
    // The hive writes the number as fffffffe; the data comes back with the lowest byte first, so
    // fe leads.
    QTest::newRow("dword as stored") << u"Number"_s << 4u << QByteArray("\xfe\xff\xff\xff", 4);
    QTest::newRow("binary") << u"Bytes"_s << 3u << QByteArray("\x01\x02\x03");
    QTest::newRow("empty binary") << u"Empty"_s << 3u << QByteArray();
}

void TestRegistry::values()
{
    QFETCH(QString, name);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);

    Registry::Key key = 0;
    // The spelling differs from the hive's "Software\Vexmira\Values" in all three parts, so each
    // row also relies on key names being matched without regard to case.
    QCOMPARE(Registry::openKey(LocalMachine, u"SOFTWARE\\vexmira\\VALUES"_s, &key), Success);
    uint32_t readType = 0;
    // A failed read gives std::nullopt, which equals no byte array, not even the empty one of the
    // "empty binary" row.
    QCOMPARE(readValue(key, name, &readType), data);
    QCOMPARE(readType, type);
    QCOMPARE(Registry::closeKey(key), Success);
}

// The caller's buffer: what fits is written with its size, what does not is refused with the size
// it needs and the buffer untouched.
void TestRegistry::bufferSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bufferSize"); // -1: no buffer
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("sizeAfter");

    QTest::newRow("exact fit") << u"Terminated"_s << 12 << int(Success) << 12u;
    QTest::newRow("room to spare") << u"Terminated"_s << 1024 << int(Success) << 12u;
    QTest::newRow("one byte short") << u"Terminated"_s << 11 << int(MoreData) << 12u;
    QTest::newRow("unterminated in its size") << u"Unterminated"_s << 11 << int(Success) << 11u;
    // This row and the next both pass a size of 0. What differs is the pointer: with a buffer the
    // call is refused with MoreData, without one it succeeds as a question for the size.
    QTest::newRow("no room at all") << u"Number"_s << 0 << int(MoreData) << 4u;
    QTest::newRow("size asked alone") << u"Terminated"_s << -1 << int(Success) << 12u;
    // A value that is not there must leave the caller's size alone, so 1024 comes back and not 0.
    QTest::newRow("missing value") << u"Absent"_s << 1024 << int(FileNotFound) << 1024u;
}

void TestRegistry::bufferSizes()
{
    QFETCH(QString, name);
    QFETCH(int, bufferSize);
    QFETCH(int, code);
    QFETCH(uint, sizeAfter);

    Registry::Key key = 0;
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Vexmira\\Values"_s, &key), Success);
    // The buffer has 16 bytes more than the call is told about, and all of it is filled with 0x55,
    // so that a write past the stated size shows. The -1 of the row without a buffer counts as 0
    // here.
    QByteArray buffer(qMax(bufferSize, 0) + 16, '\x55');
    uint32_t size = uint32_t(qMax(bufferSize, 0));
    QCOMPARE(Registry::queryValue(key, name, nullptr, bufferSize < 0 ? nullptr : buffer.data(), &size), code);
    QCOMPARE(size, sizeAfter);
    // The number of bytes the call was allowed to change. With room to spare the buffer has 1040
    // bytes, 12 of them written, and the other 1028 must still be 0x55. After MoreData with 11
    // bytes offered, all 27 must be.
    const qsizetype written = code == Success && bufferSize >= 0 ? qsizetype(sizeAfter) : 0;
    QCOMPARE(buffer.sliced(written), QByteArray(buffer.size() - written, '\x55'));
    QCOMPARE(Registry::closeKey(key), Success);
}

void TestRegistry::keysAndHandles()
{
    Registry::Key tools = 0;
    // No section of the hive is named "Shared Tools" alone; the key exists because MSINFO lies
    // below it.
    QCOMPARE(Registry::openKey(LocalMachine, u"software\\MICROSOFT\\shared tools"_s, &tools), Success);
    // a key below an open one, and the same key again through an empty path
    Registry::Key msinfo = 0;
    QCOMPARE(Registry::openKey(tools, u"Msinfo"_s, &msinfo), Success);
    QVERIFY(msinfo != tools);
    Registry::Key again = 0;
    QCOMPARE(Registry::openKey(msinfo, QString(), &again), Success);
    // Each open gives a handle of its own, even for the same key, and each has to be closed
    // separately: msinfo still works after again is closed.
    QVERIFY(again != msinfo);
    uint32_t type = 0;
    QCOMPARE(readValue(again, u"path"_s, &type), QByteArray("C:\\Program Files\\Common Files\\MSInfo\\msinfo32.exe\0", 50));
    QCOMPARE(Registry::closeKey(again), Success);

    // A recognisable number that shows whether a failed open writes to the caller's handle. It
    // must not.
    Registry::Key untouched = 12345;
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Microsoft\\Shared Tools\\Missing"_s, &untouched), FileNotFound);
    QCOMPARE(untouched, Registry::Key(12345));
    // "Shared" is the start of two key names in the hive but not a key itself, so names have to
    // match up to a separator and not merely as a prefix.
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Microsoft\\Shared"_s, &untouched), FileNotFound);
    QCOMPARE(Registry::openKey(LocalMachine, u"Software"_s, nullptr), InvalidParameter);

    // closed handles and made-up ones are refused; roots close without effect
    QCOMPARE(Registry::closeKey(msinfo), Success);
    QCOMPARE(Registry::closeKey(msinfo), InvalidHandle);
    int32_t code = 0;
    // The closed handle is already refused when readValue() asks for the size, and that code is
    // the one passed on.
    QCOMPARE(readValue(msinfo, u"PATH"_s, &type, &code), std::nullopt);
    QCOMPARE(code, InvalidHandle);
    QCOMPARE(Registry::openKey(msinfo, u"x"_s, &untouched), InvalidHandle);
    QCOMPARE(Registry::openKey(0x80000005, u"Software"_s, &untouched), InvalidHandle);
    QCOMPARE(Registry::closeKey(LocalMachine), Success);
    QCOMPARE(Registry::closeKey(tools), Success);
    char byte = 0;
    // A buffer without a size cannot be filled, since the call would not know its length. That
    // LocalMachine is still accepted as a handle also shows that closing it above did nothing.
    QCOMPARE(Registry::queryValue(LocalMachine, u"x"_s, nullptr, &byte, nullptr), InvalidParameter);

    // the user's hive and the classes of the machine
    Registry::Key desktop = 0;
    QCOMPARE(Registry::openKey(CurrentUser, u"Control Panel\\Desktop"_s, &desktop), Success);
    QCOMPARE(readValue(desktop, u"Wallpaper"_s, &type), QByteArray("w\0", 2));
    QCOMPARE(Registry::closeKey(desktop), Success);
    // This key is in the machine hive alone, so finding it here would mean that the two roots were
    // mixed up.
    QCOMPARE(Registry::openKey(CurrentUser, u"Software\\Microsoft\\Shared Tools"_s, &desktop), FileNotFound);
    Registry::Key txt = 0;
    // ClassesRoot leads to Software\Classes of the machine hive, where the section is spelled
    // .txt.
    QCOMPARE(Registry::openKey(ClassesRoot, u".TXT"_s, &txt), Success);
    QCOMPARE(readValue(txt, QString(), &type), QByteArray("txtfile\0", 8));
    QCOMPARE(Registry::closeKey(txt), Success);
}

// A hive that is missing or cannot be read has no keys, and reading it never blocks.
void TestRegistry::hiveThatCannotBeRead_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("missing") << u"missing"_s;
    QTest::newRow("not a hive") << u"regedit"_s;
    QTest::newRow("empty") << u"empty"_s;
    QTest::newRow("a folder") << u"folder"_s;
    QTest::newRow("a pipe") << u"pipe"_s;
    QTest::newRow("over the size cap") << u"huge"_s;
    QTest::newRow("unreadable") << u"unreadable"_s;
}

void TestRegistry::hiveThatCannotBeRead()
{
    QFETCH(QString, kind);

    // the good hive first, so that a cached copy would show
    Registry::Key key = 0;
    // This open must succeed, or the failures expected below would prove nothing.
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Microsoft"_s, &key), Success);
    QCOMPARE(Registry::closeKey(key), Success);

    const QString path = m_prefix + u"/system.reg"_s;
    // With the kind "missing" this is all that happens: no branch below puts a file back.
    QVERIFY(QFile::remove(path));
    if (kind == u"regedit"_s) {
        // The text names the very key that is looked up, but under another header, so the file has
        // to be rejected by its first line.
        QVERIFY(writeFile(path, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft]\n"));
    } else if (kind == u"empty"_s) {
        QVERIFY(writeFile(path, QByteArray()));
    } else if (kind == u"folder"_s) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == u"pipe"_s) {
        // Opening a pipe for reading normally waits for a writer, and there is none here. A reader
        // that did so would hang the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"huge"_s) {
        // the size counts, not what is read: a sparse file that starts as a good hive
        QVERIFY(writeFile(path, machineHive));
        // One byte over 64 MiB. Lengthening the file this way fills it with zeros without writing
        // them, so the row stays quick, and the valid hive at the start would be found if the size
        // were not checked first.
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), 64 * 1024 * 1024 + 1), 0);
    } else if (kind == u"unreadable"_s) {
        // Permissions do not stop root from reading, so the row could not show anything.
        if (::geteuid() == 0) {
            QSKIP("root reads every file");
        }
        QVERIFY(writeFile(path, machineHive));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Microsoft"_s, &key), FileNotFound);
    // Not even the root itself opens without a readable hive, though an empty path names no key
    // that could be missing.
    QCOMPARE(Registry::openKey(LocalMachine, QString(), &key), FileNotFound);
    QCOMPARE(Registry::queryValue(LocalMachine, u"x"_s, nullptr, nullptr, nullptr), FileNotFound);
    // the user's hive is another file
    QCOMPARE(Registry::openKey(CurrentUser, u"Control Panel"_s, &key), Success);
    QCOMPARE(Registry::closeKey(key), Success);
}

// The hive is read again when the file changes; a key opened before keeps the hive it saw.
void TestRegistry::hiveReadAgainWhenItChanges()
{
    const QString path = m_prefix + u"/system.reg"_s;
    Registry::Key before = 0;
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Vexmira\\Values"_s, &before), Success);

    // The copy shares its data with machineHive until replace() changes it, which leaves the
    // constant as it was for the other tests.
    QByteArray changed = machineHive;
    changed.replace("\"Terminated\"=\"hello world\"", "\"Terminated\"=\"changed\"");
    QVERIFY(replaceFile(path, changed));
    Registry::Key after = 0;
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Vexmira\\Values"_s, &after), Success);
    uint32_t type = 0;
    QCOMPARE(readValue(after, u"Terminated"_s, &type), QByteArray("changed\0", 8));
    // The key opened first still answers with the old text although the same path now gives the
    // new one, so the old hive has to stay in memory as long as a handle uses it.
    QCOMPARE(readValue(before, u"Terminated"_s, &type), QByteArray("hello world\0", 12));

    // written in place, same size, same second: the time in nanoseconds tells
    changed.replace("\"Terminated\"=\"changed\"", "\"Terminated\"=\"CHANGED\"");
    // Written without a new inode, and both spellings have seven letters, so neither the file's
    // identity nor its size gives the change away.
    QVERIFY(writeFile(path, changed));
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second sets the
    // modification time to a fixed second and one nanosecond.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 1}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    Registry::Key third = 0;
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Vexmira\\Values"_s, &third), Success);
    QCOMPARE(readValue(third, u"Terminated"_s, &type), QByteArray("CHANGED\0", 8));

    QVERIFY(QFile::remove(path));
    Registry::Key gone = 0;
    QCOMPARE(Registry::openKey(LocalMachine, u"Software\\Vexmira\\Values"_s, &gone), FileNotFound);
    // Removing the file stops new opens, but a key that is already open still has its values.
    QCOMPARE(readValue(after, u"Terminated"_s, &type), QByteArray("changed\0", 8));
    // The handle gone is not in the list because its open failed.
    for (const Registry::Key key : {before, after, third}) {
        QCOMPARE(Registry::closeKey(key), Success);
    }
}

void TestRegistry::defaultPrefix()
{
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir fakeHome;
    QVERIFY(fakeHome.isValid());
    qputenv("HOME", QFile::encodeName(fakeHome.path()));
    qputenv("WINEPREFIX", "");
    QVERIFY(QDir(fakeHome.path()).mkdir(u".wine"_s));
    QVERIFY(writeFile(fakeHome.path() + u"/.wine/system.reg"_s, "WINE REGISTRY Version 2\n[Software\\\\Home]\n\"V\"=dword:1\n"));
    // The results are kept in variables and compared after HOME is restored, because a failing
    // QCOMPARE returns from the function at once.
    const QString prefix = Registry::winePrefix();
    Registry::Key key = 0;
    const int32_t code = Registry::openKey(LocalMachine, u"Software\\Home"_s, &key);
    qputenv("HOME", home);
    QCOMPARE(prefix, QDir::cleanPath(fakeHome.path() + u"/.wine"_s));
    QCOMPARE(code, Success);
    QCOMPARE(Registry::closeKey(key), Success);
}

// Windows paths to Linux ones; $P stands for the prefix, $D for the folder of drive D:.
void TestRegistry::linuxPath_data()
{
    QTest::addColumn<QString>("windowsPath");
    QTest::addColumn<QString>("linuxPath");

    QTest::newRow("exact names") << u"C:\\Program Files\\Common Files\\MSInfo\\MSInfo32.exe"_s
                                 << u"$P/drive_c/Program Files/Common Files/MSInfo/MSInfo32.exe"_s;
    QTest::newRow("names in other cases") << u"c:\\PROGRAM FILES\\common files\\msinfo\\msinfo32.EXE"_s
                                          << u"$P/drive_c/Program Files/Common Files/MSInfo/MSInfo32.exe"_s;
    QTest::newRow("the exact name before another case") << u"C:\\both\\dup"_s << u"$P/drive_c/Both/dup"_s;
    // Folders that exist take their spelling from the disk, so WINDOWS becomes windows and
    // System32 becomes system32. From the first name that is not found, the rest stays as given.
    QTest::newRow("a missing file keeps its spelling") << u"C:\\WINDOWS\\System32\\Missing\\Tool.exe"_s << u"$P/drive_c/windows/system32/Missing/Tool.exe"_s;
    QTest::newRow("a folder with its trailing backslash") << u"C:\\Program Files\\"_s << u"$P/drive_c/Program Files"_s;
    QTest::newRow("the drive alone") << u"C:"_s << u"$P/drive_c"_s;
    QTest::newRow("the drive's root") << u"c:\\"_s << u"$P/drive_c"_s;
    // The single dot is dropped, the double dot takes back "windows", and the doubled backslash
    // counts as one, which leaves "Program Files" and "common files" to be looked up from the
    // drive's root.
    QTest::newRow("dots, doubled and forward separators")
        << u"C:\\windows\\.\\..\\\\Program Files/./common files"_s << u"$P/drive_c/Program Files/Common Files"_s;
    // Further steps up at the root of the drive have no effect, so the path cannot reach the
    // prefix folder above drive_c.
    QTest::newRow("never above the drive") << u"C:\\..\\..\\windows"_s << u"$P/drive_c/windows"_s;
    QTest::newRow("long path prefix") << u"\\\\?\\C:\\Windows"_s << u"$P/drive_c/windows"_s;
    QTest::newRow("NT path prefix") << u"\\??\\c:\\Windows"_s << u"$P/drive_c/windows"_s;
    QTest::newRow("Z: is the root") << u"Z:\\"_s << u"/"_s;
    QTest::newRow("a path under Z:") << u"z:\\$P\\DRIVE_C"_s << u"$P/drive_c"_s;
    // The link d: leads out of the prefix. Data and Deep exist there and take their case from the
    // disk; x.exe does not exist and keeps its own.
    QTest::newRow("another drive through its link") << u"D:\\data\\deep\\x.exe"_s << u"$D/Data/Deep/x.exe"_s;
    // An empty result stands for a path that has no Linux counterpart, here and in the rows below.
    QTest::newRow("a drive without a link") << u"E:\\x.exe"_s << QString();
    QTest::newRow("a relative path") << u"Program Files\\x.exe"_s << QString();
    QTest::newRow("no drive") << u"\\windows\\x.exe"_s << QString();
    QTest::newRow("a network path") << u"\\\\server\\share\\x.exe"_s << QString();
    QTest::newRow("a digit for a drive") << u"1:\\x"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    // The length of 11 is given so that the text goes on past the NUL in its middle.
    QTest::newRow("a NUL") << QStringView(u"C:\\win\0dows", 11).toString() << QString();
    // Three characters of drive and root and 32765 more make 32768.
    QTest::newRow("over the length cap") << u"C:\\"_s + QString(32765, u'a') << QString();
}

void TestRegistry::linuxPath()
{
    QFETCH(QString, windowsPath);
    QFETCH(QString, linuxPath);

    // The link d: was made with the path as the temporary folder reported it; the result is
    // expected with symbolic links resolved, so $D has to be resolved as well.
    const QString other = QFileInfo(m_other->path()).canonicalFilePath();
    // the prefix inside a path of Z: is written the Windows way
    windowsPath.replace(u"$P"_s, QString(m_prefix).replace(u'/', u'\\'));
    linuxPath.replace(u"$P"_s, m_prefix).replace(u"$D"_s, other);
    // A null QString equals an empty one, so the rows without a result accept either.
    QCOMPARE(Registry::linuxPath(windowsPath), linuxPath);
}

// A prefix without its dosdevices folder still has C: and Z:, as Wine sets them up.
void TestRegistry::linuxPathWithoutDosDevices()
{
    QVERIFY(QDir(m_prefix + u"/dosdevices"_s).removeRecursively());
    QCOMPARE(Registry::linuxPath(u"C:\\WINDOWS"_s), m_prefix + u"/drive_c/windows"_s);
    QCOMPARE(Registry::linuxPath(u"Z:\\tmp"_s), u"/tmp"_s);
    // D: has no such default: without its link the drive does not exist.
    QCOMPARE(Registry::linuxPath(u"D:\\data"_s), QString());
}

// Runs the tests without a graphical application, so no display is needed. The moc file is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
