#include "controls/richtextbuilder.h"
#include "formats/rtfreader.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"
#include "support/errorof.h"
#include "support/glyphcheck.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

double pixelsOfTwips(int twips)
{
    return twips * QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 1440.0;
}

QByteArray imageBytes(const QImage &image, const char *format)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

// Left half red, right half blue: tells a picture from a blank one and left from right.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < height; ++y) {
        for (int x = width / 2; x < width; ++x) {
            image.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    return image;
}

QByteArray pictureGroup(const QByteArray &kindWords, const QByteArray &data)
{
    return "{\\pict" + kindWords + ' ' + data.toHex() + '}';
}

void appendLe16(QByteArray &data, int value)
{
    data.append(char(value & 0xFF));
    data.append(char((value >> 8) & 0xFF));
}

void appendLe32(QByteArray &data, quint32 value)
{
    appendLe16(data, int(value & 0xFFFF));
    appendLe16(data, int(value >> 16));
}

// A metafile as RTF embeds it (no placeable header): a window of 100 by 100 units, the left half
// filled red and the right half blue, without outlines.
QByteArray halvesMetafile()
{
    QByteArray records;
    const auto record = [&records](int function, const QList<int> &words) {
        appendLe32(records, quint32(3 + words.size()));
        appendLe16(records, function);
        for (const int word : words) {
            appendLe16(records, word);
        }
    };
    record(0x020B, {0, 0}); // SetWindowOrg y, x
    record(0x020C, {100, 100}); // SetWindowExt y, x
    record(0x02FA, {5, 0, 0, 0, 0}); // CreatePenIndirect: no pen
    record(0x012D, {0}); // SelectObject
    record(0x02FC, {0, 0x00FF, 0x0000, 0}); // CreateBrushIndirect: solid red
    record(0x012D, {1});
    record(0x041B, {100, 50, 0, 0}); // Rectangle bottom, right, top, left
    record(0x01F0, {1}); // DeleteObject
    record(0x02FC, {0, 0x0000, 0x00FF, 0}); // solid blue
    record(0x012D, {1});
    record(0x041B, {100, 100, 0, 50});
    record(0x0000, {}); // end
    QByteArray file;
    appendLe16(file, 1); // in memory
    appendLe16(file, 9); // header words
    appendLe16(file, 0x0300);
    appendLe32(file, quint32((18 + records.size()) / 2));
    appendLe16(file, 2); // objects
    appendLe32(file, 8); // longest record
    appendLe16(file, 0);
    return file + records;
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char c : data) {
        crc ^= uchar(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

QTextCharFormat formatOf(const QTextDocument &document, QChar character)
{
    const int position = document.toPlainText().indexOf(character);
    if (position < 0) {
        return QTextCharFormat();
    }
    QTextCursor cursor(const_cast<QTextDocument *>(&document));
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

QList<QTextImageFormat> imagesOf(const QTextDocument &document)
{
    QList<QTextImageFormat> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) {
                images.append(format.toImageFormat());
            }
        }
    }
    return images;
}

QTextTable *firstTable(const QTextDocument &document)
{
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame)) {
            return table;
        }
    }
    return nullptr;
}

} // namespace

class TestRichTextBuilder : public QObject
{
    Q_OBJECT

private slots:
    void plainText_data();
    void plainText();
    void charFormats_data();
    void charFormats();
    void blockFormats();
    void emptyParagraphsKeepTheirSize();
    void table();
    void tooManyLaidOutCells();
    void pictures_data();
    void pictures();
    void brokenPicturesAreLeftOut_data();
    void brokenPicturesAreLeftOut();
    void metafileThroughWorker();
    void decodeBytes_data();
    void decodeBytes();
    void cjkShows_data();
    void cjkShows();
    void refused();
    void cleanupTestCase();
};

