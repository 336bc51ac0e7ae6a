#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "catalogue/thumbnails.h"
#include "controls/imagelist.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "support/formtesting.h"
#include "support/hostileeps.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {
// A small picture of one colour, named by the file's first byte.
QImage colourOf(const QString &path, QSize = QSize())
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw RuntimeError(ErrorNumber::FileNotFound);
    }
    const QByteArray bytes = file.readAll();
    if (bytes.startsWith("broken")) {
        throw RuntimeError(ErrorNumber::InvalidFileFormat);
    }
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(QColor(bytes.isEmpty() ? 0 : uchar(bytes.at(0)), 0, 0));
    return image;
}

QRgb centre(const QPixmap &picture)
{
    return picture.toImage().pixel(16, 16);
}
} // namespace

class TestThumbnails : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;
    QString m_root;

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<FormFixture>();
        m_root = m_fixture->root();
        m_form = m_fixture->buildForm({.show = false});
        m_form->listing().thumbnails().setDecoderForTesting([](const QString &path, QSize size) { return colourOf(path, size); });
    }

    void cleanup()
    {
        m_form = nullptr;
        m_fixture.reset();
    }

    void positionsAndPictures()
    {
        const QString folder = m_root + QStringLiteral("/pics");
        writeTestFile(folder + QStringLiteral("/a.bmp"), QByteArray(1, char(100)));
        writeTestFile(folder + QStringLiteral("/b.gif"), "broken");
        writeTestFile(folder + QStringLiteral("/c.jpg"), QByteArray(1, char(200)));
        writeTestFile(folder + QStringLiteral("/notes.txt"), "x");
        enterFolder(*m_form, folder);

        // the option off: the generic picture, nothing appended
        m_form->listing().View(QString());
        QCOMPARE(listRows(*m_form),
                 (QStringList{QStringLiteral("3||.."),
                              QStringLiteral("9|1|a.bmp"),
                              QStringLiteral("9|6|b.gif"),
                              QStringLiteral("9|1|c.jpg"),
                              QStringLiteral("4|1|notes.txt")}));
        QCOMPARE(m_form->ImageList4->count(), 16);

        m_form->FileView->trigger();
        m_form->listing().View(QString());
        // positions in order at once, each showing the generic picture until its own arrives
        QCOMPARE(listRows(*m_form),
                 (QStringList{QStringLiteral("3||.."),
                              QStringLiteral("17|1|a.bmp"),
                              QStringLiteral("18|6|b.gif"),
                              QStringLiteral("19|1|c.jpg"),
                              QStringLiteral("4|1|notes.txt")}));
        QCOMPARE(int(m_form->ImageCount), 19);
        QCOMPARE(m_form->ImageList4->count(), 19);
        QVERIFY(m_form->listing().thumbnails().waitForDone(5000));
        QCOMPARE(qRed(centre(m_form->ImageList4->picture(17))), 100);
        QCOMPARE(qRed(centre(m_form->ImageList4->picture(19))), 200);
        // the damaged one keeps the generic image picture, and the fill went on past it
        QCOMPARE(m_form->ImageList4->picture(18).toImage(), m_form->ImageList4->picture(9).toImage());
        QCOMPARE(m_form->ObjectCountText, QStringLiteral("4 Object exists"));
    }

    void aWorkerThatDiesLeavesTheGenericPicture()
    {
        // the real decoding workers; one of them dies on its file, as on a file that crashes a decoder
        if (!QFile::exists(DecodeWorker::workerPath())) {
            QSKIP("the decoding worker is not built (ImageMagick's Magick++ is missing)");
        }
        qputenv("VEXMIRA_WORKER_TESTING", "1");
        DecodeWorker::shutdown();
        m_form->listing().thumbnails().setDecoderForTesting([](const QString &path, QSize size) {
            DecodeWorker::Request request;
            request.path = path;
            request.maxSize = size;
            request.timeoutMs = 2000;
            return DecodeWorker::decode(request);
        });
        const QString folder = m_root + QStringLiteral("/crash");
        QImage blue(64, 48, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        makeTestFolder(folder);
        QVERIFY(blue.save(folder + QStringLiteral("/a.bmp"), "BMP"));
        writeTestFile(folder + QStringLiteral("/vexmira-test-crash.bmp"), "BM");
        QVERIFY(blue.save(folder + QStringLiteral("/z.bmp"), "BMP"));
        m_form->FileView->trigger();
        enterFolder(*m_form, folder);
        QSignalSpy arrived(&m_form->listing().thumbnails(), &Thumbnails::arrived);
        m_form->listing().View(QString());
        QVERIFY(m_form->listing().thumbnails().waitForDone(10000));
        qunsetenv("VEXMIRA_WORKER_TESTING");
        DecodeWorker::shutdown();
        QCOMPARE(arrived.size(), 3);
        QCOMPARE(m_form->ImageList4->picture(18).toImage(), m_form->ImageList4->picture(9).toImage());
        QCOMPARE(qBlue(centre(m_form->ImageList4->picture(17))), 255);
        QCOMPARE(qBlue(centre(m_form->ImageList4->picture(19))), 255);
    }

    void hostileEpsCannotReachTheUsersFiles_data() { HostileEps::addAttackRows(); }

    void hostileEpsCannotReachTheUsersFiles()
    {
        QFETCH(int, attack);
        // listing a folder with the small pictures on is enough, without a click
        if (!HostileEps::canRun()) {
            QSKIP("needs the decoding worker and Ghostscript");
        }
        HostileEps::WorkersTemporaryFolder temporary;
        const QString victim = temporary.victim();
        const QString folder = m_root + QStringLiteral("/attack");
        writeTestFile(folder + QStringLiteral("/picture.eps"), HostileEps::file(HostileEps::Attack(attack), victim));

        // the form's own decoder, the decoding workers
        m_form = m_fixture->buildForm({.show = false});
        m_form->FileView->trigger();
        enterFolder(*m_form, folder);
        QSignalSpy arrived(&m_form->listing().thumbnails(), &Thumbnails::arrived);
        m_form->listing().View(QString());
        QVERIFY(m_form->listing().thumbnails().waitForDone(20000));
        QCOMPARE(temporary.end(), QStringList{QStringLiteral("victim")});

        QCOMPARE(arrived.size(), 1);
        QCOMPARE(HostileEps::damage(victim), QString());
        // the small picture is the blank page, or the generic one where the file failed
        const QImage picture = m_form->ImageList4->picture(17).toImage();
        QVERIFY(picture == m_form->ImageList4->picture(9).toImage() || HostileEps::isBlank(picture));
    }

    // The pictures are made as many at once as there are decoding workers, however many the pool
    // had when the list's thumbnails came to be: not more (they would only wait for a worker),
    // not fewer (the cores would idle).
    void asManyAtOnceAsThereAreWorkers_data()
    {
        QTest::addColumn<int>("workers");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("more than eight") << 12;
    }

    void asManyAtOnceAsThereAreWorkers()
    {
        QFETCH(int, workers);
        ImageList list;
        Thumbnails thumbnails(&list);
        DecodeWorker::setPoolSize(workers);
        QMutex mutex;
        QWaitCondition changed;
        int running = 0;
        int peak = 0;
        // each decode takes a while, so that all that can run at once do (one more than the
        // workers ends the wait: the fault is seen)
        thumbnails.setDecoderForTesting([&](const QString &, QSize) {
            QMutexLocker locker(&mutex);
            ++running;
            peak = std::max(peak, running);
            changed.wakeAll();
            const QDeadlineTimer deadline(300);
            while (running <= workers && changed.wait(&mutex, deadline)) { }
            changed.wakeAll();
            locker.unlock();
            QImage picture(32, 32, QImage::Format_RGB32);
            picture.fill(Qt::red);
            locker.relock();
            --running;
            return picture;
        });
        thumbnails.begin(1);
        for (int i = 0; i < 2 * workers; ++i) {
            thumbnails.request(1, 1 + i, m_root + QStringLiteral("/p%1.jpg").arg(i));
        }
        QVERIFY(thumbnails.waitForDone(30000));
        DecodeWorker::setPoolSize(0);
        QCOMPARE(peak, workers);
    }

    // Pictures made while the window's thread was busy are put in place together, and the list's
    // viewers hear of them once, not once for each picture.
    void picturesMadeMeanwhileArriveTogether()
    {
        ImageList list;
        QPixmap generic(Thumbnails::Size);
        generic.fill(Qt::gray);
        constexpr int Count = 20;
        for (int i = 0; i < Count; ++i) {
            list.add(generic);
        }
        Thumbnails thumbnails(&list);
        std::atomic<int> made{0};
        thumbnails.setDecoderForTesting([&](const QString &path, QSize) {
            QImage picture(32, 32, QImage::Format_RGB32);
            picture.fill(QColor(QFileInfo(path).baseName().mid(1).toInt() * 10, 0, 0));
            ++made;
            return picture;
        });
        QSignalSpy changed(&list, &ImageList::changed);
        QSignalSpy arrived(&thumbnails, &Thumbnails::arrived);
        thumbnails.begin(1);
        for (int i = 0; i < Count; ++i) {
            thumbnails.request(1, 1 + i, m_root + QStringLiteral("/p%1.jpg").arg(i));
        }
        // the window's thread is busy meanwhile
        QDeadlineTimer deadline(10000);
        while (made.load() < Count && !deadline.hasExpired()) {
            QThread::msleep(5);
        }
        QCOMPARE(made.load(), Count);
        QThread::msleep(50); // the last picture queued
        QVERIFY(thumbnails.waitForDone(5000));
        QCOMPARE(arrived.size(), Count);
        QCOMPARE(changed.size(), 1);
        for (int i = 0; i < Count; ++i) {
            QCOMPARE(qRed(centre(list.picture(1 + i))), i * 10);
        }
    }

    void aNewerFillCancelsTheOlderPictures()
    {
        const QString first = m_root + QStringLiteral("/first");
        const QString second = m_root + QStringLiteral("/second");
        for (int i = 0; i < 6; ++i) {
            writeTestFile(first + QStringLiteral("/p%1.bmp").arg(i), QByteArray(1, char(50)));
        }
        writeTestFile(second + QStringLiteral("/only.bmp"), QByteArray(1, char(150)));
        QSemaphore gate;
        std::atomic<int> decoded{0};
        m_form->listing().thumbnails().setDecoderForTesting([&](const QString &path, QSize) {
            if (path.startsWith(first)) {
                gate.acquire(); // the first folder's pictures take long
            }
            ++decoded;
            return colourOf(path, QSize());
        });
        m_form->FileView->trigger();
        enterFolder(*m_form, first);
        m_form->listing().View(QString());
        enterFolder(*m_form, second);
        QSignalSpy arrived(&m_form->listing().thumbnails(), &Thumbnails::arrived);
        m_form->listing().View(QString());
        gate.release(100);
        QVERIFY(m_form->listing().thumbnails().waitForDone(5000));
        QCOMPARE(m_form->ImageList4->count(), 17);
        QCOMPARE(qRed(centre(m_form->ImageList4->picture(17))), 150);
        // the first folder's pictures, made late, were dropped: only the second's arrived
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived.at(0).at(0).toInt(), 17);
        QVERIFY(decoded.load() >= 1);
    }
};

QTEST_MAIN(TestThumbnails)
#include "tst_thumbnails.moc"
