#include "catalogue/classify.h"

#include <QTest>

class TestClassify : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void classify_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("picture");
        QTest::addColumn<bool>("inImageGroup");

        QTest::newRow("no dot: whole name, six characters") << QStringLiteral("README") << 2 << false;
        QTest::newRow("upper-case jpg") << QStringLiteral("Photo.JPG") << 9 << true;
        QTest::newRow("icon only in the icon group") << QStringLiteral("icon.ICO") << 9 << false;
        QTest::newRow("gif in the icon group") << QStringLiteral("anim.gif") << 9 << false;
        QTest::newRow("htm ends as html page, not text") << QStringLiteral("index.htm") << 14 << false;
        QTest::newRow("everything after the first dot") << QStringLiteral("archive.tar.gz") << 2 << false;
        QTest::newRow("b.txt is five characters") << QStringLiteral("notes.b.txt") << 2 << false;
        QTest::newRow("midi upper case") << QStringLiteral("song.MID") << 10 << false;
        QTest::newRow("rmi") << QStringLiteral("song.rmi") << 10 << false;
        QTest::newRow("wave") << QStringLiteral("beep.wav") << 11 << false;
        QTest::newRow("hpt") << QStringLiteral("show.hpt") << 5 << false;
        QTest::newRow("rich text") << QStringLiteral("letter.rtf") << 6 << false;
        QTest::newRow("spreadsheet") << QStringLiteral("book.wk3") << 7 << false;
        QTest::newRow("two-letter db") << QStringLiteral("data.db") << 2 << false;
        QTest::newRow("access") << QStringLiteral("stock.mdb") << 7 << false;
        QTest::newRow("motion") << QStringLiteral("clip.mpg") << 8 << false;
        QTest::newRow("flic") << QStringLiteral("spin.FLC") << 8 << false;
        QTest::newRow("psd and cur do not meet across the lists") << QStringLiteral("x.sdc") << 2 << false;
        QTest::newRow("dcu") << QStringLiteral("x.dcu") << 2 << false;
        QTest::newRow("blank inside matches across entries") << QStringLiteral("odd.i l") << 4 << false;
        QTest::newRow("text") << QStringLiteral("setup.ini") << 4 << false;
        QTest::newRow("executable") << QStringLiteral("setup.EXE") << 15 << false;
        QTest::newRow("mmp") << QStringLiteral("movie.mmp") << 16 << false;
        QTest::newRow("name ending in its only dot") << QStringLiteral("name.") << 2 << false;
        QTest::newRow("hidden-looking name") << QStringLiteral(".bmp") << 9 << true;
        QTest::newRow("empty name") << QString() << 2 << false;
    }

    void classify()
    {
        QFETCH(QString, name);
        QFETCH(int, picture);
        QFETCH(bool, inImageGroup);
        const ListClass result = ClassifyListFile(name);
        QCOMPARE(result.picture(), picture);
        if (result.kind == ListKind::Image) {
            QCOMPARE(result.inImageGroup, inImageGroup);
        }
    }
};

QTEST_GUILESS_MAIN(TestClassify)
#include "tst_classify.moc"
