#include "formats/profiletext.h"
#include "formats/runtimeerror.h"
#include "platform/atomicfile.h"
#include "platform/filename.h"
#include "platform/profile.h"
#include "support/errorof.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Byte arrays from literals that may hold NUL bytes.
template<qsizetype N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A profile that uses every kind of line, with CRLF ends.
const QByteArray sampleProfile = QByteArrayLiteral("; settings of the viewer\r\n"
                                                   "[General]\r\n"
                                                   "  Width = 640\r\n"
                                                   "Title=\"Main window\"\r\n"
                                                   "; the last folder shown\r\n"
                                                   "Folder=/home/user\r\n"
                                                   "\r\n"
                                                   "[Recent]\r\n"
                                                   "File1=a.txt\r\n"
                                                   "\r\n");

} // namespace

class TestProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void findValue_data();
    void findValue();
    void findValueWithinContentCap_data();
    void findValueWithinContentCap();

    void withValue_data();
    void withValue();
    void withValueRefusesWhatCannotBeReadBack_data();
    void withValueRefusesWhatCannotBeReadBack();
    void storedValueReadsBack_data();
    void storedValueReadsBack();

    void readFallsBackToDefault_data();
    void readFallsBackToDefault();
    void readCutsToBufferSize_data();
    void readCutsToBufferSize();
    void readDecodesText_data();
    void readDecodesText();
    void readHugeFile();
    void readBinaryGarbage();

    void writeCreatesAndUpdates();
    void writeKeepsOtherBytes();
    void fileNamesAsBytes();
    void writeFailureLeavesOldFile_data();
    void writeFailureLeavesOldFile();
    void failedFolderSyncIsReported();
    void writeToReadOnlyFolder_data();
    void writeToReadOnlyFolder();
    void writeRefusedAboveCap_data();
    void writeRefusedAboveCap();
    void writeRefusesOtherThanRegularFiles_data();
    void writeRefusesOtherThanRegularFiles();
    void writeThroughSymbolicLink_data();
    void writeThroughSymbolicLink();
    void writeKeepsPermissions();
    void atomicWriteReportsMissingFolder();
};

void TestProfile::cleanup()
{
    AtomicFileTesting::setFailure(AtomicFileTesting::Step::None);
}