void TestRichTextBuilder::plainText_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");

    const QByteArray row = "\\trowd\\cellx1000\\cellx2000\\intbl a\\cell b\\cell\\row ";
    QTest::newRow("empty") << QByteArray("{\\rtf1}") << QString();
    QTest::newRow("paragraphs") << QByteArray("{\\rtf1 a\\par b\\par\\par c}") << u"a\nb\n\nc"_s;
    QTest::newRow("line break") << QByteArray("{\\rtf1 a\\line b}") << u"a\nb"_s;
    QTest::newRow("tab and no-break space") << QByteArray("{\\rtf1 a\\tab b\\~c}") << u"a\tb\u00A0c"_s;
    QTest::newRow("table between paragraphs") << "{\\rtf1 x\\par " + row + "\\pard y}" << u"x\na\tb\ny"_s;
    QTest::newRow("table first") << "{\\rtf1 " + row + "\\pard y}" << u"a\tb\ny"_s;
    QTest::newRow("table last") << "{\\rtf1 x\\par " + row + "}" << u"x\na\tb"_s;
    QTest::newRow("two rows") << "{\\rtf1 " + row + row + "\\pard y}" << u"a\tb\na\tb\ny"_s;
    QTest::newRow("two tables") << "{\\rtf1 " + row + "\\pard y\\par " + row + "\\pard z}" << u"a\tb\ny\na\tb\nz"_s;
    QTest::newRow("paragraphs of a cell") << QByteArray("{\\rtf1 \\trowd\\cellx1000\\cellx2000\\intbl c\\par c2\\line c3\\cell d\\cell\\row\\pard}")
                                          << u"c c2 c3\td"_s;
    QTest::newRow("short row") << QByteArray("{\\rtf1 \\trowd\\intbl a\\cell b\\cell\\row\\intbl c\\cell\\row\\pard}") << u"a\tb\nc\t"_s;
    QTest::newRow("pictures give no text") << "{\\rtf1 a" + pictureGroup("\\pngblip", imageBytes(halves(4, 4), "PNG")) + "b}" << u"ab"_s;
}

void TestRichTextBuilder::plainText()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    const std::unique_ptr<QTextDocument> document = RichTextBuilder::build(rtf);
    QCOMPARE(RichTextBuilder::plainText(*document), expected);
    if (!expected.contains(u'\t')) {
        QString text = document->toPlainText();
        text.replace(QChar::Nbsp, QChar(0xA0)).remove(QChar::ObjectReplacementCharacter);
        QCOMPARE(text.replace(QChar::Nbsp, QLatin1Char(' ')), QString(expected).replace(QChar::Nbsp, QLatin1Char(' ')));
    }
}

void TestRichTextBuilder::charFormats_data()
{
    QTest::addColumn<QChar>("character");
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<int>("underline");
    QTest::addColumn<bool>("strike");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<int>("vertical");

    const QString arial = u"Arial"_s;
    const QColor none;
    const int normal = QTextCharFormat::AlignNormal;
    QTest::newRow("plain") << QChar(u'a') << arial << 10.0 << false << false << 0 << false << none << none << normal;
    QTest::newRow("bold") << QChar(u'b') << arial << 10.0 << true << false << 0 << false << none << none << normal;
    QTest::newRow("italic") << QChar(u'c') << arial << 10.0 << false << true << 0 << false << none << none << normal;
    QTest::newRow("underline") << QChar(u'd') << arial << 10.0 << false << false << int(QTextCharFormat::SingleUnderline) << false << none << none << normal;
    QTest::newRow("dotted") << QChar(u'e') << arial << 10.0 << false << false << int(QTextCharFormat::DotLine) << false << none << none << normal;
    QTest::newRow("wave") << QChar(u'f') << arial << 10.0 << false << false << int(QTextCharFormat::WaveUnderline) << false << none << none << normal;
    QTest::newRow("strike") << QChar(u'g') << arial << 10.0 << false << false << 0 << true << none << none << normal;
    QTest::newRow("colour") << QChar(u'h') << arial << 10.0 << false << false << 0 << false << QColor(255, 0, 0) << none << normal;
    QTest::newRow("background") << QChar(u'i') << arial << 10.0 << false << false << 0 << false << none << QColor(0, 0, 255) << normal;
    QTest::newRow("superscript") << QChar(u'j') << arial << 10.0 << false << false << 0 << false << none << none << int(QTextCharFormat::AlignSuperScript);
    QTest::newRow("subscript") << QChar(u'k') << arial << 10.0 << false << false << 0 << false << none << none << int(QTextCharFormat::AlignSubScript);
    QTest::newRow("font and half points") << QChar(u'l') << u"Courier New"_s << 20.5 << false << false << 0 << false << none << none << normal;
    QTest::newRow("dash") << QChar(u'm') << arial << 10.0 << false << false << int(QTextCharFormat::DashUnderline) << false << none << none << normal;
    QTest::newRow("double as single") << QChar(u'n') << arial << 10.0 << false << false << int(QTextCharFormat::SingleUnderline) << false << none << none
                                      << normal;
}

