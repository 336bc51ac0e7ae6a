#include "formats/dbasetable.h"
#include "formats/runtimeerror.h"
#include "support/dbasewriter.h"
#include "support/errorof.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using DbaseWriter::Field;
using DbaseWriter::Files;
using DbaseWriter::Flavour;
using DbaseWriter::Record;
using DbaseWriter::Table;

Q_DECLARE_METATYPE(DbaseWriter::Flavour)

namespace {

// The reader keeps views of the bytes: files must outlive it.
std::unique_ptr<TableReader> openFiles(const Files &&files, const QString &path = QString()) = delete;
std::unique_ptr<TableReader> openFiles(const Files &files, const QString &path = u"t.dbf"_s)
{
    const DbaseTable::MemoKind kind = files.memoExtension == u"fpt"_s ? DbaseTable::MemoKind::Fpt
        : files.memoExtension == u"dbt"_s                             ? DbaseTable::MemoKind::Dbt
                                                                      : DbaseTable::MemoKind::None;
    return DbaseTable::open(files.table, path, files.memo, kind);
}

std::vector<TableRow> allRows(TableReader &reader)
{
    return reader.rows(0, reader.rowCount());
}

QDateTime utc(QDate date, QTime time)
{
    return QDateTime(date, time, Qt::UTC);
}

// Every field type of the flavour, with a deleted record, a record of empty cells, long memos and
// text outside ASCII; expected holds the rows the reader must give (deleted record left out).
Table everyType(Flavour flavour, std::vector<TableRow> &expected)
{
    Table table;
    table.flavour = flavour;
    table.languageDriver = 0x03;
    table.fields = {{"NAME", 'C', 14}, {"COUNT", 'N', 6, 0}, {"PRICE", 'N', 9, 2}, {"RATIO", 'F', 10, 3}, {"BORN", 'D'}, {"OK", 'L'}, {"NOTES", 'M'}};
    const QString longMemo = QString(u"0123456789abcdef"_s).repeated(80) + u" end"_s; // several blocks
    std::vector<std::vector<QVariant>> values = {
        {u"Ålesund  café"_s, 42, 12.5, 0.125, QDate(2024, 2, 29), true, u"first memo\r\nline two"_s},
        {u"gone"_s, 1, 1.0, 1.0, QDate(2000, 1, 1), false, u"deleted memo"_s},
        {QString(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
        {u"  lead blanks"_s, -7, -0.5, -1234.567, QDate(1899, 12, 31), false, longMemo},
    };
    expected = {
        {u"Ålesund  café"_s, qint64(42), 12.5, 0.125, QDate(2024, 2, 29), true, u"first memo\r\nline two"_s},
        {u""_s, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
        {u"  lead blanks"_s, qint64(-7), -0.5, -1234.567, QDate(1899, 12, 31), false, longMemo},
    };
    const auto extra = [&](Field field, std::vector<QVariant> cells, std::vector<QVariant> shown) {
        table.fields.push_back(field);
        for (size_t i = 0; i < values.size(); ++i) {
            values[i].push_back(cells[i]);
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            expected[i].push_back(shown[i]);
        }
    };
    const QByteArray picture("\x89PNG\r\n\x1a\n binary", 16);
    if (flavour == Flavour::Dbase4) {
        extra({"BLOB", 'B'}, {picture, picture, QVariant(), picture}, {QVariant(), QVariant(), QVariant()});
    }
    if (flavour != Flavour::Dbase3) {
        extra({"OLE", 'G'}, {picture, QVariant(), QVariant(), picture}, {QVariant(), QVariant(), QVariant()});
    }
    if (flavour == Flavour::VisualFoxPro) {
        extra({"ID", 'I'}, {-123456, 5, 0, 2147483647}, {qint64(-123456), qint64(0), qint64(2147483647)});
        extra({"WEIGHT", 'B'}, {3.25, 1.0, 0.0, -1e100}, {3.25, 0.0, -1e100});
        extra({"COST", 'Y'}, {1234.5678, 1.0, 0.0, -0.0001}, {1234.5678, 0.0, -0.0001});
        const QDateTime when = utc(QDate(2001, 9, 9), QTime(1, 46, 40, 123));
        extra({"STAMP", 'T'},
              {when, when, QVariant(), utc(QDate(1600, 3, 1), QTime(23, 59, 59, 999))},
              {when, QVariant(), utc(QDate(1600, 3, 1), QTime(23, 59, 59, 999))});
        extra({"PHOTO", 'P'}, {picture, QVariant(), QVariant(), picture}, {QVariant(), QVariant(), QVariant()});
    }
    for (size_t i = 0; i < values.size(); ++i) {
        table.records.push_back(Record{values[i], i == 1});
    }
    return table;
}

// A small dBASE III table with a memo: records 0 to 4, record 1 deleted, four rows.
Table smallTable(Flavour flavour = Flavour::Dbase3)
{
    Table table;
    table.flavour = flavour;
    table.languageDriver = 0x01;
    table.fields = {{"NAME", 'C', 8}, {"QTY", 'N', 4, 0}, {"NOTES", 'M'}};
    for (int i = 0; i < 5; ++i) {
        table.records.push_back(Record{{u"row%1"_s.arg(i), i, u"memo %1"_s.arg(i)}, i == 1});
    }
    return table;
}

qsizetype headerLengthOf(const Files &files)
{
    return uchar(files.table[8]) | (uchar(files.table[9]) << 8);
}

qsizetype recordLengthOf(const Files &files)
{
    return uchar(files.table[10]) | (uchar(files.table[11]) << 8);
}

void putLe16(QByteArray &bytes, qsizetype at, quint32 value)
{
    bytes[at] = char(value & 0xff);
    bytes[at + 1] = char((value >> 8) & 0xff);
}

void putLe32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
    }
}

void putBe32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = char((value >> (8 * (3 - i))) & 0xff);
    }
}