void TestProfile::findValue_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("value");

    const auto row = [](const char *name, const QByteArray &content, const QByteArray &section, const QByteArray &key, const std::optional<QByteArray> &value) {
        QTest::newRow(name) << content << section << key << value.has_value() << value.value_or(QByteArray());
    };
    const std::nullopt_t missing = std::nullopt;
    const QByteArray longLine = "k=" + QByteArray(ProfileText::MaxLineBytes, 'x');

    // name matching
    row("plain", "[a]\nk=v\n", "a", "k", "v");
    row("section case", "[Main]\nk=v\n", "mAIN", "k", "v");
    row("key case", "[a]\nWidth=1\n", "a", "WIDTH", "1");
    row("non-ASCII names are exact", "[\xc3\x89t\xc3\xa9]\nk=v\n", "\xc3\xa9t\xc3\xa9", "k", missing);
    row("blanks in header", "  [ \tMain  ]  \nk=v\n", "main", "k", "v");
    row("blanks in caller's names", "[a b]\nk=v\n", " \ta b ", "\tk ", "v");
    row("inner blanks count", "[a b]\nk=v\n", "ab", "k", missing);
    row("text after header", "[a] ; note\nk=v\n", "a", "k", "v");
    row("empty section name", "[]\nk=v\n", "", "k", "v");
    row("empty key", "[a]\n=v\n", "a", "", "v");

    // values
    row("blanks around entry", "[a]\n \t key \t=\t value  \n", "a", "key", "value");
    row("inner blanks kept", "[a]\nk= two  words \n", "a", "k", "two  words");
    row("empty value", "[a]\nk=\n", "a", "k", "");
    row("equals in value", "[a]\nk=x=y\n", "a", "k", "x=y");
    row("double quotes", "[a]\nk=\"v\"\n", "a", "k", "v");
    row("single quotes", "[a]\nk='v'\n", "a", "k", "v");
    row("blanks inside quotes kept", "[a]\nk = \" v \" \n", "a", "k", " v ");
    row("one pair only", "[a]\nk=\"\"v\"\"\n", "a", "k", "\"v\"");
    row("mixed quotes kept", "[a]\nk=\"v'\n", "a", "k", "\"v'");
    row("lone quote kept", "[a]\nk=\"\n", "a", "k", "\"");
    row("empty quotes", "[a]\nk=''\n", "a", "k", "");
    row("semicolon in value", "[a]\nk=v ; not a comment\n", "a", "k", "v ; not a comment");

    // which line counts
    row("comment", "[a]\n;k=1\n", "a", "k", missing);
    row("indented comment", "[a]\n  ;k=1\nk=2\n", "a", "k", "2");
    row("first key wins", "[a]\nk=1\nK=2\n", "a", "k", "1");
    row("first section wins", "[a]\nx=1\n[b]\nk=2\n[A]\nk=3\n", "a", "k", missing);
    row("key in another section", "[a]\nx=1\n[b]\nk=2\n", "a", "k", missing);
    row("key after the section", "[a]\n[b]\nk=2\n", "a", "k", missing);
    row("key before any section", "k=0\n[a]\nx=1\n", "a", "k", missing);
    row("missing section", "[a]\nk=1\n", "b", "k", missing);
    row("missing key", "[a]\nk=1\n", "a", "x", missing);
    row("empty content", "", "a", "k", missing);
    row("line without equals", "[a]\nk\nk=2\n", "a", "k", "2");
    row("unterminated header", "[a]\n[b\nk=1\n", "a", "k", "1");
    row("no final line end", "[a]\nk=v", "a", "k", "v");
    row("line at the length cap", "[a]\n" + longLine.chopped(2) + "\n", "a", "k", QByteArray(ProfileText::MaxLineBytes - 2, 'x'));
    row("longer line skipped", "[a]\n" + longLine + "\nk=2\n", "a", "k", "2");
    row("long header skipped", "[a]\n[b]" + QByteArray(ProfileText::MaxLineBytes, ' ') + "\nk=1\n", "a", "k", "1");

    // tolerated bytes
    row("BOM", "\xef\xbb\xbf[a]\nk=v\n", "a", "k", "v");
    row("BOM only once", "\xef\xbb\xbf\xef\xbb\xbf[a]\nk=v\n", "a", "k", missing);
    row("CRLF", "[a]\r\nx=1\r\nk=v\r\n", "a", "k", "v");
    row("lone CR", "[a]\rx=1\rk=v\r", "a", "k", "v");
    row("mixed line ends", "[a]\r\nx=1\rk=v\n", "a", "k", "v");
    row("NUL before the entry", bytes("[a]\nx=\0\0\n\0\nk=v\n"), "a", "k", "v");
    row("NUL in a value", bytes("[a]\nk=x\0y\n"), "a", "k", bytes("x\0y"));
    row("NUL in names", bytes("[a\0b]\nk\0=v\n"), bytes("a\0b"), bytes("k\0"), "v");
}

void TestProfile::findValue()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(bool, found);
    QFETCH(QByteArray, value);

    const std::optional<QByteArray> result = ProfileText::findValue(content, section, key);
    QCOMPARE(result.has_value(), found);
    if (found) {
        QCOMPARE(*result, value);
    }
}

void TestProfile::findValueWithinContentCap_data()
{
    QTest::addColumn<qsizetype>("entryEnd"); // where "k=v" ends, relative to the cap
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<bool>("found");

    QTest::newRow("well inside") << qsizetype(-100) << "\n"_ba << true;
    QTest::newRow("line end right at the cap") << qsizetype(0) << "\n"_ba << true;
    QTest::newRow("CRLF split by the cap") << qsizetype(-1) << "\r\n"_ba << true;
    QTest::newRow("cut by the cap") << qsizetype(1) << "\n"_ba << false;
    QTest::newRow("beyond") << qsizetype(100) << "\n"_ba << false;
}

void TestProfile::findValueWithinContentCap()
{
    QFETCH(qsizetype, entryEnd);
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, found);

    // "[a]\n", filler lines, then "k=vvv...", placed so that the entry ends at cap + entryEnd.
    const qsizetype entryLength = 1000;
    QByteArray content = "[a]\n"_ba;
    const qsizetype entryStart = ProfileText::MaxContentBytes + entryEnd - entryLength;
    while (content.size() < entryStart - 1) {
        content.append(QByteArray(std::min<qsizetype>(999, entryStart - 1 - content.size()), ';'));
        content.append('\n');
    }
    QCOMPARE(content.size(), entryStart);
    const QByteArray value(entryLength - 2, 'v');
    content += "k=" + value + lineEnd + QByteArray(300, 'z') + "\n";

    const std::optional<QByteArray> result = ProfileText::findValue(content, "a", "k");
    QCOMPARE(result.has_value(), found);
    if (found) {
        QCOMPARE(*result, value);
    }
}