void TestRichTextBuilder::charFormats()
{
    QFETCH(QChar, character);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(int, underline);
    QFETCH(bool, strike);
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    QFETCH(int, vertical);

    const std::unique_ptr<QTextDocument> document = RichTextBuilder::build(
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\fs20 "
        "a{\\b b}{\\i c}{\\ul d}{\\uld e}{\\ulwave f}{\\strike g}{\\cf1 h}{\\cb2 i}{\\super j}{\\sub k}{\\f1\\fs41 l}{\\uldash m}{\\uldb n}}");
    QCOMPARE(document->toPlainText(), u"abcdefghijklmn"_s);
    const QTextCharFormat format = formatOf(*document, character);
    QCOMPARE(format.fontFamilies().toStringList().value(0), family);
    QCOMPARE(format.fontPointSize(), points);
    QCOMPARE(format.fontWeight() == QFont::Bold, bold);
    QCOMPARE(format.fontItalic(), italic);
    QCOMPARE(int(format.underlineStyle()), underline);
    QCOMPARE(format.fontStrikeOut(), strike);
    QCOMPARE(format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor(), foreground);
    QCOMPARE(format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color() : QColor(), background);
    QCOMPARE(int(format.verticalAlignment()), vertical);
}

void TestRichTextBuilder::blockFormats()
{
    const std::unique_ptr<QTextDocument> document = RichTextBuilder::build("{\\rtf1 \\qc centred\\par\\pard\\qr right\\par\\pard\\qj justified\\par"
                                                                           "\\pard\\li1440\\ri720\\fi-360\\sb240\\sa120\\tx720\\tqr\\tx2880 indented\\par"
                                                                           "\\pard\\li-500\\fi-200 outside\\par}");
    QCOMPARE(document->blockCount(), 5);
    QTextBlock block = document->begin();
    QCOMPARE(block.blockFormat().alignment(), Qt::AlignHCenter);
    block = block.next();
    QCOMPARE(block.blockFormat().alignment(), Qt::AlignRight);
    block = block.next();
    QCOMPARE(block.blockFormat().alignment(), Qt::AlignJustify);
    block = block.next();
    const QTextBlockFormat indented = block.blockFormat();
    QCOMPARE(block.text(), u"indented"_s);
    QCOMPARE(indented.alignment(), Qt::AlignLeft);
    QCOMPARE(indented.leftMargin(), pixelsOfTwips(1440));
    QCOMPARE(indented.rightMargin(), pixelsOfTwips(720));
    QCOMPARE(indented.textIndent(), pixelsOfTwips(-360));
    QCOMPARE(indented.topMargin(), pixelsOfTwips(240));
    QCOMPARE(indented.bottomMargin(), pixelsOfTwips(120));
    const QList<QTextOption::Tab> tabs = indented.tabPositions();
    QCOMPARE(tabs.size(), 2);
    QCOMPARE(tabs[0].position, pixelsOfTwips(720));
    QCOMPARE(tabs[0].type, QTextOption::LeftTab);
    QCOMPARE(tabs[1].position, pixelsOfTwips(2880));
    QCOMPARE(tabs[1].type, QTextOption::RightTab);
    // a negative indent stops at the box's edge, and so does a hanging first line
    const QTextBlockFormat outside = block.next().blockFormat();
    QCOMPARE(outside.leftMargin(), 0.0);
    QCOMPARE(outside.textIndent(), 0.0);
}

