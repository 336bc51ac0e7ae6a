// The table viewer through the preview's dispatcher: which database and table it opens for each
// kind of file (system tables passed over, folders of tables, workbooks, the drivers that are
// not there), what it reports when it cannot, and the cells the grid then shows.
#include "app/mainwindow.h"
#include "controls/datacontrol.h"
#include "controls/datagrid.h"
#include "formats/runtimeerror.h"
#include "platform/messagebox.h"
#include "platform/tableworker.h"
#include "preview/preview.h"
#include "support/biffwriter.h"
#include "support/dbasewriter.h"
#include "support/errorof.h"
#include "support/formtesting.h"
#include "support/jetwriter.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
// A dBASE table of one row: its one text column holds the name it is given.
QByteArray dbaseTable(const QString &value)
{
    DbaseWriter::Table table;
    table.fields = {{"NAME", 'C', 16}};
    table.records = {DbaseWriter::Record{{value}}};
    return DbaseWriter::write(table).table;
}

// A workbook of these sheets, each a heading over one row that holds the sheet's name; with no
// sheets, a workbook whose only sheet is a chart.
// An Access database with the usual system tables and a table of one row holding its name for
// each of names (an empty name: none).
QByteArray accessDatabase(JetWriter::JetVersion version, const QStringList &names)
{
    std::vector<JetWriter::JetTable> tables;
    for (const QString &name : names) {
        if (!name.isEmpty()) {
            tables.push_back({name, {{u"NAME"_s, JetWriter::JetType::Text}}, {{name}}});
        }
    }
    return JetWriter::writeJetDatabase(version, tables);
}

QByteArray workbook(const QStringList &sheets)
{
    BiffWriter::Workbook book;
    for (const QString &name : sheets) {
        BiffWriter::Sheet sheet(8);
        sheet.label(0, 0, u"Heading"_s);
        sheet.label(1, 0, name);
        book.sheets.push_back({name, sheet.records()});
    }
    if (sheets.isEmpty()) {
        book.sheets.push_back({u"Chart1"_s, QByteArray(), 2});
    }
    return BiffWriter::workbookFile(book);
}

// The grid's cells as it shows them: the headings, then each row of the table, cells joined by
// "|".
QStringList gridText(const DataGrid &grid)
{
    const QAbstractItemModel &model = *grid.model();
    QStringList lines;
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c) {
        cells << model.headerData(c, Qt::Horizontal).toString();
    }
    lines << cells.join(u'|');
    for (qint64 r = 0; r < grid.tableRowCount(); ++r) {
        cells.clear();
        for (int c = 0; c < model.columnCount(); ++c) {
            cells << grid.cellText(r, c);
        }
        lines << cells.join(u'|');
    }
    return lines;
}
} // namespace

