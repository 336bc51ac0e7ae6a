// The data control with its drivers (which connect string opens what, and the errors of each),
// and the grid bound to it: the cells as it shows them, refusing edits, a damaged row met while
// scrolling, a table of a million rows of which only the pages shown are read, and the keys, the
// wheel and the bar moving across all of it.
#include "controls/datacontrol.h"
#include "controls/datagrid.h"
#include "formats/runtimeerror.h"
#include "platform/tabledrivers.h"
#include "platform/tableworker.h"
#include "support/biffwriter.h"
#include "support/dbasewriter.h"
#include "support/errorof.h"
#include "support/formtesting.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <unistd.h>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(TableColumnType)

namespace {
// A dBASE table of one text column with these values.
QByteArray dbaseTable(const QStringList &values, const QByteArray &column = "NAME")
{
    DbaseWriter::Table table;
    table.flavour = DbaseWriter::Flavour::Dbase3;
    table.fields = {{column, 'C', 12}};
    for (const QString &value : values) {
        table.records.push_back(DbaseWriter::Record{{value}});
    }
    return DbaseWriter::write(table).table;
}

// A workbook whose sheets are named so, each with a heading and one row.
QByteArray workbook(const QStringList &sheets)
{
    BiffWriter::Workbook book;
    book.version = 8;
    for (const QString &name : sheets) {
        BiffWriter::Sheet sheet(8);
        sheet.label(0, 0, u"Heading"_s);
        sheet.label(1, 0, name);
        book.sheets.push_back({name, sheet.records()});
    }
    return BiffWriter::workbookFile(book);
}

// Reads through another table, counting the reads and failing the rows it is told to.
class WatchedTable : public TableReader
{
public:
    explicit WatchedTable(std::unique_ptr<TableReader> inner) : m_inner(std::move(inner)) { }

    const std::vector<TableColumn> &columns() const override { return m_inner->columns(); }
    qint64 rowCount() const override { return m_inner->rowCount(); }
    std::vector<TableRow> rows(qint64 first, qint64 count) override
    {
        ++calls;
        rowsRead += count;
        if (damaged >= first && damaged < first + count) {
            throw RuntimeError::dataEngine(ErrorNumber::UnrecognizedDatabaseFormat, u"table"_s);
        }
        return m_inner->rows(first, count);
    }

    int calls = 0;
    qint64 rowsRead = 0;
    qint64 damaged = -1;

private:
    std::unique_ptr<TableReader> m_inner;
};

// The rows a test table gives, made in memory.
class ListTable : public TableReader
{
public:
    ListTable(std::vector<TableColumn> columns, std::vector<TableRow> rows) : m_columns(std::move(columns)), m_rows(std::move(rows)) { }
    const std::vector<TableColumn> &columns() const override { return m_columns; }
    qint64 rowCount() const override { return qint64(m_rows.size()); }
    std::vector<TableRow> rows(qint64 first, qint64 count) override
    {
        const qint64 end = std::min<qint64>(first + count, qint64(m_rows.size()));
        return std::vector<TableRow>(m_rows.begin() + first, m_rows.begin() + std::max(first, end));
    }

private:
    std::vector<TableColumn> m_columns;
    std::vector<TableRow> m_rows;
};

// A table of as many rows as asked for, made as they are read: row r holds r and "r<r>".
class CountingTable : public TableReader
{
public:
    explicit CountingTable(qint64 rows) : m_rows(rows) { }
    const std::vector<TableColumn> &columns() const override { return m_columns; }
    qint64 rowCount() const override { return m_rows; }
    std::vector<TableRow> rows(qint64 first, qint64 count) override
    {
        std::vector<TableRow> rows;
        for (qint64 r = first; r < std::min(first + count, m_rows); ++r) {
            rows.push_back({QVariant(r), QVariant(text(r, 1))});
        }
        return rows;
    }
    static QString text(qint64 row, int column) { return column == 0 ? QString::number(row) : u"r"_s + QString::number(row); }

private:
    std::vector<TableColumn> m_columns{{u"N"_s, TableColumnType::Integer}, {u"T"_s, TableColumnType::Text}};
    qint64 m_rows;
};
} // namespace

