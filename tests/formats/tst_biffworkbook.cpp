#include "formats/biffworkbook.h"
#include "formats/runtimeerror.h"
#include "support/biffwriter.h"
#include "support/errorof.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace BiffWriter;
using namespace Qt::StringLiterals;

namespace {

// XFs of the fixtures: 0 general, 1 a built-in date, 2 a built-in date and time, 3 a custom
// date, 4 a custom format that only looks like one
constexpr int XfGeneral = 0;
constexpr int XfDate = 1;
constexpr int XfDateTime = 2;
constexpr int XfCustomDate = 3;
constexpr int XfNotDate = 4;

Workbook baseBook(int version)
{
    Workbook book;
    book.version = version;
    book.formats = {{164, u"dd/mm/yyyy hh:mm"_s}, {165, u"[Red]\"Day\" 0.00;\\d#"_s}};
    book.xfFormats = {0, 14, 22, 164, 165};
    return book;
}

// Every kind of cell, one per column, under a header row written with each string record.
Workbook everyCell(int version)
{
    Workbook book = baseBook(version);
    const bool b8 = version >= 8;
    Sheet sheet(version);
    if (b8) {
        book.sst = {{u"Name"_s}, {u"Grüße €"_s, 2, 0}, {u"x"_s}};
        sheet.labelSst(0, 0, 0);
    } else {
        sheet.label(0, 0, u"Name"_s);
    }
    sheet.label(0, 1, u"Amount"_s);
    sheet.rstring(0, 2, u"When"_s);
    sheet.blank(0, 3); // a blank name
    sheet.label(0, 4, u"Flag"_s);
    sheet.label(0, 5, u"Formula"_s);
    sheet.label(0, 6, u"Text result"_s);
    sheet.label(0, 8, u"Stamp"_s); // column 7 has no name either
    for (int r = 1; r <= 4; ++r) {
        if (b8) {
            sheet.labelSst(r, 0, r % 2 ? 1 : 2);
        } else {
            sheet.label(r, 0, r % 2 ? u"Café"_s : u"x"_s);
        }
    }
    sheet.number(1, 1, 1.5);
    sheet.rk(2, 1, rkInteger(-7));
    sheet.rk(3, 1, rkInteger(1234, true));
    sheet.rk(4, 1, rkDouble(0.25, true));
    sheet.mulRk(1, 2, {{XfDate, rkInteger(45000)}, {XfGeneral, rkInteger(9)}});
    sheet.number(2, 2, 36526, XfCustomDate);
    sheet.rk(3, 2, rkInteger(1), XfDate);
    // column 3 is a number formatted by a format that is not a date
    sheet.number(2, 3, 4.5, XfNotDate);
    sheet.label(3, 3, u"n/a"_s);
    sheet.boolean(1, 4, true);
    sheet.boolean(2, 4, false);
    sheet.error(3, 4, 0x07);
    sheet.formulaBool(4, 4, true);
    sheet.formulaNumber(1, 5, 42.125);
    sheet.formulaError(2, 5, 0x2A);
    sheet.formulaNumber(3, 5, -1e300);
    sheet.formulaString(1, 6, u"from a formula"_s);
    sheet.formulaEmpty(2, 6);
    sheet.mulBlank(3, 6, 7);
    sheet.number(4, 7, 3);
    sheet.number(1, 8, 45000.75, XfDateTime);
    sheet.number(2, 8, 45001, XfDate);
    book.sheets = {{u"Data"_s, sheet.records()}};
    return book;
}

QString pythonReader()
{
    return uR"(
import sys, json, xlrd
book = xlrd.open_workbook(sys.argv[1], logfile=sys.stderr)
out = []
for s in book.sheets():
    rows = []
    for r in range(s.nrows):
        row = []
        for c in range(s.ncols):
            cell = s.cell(r, c)
            v = cell.value
            if cell.ctype == 3:
                v = list(xlrd.xldate_as_tuple(v, book.datemode))
            row.append([cell.ctype, v])
        rows.append(row)
    out.append({"name": s.name, "rows": rows})
print(json.dumps(out))
)"_s;
}

