/*
 * Checks the Jet 3 and Jet 4 database writer against an independent reader: tests build tables in
 * memory, write them to a temporary file, then compare what the mdbtools programs print with
 * expected values. The external programs' output passes through run(), and exports go on through
 * parseCsv(), which keeps a null apart from an empty text. Some checks look at the raw bytes
 * instead, where the reader would hide the stored form or does not show it, as with text
 * compression and the password. Without the reader's programs, init() skips the tests.
 */
#include "support/jetwriter.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace JetWriter;

// QTest::addColumn() and QFETCH carry the version through the meta-type system, so this must come
// before their first use, and outside any namespace.
Q_DECLARE_METATYPE(JetWriter::JetVersion)

namespace {

// A CSV cell as mdb-export writes it: nullopt for a null (an empty cell without quotes).
using Cell = std::optional<QString>;
using CsvRow = std::vector<Cell>;

// A single pass over the characters, with the unfinished cell and row kept between steps. The line
// a,"", gives three cells: the text a, an empty text and a null. Quoted commas and line breaks
// stay in the cell, so a memo may span lines.
std::vector<CsvRow> parseCsv(const QString &text)
{
    std::vector<CsvRow> rows;
    CsvRow row;
    QString cell;
    // Stays true after the closing quote until the cell ends, while inQuotes follows the current
    // position. Without it "" would come out as a null.
    bool quoted = false;
    bool inQuotes = false;
    auto endCell = [&] {
        row.push_back(quoted || !cell.isEmpty() ? Cell(cell) : std::nullopt);
        cell.clear();
        quoted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                // A doubled quote stands for one: "a""b" reads as a"b. The extra step of i passes
                // over the second quote, which would otherwise end the quoted part.
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            inQuotes = true;
            quoted = true;
        } else if (c == u',') {
            endCell();
        } else if (c == u'\n') {
            endCell();
            rows.push_back(row);
            row.clear();
        } else if (c != u'\r') {
            // A carriage return is dropped only outside quotes, so CRLF line ends work while one
            // inside a quoted cell is kept.
            cell += c;
        }
    }
    // Takes in a last line that has no line break. After a final line break the row and cell are
    // empty and quoted is false, so no extra row appears.
    if (!row.empty() || !cell.isEmpty() || quoted) {
        endCell();
        rows.push_back(row);
    }
    return rows;
}

bool haveMdbTools()
{
    return !QStandardPaths::findExecutable(u"mdb-export"_s).isEmpty() && !QStandardPaths::findExecutable(u"mdb-tables"_s).isEmpty();
}

// Gives the program's standard output, or the text <failed> if it cannot start, runs for more than
// 120 seconds, crashes or returns a nonzero code. Callers do not test for that text: it goes
// through the splitting or parsing like any output and then fails their comparison, with the
// program's error output in the log.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments << QString::fromUtf8(process.readAllStandardError());
        return u"<failed>"_s;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Asks for one name per line, so names with spaces stay whole, and keeps the reader's order, which
// the tests compare too. With system set, -S adds the system tables to the user tables. Skipping
// empty parts removes the piece after the last line break.
QStringList listTables(const QString &path, bool system)
{
    QStringList arguments{u"-1"_s};
    if (system) {
        arguments << u"-S"_s;
    }
    arguments << path;
    return run(u"mdb-tables"_s, arguments).split(u'\n', Qt::SkipEmptyParts);
}

// The first row returned holds the column names. Dates and date-times get the same format, so a
// value without a time still prints as 1999-12-31 00:00:00. The arguments go to the program as a
// list, without a shell, so a table name such as "Every Type" needs no quoting.
std::vector<CsvRow> exportTable(const QString &path, const QString &table)
{
    const QString format = u"%Y-%m-%d %H:%M:%S"_s;
    return parseCsv(run(u"mdb-export"_s, {u"-D"_s, format, u"-T"_s, format, path, table}));
}

CsvRow header(const QStringList &names)
{
    CsvRow row;
    for (const QString &name : names) {
        row.push_back(name);
    }
    return row;
}