void TestProfile::withValue_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    const auto row =
        [](const char *name, const QByteArray &content, const QByteArray &section, const QByteArray &key, const QByteArray &value, const QByteArray &expected) {
            QTest::newRow(name) << content << section << key << value << expected;
        };

    QByteArray changedSample = sampleProfile;
    changedSample.replace("Folder=/home/user", "Folder=/tmp");
    row("replace in a full file", sampleProfile, "general", "folder", "/tmp", changedSample);
    QByteArray widerSample = sampleProfile;
    widerSample.replace("  Width = 640\r\n", "  Width = 1024\r\n");
    row("replace a spaced entry", sampleProfile, "General", " width", "1024", widerSample);

    // replacing: only the value's bytes change
    row("replaced line keeps its line end", "[a]\nk=1\rx=2\r\n", "a", "k", "22", "[a]\nk=22\rx=2\r\n");
    row("key spelling and blanks kept", "[a]\n  KEY = \"old\" \t\n", "a", "key", "new", "[a]\n  KEY = new \t\n");
    row("value with own leading blanks", "[a]\nk =  old  \n", "a", "k", " new", "[a]\nk = new  \n");
    row("value with own trailing blanks", "[a]\nk =  old  \n", "a", "k", "new ", "[a]\nk =  new \n");
    row("empty old value", "[a]\nk=\n", "a", "k", "v", "[a]\nk=v\n");
    row("blank old value", "[a]\nk=   \n", "a", "k", "v", "[a]\nk=v   \n");
    row("to an empty value", "[a]\nk = 1\n", "a", "k", "", "[a]\nk = \n");
    row("replace without final line end", "[a]\nk=1", "a", "k", "2", "[a]\nk=2");
    row("replace the first of two", "[a]\nk=1\nk=2\n", "a", "k", "3", "[a]\nk=3\nk=2\n");
    row("replace in the first section of two", "[a]\nk=1\n[a]\nk=2\n", "A", "k", "3", "[a]\nk=3\n[a]\nk=2\n");
    row("NUL bytes around", bytes("[a]\n\0\nk=\0\n\0"), "a", "k", "v", bytes("[a]\n\0\nk=v\n\0"));

    // appending to a section
    row("append before blank lines", "[a]\nx=1\n\n\n[b]\ny=2\n", "a", "k", "v", "[a]\nx=1\nk=v\n\n\n[b]\ny=2\n");
    row("append after a comment", "[a]\nx=1\n; about b\n[b]\n", "a", "k", "v", "[a]\nx=1\n; about b\nk=v\n[b]\n");
    row("append to an empty section", "[a]\r\n\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n\r\n[b]\r\n");
    row("append to the last section", "[a]\nx=1\n", "a", "k", "v", "[a]\nx=1\nk=v\n");
    row("append without final line end", "[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v\n");
    row("append to a header without line end", "[a]", "a", "k", "v", "[a]\nk=v\n");
    row("append with blanks at the end", "[a]\nx=1\n  \n", "a", "k", "v", "[a]\nx=1\nk=v\n  \n");
    row("append uses the first line end", "[a]\r\nx=1\ny=2\n", "a", "k", "v", "[a]\r\nx=1\ny=2\nk=v\r\n");
    row("header spelling kept", "[Main]\n", "main", "Key", "v", "[Main]\nKey=v\n");
    row("key spelling as given", "[a]\n", "a", "  MixedCase\t", "v", "[a]\nMixedCase=v\n");

    // appending a section
    row("empty file", "", "s", "k", "v", "[s]\nk=v\n");
    row("BOM only", "\xef\xbb\xbf", "s", "k", "v", "\xef\xbb\xbf[s]\nk=v\n");
    row("new section, LF", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n");
    row("new section, CRLF", "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n");
    row("new section, CR", "[a]\rx=1", "b", "k", "v", "[a]\rx=1\r[b]\rk=v\r");
    row("new section after a text without line end", "; note", "b", "k", "v", "; note\n[b]\nk=v\n");
    row("names trimmed", "", " \ts ", " k\t", "v", "[s]\nk=v\n");
    row("commented-out section is no section", ";[s]\n;k=1\n", "s", "k", "v", ";[s]\n;k=1\n[s]\nk=v\n");

    // values
    row("value as given", "[a]\n", "a", "k", " \"q\" ", "[a]\nk= \"q\" \n");
    row("line breaks dropped from the value", "[a]\r\nk=1\r\n", "a", "k", "x\r\ny\rz\n", "[a]\r\nk=xyz\r\n");
    row("empty value", "[a]\n", "a", "k", "", "[a]\nk=\n");
}