// The Python that has Debian's xlrd: the one on the path, else the system's (a Python of the
// user's own may come first on the path), or an empty text when neither has it.
QString pythonWithXlrd()
{
    for (const QString &python : {u"python3"_s, u"/usr/bin/python3"_s}) {
        QProcess p;
        p.start(python, {u"-c"_s, u"import xlrd"_s});
        if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) {
            return python;
        }
    }
    return QString();
}

QJsonArray xlrdRead(const QString &python, const QString &path)
{
    QProcess p;
    p.start(python, {u"-c"_s, pythonReader(), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Whether our cell says what xlrd's says: its type code and value.
bool sameCell(const QVariant &ours, const QJsonArray &theirs, QString *why)
{
    const int type = theirs.at(0).toInt();
    const QJsonValue v = theirs.at(1);
    bool same = false;
    switch (type) {
    case 0: // empty
    case 6: // blank
    case 5: // error: shown as an empty cell
        same = ours.isNull();
        break;
    case 1:
        same = ours.typeId() == QMetaType::QString && ours.toString() == v.toString();
        break;
    case 2:
        same = ours.typeId() == QMetaType::Double && ours.toDouble() == v.toDouble();
        break;
    case 3: {
        const QJsonArray t = v.toArray();
        const QDateTime expected(QDate(t[0].toInt(), t[1].toInt(), t[2].toInt()), QTime(t[3].toInt(), t[4].toInt(), t[5].toInt()));
        if (ours.typeId() == QMetaType::QDate) {
            same = expected.time() == QTime(0, 0) && ours.toDate() == expected.date();
        } else {
            same = ours.typeId() == QMetaType::QDateTime && ours.toDateTime() == expected;
        }
        break;
    }
    case 4:
        same = ours.typeId() == QMetaType::Bool && ours.toBool() == (v.toInt() != 0);
        break;
    default:
        break;
    }
    if (!same) {
        *why = u"xlrd %1 %2, ours %3"_s.arg(type).arg(QString::fromUtf8(QJsonDocument(theirs).toJson(QJsonDocument::Compact)), ours.toString());
    }
    return same;
}

// This process's resident memory in kilobytes
qint64 residentKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

std::vector<TableRow> allRows(TableReader &table)
{
    return table.rows(0, table.rowCount());
}

} // namespace

class TestBiffWorkbook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCellRecord_data();
    void everyCellRecord();
    void againstXlrd_data();
    void againstXlrd();
    void dateFormats_data();
    void dateFormats();
    void sharedStringsAcrossContinue();
    void sheetsInWorkbookOrder();
    void oldWorksheets();
    void refused_data();
    void refused();
    void largeSheet();
};

void TestBiffWorkbook::initTestCase()
{
    // VEXMIRA_FUZZ_SEEDS=<folder> writes the fuzzers' seeds, made by the writer, into
    // <folder>/biff (bare streams) and <folder>/compoundfile
    const QString seeds = qEnvironmentVariable("VEXMIRA_FUZZ_SEEDS");
    if (seeds.isEmpty()) {
        return;
    }
    QDir().mkpath(seeds + u"/biff"_s);
    QDir().mkpath(seeds + u"/compoundfile"_s);
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(seeds + u"/biff/biff8"_s, everyCell(8).stream());
    write(seeds + u"/biff/biff5"_s, everyCell(5).stream());
    Workbook split = everyCell(8);
    split.recordLimit = 40;
    split.widenContinuations = true;
    split.sst.push_back({QString(60, u'q'), 1, 5});
    write(seeds + u"/biff/sstsplit"_s, split.stream());
    Sheet old(4);
    old.label(0, 0, u"A"_s);
    old.number(1, 0, 10, 1);
    old.formulaString(2, 0, u"s"_s);
    old.rk(3, 0, rkInteger(5));
    write(seeds + u"/biff/biff4"_s, worksheet(4, {u"General"_s, u"d-mmm-yy"_s}, {0, 1}, old.records()));
    Sheet two(2);
    two.label(0, 0, u"A"_s);
    two.integer(1, 0, 10, 1);
    two.number(2, 0, 2.5);
    two.boolean(3, 0, true);
    write(seeds + u"/biff/biff2"_s, worksheet(2, {u"General"_s, u"d-mmm-yy"_s}, {}, two.records()));
    write(seeds + u"/compoundfile/small"_s, workbookFile(everyCell(8)));
    Workbook big = everyCell(5);
    Sheet many(5);
    for (int r = 0; r < 400; ++r) {
        many.number(r, 0, r);
    }
    big.sheets.push_back({u"Many"_s, many.records()});
    write(seeds + u"/compoundfile/big"_s, workbookFile(big));
}

void TestBiffWorkbook::everyCellRecord_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("BIFF8") << 8;
    QTest::newRow("BIFF5") << 5;
}