// Where the memo block number of a record of smallTable() starts in the table.
qsizetype memoCellOf(const Files &files, int record)
{
    return headerLengthOf(files) + record * recordLengthOf(files) + 1 + 8 + 4;
}

// The memo file's offset of record 0's memo block.
qsizetype memoBlockOf(const Files &files)
{
    const QByteArray cell = files.table.mid(memoCellOf(files, 0), 10).trimmed();
    const qsizetype blockSize = files.memoExtension == u"fpt"_s ? ((uchar(files.memo[6]) << 8) | uchar(files.memo[7])) : 512;
    return cell.toLongLong() * blockSize;
}

QJsonValue jsonOf(const QVariant &cell)
{
    if (cell.isNull()) {
        return QJsonValue::Null;
    }
    switch (cell.typeId()) {
    case QMetaType::QString:
        return cell.toString();
    case QMetaType::LongLong:
    case QMetaType::Double:
        return cell.toDouble();
    case QMetaType::Bool:
        return cell.toBool();
    case QMetaType::QDate:
        return cell.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime:
        return cell.toDateTime().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
    default:
        return u"<unexpected type %1>"_s.arg(QString::fromLatin1(cell.typeName()));
    }
}

bool sameCell(const QJsonValue &ours, const QJsonValue &theirs)
{
    if (ours.isDouble() && theirs.isDouble()) {
        const double a = ours.toDouble();
        const double b = theirs.toDouble();
        return a == b || std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
    }
    return ours == theirs;
}

const char *const DbfreadScript = R"(
import sys, json, datetime, decimal, dbfread
encoding = sys.argv[2] or None
table = dbfread.DBF(sys.argv[1], encoding=encoding, char_decode_errors='strict')
def cell(v):
    if v is None or isinstance(v, bytes):
        return None
    if isinstance(v, datetime.datetime):
        return v.isoformat(timespec='milliseconds')
    if isinstance(v, datetime.date):
        return v.isoformat()
    if isinstance(v, decimal.Decimal):
        return float(v)
    return v
print(json.dumps([[cell(v) for v in r.values()] for r in table]))
)";

// Debian's python3-dbfread goes with Debian's interpreter, which need not be the first python3
// on the path.
QString pythonProgram()
{
    return QFile::exists(u"/usr/bin/python3"_s) ? u"/usr/bin/python3"_s : u"python3"_s;
}