void TestProfile::withValue()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);

    QCOMPARE(ProfileText::withValue(content, section, key, value), expected);
}

void TestProfile::withValueRefusesWhatCannotBeReadBack_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");

    const QByteArray small = "[a]\nk=1\n";
    const auto row = [&small](const char *name, const QByteArray &section, const QByteArray &key, const QByteArray &value) {
        QTest::newRow(name) << small << section << key << value;
    };
    row("equals in key", "a", "k=x", "v");
    row("key like a comment", "a", " ;k", "v");
    row("key like a header", "a", "[k]", "v");
    row("line break in key", "a", "k\nx", "v");
    row("bracket in section", "a]b", "k", "v");
    row("line break in section", "a\r", "k", "v");
    row("entry line too long", "a", "k", QByteArray(ProfileText::MaxLineBytes - 1, 'v'));
    row("header line too long", QByteArray(ProfileText::MaxLineBytes - 1, 's'), "k", "v");
    const QByteArray huge = small + QByteArray(ProfileText::MaxContentBytes, ';');
    QTest::newRow("content above the cap") << huge << QByteArray("a") << QByteArray("k") << QByteArray("v");
}

void TestProfile::withValueRefusesWhatCannotBeReadBack()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);

    QCOMPARE(ProfileText::withValue(content, section, key, value), content);
}

void TestProfile::storedValueReadsBack_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("readBack");

    const QByteArray lineLimit(ProfileText::MaxLineBytes - 2, 'v');
    for (const QByteArray &content : {QByteArray(), "[s]\r\nk=old\r\n"_ba, "[s]\n[t]\n"_ba, "[t]\rk=1"_ba}) {
        const QByteArray shape = content.isEmpty() ? "empty"_ba : content.simplified();
        const auto row = [&](const char *name, const QByteArray &value, const QByteArray &readBack) {
            QTest::addRow("%s: %s", shape.constData(), name) << content << value << readBack;
        };
        row("plain", "value", "value");
        row("blanks", "  v  ", "v");
        row("quoted", "'a b'", "a b");
        row("UTF-8", "Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f");
        row("NUL", bytes("a\0b"), bytes("a\0b"));
        row("line break", "a\r\nb", "ab");
        row("longest", lineLimit, lineLimit);
    }
}

void TestProfile::storedValueReadsBack()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, readBack);

    const QByteArray stored = ProfileText::withValue(content, "S", "K", value);
    QCOMPARE(ProfileText::findValue(stored, "s", "k"), std::optional<QByteArray>(readBack));
    QCOMPARE(ProfileText::withValue(stored, "S", "K", value), stored);
}

void TestProfile::readFallsBackToDefault_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("missing file") << u"missing"_s;
    QTest::newRow("missing folder") << u"missing folder"_s;
    QTest::newRow("folder") << u"folder"_s;
    QTest::newRow("pipe") << u"pipe"_s;
    QTest::newRow("unreadable") << u"unreadable"_s;
    QTest::newRow("empty name") << u"empty name"_s;
    QTest::newRow("missing section") << u"missing section"_s;
    QTest::newRow("missing key") << u"missing key"_s;
}