void TestRichTextBuilder::emptyParagraphsKeepTheirSize()
{
    const std::unique_ptr<QTextDocument> document = RichTextBuilder::build("{\\rtf1 \\fs20 a\\par\\fs72\\par\\fs20 b}");
    QCOMPARE(document->blockCount(), 3);
    QCOMPARE(document->findBlockByNumber(1).charFormat().fontPointSize(), 36.0);
    QCOMPARE(document->findBlockByNumber(2).charFormat().fontPointSize(), 10.0);
}

void TestRichTextBuilder::table()
{
    const std::unique_ptr<QTextDocument> document = RichTextBuilder::build("{\\rtf1 before\\par"
                                                                           "\\trowd\\cellx1440\\cellx4320\\pard\\intbl a\\cell {\\b b}\\cell\\row"
                                                                           "\\trowd\\cellx1440\\cellx4320\\pard\\intbl\\qc c\\par c2\\cell d\\cell\\row"
                                                                           "\\pard after}");
    QTextTable *table = firstTable(*document);
    QVERIFY(table);
    QCOMPARE(table->rows(), 2);
    QCOMPARE(table->columns(), 2);
    const auto cellText = [table](int row, int column) {
        const QTextTableCell cell = table->cellAt(row, column);
        QTextCursor cursor = cell.firstCursorPosition();
        cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        return cursor.selectedText();
    };
    QCOMPARE(cellText(0, 0), u"a"_s);
    QCOMPARE(cellText(0, 1), u"b"_s);
    QCOMPARE(cellText(1, 0), u"c\u2029c2"_s);
    QCOMPARE(cellText(1, 1), u"d"_s);
    QTextCursor inB = table->cellAt(0, 1).firstCursorPosition();
    inB.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(inB.charFormat().fontWeight(), int(QFont::Bold));
    QCOMPARE(table->cellAt(1, 0).firstCursorPosition().blockFormat().alignment(), Qt::AlignHCenter);
    const QList<QTextLength> widths = table->format().columnWidthConstraints();
    QCOMPARE(widths.size(), 2);
    QCOMPARE(widths[0].type(), QTextLength::FixedLength);
    QCOMPARE(widths[0].rawValue(), pixelsOfTwips(1440));
    QCOMPARE(widths[1].rawValue(), pixelsOfTwips(2880));
    QCOMPARE(RichTextBuilder::plainText(*document), u"before\na\tb\nc c2\td\nafter"_s);
}

void TestRichTextBuilder::tooManyLaidOutCells()
{
    // few cells to read, but one wide row makes every row wide
    QByteArray rtf = "{\\rtf1 \\trowd";
    for (int i = 0; i < RtfReader::MaxRowCells; ++i) {
        rtf += "\\intbl\\cell";
    }
    rtf += "\\row";
    for (int i = 0; i < 5000; ++i) {
        rtf += "\\intbl\\cell\\row";
    }
    rtf += '}';
    QCOMPARE(errorOf([&] { RichTextBuilder::build(rtf); }), int(ErrorNumber::OutOfMemory));
}