QString describe(const std::vector<CsvRow> &rows)
{
    QStringList lines;
    for (const CsvRow &row : rows) {
        QStringList cells;
        for (const Cell &cell : row) {
            // long memos shown by their length and ends
            const QString shown
                = cell && cell->size() > 60 ? u"%1…(%2)…%3"_s.arg(cell->left(20)).arg(cell->size()).arg(cell->right(20)) : cell.value_or(QString());
            // A null prints as bare NULL and an empty text as "", or the two would look the same
            // in a failure message.
            cells << (cell ? u"\""_s + shown + u"\""_s : u"NULL"_s);
        }
        lines << cells.join(u',');
    }
    return lines.join(u'\n');
}

// Owns the directory that holds the file, and removes both when it is destroyed, so a path from it
// must not outlive it. The file name is fixed: a second write() goes to the same path, and
// listsTables() relies on it replacing the first database.
class TempDatabase
{
public:
    bool write(JetVersion version, const std::vector<JetTable> &tables, const JetOptions &options = {})
    {
        return m_dir.isValid() && writeJetFile(path(), version, tables, options);
    }
    QString path() const { return m_dir.filePath(u"test.mdb"_s); }

private:
    QTemporaryDir m_dir;
};

// The least table that still has data: its export is the header A and one row with 1, which
// several tests expect literally.
JetTable small(const QString &name)
{
    return JetTable{name, {{u"A"_s, JetType::Integer}}, {{1}}};
}

} // namespace