void TestProfile::readFallsBackToDefault()
{
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(u"test.ini"_s);
    if (kind == u"missing folder") {
        path = dir.filePath(u"nowhere/test.ini"_s);
    } else if (kind == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(u"test.ini"_s));
    } else if (kind == u"pipe") {
        // Nobody writes to it: opening it must not wait for a writer.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == u"unreadable") {
        if (::geteuid() == 0) {
            QSKIP("permissions do not bind root");
        }
        QVERIFY(writeAll(path, "[s]\nk=v\n"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else if (kind == u"empty name") {
        path.clear();
    } else if (kind == u"missing section") {
        QVERIFY(writeAll(path, "[t]\nk=v\n"));
    } else if (kind == u"missing key") {
        QVERIFY(writeAll(path, "[s]\nx=v\n"));
    }

    QCOMPARE(readPrivateProfileString(u"s"_s, u"k"_s, u"fallback"_s, 255, path), u"fallback"_s);
}

void TestProfile::readCutsToBufferSize_data()
{
    QTest::addColumn<QByteArray>("fileValue"); // empty: no entry, the default is returned
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QString>("expected");

    const QByteArray long300(300, 'x');
    QTest::newRow("classic buffer") << long300 << QString() << 255 << QString(254, u'x');
    QTest::newRow("fits exactly") << QByteArray(254, 'x') << QString() << 255 << QString(254, u'x');
    QTest::newRow("short value") << "abc"_ba << QString() << 255 << u"abc"_s;
    QTest::newRow("counts characters, not bytes") << QByteArray("\xc3\xa9").repeated(10) << QString() << 6 << QString(5, u'\u00e9');
    QTest::newRow("default is cut too") << QByteArray() << u"abcdef"_s << 4 << u"abc"_s;
    QTest::newRow("size one") << "abc"_ba << u"d"_s << 1 << QString();
    QTest::newRow("size zero") << "abc"_ba << u"d"_s << 0 << QString();
    QTest::newRow("negative size") << "abc"_ba << u"d"_s << -5 << QString();
    // U+1F600 is two UTF-16 units: a cut between them drops the pair.
    QTest::newRow("no half surrogate pair") << "ab\xf0\x9f\x98\x80"_ba << QString() << 4 << u"ab"_s;
    QTest::newRow("whole surrogate pair") << "ab\xf0\x9f\x98\x80"_ba << QString() << 5 << u"ab\U0001F600"_s;
}

void TestProfile::readCutsToBufferSize()
{
    QFETCH(QByteArray, fileValue);
    QFETCH(QString, defaultValue);
    QFETCH(int, bufferSize);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"test.ini"_s);
    QVERIFY(writeAll(path, fileValue.isEmpty() ? "[s]\n"_ba : "[s]\nk=" + fileValue + "\n"));

    QCOMPARE(readPrivateProfileString(u"s"_s, u"k"_s, defaultValue, bufferSize, path), expected);
}

void TestProfile::readDecodesText_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("expected");

    const auto row = [](const char *name, const QByteArray &content, const QString &section, const QString &expected) {
        QTest::newRow(name) << content << section << expected;
    };
    row("UTF-8", "[s]\nk=Gr\xc3\xbc\xc3\x9f\x65\n", u"s"_s, u"Grüße"_s);
    row("UTF-8 names", "[\xc3\x9c\x62\x65r]\nk=v\n", u"Über"_s, u"v"_s);
    row("Latin-1 fallback", "[s]\nk=\xe9t\xe9\n", u"s"_s, u"été"_s);
    row("truncated UTF-8 falls back", "[s]\nk=a\xc3\n", u"s"_s, u"a\u00c3"_s);
    row("BOM-led CRLF file", "\xef\xbb\xbf[s]\r\nk=v\r\n", u"s"_s, u"v"_s);
    row("BOM inside a value kept", "[s]\nk=\xef\xbb\xbfv\n", u"s"_s, u"\ufeffv"_s);
    row("NUL inside a value kept", bytes("[s]\nk=a\0b\n"), u"s"_s, u"a\0b"_s);
}

void TestProfile::readDecodesText()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"test.ini"_s);
    QVERIFY(writeAll(path, content));

    QCOMPARE(readPrivateProfileString(section, u"k"_s, u"fallback"_s, 255, path), expected);
}

void TestProfile::readHugeFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"huge.ini"_s);
    QByteArray content = "[s]\nfirst=1\n"_ba;
    const QByteArray filler = QByteArray(1000, ';') + '\n';
    while (content.size() < 5 * 1024 * 1024) {
        content += filler;
    }
    content += "last=2\n";
    QVERIFY(writeAll(path, content));

    QCOMPARE(readPrivateProfileString(u"s"_s, u"first"_s, u"none"_s, 255, path), u"1"_s);
    QCOMPARE(readPrivateProfileString(u"s"_s, u"last"_s, u"none"_s, 255, path), u"none"_s);
}