bool haveDbfread()
{
    QProcess probe;
    probe.setStandardErrorFile(QProcess::nullDevice());
    probe.start(pythonProgram(), {u"-c"_s, u"import dbfread"_s});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// Writes files into folder as name.dbf (and its memo), reads them with dbfread and compares every
// cell text with the reader's. encoding is given to dbfread only where its own choice differs
// from the engine's (a language driver of 0).
void compareWithDbfread(const Files &files, const QString &encoding = QString())
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString tablePath = folder.filePath(u"TABLE.DBF"_s);
    {
        QFile out(tablePath);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(files.table);
    }
    if (!files.memo.isEmpty()) {
        QFile out(folder.filePath(u"table."_s + files.memoExtension));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(files.memo);
    }
    QProcess python;
    python.start(pythonProgram(), {u"-c"_s, QString::fromLatin1(DbfreadScript), tablePath, encoding});
    QVERIFY(python.waitForFinished(60000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
    const QJsonArray theirs = QJsonDocument::fromJson(python.readAllStandardOutput()).array();

    const auto reader = openFiles(files, tablePath);
    const std::vector<TableRow> ours = allRows(*reader);
    QCOMPARE(qsizetype(ours.size()), theirs.size());
    for (size_t r = 0; r < ours.size(); ++r) {
        const QJsonArray row = theirs.at(qsizetype(r)).toArray();
        QCOMPARE(qsizetype(ours[r].size()), row.size());
        for (size_t c = 0; c < ours[r].size(); ++c) {
            const QJsonValue mine = jsonOf(ours[r][c]);
            QVERIFY2(sameCell(mine, row.at(qsizetype(c))),
                     qPrintable(u"row %1 column %2: ours %3, dbfread %4"_s.arg(r).arg(
                         reader->columns()[c].name,
                         QString::fromUtf8(QJsonDocument(QJsonArray{mine}).toJson(QJsonDocument::Compact)),
                         QString::fromUtf8(QJsonDocument(QJsonArray{row.at(qsizetype(c))}).toJson(QJsonDocument::Compact)))));
        }
    }
}

} // namespace

class TestDbaseTable : public QObject
{
    Q_OBJECT

private slots:
    void everyFieldType_data();
    void everyFieldType();
    void cellTexts_data();
    void cellTexts();
    void codePages_data();
    void codePages();
    void deletedRecordsPaging();
    void dbase4BlockSize();
    void longMemosCut_data();
    void longMemosCut();
    void damaged_data();
    void damaged();
    void bigTableOpensFast();
    void tableNames();
    void memoFileName_data();
    void memoFileName();
    void errorTexts();
    void writeCorpus();
};

void TestDbaseTable::everyFieldType_data()
{
    QTest::addColumn<Flavour>("flavour");
    QTest::addColumn<QList<TableColumnType>>("types");
    using T = TableColumnType;
    const QList<T> common = {T::Text, T::Integer, T::Number, T::Number, T::Date, T::Boolean, T::Memo};
    QTest::newRow("dBASE III with .dbt") << Flavour::Dbase3 << common;
    QTest::newRow("dBASE IV with .dbt") << Flavour::Dbase4 << (common + QList<T>{T::Binary, T::Binary});
    QTest::newRow("FoxPro 2 with .fpt") << Flavour::FoxPro2 << (common + QList<T>{T::Binary});
    QTest::newRow("Visual FoxPro with .fpt") << Flavour::VisualFoxPro
                                             << (common + QList<T>{T::Binary, T::Integer, T::Number, T::Currency, T::DateTime, T::Binary});
}

void TestDbaseTable::everyFieldType()
{
    QFETCH(Flavour, flavour);
    QFETCH(QList<TableColumnType>, types);
    std::vector<TableRow> expected;
    const Files files = DbaseWriter::write(everyType(flavour, expected));
    const auto reader = openFiles(files);

    QList<TableColumnType> columnTypes;
    for (const TableColumn &column : reader->columns()) {
        columnTypes.append(column.type);
    }
    QCOMPARE(columnTypes, types);
    QCOMPARE(reader->columns().front().name, u"NAME"_s);
    QCOMPARE(reader->rowCount(), qint64(expected.size()));
    const std::vector<TableRow> rows = allRows(*reader);
    QCOMPARE(rows.size(), expected.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < expected[r].size(); ++c) {
            QVERIFY2(rows[r][c] == expected[r][c] && rows[r][c].typeId() == expected[r][c].typeId(),
                     qPrintable(u"row %1 %2: %3 (%4), expected %5"_s.arg(r).arg(reader->columns()[c].name,
                                                                                rows[r][c].toString(),
                                                                                QString::fromLatin1(rows[r][c].typeName()),
                                                                                expected[r][c].toString())));
        }
    }

    if (!haveDbfread()) {
        QSKIP("python3-dbfread is not installed");
    }
    compareWithDbfread(files);
}