class TestTableViewer : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    std::unique_ptr<MainWindow> m_form;
    QList<std::pair<int, QString>> m_reported;
    QString m_root;

    QString at(const QString &name) const { return m_root + u'/' + name; }

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path();
        m_boxes = std::make_unique<MsgBoxRecorder>();
        m_reported.clear();
        setReportObserver([this](int number, const QString &description) { m_reported.append({number, description}); });
        m_form = std::make_unique<MainWindow>();
    }

    void cleanup()
    {
        m_form.reset();
        setReportObserver(nullptr);
        m_boxes.reset();
        removeTestTree(m_root);
        m_dir.reset();
    }

    // files: "<kind>:<name>" with the kinds dbf (a table of one row holding its name), xls (a
    // workbook whose sheets follow the name after another ":"), chart (a workbook of a chart
    // only), cutxls (a workbook cut short), baddbf (a table whose records have no length),
    // shortdbf (a table cut inside its header), bytes (no database at all). "@" is the test's
    // folder. error: the one reported (0 none). shown: the grid's first cell.
    void showTable_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("previewed");
        QTest::addColumn<QString>("databaseName");
        QTest::addColumn<QString>("connect");
        QTest::addColumn<QString>("recordSource");
        QTest::addColumn<bool>("gridVisible");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("shown");

        QTest::newRow("system tables first") << QStringList{u"dbf:MSysObjects.dbf"_s, u"dbf:MSysQueries.dbf"_s, u"dbf:orders.dbf"_s} << u"orders.dbf"_s
                                             << u"@/"_s << u"dBASE IV;"_s << u"orders"_s << true << 0 << u"orders"_s;
        QTest::newRow("a table named MS") << QStringList{u"dbf:zeta.dbf"_s, u"dbf:MSysAces.dbf"_s, u"dbf:MS.dbf"_s} << u"zeta.dbf"_s << u"@/"_s
                                          << u"dBASE IV;"_s << u"MS"_s << true << 0 << u"MS"_s;
        QTest::newRow("msysdata in lower case") << QStringList{u"dbf:zebra.dbf"_s, u"dbf:msysdata.dbf"_s} << u"zebra.dbf"_s << u"@/"_s << u"dBASE IV;"_s
                                                << u"msysdata"_s << true << 0 << u"msysdata"_s;
        QTest::newRow("customers beside accounts") << QStringList{u"dbf:customers.dbf"_s, u"dbf:accounts.dbf"_s} << u"customers.dbf"_s << u"@/"_s
                                                   << u"dBASE IV;"_s << u"accounts"_s << true << 0 << u"accounts"_s;
        QTest::newRow("workbook") << QStringList{u"xls:book.xls:Summary,Data"_s} << u"book.xls"_s << u"@/book.xls"_s << u"Excel 5.0;"_s << u"Summary$"_s << true
                                  << 0 << u"Summary"_s;
        QTest::newRow("x.db, a partial match") << QStringList{u"bytes:x.db"_s} << u"x.db"_s << u"@/"_s << QString() << QString() << false
                                               << int(ErrorNumber::CantFindFile) << QString();
        QTest::newRow("not an Access database") << QStringList{u"bytes:data.mdb"_s} << u"data.mdb"_s << u"@/data.mdb"_s << u";"_s << QString() << false
                                                << int(ErrorNumber::UnrecognizedDatabaseFormat) << QString();
        QTest::newRow("Access: system tables first") << QStringList{u"mdb:data.mdb:Orders"_s} << u"data.mdb"_s << u"@/data.mdb"_s << u";"_s << u"Orders"_s
                                                     << true << 0 << u"Orders"_s;
        QTest::newRow("Access: a table named MS") << QStringList{u"mdb:ms.mdb:zeta,MS"_s} << u"ms.mdb"_s << u"@/ms.mdb"_s << u";"_s << u"MS"_s << true << 0
                                                  << u"MS"_s;
        QTest::newRow("Jet 3: msysdata in lower case")
            << QStringList{u"jet3:old.mdb:zebra,msysdata"_s} << u"old.mdb"_s << u"@/old.mdb"_s << u";"_s << u"msysdata"_s << true << 0 << u"msysdata"_s;
        QTest::newRow("Access without user tables") << QStringList{u"mdb:empty.mdb:"_s} << u"empty.mdb"_s << u"@/empty.mdb"_s << u";"_s << QString() << true
                                                    << 0 << QString();
        QTest::newRow("Access cut short") << QStringList{u"cutmdb:cut.mdb"_s} << u"cut.mdb"_s << u"@/cut.mdb"_s << u";"_s << QString() << false
                                          << int(ErrorNumber::UnrecognizedDatabaseFormat) << QString();
        // a folder without Paradox tables is a database without tables
        QTest::newRow("Paradox folder without tables")
            << QStringList{u"bytes:x.pdx"_s} << u"x.pdx"_s << u"@/"_s << u"Paradox 4.x;"_s << QString() << true << 0 << QString();
        QTest::newRow("a database without tables") << QStringList{u"chart:charts.xls"_s} << u"charts.xls"_s << u"@/charts.xls"_s << u"Excel 5.0;"_s << QString()
                                                   << true << 0 << QString();
        QTest::newRow("Btrieve dictionary") << QStringList{u"bytes:file.ddf"_s} << u"file.ddf"_s << u"@/file.ddf"_s << u"Btrieve;"_s << QString() << false
                                            << int(ErrorNumber::NoInstallableIsam) << QString();
        QTest::newRow("damaged workbook") << QStringList{u"cutxls:broken.xls"_s} << u"broken.xls"_s << u"@/broken.xls"_s << u"Excel 5.0;"_s << QString()
                                          << false << int(ErrorNumber::UnrecognizedDatabaseFormat) << QString();
        QTest::newRow("missing workbook") << QStringList{} << u"gone.xls"_s << u"@/gone.xls"_s << u"Excel 5.0;"_s << QString() << false
                                          << int(ErrorNumber::CantFindFile) << QString();
        // a folder of tables opens without reading them: a damaged table fails when it is
        // opened, with the grid shown empty, and does not keep the others from showing
        QTest::newRow("damaged table") << QStringList{u"baddbf:broken.dbf"_s} << u"broken.dbf"_s << u"@/"_s << u"dBASE IV;"_s << u"broken"_s << true
                                       << int(ErrorNumber::UnrecognizedDatabaseFormat) << QString();
        QTest::newRow("table cut in its header") << QStringList{u"shortdbf:short.dbf"_s} << u"short.dbf"_s << u"@/"_s << u"dBASE IV;"_s << u"short"_s << true
                                                 << int(ErrorNumber::UnrecognizedDatabaseFormat) << QString();
        QTest::newRow("damaged table after a good one")
            << QStringList{u"baddbf:bad.dbf"_s, u"dbf:aaa.dbf"_s} << u"bad.dbf"_s << u"@/"_s << u"dBASE IV;"_s << u"aaa"_s << true << 0 << u"aaa"_s;
    }

    void showTable()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, previewed);
        QFETCH(QString, databaseName);
        QFETCH(QString, connect);
        QFETCH(QString, recordSource);
        QFETCH(bool, gridVisible);
        QFETCH(int, error);
        QFETCH(QString, shown);
        databaseName.replace(u'@', m_root);

        for (const QString &entry : files) {
            const QStringList parts = entry.split(u':');
            const QString &kind = parts.at(0);
            const QString path = at(parts.at(1));
            const QString base = parts.at(1).section(u'.', 0, 0);
            if (kind == u"dbf"_s) {
                writeTestFile(path, dbaseTable(base));
            } else if (kind == u"xls"_s) {
                writeTestFile(path, workbook(parts.at(2).split(u',')));
            } else if (kind == u"mdb"_s || kind == u"jet3"_s) {
                writeTestFile(path, accessDatabase(kind == u"mdb"_s ? JetWriter::JetVersion::Jet4 : JetWriter::JetVersion::Jet3, parts.at(2).split(u',')));
            } else if (kind == u"chart"_s) {
                writeTestFile(path, workbook({}));
            } else if (kind == u"cutmdb"_s) {
                writeTestFile(path, accessDatabase(JetWriter::JetVersion::Jet4, {u"Orders"_s}).left(3000));
            } else if (kind == u"cutxls"_s) {
                writeTestFile(path, workbook({u"Sheet1"_s}).left(700));
            } else if (kind == u"baddbf"_s) {
                QByteArray bytes = dbaseTable(base);
                bytes[10] = 0; // records of no length
                bytes[11] = 0;
                writeTestFile(path, bytes);
            } else if (kind == u"shortdbf"_s) {
                writeTestFile(path, dbaseTable(base).left(40));
            } else {
                writeTestFile(path, "no database");
            }
        }
        m_form->preview().PreView(at(previewed));
        DataControl *data = m_form->Data1;
        QCOMPARE(data->DatabaseName(), databaseName);
        QCOMPARE(data->Connect(), connect);
        QCOMPARE(data->RecordSource(), recordSource);
        QCOMPARE(data->Exclusive(), false);
        QCOMPARE(data->ReadOnly(), true);
        QCOMPARE(m_form->DBGrid1->isVisibleTo(m_form.get()), gridVisible);
        QCOMPARE(m_reported.size(), error == 0 ? 0 : 1);
        if (error != 0) {
            QCOMPARE(m_reported.at(0).first, error);
            QVERIFY(!data->hasDatabase());
        }
        const DataGrid &grid = *m_form->DBGrid1;
        if (shown.isEmpty()) {
            QCOMPARE(grid.tableRowCount(), 0);
        } else {
            QCOMPARE(grid.tableRowCount(), 1);
            QCOMPARE(grid.cellText(0, 0), shown);
        }
    }

    // The values of each driver as the grid shows them, text in the file's code page included.
    void values_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("shown");

        {
            DbaseWriter::Table table;
            table.flavour = DbaseWriter::Flavour::Dbase4;
            table.languageDriver = 0x65; // code page 866
            table.fields = {{"NAME", 'C', 12}, {"QTY", 'N', 6, 0}, {"PRICE", 'N', 9, 2}, {"BORN", 'D'}, {"OK", 'L'}, {"NOTES", 'M'}};
            table.records = {
                {{u"Привет"_s, qint64(42), 3.5, QDate(1999, 12, 31), true, u"line one\r\nline two"_s}},
                {{u"gone"_s, qint64(1), 1.0, QDate(2000, 1, 1), true, QVariant()}, true},
                {{QString(), QVariant(), QVariant(), QVariant(), false, QVariant()}},
                {{u"Ёлка"_s, qint64(-7), -0.25, QDate(2024, 2, 29), QVariant(), u"x"_s}},
            };
            const DbaseWriter::Files files = DbaseWriter::write(table);
            QTest::newRow("dBASE") << u"table.dbf"_s << files.table + "\n--memo--\n" + files.memo
                                   << QStringList{u"NAME|QTY|PRICE|BORN|OK|NOTES"_s,
                                                  u"Привет|42|3.5|12/31/99|True|line one line two"_s,
                                                  u"||||False|"_s,
                                                  u"Ёлка|-7|-0.25|2/29/24||x"_s};
        }
        for (const int version : {8, 5}) {
            BiffWriter::Workbook book;
            book.version = version;
            book.codePage = version == 5 ? 1251 : 1200;
            book.xfFormats = {0, 14};
            BiffWriter::Sheet sheet(version);
            const QStringList headings{u"Name"_s, u"Amount"_s, u"When"_s, u"Flag"_s, u"Sum"_s, u"Said"_s};
            for (int c = 0; c < headings.size(); ++c) {
                sheet.label(0, c, headings.at(c));
            }
            if (version == 5) {
                // LABEL with the bytes of "Жук" in code page 1251 (the writer writes Latin-1)
                sheet.raw(0x0204, QByteArray("\x01\x00\x00\x00\x00\x00\x03\x00\xC6\xF3\xEA", 11));
            } else {
                sheet.label(1, 0, u"Grüße €"_s);
            }
            sheet.number(1, 1, 1.5);
            sheet.number(1, 2, 45000, 1);
            sheet.boolean(1, 3, true);
            sheet.formulaNumber(1, 4, 42.125);
            sheet.formulaString(1, 5, u"from a formula"_s);
            sheet.label(2, 0, u"second"_s);
            sheet.rk(2, 1, BiffWriter::rkInteger(-7));
            sheet.blank(2, 2);
            sheet.boolean(2, 3, false);
            sheet.formulaNumber(2, 4, 1e6);
            book.sheets = {{u"Data"_s, sheet.records()}};
            QTest::newRow(version == 5 ? "BIFF5 workbook" : "BIFF8 workbook")
                << u"book.xls"_s << BiffWriter::workbookFile(book)
                << QStringList{headings.join(u'|'),
                               (version == 5 ? u"Жук"_s : u"Grüße €"_s) + u"|1.5|3/15/23|True|42.125|from a formula"_s,
                               u"second|-7||False|1000000|"_s};
        }
    }

    void values()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, shown);
        const qsizetype memoAt = bytes.indexOf("\n--memo--\n");
        if (memoAt >= 0) {
            writeTestFile(at(name.section(u'.', 0, 0) + u".dbt"_s), bytes.mid(memoAt + 10));
            bytes.truncate(memoAt);
        }
        writeTestFile(at(name), bytes);
        m_form->preview().PreView(at(name));
        QCOMPARE(m_reported.size(), 0);
        QCOMPARE(gridText(*m_form->DBGrid1), shown);
    }

    // A failure after a table was shown leaves nothing of it: the grid is hidden and empty, and
    // the data control holds no database.
    void failureAfterATable()
    {
        writeTestFile(at(u"book.xls"_s), workbook({u"Sheet1"_s}));
        writeTestFile(at(u"broken.xls"_s), workbook({u"Sheet1"_s}).left(700));
        m_form->preview().PreView(at(u"book.xls"_s));
        QCOMPARE(m_form->DBGrid1->tableRowCount(), 1);
        m_form->preview().PreView(at(u"broken.xls"_s));
        QCOMPARE(m_reported.size(), 1);
        QCOMPARE(m_reported.at(0).first, int(ErrorNumber::UnrecognizedDatabaseFormat));
        QCOMPARE(m_reported.at(0).second, u"Unrecognized database format '%1'."_s.arg(at(u"broken.xls"_s)));
        QVERIFY(!m_form->DBGrid1->isVisibleTo(m_form.get()));
        QCOMPARE(m_form->DBGrid1->tableRowCount(), 0);
        QVERIFY(!m_form->Data1->hasDatabase());
    }
};

QTEST_MAIN(TestTableViewer)
#include "tst_tableviewer.moc"
