#include "app/mainwindow.h"
#include "controls/imageview.h"
#include "preview/imageviewer.h"
#include "preview/preview.h"
#include "support/formtesting.h"
#include "support/mspgemwriter.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

namespace {
// A picture of known pixels: four coloured quarters.
QImage quarters(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    return image;
}

// A GIF of the image's first four colours, written without compression: a clear code after
// every two pixels keeps the codes three bits wide.
QByteArray gif(const QImage &image)
{
    QList<QRgb> palette;
    QByteArray indices;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xFF000000;
            qsizetype i = palette.indexOf(c);
            if (i < 0) {
                palette.append(c);
                i = palette.size() - 1;
            }
            indices.append(char(std::min<qsizetype>(i, 3)));
        }
    }
    palette.resize(4, qRgb(0, 0, 0));
    QByteArray out("GIF89a");
    auto put16 = [&](int v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    put16(image.width());
    put16(image.height());
    out.append(char(0x81)); // a global palette of 4 colours
    out.append('\0');
    out.append('\0');
    for (const QRgb c : palette) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    out.append(',');
    put16(0);
    put16(0);
    put16(image.width());
    put16(image.height());
    out.append('\0');
    out.append(char(2)); // minimum code size
    QList<int> codes{4};
    for (qsizetype i = 0; i < indices.size(); ++i) {
        codes.append(indices.at(i));
        if (i % 2 == 1) {
            codes.append(4);
        }
    }
    codes.append(5);
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    for (const int code : codes) {
        bits |= quint32(code) << count;
        count += 3;
        while (count >= 8) {
            data.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) {
        data.append(char(bits & 0xFF));
    }
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

QByteArray encoded(const QImage &image, const char *format)
{
    if (QByteArray(format) == "gif") {
        return gif(image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(100);
    return writer.write(image) ? bytes : QByteArray();
}

// The largest difference of a colour channel between two images of the same size; a lossy
// format is compared away from the edges between colours.
int difference(const QImage &a, const QImage &b, bool lossy)
{
    if (a.size() != b.size()) {
        return 256;
    }
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            if (lossy && (std::abs(col - x.width() / 2) < 4 || std::abs(row - x.height() / 2) < 4)) {
                continue;
            }
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}
} // namespace

class TestImageViewer : public QObject
{
    Q_OBJECT

    // no test leaves a real box open; the tests that expect a message set their own, and the
    // fixture's boxes hold the unexpected ones
    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_fixture->root() + QLatin1Char('/') + name;
        writeTestFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<FormFixture>();
        m_form = m_fixture->buildForm({.load = false, .show = false});
        m_form->SplitPercent = 35;
        m_form->resize(900, 600);
        m_form->show();
    }

    void cleanup()
    {
        m_form = nullptr;
        m_fixture->closeForm();
        const QList<MsgBoxRecorder::Asked> asked = m_fixture->boxes().asked;
        m_fixture.reset();
        QVERIFY2(asked.isEmpty(), qPrintable(asked.value(0).text));
    }

    void formats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("expected");
        QTest::addColumn<int>("tolerance");

        const QImage picture = quarters(40, 30);
        QTest::newRow("bmp") << QStringLiteral("photo.bmp") << encoded(picture, "bmp") << picture << 0;
        QTest::newRow("jpg") << QStringLiteral("photo.jpg") << encoded(picture, "jpg") << picture << 24;
        QTest::newRow("a png named .jpg") << QStringLiteral("really.jpg") << encoded(picture, "png") << picture << 0;
        QTest::newRow("gif") << QStringLiteral("anim.gif") << encoded(picture, "gif") << picture << 0;
        QTest::newRow("ico") << QStringLiteral("icon.ico") << encoded(quarters(32, 32), "ico") << quarters(32, 32) << 0;
        if (!encoded(picture, "tiff").isEmpty()) {
            QTest::newRow("tif") << QStringLiteral("scan.tif") << encoded(picture, "tiff") << picture << 0;
        }
        // Microsoft Paint, version 1: rows of bits, a set bit white
        QByteArray rows;
        QImage mono(16, 2, QImage::Format_RGB32);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool white = (x + y) % 3 == 0;
                mono.setPixel(x, y, white ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            }
        }
        for (int y = 0; y < 2; ++y) {
            for (int byte = 0; byte < 2; ++byte) {
                int value = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    value = value << 1 | ((byte * 8 + bit + y) % 3 == 0 ? 1 : 0);
                }
                rows.append(char(value));
            }
        }
        QTest::newRow("msp") << QStringLiteral("paint.msp") << MspGemWriter::mspVersion1(16, 2, rows) << mono << 0;

        // GEM, one plane: each line the same bit string (a set bit black)
        MspGemWriter::GemHeader gem;
        gem.width = 16;
        gem.height = 2;
        MspGemWriter::GemRecords records;
        records.bits(QByteArray("\xf0\x0f", 2)).bits(QByteArray("\xf0\x0f", 2));
        QImage gemExpected(16, 2, QImage::Format_RGB32);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool set = (x < 4) || (x >= 12);
                gemExpected.setPixel(x, y, set ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
            }
        }
        QTest::newRow("gem img") << QStringLiteral("draw.img") << MspGemWriter::gemFile(gem, records) << gemExpected << 0;

        // the formats of the decoding workers, converted from the picture by ImageMagick
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
        if (!tool.isEmpty()) {
            QTemporaryDir work;
            const QString source = work.filePath(QStringLiteral("source.bmp"));
            writeTestFile(source, encoded(picture, "bmp"));
            for (const char *format : {"pcx", "tga", "psd", "ras", "pct"}) {
                const QString target = work.filePath(QStringLiteral("picture.") + QLatin1String(format));
                QFile file(target);
                // its Targa writer stores the rows top first, but marks them so only when told
                const QStringList orient = qstrcmp(format, "tga") == 0 ? QStringList{QStringLiteral("-orient"), QStringLiteral("TopLeft")} : QStringList();
                if (QProcess::execute(tool, QStringList{source} + orient + QStringList{target}) == 0 && file.open(QIODevice::ReadOnly)) {
                    QTest::newRow(format) << QStringLiteral("picture.") + QLatin1String(format) << file.readAll() << picture << 2;
                }
            }
        }
    }

    void formats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, expected);
        QFETCH(int, tolerance);
        QVERIFY(!bytes.isEmpty());
        MsgBoxRecorder boxes;
        m_form->preview().PreView(write(name, bytes));
        QVERIFY2(boxes.asked.isEmpty(), qPrintable(boxes.asked.value(0).text));
        QVERIFY(m_form->Lead1->isVisible());
        QVERIFY(difference(m_form->Lead1->image(), expected, tolerance > 0) <= tolerance);
    }

    void originalSizeAndFit()
    {
        const QString path = write(QStringLiteral("big.bmp"), encoded(quarters(1000, 800), "bmp"));
        m_form->preview().PreView(path);
        QCOMPARE(m_form->Lead1->displayRect(), QRectF(0, 0, 1000, 800));
        QCOMPARE(m_form->Lead1->displayClipRect(), QRectF(0, 0, 1000, 800));

        m_form->pic_show2->trigger();
        // choosing the fit changes nothing until the next preview
        QCOMPARE(m_form->Lead1->displayRect(), QRectF(0, 0, 1000, 800));
        m_form->preview().PreView(path);
        const QRectF inner(0, 0, m_form->Lead1->innerWidth(), m_form->Lead1->innerHeight());
        QVERIFY(inner.width() > 0);
        QCOMPARE(m_form->Lead1->displayRect(), inner);
        QCOMPARE(m_form->Lead1->displayClipRect(), inner);
    }

    // A picture beyond what the window holds is decoded in a worker at the size shown: fitted,
    // the whole scaled to the pane; at its own size, the part at the top left that the pane
    // shows. The view still lays it out as the whole picture.
    void largePictureShowsThePartShown_data()
    {
        QTest::addColumn<bool>("fit");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpeg fitted") << true << QByteArray("jpg");
        QTest::newRow("jpeg at own size") << false << QByteArray("jpg");
        QTest::newRow("png named .bmp, fitted") << true << QByteArray("png");
        QTest::newRow("png named .bmp, at own size") << false << QByteArray("png");
    }

    void largePictureShowsThePartShown()
    {
        QFETCH(bool, fit);
        QFETCH(QByteArray, format);
        // 9000 by 8000 pixels (72 megapixels) in four grey quarters
        const QSize full(9000, 8000);
        QImage grey(full, QImage::Format_Grayscale8);
        const int levels[4] = {30, 110, 180, 240};
        for (int y = 0; y < full.height(); ++y) {
            uchar *line = grey.scanLine(y);
            const int bottom = y >= full.height() / 2 ? 2 : 0;
            std::memset(line, levels[bottom], size_t(full.width() / 2));
            std::memset(line + full.width() / 2, levels[bottom + 1], size_t(full.width() - full.width() / 2));
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(QImageWriter(&buffer, format).write(grey));
        const QString path = write(format == "png" ? QStringLiteral("large.bmp") : QStringLiteral("large.jpg"), bytes);
        grey = QImage();

        m_form->pic_show2->setChecked(fit);
        m_form->pic_show1->setChecked(!fit);
        m_form->preview().PreView(path);
        ImageView *lead = m_form->Lead1;
        QVERIFY(lead->isVisible());
        QCOMPARE(lead->pictureSize(), full);
        const QSize inner(int(lead->innerWidth()), int(lead->innerHeight()));
        QVERIFY(lead->image().width() <= inner.width() && lead->image().height() <= inner.height());
        const QImage frame = lead->renderFrame(0, 1.0, inner);
        const auto level = [&frame](int x, int y) { return qGray(frame.pixel(x, y)); };
        if (fit) {
            QCOMPARE(lead->displayRect(), QRectF(0, 0, inner.width(), inner.height()));
            QCOMPARE(lead->pictureArea(), QRect(QPoint(0, 0), full));
            const int w = inner.width();
            const int h = inner.height();
            QVERIFY(qAbs(level(w / 4, h / 4) - levels[0]) <= 3);
            QVERIFY(qAbs(level(3 * w / 4, h / 4) - levels[1]) <= 3);
            QVERIFY(qAbs(level(w / 4, 3 * h / 4) - levels[2]) <= 3);
            QVERIFY(qAbs(level(3 * w / 4, 3 * h / 4) - levels[3]) <= 3);
        } else {
            QCOMPARE(lead->displayRect(), QRectF(0, 0, full.width(), full.height()));
            QCOMPARE(lead->pictureArea(), QRect(QPoint(0, 0), inner));
            QCOMPARE(lead->image().size(), inner);
            QVERIFY(qAbs(level(0, 0) - levels[0]) <= 3);
            QVERIFY(qAbs(level(inner.width() - 1, inner.height() - 1) - levels[0]) <= 3);
        }
    }

    void effectIsChosenInRangeAndReset_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("range");
        QTest::newRow("images: 0 to 20") << QStringLiteral("p.bmp") << 21;
        QTest::newRow("icons and GIF pictures: 0 to 19") << QStringLiteral("p.gif") << 20;
    }

    void effectIsChosenInRangeAndReset()
    {
        QFETCH(QString, name);
        QFETCH(int, range);
        const QString path = write(name, encoded(quarters(8, 8), name.endsWith(QLatin1String("gif")) ? "gif" : "bmp"));
        QSet<int> seen;
        for (int i = 0; i < 60; ++i) {
            m_form->preview().PreView(path);
            const int effect = m_form->Lead1->transitionEffect();
            QVERIFY(effect >= 0 && effect < range);
            QCOMPARE(m_form->Lead1->displayEffect(), 0);
            seen.insert(effect);
            QTest::qWait(3); // the generator is seeded from the clock at every preview
        }
        QVERIFY(seen.size() > 3);
    }

    void damagedFileIsReported()
    {
        MsgBoxRecorder boxes;
        m_form->preview().PreView(write(QStringLiteral("broken.bmp"), QByteArray("BM\x10\x00garbage", 11)));
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY(boxes.asked.at(0).text.startsWith(QStringLiteral("Error occurred. \rReason Invalid file format")));
        QCOMPARE(boxes.asked.at(0).title, QStringLiteral("Problem occurred !"));
        QVERIFY(!m_form->Lead1->isVisible());

        boxes.asked.clear();
        m_form->preview().PreView(write(QStringLiteral("broken.ico"), QByteArray("\x00\x00\x01\x00", 4)));
        QCOMPARE(boxes.asked.size(), 1);
        QVERIFY(boxes.asked.at(0).text.startsWith(QStringLiteral("Error occurred. \rReason Invalid picture")));
    }
};

QTEST_MAIN(TestImageViewer)
#include "tst_imageviewer.moc"