// Raw field bytes as other programs leave them.
void TestDbaseTable::cellTexts_data()
{
    QTest::addColumn<char>("type");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("N overflow asterisks") << 'N' << 0 << QByteArray("******") << QVariant();
    QTest::newRow("N blank") << 'N' << 0 << QByteArray("      ") << QVariant();
    QTest::newRow("N left-aligned") << 'N' << 0 << QByteArray("17    ") << QVariant(qint64(17));
    QTest::newRow("N not a number") << 'N' << 0 << QByteArray("  12ab") << QVariant();
    QTest::newRow("N decimal comma") << 'N' << 2 << QByteArray("  1,25") << QVariant(1.25);
    QTest::newRow("F exponent") << 'F' << 2 << QByteArray("1.5E+03 ") << QVariant(1500.0);
    QTest::newRow("D blank") << 'D' << 0 << QByteArray("        ") << QVariant();
    QTest::newRow("D zeros") << 'D' << 0 << QByteArray("00000000") << QVariant();
    QTest::newRow("D 30 February") << 'D' << 0 << QByteArray("20230230") << QVariant();
    QTest::newRow("D with a blank") << 'D' << 0 << QByteArray("2023 101") << QVariant();
    QTest::newRow("L y") << 'L' << 0 << QByteArray("y") << QVariant(true);
    QTest::newRow("L t") << 'L' << 0 << QByteArray("t") << QVariant(true);
    QTest::newRow("L Y") << 'L' << 0 << QByteArray("Y") << QVariant(true);
    QTest::newRow("L n") << 'L' << 0 << QByteArray("n") << QVariant(false);
    QTest::newRow("L f") << 'L' << 0 << QByteArray("f") << QVariant(false);
    QTest::newRow("L N") << 'L' << 0 << QByteArray("N") << QVariant(false);
    QTest::newRow("L ?") << 'L' << 0 << QByteArray("?") << QVariant();
    QTest::newRow("L blank") << 'L' << 0 << QByteArray(" ") << QVariant();
    QTest::newRow("L other") << 'L' << 0 << QByteArray("x") << QVariant();
    QTest::newRow("C trailing NULs and blanks") << 'C' << 0 << QByteArray("ab \0\0 ", 6) << QVariant(u"ab"_s);
}

void TestDbaseTable::cellTexts()
{
    QFETCH(char, type);
    QFETCH(int, decimals);
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, value);
    Table table;
    table.fields = {{"X", type, int(bytes.size()), decimals}};
    table.records = {Record{{bytes}}};
    const Files files = DbaseWriter::write(table);
    const auto reader = openFiles(files);
    const std::vector<TableRow> rows = allRows(*reader);
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0][0], value);
    QCOMPARE(rows[0][0].typeId(), value.typeId());
}

void TestDbaseTable::codePages_data()
{
    QTest::addColumn<int>("driver");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("text");
    QTest::newRow("0: the engine's default 437") << 0x00 << 437 << u"Zürich ½ ░▒▓"_s;
    QTest::newRow("437") << 0x01 << 437 << u"Zürich ½ ░▒▓"_s;
    QTest::newRow("850") << 0x02 << 850 << u"Ø Ê ß ÿ ®"_s;
    QTest::newRow("1252") << 0x03 << 1252 << u"€ “quoted” œ"_s;
    QTest::newRow("852") << 0x64 << 852 << u"Łódź žluťoučký"_s;
    QTest::newRow("866") << 0x65 << 866 << u"Привет ёж"_s;
    QTest::newRow("865") << 0x66 << 865 << u"Æøå ¤"_s;
    QTest::newRow("1250") << 0xC8 << 1250 << u"Łódź žluťoučký"_s;
    QTest::newRow("1251") << 0xC9 << 1251 << u"Привет ёж"_s;
    QTest::newRow("unknown byte: 437") << 0x99 << 437 << u"Zürich ½"_s;
}

void TestDbaseTable::codePages()
{
    QFETCH(int, driver);
    QFETCH(int, codePage);
    QFETCH(QString, text);
    QCOMPARE(DbaseTable::codePage(uchar(driver)), codePage);
    Table table;
    table.flavour = Flavour::Dbase3;
    table.languageDriver = uchar(driver);
    table.fields = {{"TEXT", 'C', 30}, {"NOTES", 'M'}};
    table.records = {Record{{text, text + u"\r\n"_s + text}}};
    const Files files = DbaseWriter::write(table);
    const auto reader = openFiles(files);
    const std::vector<TableRow> rows = allRows(*reader);
    QCOMPARE(rows.at(0).at(0).toString(), text);
    QCOMPARE(rows.at(0).at(1).toString(), text + u"\r\n"_s + text);
    if (driver == 0x99) {
        return; // dbfread knows no such driver
    }
    if (!haveDbfread()) {
        QSKIP("python3-dbfread is not installed");
    }
    compareWithDbfread(files, driver == 0 ? u"cp437"_s : QString());
}

