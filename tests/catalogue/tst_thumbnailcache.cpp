#include "catalogue/thumbnails.h"
#include "controls/imagelist.h"
#include "formats/pngtext.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "platform/thumbnailcache.h"
#include "support/formtesting.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The list's small pictures and the desktop's thumbnail cache they share with other programs.
namespace {
constexpr int Generic = 1;

QByteArray uriOf(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()).toEncoded();
}

QString md5Name(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(uriOf(path), QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
}

qint64 mtimeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_mtim.tv_sec) : -1;
}

void setMtime(const QString &path, qint64 seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The texts go on the image: QImageWriter::setText would cut "Thumb::URI" at its first colon.
QByteArray pngOf(QImage image, const std::map<QString, QString> &texts)
{
    for (const auto &[key, value] : texts) {
        image.setText(key, value);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

class TestThumbnailCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_files; // the user's pictures
    QString m_cache; // $XDG_CACHE_HOME/thumbnails
    QMutex m_mutex;
    std::map<QString, int> m_asked; // the decoder's requests, by path
    ImageList m_list;
    std::unique_ptr<Thumbnails> m_thumbnails;
    quint64 m_generation = 0;

    // A decoder that counts its requests: red pictures of 128 by 96, or the refusal of a file
    // whose content starts with "broken".
    void countingDecoder()
    {
        m_thumbnails->setDecoderForTesting([this](const QString &path, QSize size) {
            {
                QMutexLocker locker(&m_mutex);
                ++m_asked[path];
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.read(6) == "broken") {
                throw RuntimeError(ErrorNumber::InvalidFileFormat);
            }
            return filled(QSize(128, 96).boundedTo(size), Qt::red);
        });
    }

    int asked(const QString &path)
    {
        QMutexLocker locker(&m_mutex);
        return m_asked[path];
    }

    // The folder listed with its small pictures at positions 2, 3, ...; the pictures shown.
    QList<QImage> visit(const QStringList &paths)
    {
        m_list.truncate(1);
        for (int i = 0; i < paths.size(); ++i) {
            m_list.add(m_list.picture(Generic));
        }
        const quint64 generation = ++m_generation;
        m_thumbnails->begin(generation);
        for (int i = 0; i < paths.size(); ++i) {
            m_thumbnails->request(generation, Generic + 1 + i, paths.at(i));
        }
        QList<QImage> shown;
        if (!m_thumbnails->waitForDone(20000)) {
            return shown;
        }
        for (int i = 0; i < paths.size(); ++i) {
            shown.append(m_list.picture(Generic + 1 + i).toImage());
        }
        return shown;
    }

    QString picture(const QString &name, const QByteArray &content = "photo")
    {
        const QString path = m_files + QLatin1Char('/') + name;
        writeTestFile(path, content);
        return path;
    }

    static bool needsWorker() { return !QFile::exists(DecodeWorker::workerPath()); }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_files = m_dir->path() + QStringLiteral("/pictures");
        makeTestFolder(m_files);
        // never the user's own cache
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir->path() + QStringLiteral("/cache")));
        m_cache = m_dir->path() + QStringLiteral("/cache/thumbnails");
        QCOMPARE(ThumbnailCache::folder(), m_cache);
        m_list.truncate(0);
        m_list.add(QPixmap::fromImage(filled(Thumbnails::Size, Qt::gray)));
        m_thumbnails = std::make_unique<Thumbnails>(&m_list);
        m_asked.clear();
        countingDecoder();
    }

    void cleanup()
    {
        m_thumbnails.reset();
        m_dir.reset();
    }

    void cacheFolderFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("folder");
        const QString home = QDir::homePath();
        QTest::newRow("absolute") << QByteArray("/var/cache/x/") << QStringLiteral("/var/cache/x/thumbnails");
        QTest::newRow("empty") << QByteArray("") << home + QStringLiteral("/.cache/thumbnails");
        QTest::newRow("relative") << QByteArray("cache") << home + QStringLiteral("/.cache/thumbnails");
    }

    void cacheFolderFromTheEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, folder);
        qputenv("XDG_CACHE_HOME", value);
        QCOMPARE(ThumbnailCache::folder(), folder);
    }

    void uriAsOtherProgramsWriteIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space and accent") << QStringLiteral("a b é.jpg");
        QTest::newRow("reserved characters") << QStringLiteral("#1 100% [x] ?;=&.png");
        QTest::newRow("plain") << QStringLiteral("photo.jpg");
    }

    void uriAsOtherProgramsWriteIt()
    {
        QFETCH(QString, name);
        const QString path = picture(name);
        QCOMPARE(ThumbnailCache::uri(QFileInfo(path).canonicalFilePath()), uriOf(path));
        const ThumbnailCache::Source source = ThumbnailCache::source(path);
        QVERIFY(source.usable);
        QCOMPARE(source.name, md5Name(path));
    }

    // What we write is an entry of the standard, only ours may read, in folders only ours may open.
    void theWrittenEntry()
    {
        const QString path = picture(QStringLiteral("a b é.jpg"), "photo bytes");
        QCOMPARE(qRed(visit({path}).value(0).pixel(16, 12)), 255);
        const QString entry = m_cache + QStringLiteral("/normal/") + md5Name(path);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const PngText::Info info = PngText::read(bytes);
        QCOMPARE(info.size, QSize(128, 96));
        QCOMPARE(info.text(u"Thumb::URI").toLatin1(), uriOf(path));
        QCOMPARE(info.text(u"Thumb::MTime").toLongLong(), mtimeOf(path));
        QCOMPARE(info.text(u"Thumb::Size"), QStringLiteral("11"));
        QCOMPARE(info.text(u"Software"), QStringLiteral("Vexmira 0.1.0"));
        QCOMPARE(QImage::fromData(bytes, "PNG").size(), QSize(128, 96));
        QCOMPARE(modeOf(entry), 0600);
        QCOMPARE(modeOf(m_cache + QStringLiteral("/normal")), 0700);
        QCOMPARE(modeOf(m_cache), 0700);
        // no temporary file left behind
        QCOMPARE(QDir(m_cache + QStringLiteral("/normal")).entryList(QDir::Files), QStringList{md5Name(path)});
        // the picture of 128 is fitted in the list's box as the file itself would be
        QCOMPARE(m_list.picture(Generic + 1).size(), QSize(32, 24));
    }

    void aSecondVisitTakesThePictureFromTheCache()
    {
        if (needsWorker()) {
            QSKIP("the decoding worker is not built");
        }
        const QString path = picture(QStringLiteral("p.jpg"));
        QCOMPARE(qRed(visit({path}).value(0).pixel(16, 12)), 255);
        QCOMPARE(asked(path), 1);
        const QImage second = visit({path}).value(0);
        QCOMPARE(asked(path), 1);
        QCOMPARE(second.size(), QSize(32, 24));
        QCOMPARE(qRed(second.pixel(16, 12)), 255);

        // the file changed: the stale entry is replaced
        setMtime(path, mtimeOf(path) - 100);
        visit({path});
        QCOMPARE(asked(path), 2);
        QFile entry(m_cache + QStringLiteral("/normal/") + md5Name(path));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(PngText::read(entry.readAll()).text(u"Thumb::MTime").toLongLong(), mtimeOf(path));
    }

    // Entries another program wrote (with Qt's PNG writer, as KDE's thumbnailers do: long texts
    // compressed), used only when they are the file's, undamaged and of a thumbnail's size.
    void entriesOfOtherPrograms_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("uriChange"); // 0 the file's URI, 1 another file's
        QTest::addColumn<int>("mtimeChange"); // seconds added to the file's
        QTest::addColumn<QString>("sizeText"); // Thumb::Size; "-" for the file's
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("used");
        QTest::newRow("URI and MTime only") << QSize(128, 96) << 0 << 0 << QString() << false << true;
        QTest::newRow("the file's size") << QSize(128, 96) << 0 << 0 << QStringLiteral("-") << false << true;
        QTest::newRow("stale") << QSize(128, 96) << 0 << -5 << QString() << false << false;
        QTest::newRow("another size") << QSize(128, 96) << 0 << 0 << QStringLiteral("999") << false << false;
        QTest::newRow("another file's") << QSize(128, 96) << 1 << 0 << QString() << false << false;
        QTest::newRow("damaged pixels") << QSize(128, 96) << 0 << 0 << QString() << true << false;
        QTest::newRow("too large") << QSize(600, 10) << 0 << 0 << QString() << false << false;
    }

    void entriesOfOtherPrograms()
    {
        QFETCH(QSize, size);
        QFETCH(int, uriChange);
        QFETCH(int, mtimeChange);
        QFETCH(QString, sizeText);
        QFETCH(bool, damaged);
        QFETCH(bool, used);
        if (needsWorker()) {
            QSKIP("the decoding worker is not built");
        }
        const QString path = picture(QStringLiteral("their photo.jpg"));
        std::map<QString, QString> texts = {
            {QStringLiteral("Thumb::URI"), QString::fromLatin1(uriOf(path) + (uriChange ? "x" : ""))},
            {QStringLiteral("Thumb::MTime"), QString::number(mtimeOf(path) + mtimeChange)},
        };
        if (!sizeText.isEmpty()) {
            texts[QStringLiteral("Thumb::Size")] = sizeText == QStringLiteral("-") ? QString::number(QFileInfo(path).size()) : sizeText;
        }
        QByteArray png = pngOf(filled(size, Qt::green), texts);
        if (damaged) {
            const qsizetype pixels = png.indexOf("IDAT") + 4;
            for (qsizetype i = pixels; i < pixels + 24; ++i) {
                png[i] = char(0xA5);
            }
        }
        const QString entry = m_cache + QStringLiteral("/normal/") + md5Name(path);
        writeTestFile(entry, png);

        const QImage shown = visit({path}).value(0);
        QCOMPARE(asked(path), used ? 0 : 1);
        QCOMPARE(shown.size(), QSize(32, 24));
        QCOMPARE(shown.pixelColor(16, 12), used ? QColor(Qt::green) : QColor(Qt::red));
        QFile written(entry);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // theirs is left as it was, or replaced by ours
        QCOMPARE(PngText::read(written.readAll()).text(u"Software").isNull(), used);
    }

    void aFileTheDecoderRefusedIsNotTriedAgainUntilItChanges()
    {
        const QString broken = picture(QStringLiteral("broken.jpg"), "broken bytes");
        const QString good = picture(QStringLiteral("good.jpg"));
        QList<QImage> shown = visit({broken, good});
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0), m_list.picture(Generic).toImage());
        QCOMPARE(qRed(shown.at(1).pixel(16, 12)), 255);
        const QString fail = m_cache + QStringLiteral("/fail/vexmira-0.1.0/") + md5Name(broken);
        QFile entry(fail);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const PngText::Info info = PngText::read(entry.readAll());
        entry.close();
        QCOMPARE(info.size, QSize(1, 1));
        QCOMPARE(info.text(u"Thumb::URI").toLatin1(), uriOf(broken));
        QCOMPARE(info.text(u"Thumb::MTime").toLongLong(), mtimeOf(broken));
        QCOMPARE(modeOf(fail), 0600);

        shown = visit({broken});
        QCOMPARE(asked(broken), 1);
        QCOMPARE(shown.value(0), m_list.picture(Generic).toImage());

        setMtime(broken, mtimeOf(broken) + 10);
        visit({broken});
        QCOMPARE(asked(broken), 2);
    }

    // A worker that crashed or was stopped by the watchdog says nothing about the file: it is
    // tried again at the next visit.
    void aStoppedDecoderLeavesNoFailEntry()
    {
        const QString path = picture(QStringLiteral("slow.jpg"));
        m_thumbnails->setDecoderForTesting([this](const QString &file, QSize) -> QImage {
            QMutexLocker locker(&m_mutex);
            ++m_asked[file];
            throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QStringLiteral("the decoder stopped"));
        });
        visit({path});
        visit({path});
        QCOMPARE(asked(path), 2);
        QVERIFY(!QFileInfo::exists(m_cache + QStringLiteral("/fail")));
    }

    // A cache that cannot be written changes nothing the user sees.
    void aCacheThatCannotBeWritten_data()
    {
        QTest::addColumn<bool>("belowAFile");
        QTest::newRow("below a regular file") << true;
        QTest::newRow("read-only folder") << false;
    }

    void aCacheThatCannotBeWritten()
    {
        QFETCH(bool, belowAFile);
        const QString path = picture(QStringLiteral("p.jpg"));
        if (belowAFile) {
            const QString file = m_dir->path() + QStringLiteral("/plain");
            writeTestFile(file, "x");
            qputenv("XDG_CACHE_HOME", QFile::encodeName(file + QStringLiteral("/cache")));
        } else {
            if (::geteuid() == 0) {
                QSKIP("permissions do not bind root");
            }
            makeTestFolder(m_cache);
            QVERIFY(::chmod(QFile::encodeName(m_cache).constData(), 0500) == 0);
        }
        for (int visitNumber = 1; visitNumber <= 2; ++visitNumber) {
            const QImage shown = visit({path}).value(0);
            QCOMPARE(shown.pixelColor(16, 12), QColor(Qt::red));
            QCOMPARE(asked(path), visitNumber);
        }
        if (!belowAFile) {
            QVERIFY(::chmod(QFile::encodeName(m_cache).constData(), 0700) == 0);
            QCOMPARE(QDir(m_cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        }
    }

    // The cache's own files are never given thumbnails.
    void noThumbnailOfTheCache()
    {
        const QString inside = m_cache + QStringLiteral("/normal/0123.png");
        writeTestFile(inside, "photo");
        QVERIFY(!ThumbnailCache::source(inside).usable);
        QCOMPARE(visit({inside}).value(0).pixelColor(16, 12), QColor(Qt::red));
        QCOMPARE(QDir(m_cache + QStringLiteral("/normal")).entryList(QDir::Files), QStringList{QStringLiteral("0123.png")});
    }
};

QTEST_MAIN(TestThumbnailCache)
#include "tst_thumbnailcache.moc"