void TestBiffWorkbook::everyCellRecord()
{
    QFETCH(int, version);
    const QByteArray file = workbookFile(everyCell(version));
    const BiffWorkbook book(file, u"/tmp/every.xls"_s);
    QCOMPARE(book.version(), version);
    QCOMPARE(book.tableNames(), QStringList{u"Data$"_s});
    const auto table = book.openTable(u"Data$"_s);
    const std::vector<TableColumn> &columns = table->columns();
    QStringList names;
    QList<TableColumnType> types;
    for (const TableColumn &c : columns) {
        names << c.name;
        types << c.type;
    }
    QCOMPARE(names, (QStringList{u"Name"_s, u"Amount"_s, u"When"_s, u"F4"_s, u"Flag"_s, u"Formula"_s, u"Text result"_s, u"F8"_s, u"Stamp"_s}));
    using T = TableColumnType;
    QCOMPARE(types, (QList<T>{T::Text, T::Number, T::Date, T::Text, T::Boolean, T::Number, T::Text, T::Number, T::DateTime}));
    QCOMPARE(table->rowCount(), 4);
    const std::vector<TableRow> rows = allRows(*table);
    QCOMPARE(rows.size(), 4u);
    const QString odd = version >= 8 ? u"Grüße €"_s : u"Café"_s;
    QCOMPARE(rows[0][0], QVariant(odd));
    QCOMPARE(rows[1][0], QVariant(u"x"_s));
    QCOMPARE(rows[0][1], QVariant(1.5));
    QCOMPARE(rows[1][1], QVariant(-7.0));
    QCOMPARE(rows[2][1], QVariant(12.34));
    QCOMPARE(rows[3][1], QVariant(0.0025));
    QCOMPARE(rows[0][2], QVariant(QDate(2023, 3, 15)));
    QCOMPARE(rows[1][2], QVariant(QDate(2000, 1, 1)));
    QCOMPARE(rows[2][2], QVariant(QDate(1899, 12, 31)));
    QCOMPARE(rows[3][2], QVariant());
    // numbers and text in one column: each cell as text
    QCOMPARE(rows[0][3], QVariant(u"9"_s));
    QCOMPARE(rows[1][3], QVariant(u"4.5"_s));
    QCOMPARE(rows[2][3], QVariant(u"n/a"_s));
    QCOMPARE(rows[3][3], QVariant());
    QCOMPARE(rows[0][4], QVariant(true));
    QCOMPARE(rows[1][4], QVariant(false));
    QCOMPARE(rows[2][4], QVariant()); // #DIV/0!
    QCOMPARE(rows[3][4], QVariant(true));
    QCOMPARE(rows[0][5], QVariant(42.125));
    QCOMPARE(rows[1][5], QVariant()); // #N/A
    QCOMPARE(rows[2][5], QVariant(-1e300));
    QCOMPARE(rows[0][6], QVariant(u"from a formula"_s));
    QCOMPARE(rows[1][6].toString(), QString());
    QCOMPARE(rows[2][6], QVariant()); // blank
    QCOMPARE(rows[2][7], QVariant()); // blank
    QCOMPARE(rows[3][7], QVariant(3.0));
    QCOMPARE(rows[0][8], QVariant(QDateTime(QDate(2023, 3, 15), QTime(18, 0))));
    QCOMPARE(rows[1][8], QVariant(QDateTime(QDate(2023, 3, 16), QTime(0, 0))));
    // a page from the middle, and one past the end
    const std::vector<TableRow> page = table->rows(2, 10);
    QCOMPARE(page.size(), 2u);
    QCOMPARE(page[0], rows[2]);
    QVERIFY(table->rows(4, 1).empty());
    QVERIFY(table->rows(-5, 0).empty());
}