// Qt Test finds the private slots by name: a slot ending in _data fills a table, and the test it
// is named after runs once for each row of it.
class TestJetWriter : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row. A skip here keeps the test body from running, even
    // for unwritablePath(), which starts no program.
    void init()
    {
        if (!haveMdbTools()) {
            QSKIP("mdbtools (mdb-export, mdb-tables) is not installed");
        }
    }

    void listsTables_data()
    {
        QTest::addColumn<JetVersion>("version");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QString>("versionName");
        QTest::newRow("jet3") << JetVersion::Jet3 << 2048 << u"JET3"_s;
        QTest::newRow("jet4") << JetVersion::Jet4 << 4096 << u"JET4"_s;
    }

    // A user table whose name starts like a system table's is still a user table: the catalog's
    // flags tell them apart, not the name.
    void listsTables()
    {
        QFETCH(JetVersion, version);
        QFETCH(int, pageSize);
        QFETCH(QString, versionName);
        TempDatabase db;
        JetTable empty{u"Empty"_s, {{u"Name"_s, JetType::Text}, {u"N"_s, JetType::Long}}, {}};
        QVERIFY(db.write(version, {small(u"Orders"_s), small(u"MS"_s), small(u"msysdata"_s), empty}));
        QCOMPARE(QFile(db.path()).size() % pageSize, 0);
        QCOMPARE(run(u"mdb-ver"_s, {db.path()}).trimmed(), versionName);
        // The lists are compared in order: user tables must come out in the order they were given
        // to the writer, and in the next check the system tables come before them.
        QCOMPARE(listTables(db.path(), false), (QStringList{u"Orders"_s, u"MS"_s, u"msysdata"_s, u"Empty"_s}));
        QCOMPARE(listTables(db.path(), true),
                 (QStringList{u"MSysObjects"_s, u"MSysACEs"_s, u"MSysQueries"_s, u"MSysRelationships"_s, u"Orders"_s, u"MS"_s, u"msysdata"_s, u"Empty"_s}));
        QCOMPARE(exportTable(db.path(), u"Empty"_s), (std::vector<CsvRow>{header({u"Name"_s, u"N"_s})}));
        QCOMPARE(exportTable(db.path(), u"msysdata"_s), (std::vector<CsvRow>{header({u"A"_s}), {u"1"_s}}));

        // other system tables, and a catalog without its own row
        JetOptions options;
        // Replaces the default list instead of adding to it, so MSysObjects is absent from the
        // full listing below.
        options.systemTables = {u"MSysAccessObjects"_s, u"MSysQueries"_s};
        QVERIFY(db.write(version, {small(u"Orders"_s)}, options));
        QCOMPARE(listTables(db.path(), false), QStringList{u"Orders"_s});
        QCOMPARE(listTables(db.path(), true), (QStringList{u"MSysAccessObjects"_s, u"MSysQueries"_s, u"Orders"_s}));
        QCOMPARE(exportTable(db.path(), u"MSysAccessObjects"_s), (std::vector<CsvRow>{header({u"Id"_s})}));
    }

    void everyType_data()
    {
        QTest::addColumn<JetVersion>("version");
        QTest::addColumn<bool>("compress");
        QTest::newRow("jet3") << JetVersion::Jet3 << false;
        QTest::newRow("jet4") << JetVersion::Jet4 << false;
        QTest::newRow("jet4 compressed") << JetVersion::Jet4 << true;
    }

    // Every type with its extremes, a row of nulls, text outside ASCII, and memos short enough for
    // the row, for one page of long values and for a chain of them.
    void everyType()
    {
        QFETCH(JetVersion, version);
        QFETCH(bool, compress);
        const bool jet4 = version == JetVersion::Jet4;
        JetTable table{u"Every Type"_s,
                       {{u"Name"_s, JetType::Text},
                        {u"Small"_s, JetType::Byte},
                        {u"Short"_s, JetType::Integer},
                        {u"Whole"_s, JetType::Long},
                        {u"Ratio"_s, JetType::Single},
                        {u"Exact"_s, JetType::Double},
                        {u"Price"_s, JetType::Currency},
                        {u"When"_s, JetType::DateTime},
                        {u"Done"_s, JetType::Boolean},
                        {u"Notes"_s, JetType::Memo},
                        {u"Last"_s, JetType::Text}},
                       {}};
        const QString accents = u"Café, Straße, 5 €"_s;
        // beyond code page 1252 only Jet 4 can hold them: Ā has a zero low byte
        const QString wide = jet4 ? u"Ā漢字 and €"_s : u"Œuvre ‰"_s;
        // 1500 digits and 17 more characters make 1517: that is 1517 bytes at one byte each and
        // 3034 in UTF-16, within a page of 2048 or 4096. The next memo has 12001 characters, more
        // than either page holds even at one byte each.
        const QString pageMemo = QString(u"0123456789"_s).repeated(150) + accents;
        const QString chainMemo = QString(u"abcdefghij"_s).repeated(1200) + u"ß"_s;
        table.rows = {
            {accents, 7, -1234, 123456789, 1.5, -2.25, 12.34, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)), true, u"short memo"_s, u"x"_s},
            {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()},
            {wide, 255, 32767, qint64(2147483647), 0.25, 1e300, -922337203.4775, QDate(1999, 12, 31), false, pageMemo, u""_s},
            {u"quote \" and , comma"_s, 0, -32768, qint64(-2147483647) - 1, -3.0, 0.0, 0.0, QTime(12, 30), true, chainMemo, u"y"_s},
        };
        JetOptions options;
        options.compressText = compress;
        TempDatabase db;
        QVERIFY(db.write(version, {table}, options));
        // Some values come back in another form than they went in. A Boolean has no null and reads
        // as 0, a date alone gets midnight, a time alone gets the format's day zero, 1899-12-30,
        // and a currency prints with four decimals.
        const std::vector<CsvRow> expected{
            header({u"Name"_s, u"Small"_s, u"Short"_s, u"Whole"_s, u"Ratio"_s, u"Exact"_s, u"Price"_s, u"When"_s, u"Done"_s, u"Notes"_s, u"Last"_s}),
            {accents, u"7"_s, u"-1234"_s, u"123456789"_s, u"1.5"_s, u"-2.25"_s, u"12.3400"_s, u"2001-02-03 04:05:06"_s, u"1"_s, u"short memo"_s, u"x"_s},
            {std::nullopt,
             std::nullopt,
             std::nullopt,
             std::nullopt,
             std::nullopt,
             std::nullopt,
             std::nullopt,
             std::nullopt,
             u"0"_s,
             std::nullopt,
             std::nullopt},
            // the reader gives an empty text as it gives a null
            {wide,
             u"255"_s,
             u"32767"_s,
             u"2147483647"_s,
             u"0.25"_s,
             u"1e+300"_s,
             u"-922337203.4775"_s,
             u"1999-12-31 00:00:00"_s,
             u"0"_s,
             pageMemo,
             std::nullopt},
            {u"quote \" and , comma"_s,
             u"0"_s,
             u"-32768"_s,
             u"-2147483648"_s,
             u"-3"_s,
             u"0"_s,
             u"0.0000"_s,
             u"1899-12-30 12:30:00"_s,
             u"1"_s,
             chainMemo,
             u"y"_s},
        };
        if (jet4) {
            // the option decides the stored form, which the reader must then undo
            QFile file(db.path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            // The compressed form starts with the marker FF FE and keeps one byte per character; a
            // zero byte then switches to two-byte units for the euro sign, AC 20. That makes 2 +
            // 16 + 1 + 2 = 21 bytes, given explicitly because of the embedded zero. The literal is
            // split so that a hex escape does not swallow the C or the e after it.
            QCOMPARE(bytes.contains(QByteArray("\xff\xfe"
                                               "Caf\xe9, Stra\xdf"
                                               "e, 5 \0\xac\x20",
                                               21)),
                     compress);
            // "Café" in plain UTF-16. The word also ends pageMemo, so with compression on the memo
            // must not hold it in this form either.
            QCOMPARE(bytes.contains(QByteArray("C\0a\0f\0\xe9\0", 8)), !compress);
        }
        const std::vector<CsvRow> exported = exportTable(db.path(), u"Every Type"_s);
        // QVERIFY alone would report just the failed expression, so the two tables are printed
        // first.
        if (exported != expected) {
            qWarning().noquote() << "exported:\n" << describe(exported) << "\nexpected:\n" << describe(expected);
        }
        QVERIFY(exported == expected);
    }

    void rowLengths_data()
    {
        QTest::addColumn<JetVersion>("version");
        QTest::newRow("jet3") << JetVersion::Jet3;
        QTest::newRow("jet4") << JetVersion::Jet4;
    }

    // Rows around and past 256 and 512 bytes: Jet 3 keeps one byte per column offset and marks
    // each crossing of a multiple of 256, with a count the reader takes from the row's length.
    void rowLengths()
    {
        QFETCH(JetVersion, version);
        JetTable table{u"Lengths"_s, {{u"N"_s, JetType::Long}, {u"First"_s, JetType::Text}, {u"Second"_s, JetType::Text}, {u"Third"_s, JetType::Memo}}, {}};
        std::vector<CsvRow> expected{header({u"N"_s, u"First"_s, u"Second"_s, u"Third"_s})};
        const QString third = QString(40, u'c') + u"é"_s;
        // every length of the first text, with and without a full second one, passes each row's
        // end across the places where one more offset byte needs one more jump byte
        for (int length = 150; length <= 255; ++length) {
            const QString first(length, u'a');
            // In Jet 3, with one byte per character, the texts alone take 191 to 296 bytes when
            // the second is null and 446 to 551 when it is full, so the two series pass 256 and
            // 512.
            for (const QVariant &second : {QVariant(QString(255, u'b')), QVariant()}) {
                table.rows.push_back({length, first, second, third});
                expected.push_back({QString::number(length), first, second.isNull() ? Cell() : Cell(second.toString()), third});
            }
        }
        TempDatabase db;
        QVERIFY(db.write(version, {table}));
        const std::vector<CsvRow> exported = exportTable(db.path(), u"Lengths"_s);
        if (exported != expected) {
            qWarning().noquote() << "exported:\n" << describe(exported) << "\nexpected:\n" << describe(expected);
        }
        QVERIFY(exported == expected);
    }

    void manyPages_data()
    {
        QTest::addColumn<JetVersion>("version");
        QTest::addColumn<int>("inlineMapPages");
        QTest::newRow("jet3 inline map") << JetVersion::Jet3 << 0;
        QTest::newRow("jet3 map pages") << JetVersion::Jet3 << 16;
        QTest::newRow("jet4 inline map") << JetVersion::Jet4 << 0;
        QTest::newRow("jet4 map pages") << JetVersion::Jet4 << 16;
    }

    // 20,000 rows span hundreds of pages; the usage map must list every one of them, in order,
    // whether it is the inline bitmap or the map pages it points to.
    void manyPages()
    {
        QFETCH(JetVersion, version);
        QFETCH(int, inlineMapPages);
        // Big stands between two small tables, so reading After at the end shows that a table
        // placed behind hundreds of pages is still found. Halves are exact in a double, which lets
        // 9999.5 be compared as text.
        JetTable big{u"Big"_s, {{u"N"_s, JetType::Long}, {u"Label"_s, JetType::Text}, {u"Half"_s, JetType::Double}}, {}};
        for (int i = 0; i < 20000; ++i) {
            big.rows.push_back({i, u"row %1 é"_s.arg(i), i / 2.0});
        }
        JetOptions options;
        options.inlineMapPages = inlineMapPages;
        options.minimumPages = 2000; // padding after the last used page changes nothing
        TempDatabase db;
        QVERIFY(db.write(version, {small(u"Before"_s), big, small(u"After"_s)}, options));
        QVERIFY(QFile(db.path()).size() >= 2000 * (version == JetVersion::Jet4 ? 4096 : 2048));
        const std::vector<CsvRow> rows = exportTable(db.path(), u"Big"_s);
        // 20,000 rows and the header. This has to precede the indexing below: a failed QCOMPARE
        // leaves the test, and a failed export has a single row.
        QCOMPARE(rows.size(), size_t(20001));
        QCOMPARE(rows[1], (CsvRow{u"0"_s, u"row 0 é"_s, u"0"_s}));
        QCOMPARE(rows[20000], (CsvRow{u"19999"_s, u"row 19999 é"_s, u"9999.5"_s}));
        for (int i = 0; i < 20000; ++i) {
            // Index 0 is the header, hence the shift by one. Taking the first cell is valid
            // because parseCsv() ends a cell before it stores a row. Stopping at the first
            // difference shows where a page was lost or put out of order.
            if (rows[size_t(i) + 1][0] != QString::number(i)) {
                QFAIL(qPrintable(u"row %1 reads as %2"_s.arg(i).arg(rows[size_t(i) + 1][0].value_or(u"NULL"_s))));
            }
        }
        QCOMPARE(exportTable(db.path(), u"After"_s), (std::vector<CsvRow>{header({u"A"_s}), {u"1"_s}}));
    }

    void password_data()
    {
        QTest::addColumn<JetVersion>("version");
        QTest::newRow("jet3") << JetVersion::Jet3;
        QTest::newRow("jet4") << JetVersion::Jet4;
    }

    // The header block is RC4-encoded with the engine's fixed key; these are the first bytes of
    // that key stream at the password's offset. Jet 4 further masks the UTF-16 with the whole
    // days of the creation date.
    void password()
    {
        QFETCH(JetVersion, version);
        const uchar stream[] = {0x86, 0xfb, 0xec, 0x37, 0x5d, 0x44, 0x9c, 0xfa, 0xc6, 0x5e, 0x28, 0xe6, 0x13, 0xb6};
        JetOptions options;
        options.password = u"Sesam"_s;
        const QByteArray file = writeJetDatabase(version, {small(u"T"_s)}, options);
        QByteArray clear;
        for (int i = 0; i < int(sizeof stream); ++i) {
            // RC4 combines its key stream with the data by XOR, so the same XOR restores the 14
            // bytes that start at offset 0x42.
            clear.append(char(uchar(file[0x42 + i]) ^ stream[i]));
        }
        if (version == JetVersion::Jet4) {
            // The conversion drops the time of day. The four bytes of the day count repeat over
            // the password, lowest first: byte 5 is masked with bits 8 to 15, since 5 % 4 is 1.
            const quint32 days = quint32(headerCreationDate);
            for (int i = 0; i < clear.size(); ++i) {
                clear[i] = char(uchar(clear[i]) ^ uchar(days >> (8 * (i % 4))));
            }
            // Five UTF-16 characters and two zero units fill the 14 bytes. The length is explicit
            // because the literal contains zeros, and it makes the padding part of the check.
            QCOMPARE(clear, QByteArray("S\0e\0s\0a\0m\0\0\0\0\0", 14));
        } else {
            QCOMPARE(clear, QByteArray("Sesam\0\0\0\0\0\0\0\0\0", 14));
        }
        // the reader does not ask for it
        TempDatabase db;
        QVERIFY(db.write(version, {small(u"T"_s)}, options));
        QCOMPARE(exportTable(db.path(), u"T"_s), (std::vector<CsvRow>{header({u"A"_s}), {u"1"_s}}));
    }

    // The subdirectory is not created, so the file cannot be opened, and the writer must report
    // that by returning false.
    void unwritablePath()
    {
        QTemporaryDir dir;
        QVERIFY(!writeJetFile(dir.filePath(u"missing/test.mdb"_s), JetVersion::Jet4, {small(u"T"_s)}));
    }
};

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestJetWriter)
#include "tst_jetwriter.moc"