void TestProfile::readBinaryGarbage()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"garbage.ini"_s);
    QRandomGenerator random(20240611);
    QByteArray content(256 * 1024, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
    content += "\n[s]\nk=v\n";
    QVERIFY(writeAll(path, content));

    QCOMPARE(readPrivateProfileString(u"s"_s, u"k"_s, u"none"_s, 255, path), u"v"_s);
    QVERIFY(writePrivateProfileString(u"s"_s, u"k"_s, u"w"_s, path));
    QByteArray expected = content;
    expected.chop(2);
    QCOMPARE(readAll(path), expected + "w\n");
}

void TestProfile::writeCreatesAndUpdates()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"test.ini"_s);

    QVERIFY(writePrivateProfileString(u"Main"_s, u"Name"_s, u"Grüße"_s, path));
    QCOMPARE(readAll(path), "[Main]\nName=Gr\xc3\xbc\xc3\x9f\x65\n"_ba);
    QVERIFY(writePrivateProfileString(u"main"_s, u"Size"_s, u"12"_s, path));
    QVERIFY(writePrivateProfileString(u"Other"_s, u"Name"_s, u"x"_s, path));
    QVERIFY(writePrivateProfileString(u"MAIN"_s, u"name"_s, u"changed"_s, path));
    QCOMPARE(readAll(path), "[Main]\nName=changed\nSize=12\n[Other]\nName=x\n"_ba);
    QCOMPARE(readPrivateProfileString(u"main"_s, u"NAME"_s, QString(), 255, path), u"changed"_s);
    QCOMPARE(entriesOf(dir.path()), QStringList{u"test.ini"_s});

    // Unchanged content is not rewritten (a rewrite would be a new inode), and still reports success.
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    QVERIFY(writePrivateProfileString(u"Other"_s, u"Name"_s, u"x"_s, path));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);

    // Names the file cannot hold are refused without touching it.
    const QByteArray content = readAll(path);
    QVERIFY(!writePrivateProfileString(u"Main"_s, u"a=b"_s, u"x"_s, path));
    QVERIFY(!writePrivateProfileString(u"Ma]in"_s, u"a"_s, u"x"_s, path));
    QCOMPARE(readAll(path), content);
}

// A name is read and written as the same bytes: a byte that is not UTF-8 stays that byte, and a
// NUL in a name never cuts it short onto another file.
void TestProfile::fileNamesAsBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = FileName::encode(dir.path());

    const QString latin1 = FileName::decode(folder + "/caf\xe9.ini");
    QVERIFY(writePrivateProfileString(u"s"_s, u"k"_s, u"v"_s, latin1));
    struct stat status;
    QCOMPARE(::stat((folder + "/caf\xe9.ini").constData(), &status), 0);
    QCOMPARE(readPrivateProfileString(u"s"_s, u"k"_s, QString(), 255, latin1), u"v"_s);
    QCOMPARE(::unlink((folder + "/caf\xe9.ini").constData()), 0); // a name QTemporaryDir cannot remove

    const QString other = dir.filePath(u"other.ini"_s);
    QVERIFY(writeAll(other, "[s]\nk=old\nx=1\n"));
    const QString withNul = other + QChar(0) + u"x"_s;
    QCOMPARE(readPrivateProfileString(u"s"_s, u"k"_s, u"none"_s, 255, withNul), u"none"_s);
    QVERIFY(!writePrivateProfileString(u"s"_s, u"k"_s, u"new"_s, withNul));
    QCOMPARE(readAll(other), "[s]\nk=old\nx=1\n"_ba);
}

void TestProfile::writeKeepsOtherBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"test.ini"_s);
    QVERIFY(writeAll(path, sampleProfile));

    QVERIFY(writePrivateProfileString(u"General"_s, u"Folder"_s, u"/srv"_s, path));
    QByteArray expected = sampleProfile;
    expected.replace("Folder=/home/user", "Folder=/srv");
    QCOMPARE(readAll(path), expected);

    QVERIFY(writePrivateProfileString(u"Recent"_s, u"File2"_s, u"b.txt"_s, path));
    expected.replace("File1=a.txt\r\n", "File1=a.txt\r\nFile2=b.txt\r\n");
    QCOMPARE(readAll(path), expected);

    QVERIFY(writePrivateProfileString(u"New"_s, u"Line"_s, u"one\ntwo"_s, path));
    expected += "[New]\r\nLine=onetwo\r\n";
    QCOMPARE(readAll(path), expected);
}