void TestBiffWorkbook::againstXlrd_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("version");

    // columns of one kind each, so that both readers give each cell as it is
    const auto uniform = [](int version, bool date1904) {
        Workbook book = baseBook(version);
        book.date1904 = date1904;
        Sheet sheet(version);
        if (version >= 8) {
            book.sst = {{u"Text"_s}, {u"Ελληνικά"_s}, {u"plain"_s, 0, 6}, {QString(300, u'w') + u"ω"_s}};
            book.recordLimit = 200;
        }
        const QStringList header{u"Text"_s, u"Number"_s, u"Date"_s, u"Stamp"_s, u"Bool"_s, u"Formula"_s};
        for (int c = 0; c < header.size(); ++c) {
            sheet.label(0, c, header[c]);
        }
        for (int r = 1; r <= 40; ++r) {
            if (version >= 8 && r % 3 == 0) {
                sheet.labelSst(r, 0, 1 + r % 3);
            } else if (r % 5 == 0) {
                sheet.rstring(r, 0, u"rich %1"_s.arg(r));
            } else if (r % 7 != 0) {
                sheet.label(r, 0, u"row %1 Ünï"_s.arg(r));
            }
            if (r % 4 == 0) {
                sheet.mulRk(r, 1, {{XfGeneral, rkDouble(r * 1.25)}, {XfDate, rkInteger(40000 + r)}});
            } else {
                sheet.rk(r, 1, rkInteger(r * 100 - 3, r % 2));
                sheet.number(r, 2, 36000 + r * 17, r % 2 ? XfDate : XfCustomDate);
            }
            sheet.number(r, 3, 36000.5 + r * 1.1 + 1.0 / 86400, XfCustomDate);
            if (r % 6 == 0) {
                sheet.error(r, 4, 0x24);
            } else {
                sheet.boolean(r, 4, r % 2);
            }
            if (r % 9 == 0) {
                sheet.blank(r, 5);
            } else {
                sheet.formulaNumber(r, 5, r / 3.0);
            }
        }
        book.sheets = {{u"Uniform"_s, sheet.records()}};
        Sheet second(version);
        second.label(0, 0, u"Only"_s);
        second.formulaString(1, 0, u"text result"_s);
        second.label(0, 1, u"Other"_s);
        second.formulaBool(2, 1, true);
        book.sheets.push_back({u"Chart"_s, QByteArray(), 2});
        book.sheets.push_back({u"Second sheet"_s, second.records()});
        return book;
    };
    QTest::newRow("BIFF8") << workbookFile(uniform(8, false)) << 8;
    QTest::newRow("BIFF8 1904") << workbookFile(uniform(8, true)) << 8;
    QTest::newRow("BIFF5") << workbookFile(uniform(5, false)) << 5;

    for (const int version : {3, 4}) {
        Sheet sheet(version);
        sheet.label(0, 0, u"Name"_s);
        sheet.label(0, 1, u"Value"_s);
        sheet.label(0, 2, u"Day"_s);
        sheet.label(0, 3, u"Ok"_s);
        for (int r = 1; r <= 20; ++r) {
            if (r % 4 == 0) {
                sheet.formulaString(r, 0, u"f%1"_s.arg(r));
            } else {
                sheet.label(r, 0, u"n%1"_s.arg(r));
            }
            if (r % 3 == 0) {
                sheet.rk(r, 1, rkInteger(r));
            } else {
                sheet.formulaNumber(r, 1, r + 0.5);
            }
            sheet.number(r, 2, 30000 + r, 1);
            sheet.boolean(r, 3, r % 2);
        }
        QTest::addRow("BIFF%d", version) << worksheet(version, {u"General"_s, u"d-mmm-yy"_s}, {0, 1}, sheet.records()) << version;
    }
    Sheet two(2);
    two.label(0, 0, u"Name"_s);
    two.label(0, 1, u"Value"_s);
    for (int r = 1; r <= 10; ++r) {
        two.label(r, 0, u"n%1"_s.arg(r));
        if (r % 2) {
            two.integer(r, 1, r * 3);
        } else {
            two.number(r, 1, r / 4.0);
        }
    }
    QTest::newRow("BIFF2") << worksheet(2, {u"General"_s}, {}, two.records()) << 2;
}