class TestDataControl : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;

    QString at(const QString &name) const { return m_root + u'/' + name; }

private Q_SLOTS:
    void initTestCase()
    {
        // the short formats the expected texts are written in
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path();
        writeTestFile(at(u"db/b.DBF"_s), dbaseTable({u"bee"_s}));
        writeTestFile(at(u"db/a.dbf"_s), dbaseTable({u"ay"_s}));
        writeTestFile(at(u"db/Cee.dbf"_s), dbaseTable({u"cee"_s}));
        writeTestFile(at(u"db/notes.txt"_s), "not a table");
        makeTestFolder(at(u"db/folder.dbf"_s)); // a folder is no table
        writeTestFile(at(u"book.xls"_s), workbook({u"Zeta"_s, u"Alpha"_s}));
        writeTestFile(at(u"cut.xls"_s), workbook({u"Zeta"_s}).left(700));
    }

    void cleanup()
    {
        removeTestTree(m_root);
        m_dir.reset();
    }

    // Which driver each connect string takes, what it lists, and how it fails. "@" stands for
    // the test's folder; error -1: what the table worker says of the same name.
    void drivers_data()
    {
        QTest::addColumn<QString>("connect");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QStringList>("tables");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("description");

        const QStringList folder{u"a"_s, u"b"_s, u"Cee"_s};
        const QStringList sheets{u"Zeta$"_s, u"Alpha$"_s};
        QTest::newRow("dBASE III folder") << u"dBASE III;"_s << u"@/db/"_s << folder << 0 << QString();
        QTest::newRow("dBASE IV in another case") << u"DBASE iv;"_s << u"@/db/"_s << folder << 0 << QString();
        QTest::newRow("dBASE 5.0 without the final slash") << u"dBASE 5.0;"_s << u"@/db"_s << folder << 0 << QString();
        QTest::newRow("dBASE folder that is not there")
            << u"dBASE IV;"_s << u"@/gone/"_s << QStringList() << int(ErrorNumber::InvalidPath) << u"'@/gone/' isn't a valid path."_s;
        QTest::newRow("Excel 5.0 in workbook order") << u"Excel 5.0;"_s << u"@/book.xls"_s << sheets << 0 << QString();
        QTest::newRow("Excel 8.0 with options") << u"excel 8.0;HDR=YES;"_s << u"@/book.xls"_s << sheets << 0 << QString();
        QTest::newRow("Excel 3.0") << u"Excel 3.0;"_s << u"@/book.xls"_s << sheets << 0 << QString();
        QTest::newRow("workbook that is not there") << u"Excel 5.0;"_s << u"@/none.xls"_s << QStringList() << int(ErrorNumber::CantFindFile)
                                                    << u"Couldn't find file '@/none.xls'."_s;
        QTest::newRow("workbook in a folder that is not there")
            << u"Excel 5.0;"_s << u"@/gone/none.xls"_s << QStringList() << int(ErrorNumber::InvalidPath) << u"'@/gone/none.xls' isn't a valid path."_s;
        QTest::newRow("cut workbook") << u"Excel 5.0;"_s << u"@/cut.xls"_s << QStringList() << int(ErrorNumber::UnrecognizedDatabaseFormat)
                                      << u"Unrecognized database format '@/cut.xls'."_s;
        QTest::newRow("a folder as the workbook") << u"Excel 5.0;"_s << u"@/db"_s << QStringList() << int(ErrorNumber::UnrecognizedDatabaseFormat)
                                                  << u"Unrecognized database format '@/db'."_s;
        QTest::newRow("Btrieve") << u"Btrieve;"_s << u"@/db/"_s << QStringList() << int(ErrorNumber::NoInstallableIsam) << u"Couldn't find installable ISAM."_s;
        QTest::newRow("a driver that does not exist") << u"FoxPro 2.6;"_s << u"@/db/"_s << QStringList() << int(ErrorNumber::NoInstallableIsam)
                                                      << u"Couldn't find installable ISAM."_s;
        QTest::newRow("Excel 9.0 is none") << u"Excel 9.0;"_s << u"@/book.xls"_s << QStringList() << int(ErrorNumber::NoInstallableIsam)
                                           << u"Couldn't find installable ISAM."_s;
        QTest::newRow("empty driver") << u";"_s << u"@/x.mdb"_s << QStringList() << -1 << QString();
        QTest::newRow("no connect string") << QString() << u"@/db/"_s << QStringList() << -1 << QString();
        QTest::newRow("Paradox") << u"Paradox 4.x;"_s << u"@/db/"_s << QStringList() << -1 << QString();
    }

    void drivers()
    {
        QFETCH(QString, connect);
        QFETCH(QString, database);
        QFETCH(QStringList, tables);
        QFETCH(int, error);
        QFETCH(QString, description);
        database.replace(u'@', m_root);
        description.replace(u'@', m_root);
        if (error == -1) {
            // the worker's own answer for the same name (its tests are its own)
            const bool paradox = connect.startsWith(u"Paradox"_s);
            error = errorOf([&] { paradox ? TableWorker::openParadox(database) : TableWorker::openAccess(database); });
            if (error == 0) {
                QSKIP("the table worker opens this; its suite checks what it lists");
            }
        }
        std::unique_ptr<TableDatabase> opened;
        QString said;
        try {
            opened = TableDrivers::openDatabase(connect, database, false, true);
        } catch (const RuntimeError &failure) {
            QCOMPARE(failure.number(), error);
            said = failure.description();
        }
        if (error != 0) {
            QVERIFY(!opened);
            if (!description.isEmpty()) {
                QCOMPARE(said, description);
            }
            return;
        }
        QVERIFY(opened);
        QCOMPARE(opened->tableNames(), tables);
        // each table opens by its name in any case, and is the one of that name
        for (const QString &name : tables) {
            const auto table = opened->openTable(name.toUpper());
            QCOMPARE(table->rowCount(), 1);
            const QString value = table->rows(0, 1).at(0).at(0).toString();
            QCOMPARE(value.toLower(),
                     name.endsWith(u'$')            ? name.chopped(1).toLower()
                         : name.toLower() == u"a"_s ? u"ay"_s
                         : name == u"b"_s           ? u"bee"_s
                                                    : u"cee"_s);
        }
        QCOMPARE(errorOf([&] { opened->openTable(u"notes"_s); }), int(ErrorNumber::CantFindTable));
    }

    // A table file that cannot be read is refused as the engine refuses a locked one.
    void unreadableTable()
    {
        if (geteuid() == 0) {
            QSKIP("root reads every file");
        }
        const QString path = at(u"db/a.dbf"_s);
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        const auto opened = TableDrivers::openDatabase(u"dBASE IV;"_s, at(u"db/"_s), false, true);
        try {
            opened->openTable(u"a"_s);
            QFAIL("the table opened");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), int(ErrorNumber::OpenedExclusively));
            QVERIFY(error.description().contains(path));
        }
        QVERIFY(QFile::setPermissions(at(u"book.xls"_s), QFileDevice::Permissions()));
        QCOMPARE(errorOf([&] { TableDrivers::openDatabase(u"Excel 5.0;"_s, at(u"book.xls"_s), false, true); }), int(ErrorNumber::OpenedExclusively));
    }

    // Refresh opens the database and the record source; a failure leaves nothing open and the
    // grid bound to the control shows nothing.
    void refresh()
    {
        DataControl data;
        DataGrid grid;
        grid.setDataSource(&data);
        QSignalSpy told(&data, &DataControl::refreshed);
        QCOMPARE(errorOf([&] { data.Database(); }), int(ErrorNumber::ObjectNotSet));

        data.setConnect(u"dBASE IV;"_s);
        data.setDatabaseName(at(u"db/"_s));
        data.Refresh();
        QCOMPARE(told.count(), 1);
        QCOMPARE(data.Database().TableDefs().Count(), 3);
        QCOMPARE(data.Database().TableDefs().Item(2).Name(), u"Cee"_s);
        QCOMPARE(errorOf([&] { data.Database().TableDefs().Item(3); }), 3265);
        QVERIFY(!data.recordset()); // the empty record source opens the database only
        QCOMPARE(grid.tableRowCount(), 0);

        data.setRecordSource(u"CEE"_s);
        data.Refresh();
        QVERIFY(data.recordset());
        QCOMPARE(grid.tableRowCount(), 1);
        QCOMPARE(grid.cellText(0, 0), u"cee"_s);
        QCOMPARE(grid.model()->headerData(0, Qt::Horizontal).toString(), u"NAME"_s);

        data.setRecordSource(u"nothing"_s);
        try {
            data.Refresh();
            QFAIL("a table that is not there opened");
        } catch (const RuntimeError &error) {
            QCOMPARE(error.number(), int(ErrorNumber::CantFindTable));
            QCOMPARE(error.description(), u"Cannot find the input table or query 'nothing'."_s);
        }
        QCOMPARE(told.count(), 3);
        QVERIFY(!data.hasDatabase());
        QVERIFY(!data.recordset());
        QCOMPARE(errorOf([&] { data.Database(); }), int(ErrorNumber::ObjectNotSet));
        QCOMPARE(grid.tableRowCount(), 0);
        QCOMPARE(grid.model()->rowCount(), 0);
        QCOMPARE(grid.model()->columnCount(), 0);
    }

    // The cells as the grid shows them.
    void displayText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<TableColumnType>("type");
        QTest::addColumn<QString>("shown");

        using T = TableColumnType;
        QTest::newRow("null") << QVariant() << T::Integer << QString();
        QTest::newRow("binary") << QVariant(u"GIF89a"_s) << T::Binary << QString();
        QTest::newRow("text") << QVariant(u"Grüße"_s) << T::Text << u"Grüße"_s;
        QTest::newRow("integer") << QVariant(qint64(-1234567890123)) << T::Integer << u"-1234567890123"_s;
        QTest::newRow("number") << QVariant(0.1 + 0.2) << T::Number << u"0.30000000000000004"_s;
        QTest::newRow("number without trailing digits") << QVariant(2.5) << T::Number << u"2.5"_s;
        QTest::newRow("a million") << QVariant(1e6) << T::Number << u"1000000"_s;
        QTest::newRow("tiny") << QVariant(1.5e-7) << T::Number << u"1.5e-07"_s;
        QTest::newRow("currency") << QVariant(12.5) << T::Currency << u"12.5"_s;
        QTest::newRow("currency to four places") << QVariant(-0.12345) << T::Currency << u"-0.1235"_s;
        QTest::newRow("whole currency") << QVariant(3.0) << T::Currency << u"3"_s;
        QTest::newRow("date") << QVariant(QDate(1999, 1, 2)) << T::Date << u"1/2/99"_s;
        QTest::newRow("date and time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(13, 5), Qt::UTC)) << T::DateTime << u"2/29/24 1:05 PM"_s;
        QTest::newRow("time") << QVariant(QTime(6, 30)) << T::Time << u"6:30 AM"_s;
        QTest::newRow("true") << QVariant(true) << T::Boolean << u"True"_s;
        QTest::newRow("false") << QVariant(false) << T::Boolean << u"False"_s;
        QTest::newRow("memo on one line") << QVariant(u"one\r\ntwo\nthree\rfour"_s) << T::Memo << u"one two three four"_s;
    }

    void displayText()
    {
        QFETCH(QVariant, value);
        QFETCH(TableColumnType, type);
        QFETCH(QString, shown);
        QCOMPARE(TableModel::displayText(value, type), shown);
    }

    // The grid shows the whole memo as the cell's tip, and no cell can be changed.
    void readOnlyCells()
    {
        DataGrid grid;
        auto table = std::make_shared<ListTable>(std::vector<TableColumn>{{u"NOTE"_s, TableColumnType::Memo}}, std::vector<TableRow>{{QVariant(u"a\r\nb"_s)}});
        grid.showTable(table);
        grid.resize(300, 200);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        const QModelIndex cell = grid.model()->index(0, 0);
        QCOMPARE(cell.data().toString(), u"a b"_s);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), u"a\r\nb"_s);
        QVERIFY(!(grid.model()->flags(cell) & Qt::ItemIsEditable));
        QVERIFY(!grid.model()->setData(cell, u"changed"_s));
        grid.setCurrentIndex(cell);
        QTest::keyClick(&grid, Qt::Key_F2);
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(cell).center());
        QVERIFY(grid.findChildren<QLineEdit *>().isEmpty()); // no editor opened
        QCOMPARE(cell.data().toString(), u"a b"_s);
        // the record selectors carry no numbers
        QVERIFY(grid.model()->headerData(0, Qt::Vertical).toString().isEmpty());
        QCOMPARE(grid.font().family(), u"Liberation Sans"_s);
        QCOMPARE(grid.font().pointSizeF(), 9.75);
        QCOMPARE(grid.horizontalHeader()->font().pointSizeF(), 11.25);
    }

    // Each column as wide as its widest cell on screen (the widest by its shape, not by its
    // length) or its heading, held to 400 pixels.
    void columnWidths()
    {
        std::vector<TableRow> rows;
        for (int i = 0; i < 300; ++i) {
            rows.push_back({QVariant(u"iiiiiiiiiiii"_s), QVariant(u"1"_s), QVariant(QString(60, u'W'))});
        }
        DataGrid grid;
        grid.resize(400, 300);
        rows[5][0] = QVariant(u"WWWWWWW"_s); // fewer letters, wider
        rows[150][1] = QVariant(u"WWWWWWWWWWWWWWWWWWWWW"_s); // far below the screen: not measured
        grid.showTable(std::make_shared<ListTable>(
            std::vector<TableColumn>{{u"A"_s, TableColumnType::Text}, {u"A LONG HEADING"_s, TableColumnType::Text}, {u"C"_s, TableColumnType::Text}},
            rows));
        const QFontMetrics cells(grid.font());
        const QFontMetrics headings(grid.horizontalHeader()->font());
        QCOMPARE(grid.columnWidth(0), std::max(cells.horizontalAdvance(u"WWWWWWW"_s) + 8, headings.horizontalAdvance(u"A"_s) + 16));
        QCOMPARE(grid.columnWidth(1), std::max(cells.horizontalAdvance(u"1"_s) + 8, headings.horizontalAdvance(u"A LONG HEADING"_s) + 16));
        QCOMPARE(grid.columnWidth(2), 400);
    }

    // A row that cannot be read shows empty; the rows beside it, in the same page, show.
    void damagedRowWhileScrolling()
    {
        std::vector<TableRow> rows;
        for (int i = 0; i < 1000; ++i) {
            rows.push_back({QVariant(qint64(i))});
        }
        auto watched = std::make_shared<WatchedTable>(std::make_unique<ListTable>(std::vector<TableColumn>{{u"N"_s, TableColumnType::Integer}}, rows));
        watched->damaged = 600;
        DataGrid grid;
        grid.resize(300, 200);
        grid.showTable(watched);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"damaged row \\(600\\)"_s));
        QTest::failOnWarning(QRegularExpression(u"damaged row"_s)); // said once only
        grid.scrollToRow(600);
        grid.grab();
        grid.scrollToRow(999);
        grid.grab();
        grid.scrollToRow(599);
        grid.grab();
        QCOMPARE(grid.cellText(600, 0), QString());
        QCOMPARE(grid.cellText(599, 0), u"599"_s);
        QCOMPARE(grid.cellText(601, 0), u"601"_s);
        QCOMPARE(grid.cellText(999, 0), u"999"_s);
    }

    // A million rows: the grid knows the count at once, its view holds only the rows on screen,
    // and showing the end reads the first page (for the widths) and the pages at the end only.
    void millionRows()
    {
        constexpr qint64 Rows = 1000000;
        DbaseWriter::Table table;
        table.flavour = DbaseWriter::Flavour::Dbase3;
        table.fields = {{"N", 'N', 7, 0}};
        table.records = {DbaseWriter::Record{{qint64(0)}}};
        const QByteArray one = DbaseWriter::write(table).table;
        const int headerLength = uchar(one[8]) | uchar(one[9]) << 8;
        QByteArray bytes = one.left(headerLength);
        bytes.reserve(headerLength + Rows * 8 + 1);
        for (qint64 i = 0; i < Rows; ++i) {
            bytes += ' ' + QByteArray::number(i).rightJustified(7, ' ');
        }
        bytes += '\x1a';
        for (int b = 0; b < 4; ++b) {
            bytes[4 + b] = char((Rows >> (8 * b)) & 0xff);
        }
        writeTestFile(at(u"big/million.dbf"_s), bytes);
        bytes.clear();

        const auto database = TableDrivers::openDatabase(u"dBASE IV;"_s, at(u"big/"_s), false, true);
        auto watched = std::make_shared<WatchedTable>(database->openTable(u"million"_s));
        DataGrid grid;
        grid.resize(400, 300);
        grid.showTable(watched);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.tableRowCount(), Rows);
        QVERIFY2(grid.model()->rowCount() >= grid.rowsVisible() && grid.model()->rowCount() <= 500, qPrintable(QString::number(grid.model()->rowCount())));
        QCOMPARE(grid.verticalHeader()->count(), grid.model()->rowCount());
        const QScrollBar *bar = grid.verticalScrollBar();
        QCOMPARE(bar->maximum(), Rows - grid.rowsVisible());
        QCOMPARE(bar->pageStep(), grid.rowsVisible());
        QCOMPARE(bar->singleStep(), 1);

        grid.scrollToBottom();
        grid.grab();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(grid.topRow(), Rows - grid.rowsVisible());
        // the last row wholly on screen is the table's last
        const int rowHeight = grid.verticalHeader()->defaultSectionSize();
        const QModelIndex bottom = grid.indexAt(QPoint(5, grid.rowsVisible() * rowHeight - rowHeight / 2));
        QCOMPARE(bottom.data().toString(), u"999999"_s);
        QVERIFY(grid.visualRect(bottom).bottom() < grid.viewport()->height());
        QCOMPARE(grid.cellText(Rows - 1, 0), u"999999"_s);

        QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(&grid, Qt::Key_Up);
        QCOMPARE(grid.currentRow(), Rows - 2);
        QCOMPARE(grid.currentIndex().data().toString(), u"999998"_s);
        QVERIFY2(watched->rowsRead <= 3 * TableModel::PageRows, qPrintable(QString::number(watched->rowsRead)));
        QVERIFY(watched->calls <= 3);
    }

    // A big table's deletion flags are read in runs on several threads: the rows are the same as
    // one reading would give, whichever run holds the deleted records and the end mark. 40-byte
    // records, a million of them, and the deleted and marked record numbers of each case.
    void deletedAcrossRuns_data()
    {
        QTest::addColumn<QList<qint64>>("deleted");
        QTest::addColumn<qint64>("mark"); // -1: none

        constexpr qint64 Quarter = 250000;
        QTest::newRow("at the edges of the runs") << QList<qint64>{0, Quarter - 1, Quarter, Quarter + 1, 2 * Quarter, 3 * Quarter - 1, 999999} << qint64(-1);
        QTest::newRow("end mark in a middle run") << QList<qint64>{5, Quarter + 7, 2 * Quarter + 3, 3 * Quarter + 9} << 2 * Quarter + 100;
        QTest::newRow("end mark in the first run") << QList<qint64>{1, 2, Quarter + 1} << qint64(12345);
        QTest::newRow("end mark at a run's first record") << QList<qint64>{Quarter - 1} << Quarter;
    }

    void deletedAcrossRuns()
    {
        QFETCH(QList<qint64>, deleted);
        QFETCH(qint64, mark);
        constexpr qint64 Records = 1000000;
        constexpr int Width = 39;
        DbaseWriter::Table table;
        table.flavour = DbaseWriter::Flavour::Dbase3;
        table.fields = {{"N", 'N', Width, 0}};
        table.records = {DbaseWriter::Record{{qint64(0)}}};
        const QByteArray one = DbaseWriter::write(table).table;
        const int headerLength = uchar(one[8]) | uchar(one[9]) << 8;
        QByteArray bytes = one.left(headerLength);
        bytes.reserve(headerLength + Records * (Width + 1) + 1);
        for (qint64 i = 0; i < Records; ++i) {
            bytes += ' ' + QByteArray::number(i).rightJustified(Width, ' ');
        }
        bytes += '\x1a';
        for (int b = 0; b < 4; ++b) {
            bytes[4 + b] = char((Records >> (8 * b)) & 0xff);
        }
        for (const qint64 record : deleted) {
            bytes[headerLength + record * (Width + 1)] = '*';
        }
        if (mark >= 0) {
            bytes[headerLength + mark * (Width + 1)] = '\x1a';
        }
        writeTestFile(at(u"runs/t.dbf"_s), bytes);
        bytes.clear();

        // the records the rows show, as a single reading gives them
        std::vector<qint64> live;
        const qint64 end = mark >= 0 ? mark : Records;
        for (qint64 r = 0; r < end; ++r) {
            if (!deleted.contains(r)) {
                live.push_back(r);
            }
        }
        const auto database = TableDrivers::openDatabase(u"dBASE IV;"_s, at(u"runs/"_s), false, true);
        const auto reader = database->openTable(u"t"_s);
        QCOMPARE(reader->rowCount(), qint64(live.size()));
        // the rows around each deleted record and at the end
        std::vector<qint64> rows = {0, qint64(live.size()) - 1};
        for (const qint64 record : deleted) {
            const qint64 row = std::lower_bound(live.begin(), live.end(), record) - live.begin();
            for (qint64 r = row - 1; r <= row + 1; ++r) {
                if (r >= 0 && r < qint64(live.size())) {
                    rows.push_back(r);
                }
            }
        }
        for (const qint64 row : rows) {
            const std::vector<TableRow> got = reader->rows(row, 1);
            QCOMPARE(got.size(), size_t(1));
            QCOMPARE(got[0][0].toLongLong(), live[size_t(row)]);
        }
    }

    // The keys move the current row across the whole table, past the edges of the rows the view
    // holds, and the grid scrolls to keep it on screen. Expected rows: anchor (0, or the table's
    // row count with fromEnd) + pages * the rows on screen + offset.
    void keys_data()
    {
        QTest::addColumn<QList<QKeyCombination>>("keys");
        QTest::addColumn<bool>("currentFromEnd");
        QTest::addColumn<int>("currentPages");
        QTest::addColumn<int>("currentOffset");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("topFromEnd");
        QTest::addColumn<int>("topPages");
        QTest::addColumn<int>("topOffset");

        using K = QKeyCombination;
        const K down(Qt::Key_Down), up(Qt::Key_Up), pageDown(Qt::Key_PageDown), pageUp(Qt::Key_PageUp);
        const K ctrlEnd(Qt::ControlModifier, Qt::Key_End), ctrlHome(Qt::ControlModifier, Qt::Key_Home);
        QTest::newRow("Down") << QList<K>{down} << false << 0 << 1 << 0 << false << 0 << 0;
        QTest::newRow("Up at the first row") << QList<K>{up} << false << 0 << 0 << 0 << false << 0 << 0;
        QTest::newRow("Page Down from the top") << QList<K>{pageDown} << false << 1 << 0 << 0 << false << 1 << 0;
        QTest::newRow("Page Down and Page Up") << QList<K>{pageDown, pageUp} << false << 0 << 0 << 0 << false << 0 << 0;
        QTest::newRow("Ctrl+End") << QList<K>{ctrlEnd} << true << 0 << -1 << 1 << true << -1 << 0;
        QTest::newRow("Ctrl+End, Up") << QList<K>{ctrlEnd, up} << true << 0 << -2 << 1 << true << -1 << 0;
        QTest::newRow("Ctrl+End, Down at the last row") << QList<K>{ctrlEnd, down} << true << 0 << -1 << 1 << true << -1 << 0;
        QTest::newRow("Ctrl+End, Page Down at the end") << QList<K>{ctrlEnd, pageDown} << true << 0 << -1 << 1 << true << -1 << 0;
        QTest::newRow("Ctrl+End, Page Up") << QList<K>{ctrlEnd, pageUp} << true << -1 << -1 << 1 << true << -2 << 0;
        QTest::newRow("Ctrl+End, Ctrl+Home") << QList<K>{ctrlEnd, ctrlHome} << false << 0 << 0 << 0 << false << 0 << 0;
        QTest::newRow("End and Home along the row") << QList<K>{down, K(Qt::Key_End)} << false << 0 << 1 << 1 << false << 0 << 0;
        QTest::newRow("Right") << QList<K>{K(Qt::Key_Right)} << false << 0 << 0 << 1 << false << 0 << 0;
    }

    void keys()
    {
        QFETCH(QList<QKeyCombination>, keys);
        QFETCH(bool, currentFromEnd);
        QFETCH(int, currentPages);
        QFETCH(int, currentOffset);
        QFETCH(int, column);
        QFETCH(bool, topFromEnd);
        QFETCH(int, topPages);
        QFETCH(int, topOffset);

        constexpr qint64 Rows = 1000000;
        DataGrid grid;
        grid.resize(400, 300);
        grid.showTable(std::make_shared<CountingTable>(Rows));
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        const int page = grid.rowsVisible();
        QVERIFY(page > 2);
        for (const QKeyCombination key : keys) {
            QTest::keyClick(&grid, key.key(), key.keyboardModifiers());
        }
        const qint64 current = (currentFromEnd ? Rows : 0) + qint64(currentPages) * page + currentOffset;
        const qint64 top = (topFromEnd ? Rows : 0) + qint64(topPages) * page + topOffset;
        QCOMPARE(grid.currentRow(), current);
        QCOMPARE(grid.currentColumn(), column);
        QCOMPARE(grid.topRow(), top);
        QCOMPARE(grid.verticalScrollBar()->value(), top);
        // the view's current cell (the record selector's mark) is that table row, on screen
        QCOMPARE(grid.currentIndex().data().toString(), CountingTable::text(current, column));
        QCOMPARE(grid.model()->index(0, 0).data().toString(), CountingTable::text(top, 0));
        QVERIFY(grid.currentIndex().row() < page);
    }

    // The wheel and the bar move the rows on screen by table rows; the current row stays the
    // table row it was, unmarked while it is off screen, and a click picks a table row.
    void scrolling()
    {
        constexpr qint64 Rows = 1000000;
        DataGrid grid;
        grid.resize(400, 300);
        grid.showTable(std::make_shared<CountingTable>(Rows));
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        const auto wheel = [&](int notches) {
            const QPointF at(20, 20);
            QWheelEvent
                event(at, grid.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(grid.viewport(), &event);
        };
        wheel(1);
        const int lines = QApplication::wheelScrollLines();
        QCOMPARE(grid.topRow(), lines);
        QCOMPARE(grid.model()->index(0, 0).data().toString(), CountingTable::text(lines, 0));
        wheel(2);
        wheel(-1);
        QCOMPARE(grid.topRow(), 2 * lines);

        grid.verticalScrollBar()->setValue(500000);
        QCOMPARE(grid.topRow(), 500000);
        QCOMPARE(grid.model()->index(0, 0).data().toString(), CountingTable::text(500000, 0));
        QCOMPARE(grid.currentRow(), 0);
        QVERIFY(!grid.currentIndex().isValid()); // row 0 is not on screen: no row is marked
        const int rowHeight = grid.verticalHeader()->defaultSectionSize();
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(5, 2 * rowHeight + rowHeight / 2));
        QCOMPARE(grid.currentRow(), 500002);
        grid.scrollToTop();
        QVERIFY(!grid.currentIndex().isValid());
        grid.scrollToRow(500002, QAbstractItemView::PositionAtCenter);
        QCOMPARE(grid.currentIndex().data().toString(), CountingTable::text(500002, 0));
        QCOMPARE(grid.topRow(), 500002 - grid.rowsVisible() / 2);

        // a taller grid shows more rows, and its bar's end moves with them
        const int before = grid.rowsVisible();
        grid.resize(400, 600);
        QTRY_VERIFY(grid.rowsVisible() > before);
        QVERIFY(grid.model()->rowCount() >= grid.rowsVisible());
        QCOMPARE(grid.verticalScrollBar()->maximum(), Rows - grid.rowsVisible());
        grid.scrollToBottom();
        QCOMPARE(grid.model()->index(grid.rowsVisible() - 1, 0).data().toString(), CountingTable::text(Rows - 1, 0));
    }
};

QTEST_MAIN(TestDataControl)
#include "tst_datacontrol.moc"