void TestRichTextBuilder::pictures_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSizeF>("shownSize");
    QTest::addColumn<QColor>("left");
    QTest::addColumn<QColor>("right");

    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 255);
    const QImage image = halves(8, 6);
    const QByteArray png = imageBytes(image, "PNG");
    QTest::newRow("png, goal size") << pictureGroup("\\pngblip\\picw8\\pich6\\picwgoal1440\\pichgoal720", png) << QSize(8, 6)
                                    << QSizeF(pixelsOfTwips(1440), pixelsOfTwips(720)) << red << blue;
    QTest::newRow("png, goal and scale") << pictureGroup("\\pngblip\\picwgoal1440\\pichgoal720\\picscalex50\\picscaley200", png) << QSize(8, 6)
                                         << QSizeF(pixelsOfTwips(720), pixelsOfTwips(1440)) << red << blue;
    QTest::newRow("big png read smaller") << pictureGroup("\\pngblip\\picwgoal600\\pichgoal450", imageBytes(halves(2000, 1500), "PNG"))
                                          << QSize(qCeil(pixelsOfTwips(1200)), qCeil(pixelsOfTwips(900))) << QSizeF(pixelsOfTwips(600), pixelsOfTwips(450))
                                          << red << blue;
    QTest::newRow("png, own size") << pictureGroup("\\pngblip", png) << QSize(8, 6) << QSizeF(8, 6) << red << blue;
    QTest::newRow("png as binary") << "{\\pict\\pngblip\\bin" + QByteArray::number(png.size()) + ' ' + png + '}' << QSize(8, 6) << QSizeF(8, 6) << red << blue;
    QTest::newRow("jpeg") << pictureGroup("\\jpegblip\\picwgoal150\\pichgoal150", imageBytes(halves(16, 16), "JPEG")) << QSize(16, 16)
                          << QSizeF(pixelsOfTwips(150), pixelsOfTwips(150)) << red << blue;
    QTest::newRow("png marked as jpeg") << pictureGroup("\\jpegblip", png) << QSize(8, 6) << QSizeF(8, 6) << red << blue;
    // a DIB is a BMP file without its 14-byte file header
    QTest::newRow("dib") << pictureGroup("\\dibitmap0\\picw8\\pich6", imageBytes(image, "BMP").mid(14)) << QSize(8, 6) << QSizeF(8, 6) << red << blue;
    QTest::newRow("dib, palette") << pictureGroup("\\dibitmap0", imageBytes(image.convertToFormat(QImage::Format_Indexed8), "BMP").mid(14)) << QSize(8, 6)
                                  << QSizeF(8, 6) << red << blue;
    QByteArray rows;
    for (int y = 0; y < 6; ++y) {
        rows += QByteArray("\x0F\x00", 2); // bits set are white: left half black, right half white
    }
    QTest::newRow("ddb") << pictureGroup("\\wbitmap0\\picw8\\pich6\\wbmbitspixel1\\wbmplanes1\\wbmwidthbytes2", rows) << QSize(8, 6) << QSizeF(8, 6)
                         << QColor(Qt::black) << QColor(Qt::white);
}

void TestRichTextBuilder::pictures()
{
    QFETCH(QByteArray, picture);
    QFETCH(QSize, imageSize);
    QFETCH(QSizeF, shownSize);
    QFETCH(QColor, left);
    QFETCH(QColor, right);
    const std::unique_ptr<QTextDocument> document = RichTextBuilder::build("{\\rtf1 a" + picture + "b}");
    QCOMPARE(document->toPlainText(), u"a\uFFFCb"_s);
    const QList<QTextImageFormat> images = imagesOf(*document);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0].width(), shownSize.width());
    QCOMPARE(images[0].height(), shownSize.height());
    const QVariant resource = document->resource(QTextDocument::ImageResource, QUrl(images[0].name()));
    QVERIFY(resource.canConvert<QImage>());
    const QImage image = resource.value<QImage>();
    QCOMPARE(image.size(), imageSize);
    const auto near = [](QRgb actual, const QColor &expected) {
        return qAbs(qRed(actual) - expected.red()) < 40 && qAbs(qGreen(actual) - expected.green()) < 40 && qAbs(qBlue(actual) - expected.blue()) < 40;
    };
    QVERIFY2(near(image.pixel(1, 1), left), qPrintable(QString::number(image.pixel(1, 1), 16)));
    QVERIFY2(near(image.pixel(image.width() - 2, image.height() - 2), right), qPrintable(QString::number(image.pixel(image.width() - 2, 1), 16)));
}