void TestBiffWorkbook::againstXlrd()
{
    QFETCH(QByteArray, file);
    QFETCH(int, version);
    const QString python = pythonWithXlrd();
    if (python.isEmpty()) {
        QSKIP("python3-xlrd is not installed");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(u"book.xls"_s);
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    const QJsonArray sheets = xlrdRead(python, path);
    QVERIFY(!sheets.isEmpty());
    const BiffWorkbook book(file, path);
    QCOMPARE(book.version(), version);
    QCOMPARE(book.tableNames().size(), sheets.size());
    for (int s = 0; s < sheets.size(); ++s) {
        const QJsonObject sheet = sheets[s].toObject();
        if (version >= 5) {
            QCOMPARE(book.tableNames()[s], sheet[u"name"_s].toString() + u'$');
        } else {
            QCOMPARE(book.tableNames()[s], u"book$"_s);
        }
        const QJsonArray rows = sheet[u"rows"_s].toArray();
        const auto table = book.openTable(s);
        QCOMPARE(table->rowCount(), rows.size() - 1);
        QCOMPARE(qsizetype(table->columns().size()), rows[0].toArray().size());
        for (int c = 0; c < rows[0].toArray().size(); ++c) {
            const QJsonArray head = rows[0].toArray()[c].toArray();
            QCOMPARE(table->columns()[size_t(c)].name, head[0].toInt() == 1 ? head[1].toString() : u"F%1"_s.arg(c + 1));
        }
        const std::vector<TableRow> ours = allRows(*table);
        for (int r = 1; r < rows.size(); ++r) {
            const QJsonArray row = rows[r].toArray();
            for (int c = 0; c < row.size(); ++c) {
                QString why;
                QVERIFY2(sameCell(ours[size_t(r - 1)][size_t(c)], row[c].toArray(), &why),
                         qPrintable(u"sheet %1 row %2 column %3: %4"_s.arg(s).arg(r).arg(c).arg(why)));
            }
        }
    }
}

void TestBiffWorkbook::dateFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("builtIn"); // used when format is empty
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<double>("serial");
    QTest::addColumn<QVariant>("expected");

    const QDate day(2024, 2, 29);
    const double serial = QDate(1899, 12, 30).daysTo(day);
    QTest::newRow("14 m/d/yy") << QString() << 14 << false << serial << QVariant(day);
    QTest::newRow("22 with a time") << QString() << 22 << false << serial + 0.5 << QVariant(QDateTime(day, QTime(12, 0)));
    QTest::newRow("47 mm:ss.0") << QString() << 47 << false << 0.25 << QVariant(QDateTime(QDate(1899, 12, 30), QTime(6, 0)));
    QTest::newRow("2 is a number") << QString() << 2 << false << serial << QVariant(serial);
    QTest::newRow("1904 system") << QString() << 15 << true << serial - 1462 << QVariant(day);
    QTest::newRow("custom yyyy") << u"yyyy"_s << 0 << false << serial << QVariant(day);
    QTest::newRow("custom hh:mm:ss") << u"hh:mm:ss"_s << 0 << false << serial + 0.75 + 1.0 / 86400 << QVariant(QDateTime(day, QTime(18, 0, 1)));
    QTest::newRow("quoted letters") << u"\"days\" 0"_s << 0 << false << serial << QVariant(serial);
    QTest::newRow("colour and escape") << u"[Red]\\d0.00"_s << 0 << false << serial << QVariant(serial);
    QTest::newRow("fill and space") << u"*s_m0"_s << 0 << false << serial << QVariant(serial);
    QTest::newRow("locale and a date") << u"[$-409]d-mmm"_s << 0 << false << serial << QVariant(day);
    QTest::newRow("negative serial") << u"yyyy"_s << 0 << false << -3.0 << QVariant(-3.0);
}