void TestProfile::writeFailureLeavesOldFile_data()
{
    QTest::addColumn<AtomicFileTesting::Step>("step");
    QTest::addColumn<bool>("existing");

    const std::pair<const char *, AtomicFileTesting::Step> steps[] = {
        {"create", AtomicFileTesting::Step::Create},
        {"write", AtomicFileTesting::Step::Write},
        {"fsync", AtomicFileTesting::Step::Sync},
        {"close", AtomicFileTesting::Step::Close},
        {"rename", AtomicFileTesting::Step::Rename},
    };
    for (const auto &[name, step] : steps) {
        QTest::addRow("%s, existing file", name) << step << true;
        QTest::addRow("%s, new file", name) << step << false;
    }
}

void TestProfile::writeFailureLeavesOldFile()
{
    QFETCH(AtomicFileTesting::Step, step);
    QFETCH(bool, existing);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"test.ini"_s);
    if (existing) {
        QVERIFY(writeAll(path, sampleProfile));
    }

    AtomicFileTesting::setFailure(step);
    QVERIFY(!writePrivateProfileString(u"General"_s, u"Width"_s, u"800"_s, path));
    QVERIFY_THROWS_EXCEPTION(RuntimeError, writeFileAtomically(path, "new"));
    AtomicFileTesting::setFailure(AtomicFileTesting::Step::None);

    if (existing) {
        QCOMPARE(readAll(path), sampleProfile);
        QCOMPARE(entriesOf(dir.path()), QStringList{u"test.ini"_s});
    } else {
        QCOMPARE(entriesOf(dir.path()), QStringList());
    }
    // and the next write works
    QVERIFY(writePrivateProfileString(u"General"_s, u"Width"_s, u"800"_s, path));
    QCOMPARE(readPrivateProfileString(u"General"_s, u"Width"_s, QString(), 255, path), u"800"_s);
}

void TestProfile::failedFolderSyncIsReported()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"test.ini"_s);
    QVERIFY(writeAll(path, "old"));

    AtomicFileTesting::setFailure(AtomicFileTesting::Step::SyncFolder);
    QCOMPARE(errorOf([&] { writeFileAtomically(path, "new"); }), ErrorNumber::DeviceIoError);
    // The rename had happened: the new bytes are in place, with no temporary file left.
    QCOMPARE(readAll(path), "new"_ba);
    QCOMPARE(entriesOf(dir.path()), QStringList{u"test.ini"_s});
}

void TestProfile::writeToReadOnlyFolder_data()
{
    QTest::addColumn<QString>("folder");

    QTest::newRow("folder without write permission") << QString();
    QTest::newRow("read-only file") << u"file"_s;
    QTest::newRow("read-only file system") << u"/proc"_s; // even root cannot create files there
}

void TestProfile::writeToReadOnlyFolder()
{
    QFETCH(QString, folder);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (folder.isEmpty() || folder == u"file") {
        if (::geteuid() == 0) {
            QSKIP("permissions do not bind root");
        }
        const bool lockFolder = folder.isEmpty();
        folder = dir.filePath(u"locked"_s);
        QVERIFY(QDir(dir.path()).mkdir(u"locked"_s));
        QVERIFY(writeAll(folder + u"/test.ini"_s, "[s]\nk=old\n"));
        if (lockFolder) {
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else {
            QVERIFY(QFile::setPermissions(folder + u"/test.ini"_s, QFileDevice::ReadOwner));
        }
    }
    const QString path = folder + u"/vexmira-test.ini"_s;
    const QString existing = folder + u"/test.ini"_s;

    if (!QFileInfo(folder).isWritable()) {
        QVERIFY(!writePrivateProfileString(u"s"_s, u"k"_s, u"new"_s, path));
        QVERIFY(!QFileInfo::exists(path));
    }
    if (QFileInfo::exists(existing)) {
        QVERIFY(!writePrivateProfileString(u"s"_s, u"k"_s, u"new"_s, existing));
        QCOMPARE(readAll(existing), "[s]\nk=old\n"_ba);
        QCOMPARE(entriesOf(folder), QStringList{u"test.ini"_s});
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
}

void TestProfile::writeRefusedAboveCap_data()
{
    QTest::addColumn<qsizetype>("fileSize");

    QTest::newRow("one byte above") << ProfileText::MaxContentBytes + 1;
    QTest::newRow("far above") << qsizetype(5 * 1024 * 1024);
    QTest::newRow("would grow above") << ProfileText::MaxContentBytes - 4;
}

void TestProfile::writeRefusedAboveCap()
{
    QFETCH(qsizetype, fileSize);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"big.ini"_s);
    QByteArray content = "[s]\nk=old\n"_ba;
    content += QByteArray(fileSize - content.size() - 1, ';') + '\n';
    QVERIFY(writeAll(path, content));

    QVERIFY(!writePrivateProfileString(u"s"_s, u"added"_s, u"value"_s, path));
    QCOMPARE(readAll(path), content);
    QCOMPARE(entriesOf(dir.path()), QStringList{u"big.ini"_s});
    // reading still works
    QCOMPARE(readPrivateProfileString(u"s"_s, u"k"_s, QString(), 255, path), u"old"_s);
}

void TestProfile::writeRefusesOtherThanRegularFiles_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("folder") << u"folder"_s;
    QTest::newRow("pipe") << u"pipe"_s;
    QTest::newRow("link to a folder") << u"link to a folder"_s;
    QTest::newRow("link loop") << u"link loop"_s;
    QTest::newRow("empty name") << u"empty name"_s;
}