// Rows of a table with many deletions, fetched a page at a time from anywhere, are the live
// records in order.
void TestDbaseTable::deletedRecordsPaging()
{
    Table table;
    table.fields = {{"N", 'N', 7, 0}};
    QRandomGenerator random(7);
    std::vector<qint64> live;
    for (int i = 0; i < 3000; ++i) {
        // runs of deletions at the start, in the middle and at the end
        const bool deleted = i < 5 || (i >= 1000 && i < 1200) || i >= 2990 || random.bounded(3) == 0;
        table.records.push_back(Record{{i}, deleted});
        if (!deleted) {
            live.push_back(i);
        }
    }
    const Files files = DbaseWriter::write(table);
    const auto reader = openFiles(files);
    QCOMPARE(reader->rowCount(), qint64(live.size()));
    for (int trial = 0; trial < 300; ++trial) {
        const qint64 first = random.bounded(int(live.size()) + 10);
        const qint64 count = random.bounded(1, 60);
        const std::vector<TableRow> rows = reader->rows(first, count);
        const qint64 expected = std::clamp<qint64>(qint64(live.size()) - first, 0, count);
        QCOMPARE(qint64(rows.size()), expected);
        for (qint64 i = 0; i < expected; ++i) {
            QCOMPARE(rows[size_t(i)][0].toLongLong(), live[size_t(first + i)]);
        }
    }
    QVERIFY(reader->rows(-1, 10).empty());
    QVERIFY(reader->rows(0, 0).empty());
    QCOMPARE(reader->rows(qint64(live.size()) - 1, 1000).size(), size_t(1));
}

// dBASE IV takes its block size from the memo file's header.
void TestDbaseTable::dbase4BlockSize()
{
    for (const int blockSize : {64, 1024}) {
        Table table = smallTable(Flavour::Dbase4);
        table.memoBlockSize = blockSize;
        table.records[2].values[2] = QString(u"x"_s).repeated(3000);
        const Files files = DbaseWriter::write(table);
        const auto reader = openFiles(files);
        const std::vector<TableRow> rows = allRows(*reader);
        QCOMPARE(rows.size(), size_t(4));
        QCOMPARE(rows[0][2].toString(), u"memo 0"_s);
        QCOMPARE(rows[1][2].toString(), QString(u"x"_s).repeated(3000));
        QCOMPARE(rows[3][2].toString(), u"memo 4"_s);
    }
}

// A memo longer than a cell can show is cut at MaxMemoBytes, whatever its length or end mark says.
void TestDbaseTable::longMemosCut_data()
{
    QTest::addColumn<Flavour>("flavour");
    QTest::newRow("dBASE III") << Flavour::Dbase3;
    QTest::newRow("dBASE IV") << Flavour::Dbase4;
    QTest::newRow("FoxPro 2") << Flavour::FoxPro2;
    QTest::newRow("Visual FoxPro") << Flavour::VisualFoxPro;
}

void TestDbaseTable::longMemosCut()
{
    QFETCH(Flavour, flavour);
    Table table = smallTable(flavour);
    const QString text = QString(u"abcdefghij"_s).repeated(7000);
    table.records[0].values[2] = text;
    const Files files = DbaseWriter::write(table);
    const auto reader = openFiles(files);
    const std::vector<TableRow> rows = allRows(*reader);
    QCOMPARE(rows.at(0).at(2).toString(), text.left(DbaseTable::MaxMemoBytes));
    QCOMPARE(rows.at(1).at(2).toString(), u"memo 2"_s);
}