void TestBiffWorkbook::dateFormats()
{
    QFETCH(QString, format);
    QFETCH(int, builtIn);
    QFETCH(bool, date1904);
    QFETCH(double, serial);
    QFETCH(QVariant, expected);
    for (const int version : {8, 5}) {
        Workbook book;
        book.version = version;
        book.date1904 = date1904;
        if (format.isEmpty()) {
            book.xfFormats = {0, builtIn};
        } else {
            book.formats = {{170, format}};
            book.xfFormats = {0, 170};
        }
        Sheet sheet(version);
        sheet.label(0, 0, u"V"_s);
        sheet.number(1, 0, serial, 1);
        book.sheets = {{u"S"_s, sheet.records()}};
        const QByteArray file = workbookFile(book);
        const BiffWorkbook reader(file, u"d.xls"_s);
        QCOMPARE(reader.uses1904Dates(), date1904);
        const auto table = reader.openTable(0);
        QCOMPARE(table->rows(0, 1).at(0).at(0), expected);
    }
}

void TestBiffWorkbook::sharedStringsAcrossContinue()
{
    Workbook book;
    const QString longNarrow = QString(5000, u'a') + u"end"_s;
    const QString longWide = QString(3000, u'Ж') + u"конец"_s;
    book.sst = {{u"head"_s}, {longNarrow, 3, 0}, {longWide, 0, 4000}, {u"after"_s, 2, 9}, {QString()}};
    book.recordLimit = 1000; // every long string crosses records, and so do its runs and far-east bytes
    for (const bool widen : {false, true}) {
        book.widenContinuations = widen;
        Sheet sheet;
        sheet.labelSst(0, 0, 0);
        for (int r = 1; r <= 4; ++r) {
            sheet.labelSst(r, 0, r);
        }
        sheet.labelSst(5, 0, 99); // past the table: an empty cell
        sheet.labelSst(6, 0, -1);
        book.sheets = {{u"S"_s, sheet.records()}};
        const QByteArray file = workbookFile(book);
        QVERIFY(file.count(QByteArray("\x3C\x00", 2)) > 0);
        const BiffWorkbook reader(file, u"s.xls"_s);
        const auto table = reader.openTable(0);
        QCOMPARE(table->columns().at(0).name, u"head"_s);
        const std::vector<TableRow> rows = allRows(*table);
        QCOMPARE(rows.size(), 4u);
        QCOMPARE(rows[0][0].toString(), longNarrow);
        QCOMPARE(rows[1][0].toString(), longWide);
        QCOMPARE(rows[2][0].toString(), u"after"_s);
        QCOMPARE(rows[3][0].toString(), QString());
    }
}

void TestBiffWorkbook::sheetsInWorkbookOrder()
{
    Workbook book;
    const QStringList names{u"Zeta"_s, u"alpha"_s, u"Chart1"_s, u"Macro1"_s, u"Mid sheet"_s};
    const QList<int> types{0, 0, 2, 1, 0};
    for (int i = 0; i < names.size(); ++i) {
        Sheet sheet;
        sheet.label(0, 0, u"Sheet"_s);
        sheet.label(1, 0, names[i]);
        book.sheets.push_back({names[i], sheet.records(), types[i]});
    }
    // an empty worksheet is a table with no columns and no rows
    book.sheets.push_back({u"Empty"_s, QByteArray()});
    const QByteArray file = workbookFile(book);
    const BiffWorkbook reader(file, u"order.xls"_s);
    QCOMPARE(reader.tableNames(), (QStringList{u"Zeta$"_s, u"alpha$"_s, u"Mid sheet$"_s, u"Empty$"_s}));
    for (const QString &name : {u"Zeta"_s, u"alpha"_s, u"Mid sheet"_s}) {
        const auto table = reader.openTable(name + u'$');
        QCOMPARE(table->rows(0, 1).at(0).at(0).toString(), name);
    }
    const auto empty = reader.openTable(3);
    QCOMPARE(empty->rowCount(), 0);
    QVERIFY(empty->columns().empty());
    QCOMPARE(errorOf([&] { reader.openTable(u"Chart1$"_s); }), int(ErrorNumber::CantFindTable));
    try {
        reader.openTable(u"Nowhere$"_s);
        QFAIL("no error");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.description(), u"Cannot find the input table or query 'Nowhere$'."_s);
    }
}