void TestRichTextBuilder::brokenPicturesAreLeftOut_data()
{
    QTest::addColumn<QByteArray>("picture");

    const QByteArray png = imageBytes(halves(8, 6), "PNG");
    QTest::newRow("not a png") << pictureGroup("\\pngblip", "not a picture");
    QTest::newRow("truncated png") << pictureGroup("\\pngblip", png.left(png.size() / 2));
    // the pixel rows of a bitmap cut short: Qt's reader would show the heap's bytes there
    const QByteArray dib = imageBytes(halves(8, 6), "BMP").mid(14);
    QTest::newRow("dib cut short") << pictureGroup("\\dibitmap0", dib.left(dib.size() - 40));
    QTest::newRow("dib header only") << pictureGroup("\\dibitmap0", QByteArray("\x28\0\0\0", 4));
    QTest::newRow("dib header too big") << pictureGroup("\\dibitmap0", QByteArray("\xFF\xFF\xFF\x7F\0\0\0\0\0\0\0\0", 12));
    QTest::newRow("ddb too short") << pictureGroup("\\wbitmap0\\picw64\\pich64\\wbmbitspixel1\\wbmwidthbytes8", QByteArray(16, '\0'));
    QTest::newRow("ddb of four bits") << pictureGroup("\\wbitmap0\\picw2\\pich2\\wbmbitspixel4", QByteArray(16, '\0'));
    QTest::newRow("ddb too big") << pictureGroup("\\wbitmap0\\picw1000000\\pich1000000\\wbmbitspixel32", QByteArray(16, '\0'));
    QTest::newRow("emf") << pictureGroup("\\emfblip", png);
    QTest::newRow("not a metafile") << pictureGroup("\\wmetafile8", QByteArray(64, 'x'));
    // a PNG header that claims more pixels than a picture may have
    QByteArray huge = png;
    huge.replace(16, 8, QByteArray("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
    const quint32 crc = crc32(huge.mid(12, 17));
    const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    huge.replace(29, 4, QByteArray(crcBytes, 4));
    QTest::newRow("huge png") << pictureGroup("\\pngblip", huge);
}

void TestRichTextBuilder::brokenPicturesAreLeftOut()
{
    QFETCH(QByteArray, picture);
    const std::unique_ptr<QTextDocument> document = RichTextBuilder::build("{\\rtf1 a" + picture + "b\\par c}");
    QCOMPARE(document->toPlainText(), u"ab\nc"_s);
    QVERIFY(imagesOf(*document).isEmpty());
}

void TestRichTextBuilder::metafileThroughWorker()
{
    if (!QFileInfo(DecodeWorker::workerPath()).isExecutable()) {
        QSKIP("the decoding worker is not built");
    }
    // 1500 twips square: 100 pixels at 96 dots an inch
    const std::unique_ptr<QTextDocument> document
        = RichTextBuilder::build("{\\rtf1 a" + pictureGroup("\\wmetafile8\\picw2646\\pich2646\\picwgoal1500\\pichgoal1500", halvesMetafile()) + "b}");
    QCOMPARE(RichTextBuilder::plainText(*document), u"ab"_s);
    const QList<QTextImageFormat> images = imagesOf(*document);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0].width(), pixelsOfTwips(1500));
    const QImage image = document->resource(QTextDocument::ImageResource, QUrl(images[0].name())).value<QImage>();
    QVERIFY(!image.isNull());
    QVERIFY2(image.width() >= 10 && image.width() <= qCeil(pixelsOfTwips(1500)), qPrintable(QString::number(image.width())));
    const QRgb left = image.pixel(image.width() / 4, image.height() / 2);
    const QRgb right = image.pixel(image.width() * 3 / 4, image.height() / 2);
    QVERIFY2(qRed(left) > 200 && qBlue(left) < 60, qPrintable(QString::number(left, 16)));
    QVERIFY2(qBlue(right) > 200 && qRed(right) < 60, qPrintable(QString::number(right, 16)));

    // shown as big as a picture may be, decoded no bigger than its pixel limit
    const std::unique_ptr<QTextDocument> huge
        = RichTextBuilder::build("{\\rtf1 " + pictureGroup("\\wmetafile8\\picwgoal999999\\pichgoal999999", halvesMetafile()) + "}");
    const QList<QTextImageFormat> hugeImages = imagesOf(*huge);
    QCOMPARE(hugeImages.size(), 1);
    QCOMPARE(hugeImages[0].width(), 8192.0);
    const QImage decoded = huge->resource(QTextDocument::ImageResource, QUrl(hugeImages[0].name())).value<QImage>();
    QVERIFY(!decoded.isNull());
    QVERIFY2(qint64(decoded.width()) * decoded.height() <= 16 * 1024 * 1024, qPrintable(QString::number(decoded.width())));
}

