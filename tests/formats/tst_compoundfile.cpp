#include "formats/biffworkbook.h"
#include "formats/compoundfile.h"
#include "formats/runtimeerror.h"
#include "support/biffwriter.h"
#include "support/errorof.h"

#include <QElapsedTimer>
#include <QTest>

using namespace BiffWriter;
using namespace Qt::StringLiterals;

namespace {

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + seed * 17 + i / 509) & 0xFF);
    }
    return bytes;
}

// A workbook whose stream takes several 512-byte sectors
QByteArray bigWorkbook()
{
    Sheet sheet;
    sheet.label(0, 0, u"N"_s);
    for (int r = 1; r < 600; ++r) {
        sheet.number(r, 0, r);
    }
    Workbook book;
    book.sheets = {{u"S"_s, sheet.records()}};
    return book.stream();
}

// A workbook small enough for the mini stream
QByteArray smallWorkbook()
{
    Sheet sheet;
    sheet.label(0, 0, u"N"_s);
    sheet.number(1, 0, 1);
    Workbook book;
    book.sheets = {{u"S"_s, sheet.records()}};
    return book.stream();
}

} // namespace

class TestCompoundFile : public QObject
{
    Q_OBJECT

private slots:
    void streams();
    void manyFatSectors();
    void damaged_data();
    void damaged();
};

void TestCompoundFile::streams()
{
    const QByteArray big = pattern(20000, 1);
    const QByteArray small = pattern(1000, 2);
    const QByteArray tiny = pattern(64, 3);
    CompoundLayout layout;
    const QByteArray file = compoundFile({{u"Big"_s, big}, {u"\u0005SummaryInformation"_s, small}, {u"Tiny"_s, tiny}, {u"Empty"_s, {}}}, &layout);
    QVERIFY(layout.inMiniStream[1] && !layout.inMiniStream[0]);
    const CompoundFile cf(file, u"f.xls"_s);
    QCOMPARE(cf.stream(u"big"_s)->bytes(), QByteArrayView(big));
    QCOMPARE(cf.stream(u"\u0005SummaryInformation"_s)->bytes(), QByteArrayView(small));
    QCOMPARE(cf.stream(u"TINY"_s)->bytes(), QByteArrayView(tiny));
    QVERIFY(cf.stream(u"Empty"_s)->bytes().isEmpty());
    QVERIFY(!cf.stream(u"Workbook"_s));
    // a stream whose sectors follow one another is read in place
    QVERIFY(!cf.stream(u"Big"_s)->copied);
}

void TestCompoundFile::manyFatSectors()
{
    // more than 109 FAT sectors: the rest are listed in the DIFAT chain
    const QByteArray padding = pattern(7'500'000, 4);
    CompoundLayout layout;
    const QByteArray file = compoundFile({{u"Padding"_s, padding}, {u"Workbook"_s, bigWorkbook()}}, &layout);
    QVERIFY(layout.fatSectors.size() > 109);
    QVERIFY(!layout.difatSectors.empty());
    const CompoundFile cf(file, u"f.xls"_s);
    QCOMPARE(cf.stream(u"Padding"_s)->bytes(), QByteArrayView(padding));
    const BiffWorkbook book(file, u"f.xls"_s);
    QCOMPARE(book.openTable(0)->rowCount(), 599);
}