void TestBiffWorkbook::oldWorksheets()
{
    // BIFF4 and BIFF3: the format of a number through its XF; BIFF2: through the cell's attributes
    for (const int version : {4, 3, 2}) {
        Sheet sheet(version);
        sheet.label(0, 1, u"Day"_s);
        const int dateXf = 1;
        if (version == 2) {
            sheet.integer(1, 1, 45000, dateXf);
        } else {
            sheet.rk(1, 1, rkInteger(45000), dateXf);
        }
        sheet.number(2, 1, 45001.5, dateXf);
        sheet.formulaString(3, 0, u"left"_s);
        sheet.formulaNumber(3, 1, 45002, dateXf);
        const QByteArray file
            = worksheet(version, {u"General"_s, u"yyyy-mm-dd"_s}, version == 2 ? std::vector<int>{} : std::vector<int>{0, 1}, sheet.records(), true);
        const BiffWorkbook reader(file, u"C:\\old\\Report.XLS"_s);
        QCOMPARE(reader.version(), version);
        QCOMPARE(reader.tableNames(), QStringList{u"Report$"_s});
        const auto table = reader.openTable(0);
        QCOMPARE(table->columns().size(), 2u);
        QCOMPARE(table->columns()[0].name, u"F1"_s);
        QCOMPARE(table->columns()[1].type, TableColumnType::DateTime);
        const std::vector<TableRow> rows = allRows(*table);
        QCOMPARE(rows.size(), 3u);
        QCOMPARE(rows[0][1], QVariant(QDateTime(QDate(2027, 3, 16), QTime(0, 0))));
        QCOMPARE(rows[1][1], QVariant(QDateTime(QDate(2027, 3, 17), QTime(12, 0))));
        QCOMPARE(rows[2][0], QVariant(u"left"_s));
    }
}

void TestBiffWorkbook::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("error");

    Workbook locked = everyCell(8);
    locked.password = true;
    QTest::newRow("password BIFF8") << workbookFile(locked) << int(ErrorNumber::InvalidPassword);
    locked.version = 5;
    QTest::newRow("password BIFF5") << workbookFile(locked) << int(ErrorNumber::InvalidPassword);
    QTest::newRow("empty") << QByteArray() << int(ErrorNumber::UnrecognizedDatabaseFormat);
    QTest::newRow("text") << QByteArray("Name,Amount\r\nx,1\r\n") << int(ErrorNumber::UnrecognizedDatabaseFormat);
    QTest::newRow("no workbook stream") << compoundFile({{u"WordDocument"_s, QByteArray(5000, 'w')}}) << int(ErrorNumber::UnrecognizedDatabaseFormat);
    QTest::newRow("stream is not BIFF") << compoundFile({{u"Workbook"_s, QByteArray(100, 'x')}}) << int(ErrorNumber::UnrecognizedDatabaseFormat);
    QByteArray workspace = worksheet(4, {}, {}, QByteArray());
    put16(workspace, 6, 0x0100); // a BIFF4 workbook of several sheets
    QTest::newRow("BIFF4 workbook") << workspace << int(ErrorNumber::UnrecognizedDatabaseFormat);
    QByteArray chartFirst = everyCell(8).stream();
    put16(chartFirst, 6, 0x0020); // the globals' BOF says chart
    QTest::newRow("globals not globals") << chartFirst << int(ErrorNumber::UnrecognizedDatabaseFormat);
}