void TestRichTextBuilder::decodeBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("number");

    QTest::newRow("metafile") << halvesMetafile() << u"picture.wmf"_s << 0;
    QTest::newRow("not of its name's kind") << QByteArray(64, 'x') << u"picture.wmf"_s << int(ErrorNumber::InvalidFileFormat);
    QTest::newRow("empty") << QByteArray() << u"picture.wmf"_s << int(ErrorNumber::InvalidFileFormat);
}

void TestRichTextBuilder::decodeBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(int, number);
    if (!QFileInfo(DecodeWorker::workerPath()).isExecutable()) {
        QSKIP("the decoding worker is not built");
    }
    QImage image;
    QCOMPARE(errorOf([&] { image = DecodeWorker::decodeBytes(bytes, name, QSize(40, 40)); }), number);
    if (number == 0) {
        QCOMPARE(image.size(), QSize(40, 40));
    }
}

// Text in the East Asian code pages is decoded and laid out in a font that has its characters,
// whatever font the file names
void TestRichTextBuilder::cjkShows_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Shift_JIS") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0 \\'93\\'fa\\'96\\'7b\\'8c\\'ea}") << u"日本語"_s;
    QTest::newRow("GBK") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0 \\'d6\\'d0\\'ce\\'c4}") << u"中文"_s;
    QTest::newRow("Big5") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset136 MingLiU;}}\\f0 \\'a4\\'a4\\'a4\\'e5}") << u"中文"_s;
    QTest::newRow("Korean") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset129 Gulim;}}\\f0 \\'c7\\'d1\\'b1\\'b9}") << u"한국"_s;
    QTest::newRow("Unicode") << QByteArray("{\\rtf1\\ansi\\f0 \\u26085?\\u26412?}") << u"日本"_s;
}

void TestRichTextBuilder::cjkShows()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    const std::unique_ptr<QTextDocument> document = RichTextBuilder::build(rtf);
    QCOMPARE(RichTextBuilder::plainText(*document), expected);
    // the font the text is laid out in, with the fallbacks the system picks for it
    const QTextBlock block = document->firstBlock();
    QVERIFY(block.begin() != block.end());
    const QTextCharFormat format = block.begin().fragment().charFormat();
    QFont font = format.font().resolve(document->defaultFont());
    QCOMPARE(missingGlyphs(expected, font), 0);
    // drawn, the text differs from as many characters that no font has, which are boxes
    auto draw = [](QTextDocument &shown) {
        QImage image(300, 80, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        shown.drawContents(&painter);
        return image;
    };
    const std::unique_ptr<QTextDocument> boxes = RichTextBuilder::build(rtf);
    QTextCursor cursor(boxes.get());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(QString(expected.size(), QChar(0x0378)), format);
    QCOMPARE(boxes->toPlainText().size(), expected.size());
    QVERIFY(draw(*document) != draw(*boxes));
}

void TestRichTextBuilder::refused()
{
    try {
        RichTextBuilder::build("plain text");
        QFAIL("built");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), int(ErrorNumber::InvalidFileFormat));
        QVERIFY(error.description().contains(u"{\\rtf"_s));
    }
}

void TestRichTextBuilder::cleanupTestCase()
{
    DecodeWorker::shutdown();
}

QTEST_MAIN(TestRichTextBuilder)
#include "tst_richtextbuilder.moc"