namespace {

struct Damage
{
    const char *name;
    Flavour flavour;
    std::function<void(Files &)> damage;
    int error; // 0: opens
    qint64 rows;
    QVariant firstMemo; // row 0's memo
};

const std::vector<Damage> &damages()
{
    static const std::vector<Damage> list = {
        {"empty", Flavour::Dbase3, [](Files &f) { f.table.clear(); }, 3343, 0, {}},
        {"shorter than a header", Flavour::Dbase3, [](Files &f) { f.table.truncate(31); }, 3343, 0, {}},
        {"unknown version", Flavour::Dbase3, [](Files &f) { f.table[0] = 0x42; }, 3343, 0, {}},
        {"header length beyond the file", Flavour::Dbase3, [](Files &f) { putLe16(f.table, 8, quint32(f.table.size() + 1)); }, 3343, 0, {}},
        {"header length inside the header", Flavour::Dbase3, [](Files &f) { putLe16(f.table, 8, 20); }, 3343, 0, {}},
        {"record length 0", Flavour::Dbase3, [](Files &f) { putLe16(f.table, 10, 0); }, 3343, 0, {}},
        {"record length shorter than the fields", Flavour::Dbase3, [](Files &f) { putLe16(f.table, 10, quint32(recordLengthOf(f) - 1)); }, 3343, 0, {}},
        {"descriptors running past the header", Flavour::Dbase3, [](Files &f) { putLe16(f.table, 8, 32 + 32 + 20); }, 3343, 0, {}},
        {"no fields",
         Flavour::Dbase3,
         [](Files &f) {
             f.table[32] = 0x0d;
             putLe16(f.table, 8, 33);
         },
         3343,
         0,
         {}},
        {"record count beyond the file: clipped", Flavour::Dbase3, [](Files &f) { putLe32(f.table, 4, 1000); }, 0, 4, u"memo 0"_s},
        {"record count 2^32-1: clipped", Flavour::Dbase3, [](Files &f) { putLe32(f.table, 4, 0xffffffffu); }, 0, 4, u"memo 0"_s},
        {"last record cut: left out", Flavour::Dbase3, [](Files &f) { f.table.chop(1 + recordLengthOf(f) / 2); }, 0, 3, u"memo 0"_s},
        {"end-of-file mark as a flag: table ends there",
         Flavour::Dbase3,
         [](Files &f) { f.table[headerLengthOf(f) + 3 * recordLengthOf(f)] = 0x1a; },
         0,
         2,
         u"memo 0"_s},
        {"unknown code page: read as 437", Flavour::Dbase3, [](Files &f) { f.table[29] = char(0xee); }, 0, 4, u"memo 0"_s},
        {"memo file missing", Flavour::Dbase3, [](Files &f) { f.memo.clear(); }, 0, 4, {}},
        {"memo file only a header", Flavour::Dbase3, [](Files &f) { f.memo.truncate(512); }, 0, 4, {}},
        {"memo block beyond the memo file", Flavour::Dbase3, [](Files &f) { f.table.replace(memoCellOf(f, 0), 10, "4000000000"); }, 0, 4, {}},
        {"memo block number not a number", Flavour::Dbase3, [](Files &f) { f.table.replace(memoCellOf(f, 0), 10, "   12x4   "); }, 0, 4, {}},
        {"dBASE III memo without its end mark",
         Flavour::Dbase3,
         [](Files &f) {
             f.memo.truncate(memoBlockOf(f) + 6);
             putLe32(f.table, 4, 1); // only the first record, whose memo is the last one left
         },
         0,
         1,
         u"memo 0"_s},
        {"dBASE IV memo length beyond the file: clipped",
         Flavour::Dbase4,
         [](Files &f) {
             f.memo.truncate(memoBlockOf(f) + 8 + 6);
             putLe32(f.memo, memoBlockOf(f) + 4, 0x7fffffffu);
             putLe32(f.table, 4, 1);
         },
         0,
         1,
         u"memo 0"_s},
        {"dBASE IV memo length shorter than its header", Flavour::Dbase4, [](Files &f) { putLe32(f.memo, memoBlockOf(f) + 4, 3); }, 0, 4, {}},
        {"FoxPro memo length beyond the file: clipped",
         Flavour::FoxPro2,
         [](Files &f) {
             f.memo.truncate(memoBlockOf(f) + 8 + 6);
             putBe32(f.memo, memoBlockOf(f) + 4, 0xffffffffu);
             putLe32(f.table, 4, 1);
         },
         0,
         1,
         u"memo 0"_s},
        {"FoxPro memo block size 0", Flavour::FoxPro2, [](Files &f) { f.memo[6] = f.memo[7] = 0; }, 0, 4, {}},
        {"FoxPro memo block inside the memo header", Flavour::FoxPro2, [](Files &f) { f.table.replace(memoCellOf(f, 0), 10, "         1"); }, 0, 4, {}},
        {"FoxPro memo block of a picture", Flavour::FoxPro2, [](Files &f) { putBe32(f.memo, memoBlockOf(f), 0); }, 0, 4, {}},
        {"FoxPro memo cut inside a block header",
         Flavour::FoxPro2,
         [](Files &f) {
             f.memo.truncate(memoBlockOf(f) + 5);
             putLe32(f.table, 4, 1);
         },
         0,
         1,
         {}},
    };
    return list;
}

} // namespace

