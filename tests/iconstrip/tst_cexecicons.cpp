#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "formats/iconresources.h"
#include "iconstrip/cexecicons.h"
#include "support/formtesting.h"
#include "support/iconfixtures.h"

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// A program file with count icon groups, each one 32 by 32 icon of its own pixels.
QByteArray programWithIcons(int count)
{
    std::vector<IconFixtures::Group> groups;
    for (int i = 0; i < count; ++i) {
        groups.push_back({IconFixtures::Entry{IconFixtures::pattern(32, i + 1), 32, false}});
    }
    return IconFixtures::pe32File(groups);
}

// The surface as it should look: the given icons of the file drawn from x = 0.
QImage expectedStrip(const QByteArray &file, QSize size, int first, int last)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int i = first; i <= last; ++i) {
        painter.drawImage((i - first) * 32, 0, IconResources::icon(file, i, QSize(32, 32)));
    }
    return image;
}
} // namespace

class TestExecIcons : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_tmp->filePath(name);
        writeTestFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    void init() { m_tmp = std::make_unique<QTemporaryDir>(); }
    void cleanup() { m_tmp.reset(); }

    void narrowContainerDrawsTheFirstIconOnly()
    {
        const QByteArray bytes = programWithIcons(5);
        const QString file = write(QStringLiteral("five.exe"), bytes);
        PictureBox box;
        box.setFrameShape(QFrame::NoFrame);
        box.resize(29, 31);
        CExecIcons strip;
        strip.setContainer(&box);
        QCOMPARE(int(strip.Slots()), 0);
        QCOMPARE(int(strip.CountIcons(file)), 5);
        strip.ShowIcons(file, 0);
        QCOMPARE(box.image().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expectedStrip(bytes, QSize(32, 32), 0, 0));
    }

    void pagedByAScrollBar_data()
    {
        QTest::addColumn<int>("icons");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("lastShown");
        QTest::newRow("ten icons in three cells") << 10 << 224 << 3;
        QTest::newRow("three icons fit") << 3 << 0 << 2;
    }

    void pagedByAScrollBar()
    {
        QFETCH(int, icons);
        QFETCH(int, maximum);
        QFETCH(int, lastShown);
        const QByteArray bytes = programWithIcons(icons);
        const QString file = write(QStringLiteral("many.exe"), bytes);
        PictureBox box;
        box.setFrameShape(QFrame::NoFrame);
        box.resize(100, 32);
        QScrollBar bar(Qt::Horizontal);
        bar.setRange(5, 50);
        bar.setValue(20);
        CExecIcons strip;
        strip.setContainer(&box);
        strip.setHScroll(&bar);
        QCOMPARE(bar.minimum(), 0);
        QCOMPARE(bar.maximum(), 0);
        QCOMPARE(bar.value(), 0);
        QCOMPARE(int(strip.Slots()), 3);
        strip.ShowIcons(file, 0);
        QCOMPARE(bar.maximum(), maximum);
        QCOMPARE(box.surface(), expectedStrip(bytes, QSize(100, 32), 0, lastShown));
        if (maximum > 0) {
            bar.setValue(64);
            QCOMPARE(box.surface(), expectedStrip(bytes, QSize(100, 32), 2, 5));
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("inum");
        QTest::addColumn<QString>("message");
        QTest::newRow("icon number above the count") << QStringLiteral("five.exe") << 6 << QStringLiteral("Icon number 6 is not between 0 and 5");
        QTest::newRow("negative icon number") << QStringLiteral("five.exe") << -1 << QStringLiteral("Icon number -1 is not between 0 and 5");
        QTest::newRow("a file that does not exist") << QStringLiteral("missing.exe") << 0 << QStringLiteral("No icons found in file: missing.exe");
        QTest::newRow("a file without icons") << QStringLiteral("none.exe") << 0 << QStringLiteral("No icons found in file: none.exe");
    }

    void refusals()
    {
        QFETCH(QString, file);
        QFETCH(int, inum);
        QFETCH(QString, message);
        const QByteArray five = programWithIcons(5);
        write(QStringLiteral("five.exe"), five);
        write(QStringLiteral("none.exe"), IconFixtures::pe32File({}));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_tmp->path())); // names are taken relative to the listed folder
        PictureBox box;
        box.setFrameShape(QFrame::NoFrame);
        box.resize(29, 31);
        CExecIcons strip;
        strip.setContainer(&box);
        strip.ShowIcons(QStringLiteral("five.exe"), 0);
        const QImage drawn = box.surface();
        MsgBoxRecorder boxes;
        strip.ShowIcons(file, qint16(inum));
        QDir::setCurrent(before);
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).text, message);
        QCOMPARE(boxes.asked.at(0).style, 0);
        QCOMPARE(boxes.asked.at(0).title, QStringLiteral("Vexmira"));
        QCOMPARE(box.surface(), drawn); // the container keeps its picture
    }

    void onlyAPictureBoxAndAHorizontalBar()
    {
        const QByteArray bytes = programWithIcons(2);
        const QString file = write(QStringLiteral("two.exe"), bytes);
        PictureBox box;
        box.setFrameShape(QFrame::NoFrame);
        box.resize(29, 31);
        QLabel label;
        QScrollBar vertical(Qt::Vertical);
        CExecIcons strip;
        strip.setContainer(&box);
        MsgBoxRecorder boxes;
        strip.setContainer(&label);
        strip.setHScroll(&vertical);
        strip.setHScroll(&label);
        QCOMPARE(boxes.asked.size(), 3);
        QCOMPARE(boxes.asked.at(0).text, QStringLiteral("Container is not a valid PictureBox"));
        QCOMPARE(boxes.asked.at(1).text, QStringLiteral("Scrolling Object is not a valid horizontal scroll bar"));
        QCOMPARE(boxes.asked.at(2).text, QStringLiteral("Scrolling Object is not a valid horizontal scroll bar"));
        QCOMPARE(strip.Container(), &box);
        QVERIFY(!strip.HScroll());
        strip.ShowIcons(file, 0);
        QCOMPARE(box.surface(), expectedStrip(bytes, QSize(32, 32), 0, 0));
    }

    void theListingShowsProgramIcons()
    {
        const QString root = QDir(m_tmp->path()).canonicalPath();
        const QString first = root + QStringLiteral("/first");
        const QString second = root + QStringLiteral("/second");
        write(QStringLiteral("first/alpha.exe"), programWithIcons(1));
        write(QStringLiteral("first/beta.EXE"), IconFixtures::icoFile({IconFixtures::Entry{IconFixtures::pattern(32, 9), 32, false}}));
        write(QStringLiteral("first/plain.exe"), QByteArray("MZ not really a program"));
        write(QStringLiteral("second/gamma.exe"), programWithIcons(3));
        write(QStringLiteral("second/delta.exe"), programWithIcons(2));

        resetDrives(first);
        MainWindow::setSettingsFileForTesting(root + QStringLiteral("/quorlen.ini"));
        {
            MainWindow form;
            form.Form_Load();
            enterFolder(form, first);
            form.listing().View(QString());
            QCOMPARE(listRows(form).filter(QStringLiteral(".exe"), Qt::CaseInsensitive),
                     (QStringList{QStringLiteral("17|%1|alpha.exe").arg(programWithIcons(1).size()),
                                  QStringLiteral("18|%1|beta.EXE").arg(QFileInfo(first + QStringLiteral("/beta.EXE")).size()),
                                  QStringLiteral("15|23|plain.exe")}));
            QCOMPARE(int(form.ImageCount), 18);
            QCOMPARE(form.ImageList4->count(), 18);
            QCOMPARE(form.ImageList4->picture(17).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     expectedStrip(programWithIcons(1), QSize(32, 32), 0, 0));

            // full listings in a row: each starts again after the stored pictures, so the image
            // list holds only the pictures of the folder shown
            form.listing().ListView();
            QCOMPARE(form.ImageList4->count(), 18);
            QCOMPARE(int(form.ImageCount), 18);
            enterFolder(form, second);
            form.listing().ListView();
            QCOMPARE(form.ImageList4->count(), 18);
            QCOMPARE(listRows(form).filter(QStringLiteral(".exe")),
                     (QStringList{QStringLiteral("17|%1|delta.exe").arg(programWithIcons(2).size()),
                                  QStringLiteral("18|%1|gamma.exe").arg(programWithIcons(3).size())}));
            QCOMPARE(int(form.ImageCount), 18);
            QCOMPARE(form.ImageList4->picture(17).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                     expectedStrip(programWithIcons(2), QSize(32, 32), 0, 0));
            // and so does the next View
            form.listing().View(QString());
            QCOMPARE(form.ImageList4->count(), 18);
            QCOMPARE(int(form.ImageCount), 18);
        }
        MainWindow::setSettingsFileForTesting(QString());
        resetDrives(QStringLiteral("/"));
    }
};

QTEST_MAIN(TestExecIcons)
#include "tst_cexecicons.moc"