void TestProfile::writeRefusesOtherThanRegularFiles()
{
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(u"test.ini"_s);
    const QByteArray encoded = QFile::encodeName(path);
    if (kind == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(u"test.ini"_s));
    } else if (kind == u"pipe") {
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    } else if (kind == u"link to a folder") {
        QCOMPARE(::symlink(".", encoded.constData()), 0);
    } else if (kind == u"link loop") {
        QCOMPARE(::symlink("test.ini", encoded.constData()), 0);
    } else {
        path.clear();
    }

    QVERIFY(!writePrivateProfileString(u"s"_s, u"k"_s, u"v"_s, path));
    if (!path.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(RuntimeError, writeFileAtomically(path, "data"));
        QCOMPARE(entriesOf(dir.path()), QStringList{u"test.ini"_s});
    }
}

void TestProfile::writeThroughSymbolicLink_data()
{
    QTest::addColumn<QByteArray>("linkText");
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("relative") << "real/target.ini"_ba << true;
    QTest::newRow("through another link") << "hop.ini"_ba << true;
    QTest::newRow("dangling") << "real/target.ini"_ba << false;
}

void TestProfile::writeThroughSymbolicLink()
{
    QFETCH(QByteArray, linkText);
    QFETCH(bool, targetExists);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(u"real"_s));
    const QString target = dir.filePath(u"real/target.ini"_s);
    const QString link = dir.filePath(u"link.ini"_s);
    if (targetExists) {
        QVERIFY(writeAll(target, "[s]\nk=old\n"));
    }
    QCOMPARE(::symlink("real/target.ini", QFile::encodeName(dir.filePath(u"hop.ini"_s)).constData()), 0);
    QCOMPARE(::symlink(linkText.constData(), QFile::encodeName(link).constData()), 0);

    QVERIFY(writePrivateProfileString(u"s"_s, u"k"_s, u"new"_s, link));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), "[s]\nk=new\n"_ba);
    QCOMPARE(readPrivateProfileString(u"s"_s, u"k"_s, QString(), 255, link), u"new"_s);
    QCOMPARE(entriesOf(dir.filePath(u"real"_s)), QStringList{u"target.ini"_s});
}

void TestProfile::writeKeepsPermissions()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString kept = dir.filePath(u"kept.ini"_s);
    QVERIFY(writeAll(kept, "[s]\nk=old\n"));
    QCOMPARE(::chmod(QFile::encodeName(kept).constData(), 0640), 0);

    QVERIFY(writePrivateProfileString(u"s"_s, u"k"_s, u"new"_s, kept));
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(kept).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));

    const mode_t oldMask = ::umask(027);
    const QString created = dir.filePath(u"created.ini"_s);
    const bool written = writePrivateProfileString(u"s"_s, u"k"_s, u"v"_s, created);
    ::umask(oldMask);
    QVERIFY(written);
    QCOMPARE(::stat(QFile::encodeName(created).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
}

void TestProfile::atomicWriteReportsMissingFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(errorOf([&] { writeFileAtomically(dir.filePath(u"nowhere/test.ini"_s), "data"); }), ErrorNumber::PathNotFound);
}

QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