// Damaged tables and memo files are refused with 3343 or shown as far as they hold, never more.
void TestDbaseTable::damaged_data()
{
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < damages().size(); ++i) {
        QTest::newRow(damages()[i].name) << int(i);
    }
}

void TestDbaseTable::damaged()
{
    QFETCH(int, index);
    const Damage &damage = damages()[size_t(index)];
    Files files = DbaseWriter::write(smallTable(damage.flavour));
    damage.damage(files);
    const QString path = u"/data/old/T.DBF"_s;
    std::unique_ptr<TableReader> reader;
    try {
        reader = openFiles(files, path);
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), damage.error);
        QCOMPARE(error.description(), u"Unrecognized database format '/data/old/T.DBF'."_s);
        return;
    }
    QCOMPARE(0, damage.error);
    QCOMPARE(reader->rowCount(), damage.rows);
    const std::vector<TableRow> rows = reader->rows(0, 100);
    QCOMPARE(qint64(rows.size()), damage.rows);
    QCOMPARE(rows[0][0].toString(), u"row0"_s);
    QCOMPARE(rows[0][2], damage.firstMemo);
    QCOMPARE(reader->rows(damage.rows - 1, 1).size(), size_t(1));
}

// A million records of about 100 bytes: open (which reads every deletion flag), the first page
// and the last page are quick, and only the deleted records are remembered.
void TestDbaseTable::bigTableOpensFast()
{
    constexpr qint64 Records = 1000000;
    Table shape;
    shape.fields = {{"NAME", 'C', 60}, {"QTY", 'N', 10, 0}, {"PRICE", 'N', 12, 2}, {"DAY", 'D'}, {"OK", 'L'}, {"CODE", 'C', 8}};
    shape.records = {Record{{u"name"_s, 1, 2.5, QDate(2020, 1, 2), true, u"AB"_s}}};
    const Files one = DbaseWriter::write(shape);
    const qsizetype headerLength = headerLengthOf(one);
    const qsizetype recordLength = recordLengthOf(one);
    QCOMPARE(recordLength, 100);
    QByteArray table = one.table.left(headerLength);
    putLe32(table, 4, quint32(Records));
    const QByteArray record = one.table.mid(headerLength, recordLength);
    table.reserve(headerLength + Records * recordLength + 1);
    for (qint64 i = 0; i < Records; ++i) {
        table += record;
    }
    for (qint64 i = 0; i < Records; i += 1000) {
        table[headerLength + i * recordLength] = '*';
    }
    table += '\x1a';

    QElapsedTimer timer;
    timer.start();
    const auto reader = DbaseTable::open(table, u"big.dbf"_s);
    const std::vector<TableRow> head = reader->rows(0, 50);
    const std::vector<TableRow> tail = reader->rows(reader->rowCount() - 50, 50);
    const qint64 elapsed = timer.elapsed();
    qInfo("open with a scan of 1,000,000 deletion flags and two pages: %lld ms", elapsed);
    QCOMPARE(reader->rowCount(), Records - Records / 1000);
    QCOMPARE(head.size(), size_t(50));
    QCOMPARE(tail.size(), size_t(50));
    QCOMPARE(tail.back()[0].toString(), u"name"_s);
    // far under a second even unoptimised or sanitised; a reader that parsed every record is not
    QVERIFY2(elapsed < 1000, qPrintable(u"%1 ms"_s.arg(elapsed)));
}

void TestDbaseTable::tableNames()
{
    const QStringList folder = {u"zeta.DBF"_s, u"Alpha.dbf"_s, u"alpha.dbt"_s, u"beta.Dbf"_s, u"notes.txt"_s, u".dbf"_s, u"Gamma.dbf.bak"_s, u"ALPHA.DBF"_s};
    QCOMPARE(DbaseTable::tableNames(folder), (QStringList{u"ALPHA"_s, u"Alpha"_s, u"beta"_s, u"zeta"_s}));
}

void TestDbaseTable::memoFileName_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("folder");
    QTest::addColumn<QString>("memo");
    QTest::newRow("dBASE, same case") << 0x83 << QStringList{u"T.dbf"_s, u"T.dbt"_s} << u"T.dbt"_s;
    QTest::newRow("dBASE, upper-case extension") << 0x8B << QStringList{u"T.dbf"_s, u"T.DBT"_s} << u"T.DBT"_s;
    QTest::newRow("dBASE, base in another case") << 0x83 << QStringList{u"t.dbt"_s} << u"t.dbt"_s;
    QTest::newRow("exact base first") << 0x83 << QStringList{u"t.dbt"_s, u"T.dbt"_s} << u"T.dbt"_s;
    QTest::newRow("dBASE prefers .dbt") << 0x83 << QStringList{u"T.fpt"_s, u"T.dbt"_s} << u"T.dbt"_s;
    QTest::newRow("FoxPro prefers .fpt") << 0xF5 << QStringList{u"T.dbt"_s, u"T.FPT"_s} << u"T.FPT"_s;
    QTest::newRow("Visual FoxPro falls back to .dbt") << 0x30 << QStringList{u"T.dbt"_s} << u"T.dbt"_s;
    QTest::newRow("none") << 0x83 << QStringList{u"T.dbf"_s, u"TT.dbt"_s, u"U.fpt"_s} << QString();
}

