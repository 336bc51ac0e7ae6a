// Damaged and hostile image files through the real loading path, decoding workers included: each
// one either shows or fails with a run-time error; none crashes, hangs or allocates without bound.
#include "app/workrun.h"
#include "controls/imagefiles.h"
#include "formats/runtimeerror.h"
#include "preview/preview.h"
#include "support/formtesting.h"
#include "support/hostileeps.h"
#include "support/mspgemwriter.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {
QImage sample()
{
    QImage image(48, 32, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(20, 120, 200));
    painter.fillRect(8, 4, 20, 20, QColor(240, 200, 10));
    painter.drawLine(0, 31, 47, 0);
    return image;
}

QByteArray written(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return QImageWriter(&buffer, format).write(image) ? bytes : QByteArray();
}

// A file converted by ImageMagick from a BMP of the sample, or nothing without the tool.
QByteArray converted(const QString &folder, const QString &extension)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
    if (tool.isEmpty()) {
        return QByteArray();
    }
    const QString source = folder + QStringLiteral("/source.bmp");
    const QString target = folder + QStringLiteral("/converted.") + extension;
    writeTestFile(source, written(sample(), "bmp"));
    if (QProcess::execute(tool, {source, target}) != 0) {
        return QByteArray();
    }
    QFile file(target);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A PNG that claims to be width by height pixels: the header's size, a valid checksum, no data.
QByteArray pngHeader(quint32 width, quint32 height)
{
    QByteArray ihdr("IHDR");
    QByteArray fields(13, '\0');
    qToBigEndian(width, fields.data());
    qToBigEndian(height, fields.data() + 4);
    fields[8] = 8; // bit depth
    fields[9] = 6; // RGBA
    ihdr += fields;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray length(4, '\0');
    qToBigEndian(quint32(13), length.data());
    png += length + ihdr;
    QByteArray crc(4, '\0');
    quint32 c = 0xFFFFFFFF;
    for (const char byte : std::as_const(ihdr)) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        }
    }
    qToBigEndian(c ^ 0xFFFFFFFF, crc.data());
    return png + crc;
}
} // namespace

class TestBadImages : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_tmp.filePath(name);
        writeTestFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    void bombsFailBeforeAllocating_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("png of 100000 by 100000") << QStringLiteral("bomb.png") << pngHeader(100000, 100000);
        QTest::newRow("the same named .jpg") << QStringLiteral("bomb.jpg") << pngHeader(100000, 100000);
        QByteArray gif("GIF89a");
        gif.append(char(0xFF)).append(char(0xFF)).append(char(0xFF)).append(char(0xFF)); // logical screen 65535 by 65535
        gif.append(char(0x00)).append('\0').append('\0');
        gif.append(",\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x44\x01\0;", 17);
        QTest::newRow("gif with a huge logical screen") << QStringLiteral("bomb.gif") << gif;
    }

    void bombsFailBeforeAllocating()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = write(name, bytes);
        int number = 0;
        try {
            const QImage image = ImageFiles::load(path);
            QVERIFY2(qint64(image.width()) * image.height() <= ImageFiles::MaxPixels, "a bomb was decoded");
        } catch (const RuntimeError &error) {
            number = error.number();
        }
        QVERIFY2(number == ErrorNumber::OutOfMemory || number == ErrorNumber::InvalidFileFormat, qPrintable(QString::number(number)));
    }

    void mutatedFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QImage image = sample();
        QTest::newRow("bmp") << QStringLiteral("m.bmp") << written(image, "bmp");
        QTest::newRow("jpg") << QStringLiteral("m.jpg") << written(image, "jpg");
        QTest::newRow("png") << QStringLiteral("m.jpg") << written(image, "png");
        QTest::newRow("ico") << QStringLiteral("m.ico") << written(image.scaled(32, 32), "ico");
        QTest::newRow("msp") << QStringLiteral("m.msp") << MspGemWriter::mspVersion1(16, 2, QByteArray("\xf0\x0f\x55\xaa", 4));
        for (const char *format : {"tif", "pcx", "tga", "psd", "ras", "pct"}) {
            const QString extension = QString::fromLatin1(format);
            const QByteArray bytes = converted(m_tmp.path(), extension);
            if (!bytes.isEmpty()) {
                QTest::newRow(format) << QStringLiteral("m.") + extension << bytes;
            }
        }
    }

    void mutatedFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        // the file itself loads
        QVERIFY(!ImageFiles::load(write(name, bytes)).isNull());
        QRandomGenerator random(qHash(name) ^ quint32(bytes.size()));
        int failed = 0;
        for (int round = 0; round < 100; ++round) {
            QByteArray mutated = bytes;
            if (round % 4 == 3) {
                mutated.truncate(random.bounded(qsizetype(1), std::max<qsizetype>(2, mutated.size())));
            } else {
                const int flips = 1 + random.bounded(8);
                for (int i = 0; i < flips; ++i) {
                    mutated[random.bounded(mutated.size())] = char(random.bounded(256));
                }
            }
            try {
                ImageFiles::load(write(name, mutated));
            } catch (const RuntimeError &) {
                ++failed;
            }
        }
        qDebug("%s: %d of 100 mutated files refused", qPrintable(name), failed);
    }

    void hostileEpsCannotReachTheUsersFiles_data() { HostileEps::addAttackRows(); }

    void hostileEpsCannotReachTheUsersFiles()
    {
        QFETCH(int, attack);
        if (!HostileEps::canRun()) {
            QSKIP("needs the decoding worker and Ghostscript");
        }
        HostileEps::WorkersTemporaryFolder temporary;
        const QString victim = temporary.victim();
        const QString path = write(QStringLiteral("attack.eps"), HostileEps::file(HostileEps::Attack(attack), victim));

        MsgBoxRecorder boxes;
        WorkRun form;
        form.show();
        form.preview().PreView(path);
        const QImage shown = form.Lead1->isVisible() ? form.Lead1->image() : QImage();
        // and the workers' folders go with them
        QCOMPARE(temporary.end(), QStringList{QStringLiteral("victim")});

        QCOMPARE(HostileEps::damage(victim), QString());
        // the page shows, or the preview failed: never with the victim's text
        QVERIFY2(boxes.asked.isEmpty() != shown.isNull(), qPrintable(boxes.asked.value(0).text));
        if (!shown.isNull()) {
            QVERIFY(HostileEps::isBlank(shown));
        }
    }

    void damagedFileInThePane()
    {
        MsgBoxRecorder boxes;
        WorkRun form;
        form.show();
        form.preview().PreView(write(QStringLiteral("bomb.png"), pngHeader(100000, 100000)));
        QCOMPARE(boxes.asked.size(), 1);
        QCOMPARE(boxes.asked.at(0).title, QStringLiteral("Problem occurred !"));
        QVERIFY(!form.Lead1->isVisible());
    }
};

QTEST_MAIN(TestBadImages)
#include "tst_badimages.moc"