void TestBiffWorkbook::refused()
{
    QFETCH(QByteArray, file);
    QFETCH(int, error);
    QCOMPARE(errorOf([&] { BiffWorkbook(file, u"/data/x.xls"_s); }), error);
    try {
        BiffWorkbook(file, u"/data/x.xls"_s);
    } catch (const RuntimeError &e) {
        QCOMPARE(e.description(), error == ErrorNumber::InvalidPassword ? u"Not a valid password."_s : u"Unrecognized database format '/data/x.xls'."_s);
    }
}

void TestBiffWorkbook::largeSheet()
{
    // the most rows a BIFF8 sheet holds, ten columns, numbers, shared strings and dates
    constexpr int Rows = 65536;
    Workbook book = baseBook(8);
    for (int i = 0; i < 1000; ++i) {
        book.sst.push_back({u"string %1"_s.arg(i)});
    }
    Sheet sheet;
    for (int c = 0; c < 10; ++c) {
        sheet.label(0, c, u"C%1"_s.arg(c));
    }
    for (int r = 1; r < Rows; ++r) {
        sheet.number(r, 0, r);
        sheet.labelSst(r, 1, r % 1000);
        sheet.mulRk(r, 2, {{0, rkInteger(r)}, {0, rkInteger(-r)}, {XfDate, rkInteger(40000 + r % 1000)}, {0, rkDouble(r * 2.0)}});
        sheet.number(r, 6, r + 0.5);
        sheet.number(r, 7, 40000.25, XfDateTime);
        sheet.boolean(r, 8, r % 2);
        sheet.rk(r, 9, rkInteger(r % 7));
    }
    book.sheets = {{u"Big"_s, sheet.records()}};
    const QByteArray file = workbookFile(book);

    const qint64 before = residentKb();
    QElapsedTimer timer;
    timer.start();
    const BiffWorkbook reader(file, u"big.xls"_s);
    const auto table = reader.openTable(0);
    const std::vector<TableRow> firstPage = table->rows(0, 40);
    const qint64 openMs = timer.elapsed();
    const qint64 grownKb = residentKb() - before;
    timer.restart();
    const std::vector<TableRow> lastPage = table->rows(table->rowCount() - 40, 40);
    const qint64 lastMs = timer.elapsed();
    qInfo("%d rows x 10 columns (%lld bytes): opened with the first page in %lld ms (%lld KB more memory), the last page in %lld ms",
          Rows,
          qint64(file.size()),
          openMs,
          grownKb,
          lastMs);
    // the index of the cell records, no value held per cell
    QVERIFY2(grownKb < 30 * 1024, qPrintable(QString::number(grownKb)));
    QCOMPARE(table->rowCount(), Rows - 1);
    QCOMPARE(firstPage.at(0).at(0), QVariant(1.0));
    QCOMPARE(firstPage.at(0).at(1), QVariant(u"string 1"_s));
    QCOMPARE(lastPage.back().at(0), QVariant(double(Rows - 1)));
    QCOMPARE(lastPage.back().at(3), QVariant(double(-(Rows - 1))));
    QCOMPARE(lastPage.back().at(4), QVariant(QDate(1899, 12, 30).addDays(40000 + (Rows - 1) % 1000)));
    QCOMPARE(lastPage.back().at(7), QVariant(QDateTime(QDate(1899, 12, 30).addDays(40000), QTime(6, 0))));
    QCOMPARE(table->columns().at(4).type, TableColumnType::Date);
    QCOMPARE(table->columns().at(8).type, TableColumnType::Boolean);
    // generous against a slow sanitizer build; the figure above is what counts
    QVERIFY2(openMs < 5000, qPrintable(QString::number(openMs)));
    QVERIFY2(lastMs < 1000, qPrintable(QString::number(lastMs)));
}

QTEST_GUILESS_MAIN(TestBiffWorkbook)
#include "tst_biffworkbook.moc"
