#include "formats/runtimeerror.h"

#include <QTest>

#include <cerrno>

using namespace Qt::StringLiterals;

class TestRuntimeError : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void standardDescription_data();
    void standardDescription();
    void ownDescription();
    void withDetail_data();
    void withDetail();
    void dataEngine_data();
    void dataEngine();
    void fromErrno_data();
    void fromErrno();
};

void TestRuntimeError::standardDescription_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::newRow("5") << 5 << u"Invalid procedure call or argument"_s;
    QTest::newRow("6") << 6 << u"Overflow"_s;
    QTest::newRow("7") << 7 << u"Out of memory"_s;
    QTest::newRow("13") << 13 << u"Type mismatch"_s;
    QTest::newRow("52") << 52 << u"Bad file name or number"_s;
    QTest::newRow("53") << 53 << u"File not found"_s;
    QTest::newRow("57") << 57 << u"Device I/O error"_s;
    QTest::newRow("58") << 58 << u"File already exists"_s;
    QTest::newRow("61") << 61 << u"Disk full"_s;
    QTest::newRow("62") << 62 << u"Input past end of file"_s;
    QTest::newRow("68") << 68 << u"Device unavailable"_s;
    QTest::newRow("70") << 70 << u"Permission denied"_s;
    QTest::newRow("71") << 71 << u"Disk not ready"_s;
    QTest::newRow("74") << 74 << u"Can't rename with different drive"_s;
    QTest::newRow("75") << 75 << u"Path/File access error"_s;
    QTest::newRow("76") << 76 << u"Path not found"_s;
    QTest::newRow("93") << 93 << u"Invalid pattern string"_s;
    QTest::newRow("445") << 445 << u"Object doesn't support this action"_s;
    QTest::newRow("481") << 481 << u"Invalid picture"_s;
    QTest::newRow("20009") << 20009 << u"Invalid file format"_s;
    QTest::newRow("32755") << 32755 << u"Cancel was selected."_s;
}

void TestRuntimeError::standardDescription()
{
    QFETCH(int, number);
    QFETCH(QString, description);
    QCOMPARE(RuntimeError::standardDescription(number), description);

    const RuntimeError error(number);
    QCOMPARE(error.number(), number);
    QCOMPARE(error.description(), description);
    QCOMPARE(QString::fromUtf8(error.what()), description);
}

void TestRuntimeError::ownDescription()
{
    const RuntimeError own(ErrorNumber::FileNotFound, u"No such picture: b\u00E4r.png"_s);
    QCOMPARE(own.number(), 53);
    QCOMPARE(own.description(), u"No such picture: b\u00E4r.png"_s);
    QCOMPARE(QString::fromUtf8(own.what()), u"No such picture: b\u00E4r.png"_s);

    // an empty description is still the caller's own
    const RuntimeError empty(ErrorNumber::FileNotFound, u""_s);
    QCOMPARE(empty.description(), QString());
    QVERIFY(!RuntimeError::standardDescription(1000).isEmpty());
}

void TestRuntimeError::withDetail_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("description");
    QTest::newRow("path") << 53 << u"/home/u/a.txt"_s << u"File not found: /home/u/a.txt"_s;
    QTest::newRow("drive") << 71 << u"/media/cd"_s << u"Disk not ready: /media/cd"_s;
    QTest::newRow("no detail") << 76 << QString() << u"Path not found"_s;
    QTest::newRow("empty detail") << 76 << u""_s << u"Path not found"_s;
}

void TestRuntimeError::withDetail()
{
    QFETCH(int, number);
    QFETCH(QString, detail);
    QFETCH(QString, description);
    const RuntimeError error = RuntimeError::withDetail(number, detail);
    QCOMPARE(error.number(), number);
    QCOMPARE(error.description(), description);
    QCOMPARE(QString::fromUtf8(error.what()), description);
}

void TestRuntimeError::dataEngine_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("description");
    QTest::newRow("3024") << 3024 << u"/d/a.mdb"_s << u"Couldn't find file '/d/a.mdb'."_s;
    QTest::newRow("3031") << 3031 << u"/d/a.xls"_s << u"Not a valid password."_s;
    QTest::newRow("3044") << 3044 << u"/d/x/"_s << u"'/d/x/' isn't a valid path."_s;
    QTest::newRow("3051") << 3051 << u"/d/a.mdb"_s
                          << u"The database engine could not open the file '/d/a.mdb'. It is already opened exclusively by another user, or you need "
                             u"permission to view its data."_s;
    QTest::newRow("3078") << 3078 << u"Sheet1$"_s << u"Cannot find the input table or query 'Sheet1$'."_s;
    QTest::newRow("3170") << 3170 << u"Lotus;"_s << u"Couldn't find installable ISAM."_s;
    QTest::newRow("3343") << 3343 << u"/d/b.xls"_s << u"Unrecognized database format '/d/b.xls'."_s;
    // a name that holds what looks like another placeholder is put in as it is
    QTest::newRow("placeholder in the name") << 3078 << u"a<path>b"_s << u"Cannot find the input table or query 'a<path>b'."_s;
}

void TestRuntimeError::dataEngine()
{
    QFETCH(int, number);
    QFETCH(QString, argument);
    QFETCH(QString, description);
    const RuntimeError error = RuntimeError::dataEngine(number, argument);
    QCOMPARE(error.number(), number);
    QCOMPARE(error.description(), description);
}

void TestRuntimeError::fromErrno_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("onFolder");
    QTest::addColumn<int>("number");
    QTest::newRow("EACCES") << EACCES << false << 70;
    QTest::newRow("EACCES folder") << EACCES << true << 70;
    QTest::newRow("EPERM") << EPERM << false << 70;
    QTest::newRow("ENOENT file") << ENOENT << false << 53;
    QTest::newRow("ENOENT folder") << ENOENT << true << 76;
    QTest::newRow("ENOTDIR file") << ENOTDIR << false << 76;
    QTest::newRow("ENOTDIR folder") << ENOTDIR << true << 76;
    QTest::newRow("EEXIST") << EEXIST << false << 58;
    QTest::newRow("ENOSPC") << ENOSPC << false << 61;
    QTest::newRow("EXDEV") << EXDEV << false << 74;
    QTest::newRow("EROFS") << EROFS << false << 75;
    QTest::newRow("EBUSY") << EBUSY << true << 75;
    QTest::newRow("EIO") << EIO << false << 57;
    QTest::newRow("EINVAL") << EINVAL << false << 5;
    QTest::newRow("ENOMEDIUM") << ENOMEDIUM << true << 71;
}

void TestRuntimeError::fromErrno()
{
    QFETCH(int, error);
    QFETCH(bool, onFolder);
    QFETCH(int, number);
    const RuntimeError plain = RuntimeError::fromErrno(error, onFolder);
    QCOMPARE(plain.number(), number);
    QCOMPARE(plain.description(), RuntimeError::standardDescription(number));

    const RuntimeError detailed = RuntimeError::fromErrno(error, onFolder, u"/tmp/x"_s);
    QCOMPARE(detailed.number(), number);
    QCOMPARE(detailed.description(), RuntimeError::standardDescription(number) + u": /tmp/x"_s);
}

QTEST_GUILESS_MAIN(TestRuntimeError)
#include "tst_runtimeerror.moc"