void TestCompoundFile::damaged_data()
{
    QTest::addColumn<QByteArray>("file");

    CompoundLayout layout;
    const QByteArray good = compoundFile({{u"Workbook"_s, bigWorkbook()}}, &layout);
    QVERIFY(!layout.inMiniStream[0]);
    const uint32_t start = layout.streamStarts[0];
    {
        QByteArray f = good;
        put32(f, layout.fatEntryOffset(start + 3), start + 1);
        QTest::newRow("FAT loop") << f;
    }
    {
        QByteArray f = good;
        put32(f, layout.fatEntryOffset(start + 1), 5'000'000);
        QTest::newRow("FAT sector beyond the file") << f;
    }
    {
        QByteArray f = good;
        put32(f, layout.fatEntryOffset(start + 1), 120); // inside the FAT, past the file's sectors
        QTest::newRow("FAT sector past the last") << f;
    }
    {
        QByteArray f = good;
        put32(f, 0x30, 900);
        QTest::newRow("directory beyond the file") << f;
    }
    {
        QByteArray f = good;
        put32(f, 0x4C, 0xFFFFFFFF);
        QTest::newRow("FAT sector free") << f;
    }
    {
        QByteArray f = good;
        put32(f, layout.entryOffset(1) + 120, uint32_t(bigWorkbook().size() + 5000));
        QTest::newRow("stream size beyond its chain") << f;
    }
    {
        QByteArray f = good;
        put32(f, layout.entryOffset(1) + 120, 0x7FFFFFFF);
        QTest::newRow("stream size beyond the file") << f;
    }
    {
        QByteArray f = good;
        put32(f, layout.entryOffset(1) + 72, 1); // the stream is its own right sibling
        QTest::newRow("directory cycle") << f;
    }
    {
        QByteArray f = good;
        put32(f, layout.entryOffset(0) + 76, 77);
        QTest::newRow("directory entry beyond the directory") << f;
    }
    {
        QByteArray f = good;
        put16(f, 0x1E, 10);
        QTest::newRow("sector shift 10") << f;
    }
    {
        QByteArray f = good;
        put32(f, 0x2C, 1'000'000);
        QTest::newRow("FAT sector count beyond the file") << f;
    }
    QTest::newRow("truncated file") << good.left(good.size() / 2);
    QTest::newRow("header only") << good.left(512);
    QTest::newRow("short header") << good.left(100);

    {
        CompoundLayout mini;
        QByteArray f = compoundFile({{u"Workbook"_s, smallWorkbook()}}, &mini);
        QVERIFY(mini.inMiniStream[0]);
        put32(f, mini.entryOffset(0) + 120, 64); // the root's mini stream is shorter than the workbook
        QTest::newRow("mini stream beyond the root's") << f;
        f = compoundFile({{u"Workbook"_s, smallWorkbook()}}, &mini);
        put32(f, CompoundLayout::sectorOffset(mini.miniFatStart) + 4, 0);
        QTest::newRow("mini FAT loop") << f;
    }
    {
        // a long tree: every stream the right sibling of the one before, deeper than allowed
        std::vector<std::pair<QString, QByteArray>> streams;
        for (int i = 0; i < CompoundFile::MaxTreeDepth + 5; ++i) {
            streams.emplace_back(u"s%1"_s.arg(i), QByteArray("x"));
        }
        streams.emplace_back(u"Workbook"_s, smallWorkbook());
        QTest::newRow("tree too deep") << compoundFile(streams);
    }
    {
        const QByteArray padding = pattern(7'500'000, 4);
        CompoundLayout many;
        QByteArray f = compoundFile({{u"Padding"_s, padding}, {u"Workbook"_s, bigWorkbook()}}, &many);
        const qsizetype difat = CompoundLayout::sectorOffset(many.difatSectors[0]);
        put32(f, difat + 508, many.difatSectors[0]);
        put32(f, 0x2C, 109 + 127 * 3);
        QTest::newRow("DIFAT chain loop") << f;
    }
}

void TestCompoundFile::damaged()
{
    QFETCH(QByteArray, file);
    QElapsedTimer timer;
    timer.start();
    const int error = errorOf([&] {
        const BiffWorkbook book(file, u"/x/bad.xls"_s);
        for (int i = 0; i < book.tableNames().size(); ++i) {
            const auto table = book.openTable(i);
            table->rows(0, table->rowCount());
        }
    });
    QCOMPARE(error, int(ErrorNumber::UnrecognizedDatabaseFormat));
    QVERIFY(timer.elapsed() < 5000);
}

QTEST_GUILESS_MAIN(TestCompoundFile)
#include "tst_compoundfile.moc"