void TestDbaseTable::memoFileName()
{
    QFETCH(int, version);
    QFETCH(QStringList, folder);
    QFETCH(QString, memo);
    QByteArray header(32, '\0');
    header[0] = char(version);
    QCOMPARE(DbaseTable::memoFileName(header, u"T.dbf"_s, folder), memo);
    QCOMPARE(DbaseTable::wantsMemo(header), version != 0x30);
    if (!memo.isEmpty()) {
        QCOMPARE(DbaseTable::memoKindOf(memo), memo.endsWith(u"fpt"_s, Qt::CaseInsensitive) ? DbaseTable::MemoKind::Fpt : DbaseTable::MemoKind::Dbt);
    }
}

void TestDbaseTable::errorTexts()
{
    QCOMPARE(RuntimeError::dataEngine(3024, u"a.dbf"_s).description(), u"Couldn't find file 'a.dbf'."_s);
    QCOMPARE(RuntimeError::dataEngine(3044, u"/x/"_s).description(), u"'/x/' isn't a valid path."_s);
    QCOMPARE(RuntimeError::dataEngine(3078, u"T"_s).description(), u"Cannot find the input table or query 'T'."_s);
    QCOMPARE(RuntimeError::dataEngine(3170).description(), u"Couldn't find installable ISAM."_s);
    QCOMPARE(RuntimeError::dataEngine(3031).description(), u"Not a valid password."_s);
    QCOMPARE(
        RuntimeError::dataEngine(3051, u"/a.mdb"_s).description(),
        u"The database engine could not open the file '/a.mdb'. It is already opened exclusively by another user, or you need permission to view its data."_s);
    const RuntimeError error = RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, u"/a.dbf"_s);
    QCOMPARE(error.number(), 3343);
    QCOMPARE(error.description(), u"Unrecognized database format '/a.dbf'."_s);
}

// With VEXMIRA_WRITE_CORPUS=<folder> set, writes the seed inputs of fuzz/fuzz_dbase.cpp there: a
// byte for the memo kind, two for the table's length, the table, the memo file.
void TestDbaseTable::writeCorpus()
{
    const QString folder = qEnvironmentVariable("VEXMIRA_WRITE_CORPUS");
    if (folder.isEmpty()) {
        QSKIP("VEXMIRA_WRITE_CORPUS is not set");
    }
    QVERIFY(QDir().mkpath(folder));
    std::vector<TableRow> unused;
    const QList<std::pair<QString, Files>> seeds = {
        {u"dbase3"_s, DbaseWriter::write(everyType(Flavour::Dbase3, unused))},
        {u"dbase4"_s, DbaseWriter::write(everyType(Flavour::Dbase4, unused))},
        {u"foxpro2"_s, DbaseWriter::write(everyType(Flavour::FoxPro2, unused))},
        {u"vfp"_s, DbaseWriter::write(everyType(Flavour::VisualFoxPro, unused))},
        {u"small-dbase3"_s, DbaseWriter::write(smallTable(Flavour::Dbase3))},
        {u"small-dbase4"_s, DbaseWriter::write(smallTable(Flavour::Dbase4))},
        {u"small-foxpro2"_s, DbaseWriter::write(smallTable(Flavour::FoxPro2))},
    };
    for (const auto &[name, files] : seeds) {
        QByteArray bytes(1, char(files.memoExtension == u"fpt"_s ? 2 : files.memoExtension == u"dbt"_s ? 1 : 0));
        bytes += char(files.table.size() & 0xff);
        bytes += char((files.table.size() >> 8) & 0xff);
        QVERIFY(files.table.size() < 65536);
        bytes += files.table + files.memo;
        QFile out(folder + u'/' + name);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(bytes), bytes.size());
    }
}

QTEST_GUILESS_MAIN(TestDbaseTable)

#include "tst_dbasetable.moc"
