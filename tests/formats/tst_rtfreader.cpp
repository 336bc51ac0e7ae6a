#include "formats/rtfreader.h"
#include "formats/runtimeerror.h"
#include "support/rtffixtures.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(RtfCharFormat)
Q_DECLARE_METATYPE(RtfParagraphFormat)

namespace {

// The document's text: paragraphs as lines, a table row as one line of tab-separated cells
// (paragraphs of a cell joined by '|'), a picture as "[picture]".
QString paragraphText(const RtfParagraph &paragraph)
{
    QString text;
    for (const RtfRun &run : paragraph.runs) {
        text += run.picture >= 0 ? u"[picture]"_s : run.text;
    }
    return text;
}

QString textOf(const RtfDocument &document)
{
    QStringList lines;
    for (const RtfBlock &block : document.blocks) {
        if (const auto *paragraph = std::get_if<RtfParagraph>(&block)) {
            lines.append(paragraphText(*paragraph));
            continue;
        }
        for (const RtfRow &row : std::get<RtfTable>(block).rows) {
            QStringList cells;
            for (const RtfCell &cell : row.cells) {
                QStringList paragraphs;
                for (const RtfParagraph &paragraph : cell.paragraphs) {
                    paragraphs.append(paragraphText(paragraph));
                }
                cells.append(paragraphs.join(u'|'));
            }
            lines.append(cells.join(u'\t'));
        }
    }
    return lines.join(u'\n');
}

// The run that holds text, or nullptr.
const RtfRun *runWith(const RtfDocument &document, const QString &text)
{
    for (const RtfBlock &block : document.blocks) {
        if (const auto *paragraph = std::get_if<RtfParagraph>(&block)) {
            for (const RtfRun &run : paragraph->runs) {
                if (run.text == text) {
                    return &run;
                }
            }
        }
    }
    return nullptr;
}

QByteArray hex(const QByteArray &bytes)
{
    QByteArray text = bytes.toHex();
    // as writers lay it out: lines of 64 digits
    for (qsizetype at = 64; at < text.size(); at += 66) {
        text.insert(at, "\r\n");
    }
    return text;
}

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

const QByteArray FormatPrelude = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss\\fcharset0 Arial;}}"
                                 "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}";

RtfCharFormat plainFormat()
{
    RtfCharFormat format;
    format.fontFamily = u"Times New Roman"_s;
    return format;
}

long peakKilobytes()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class TestRtfReader : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void codePages_data();
    void codePages();
    void symbolFonts_data();
    void symbolFonts();
    void charFormats_data();
    void charFormats();
    void paragraphFormats_data();
    void paragraphFormats();
    void tables();
    void wideRowsAndStrayCells();
    void pictures();
    void pictureKinds_data();
    void pictureKinds();
    void pictureBytesLimit();
    void malformed_data();
    void malformed();
    void bigDocument();
    void cancelled();
    void refused_data();
    void refused();
};

void TestRtfReader::text_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("{\\rtf1 Hello}") << u"Hello"_s;
    QTest::newRow("paragraphs") << QByteArray("{\\rtf1 a\\par b\\par}") << u"a\nb"_s;
    QTest::newRow("last paragraph without mark") << QByteArray("{\\rtf1 a\\par b}") << u"a\nb"_s;
    QTest::newRow("empty paragraphs") << QByteArray("{\\rtf1 \\par\\par x}") << u"\n\nx"_s;
    QTest::newRow("line and tab") << QByteArray("{\\rtf1 a\\line b\\tab c}") << u"a\u2028b\tc"_s;
    QTest::newRow("line ends in the file are no text") << QByteArray("{\\rtf1 a\r\nb\rc\nd}") << u"abcd"_s;
    QTest::newRow("backslash line end is a paragraph") << QByteArray("{\\rtf1 a\\\nb}") << u"a\nb"_s;
    QTest::newRow("escaped characters") << QByteArray("{\\rtf1 \\{x\\} \\\\}") << u"{x} \\"_s;
    QTest::newRow("the blank after a word is its end") << QByteArray("{\\rtf1 \\b bold\\b0  two}") << u"bold two"_s;
    QTest::newRow("special symbols") << QByteArray("{\\rtf1 \\~\\-\\_\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}")
                                     << u"\u00A0\u00AD\u2011\u2014\u2013\u2022\u2018\u2019\u201C\u201D"_s;
    QTest::newRow("tables of the header are no text") << QByteArray(
        "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
        "{\\info{\\title T}{\\author A}}{\\*\\generator x;}shown}")
                                                      << u"shown"_s;
    QTest::newRow("unknown starred destination") << QByteArray("{\\rtf1 a{\\*\\unknown {nested} text}b}") << u"ab"_s;
    QTest::newRow("unknown word, its text shows") << QByteArray("{\\rtf1 {\\foo text}}") << u"text"_s;
    QTest::newRow("headers and footers") << QByteArray("{\\rtf1 {\\header head}{\\footer foot}body}") << u"body"_s;
    QTest::newRow("field result") << QByteArray("{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}") << u"link"_s;
    QTest::newRow("hidden text") << QByteArray("{\\rtf1 a{\\v hidden}b}") << u"ab"_s;
    QTest::newRow("list text once") << QByteArray("{\\rtf1 {\\listtext \\'95\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb x}}{\\pntext \\'95\\tab}one\\par"
                                                  "{\\pntext \\'95\\tab}two\\par}")
                                    << u"\u2022\tone\n\u2022\ttwo"_s;
    QTest::newRow("unicode and its ANSI pair") << QByteArray("{\\rtf1 {\\upr{ansi}{\\*\\ud{\\u1046?}}}}") << u"\u0416"_s;
    QTest::newRow("byte order mark and blanks before") << QByteArray("\xEF\xBB\xBF \r\n\t{\\rtf1 x}") << u"x"_s;
    QTest::newRow("bytes after the document") << QByteArray("{\\rtf1 x}trailing") << u"x"_s;
    QTest::newRow("binary data is skipped") << QByteArray("{\\rtf1 a\\bin3 {}}b}") << u"ab"_s;
    QTest::newRow("binary data skipped in a skipped group") << QByteArray("{\\rtf1 {\\*\\foo{x}\\bin1 }}b}") << u"b"_s;
    QTest::newRow("unicode") << QByteArray("{\\rtf1 \\u8364?x}") << u"\u20ACx"_s;
    QTest::newRow("unicode, negative") << QByteArray("{\\rtf1 \\u-223?}") << u"\uFF21"_s;
    QTest::newRow("unicode, skip two") << QByteArray("{\\rtf1 \\uc2\\u8364xy z}") << u"\u20AC z"_s;
    QTest::newRow("unicode, skip none") << QByteArray("{\\rtf1 \\uc0\\u8364 x}") << u"\u20ACx"_s;
    QTest::newRow("unicode, hex byte skipped") << QByteArray("{\\rtf1 \\u1046\\'c6x}") << u"\u0416x"_s;
    QTest::newRow("unicode, word skipped") << QByteArray("{\\rtf1 \\u1046\\emdash x}") << u"\u0416x"_s;
    QTest::newRow("unicode, group ends the skip") << QByteArray("{\\rtf1 {\\uc3\\u1046}ab}") << u"\u0416ab"_s;
    QTest::newRow("unicode skip count is per group") << QByteArray("{\\rtf1 {\\uc0 x}\\u1046?}") << u"x\u0416"_s;
    QTest::newRow("surrogate pair") << QByteArray("{\\rtf1 \\u-10179?\\u-8704?}") << u"\U0001F600"_s;
    QTest::newRow("lone high surrogate") << QByteArray("{\\rtf1 \\u-10179?x}") << u"\uFFFDx"_s;
    QTest::newRow("lone low surrogate") << QByteArray("{\\rtf1 x\\u-8704?}") << u"x\uFFFD"_s;
    QTest::newRow("characters the layout reserves") << QByteArray("{\\rtf1 \\u65532?\\u64976?\\u13?\\u10?\\u8233?\\u7?}")
                                                    << u"\uFFFD\uFFFD\u2028\u2028\u2028"_s;
}

void TestRtfReader::text()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QCOMPARE(textOf(RtfReader::read(rtf)), expected);
}

void TestRtfReader::codePages_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");

    QTest::newRow("1251 of the document") << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}") << u"Привет"_s;
    QTest::newRow("1252") << QByteArray("{\\rtf1\\ansi\\ansicpg1252 \\'e9\\'e8\\'80\\'93}") << u"éè€\u201C"_s;
    QTest::newRow("932 of the document, trail byte escaped") << QByteArray("{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b}") << u"日本"_s;
    QTest::newRow("932 of the font, trail byte as text")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset128 MS Mincho;}}"
                      "\\f1 \\'82\\'a0\\'83A\\f0 \\'e9}")
        << u"あアé"_s;
    QTest::newRow("1251 of the font") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset204 Cyr;}}\\f0\\'c0}") << u"А"_s;
    QTest::newRow("code page of the font") << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\cpg1253 Greek;}}\\f0\\'e1}") << u"α"_s;
    QTest::newRow("the default font's") << QByteArray("{\\rtf1\\ansi\\deff1{\\fonttbl{\\f0 A;}{\\f1\\fcharset204 Cyr;}}\\'c0\\f9\\'c1}") << u"АБ"_s;
    QTest::newRow("mac") << QByteArray("{\\rtf1\\mac \\'8e}") << u"é"_s;
    QTest::newRow("pc") << QByteArray("{\\rtf1\\pc \\'82}") << u"é"_s;
    QTest::newRow("symbol bullet") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fcharset2 Symbol;}}\\f0\\'b7}") << u"\u2022"_s;
    QTest::newRow("unknown code page") << QByteArray("{\\rtf1\\ansicpg12345 \\'e9}") << u"é"_s;
    QTest::newRow("eight-bit bytes as text") << QByteArray("{\\rtf1\\ansicpg1251 \xcf\xf0}") << u"Пр"_s;
    QTest::newRow("font names in their code page") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fcharset204 \\'c0rial;}}\\f0 x}") << u"x"_s;
}

void TestRtfReader::codePages()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QCOMPARE(textOf(RtfReader::read(rtf)), expected);
}

// the codes of the three common symbol fonts show as the signs they stand for, whether they
// come as bytes or as the private use area's code points
void TestRtfReader::symbolFonts_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");

    const QByteArray fonts = "{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\ftech\\fcharset2 Symbol;}{\\f2\\fnil\\fcharset2 Wingdings;}"
                             "{\\f3\\fnil\\fcharset2 Webdings;}{\\f4\\fnil\\fcharset2 Marlett;}{\\f5\\fnil  symbol ;}}";
    const auto rtf = [&](const QByteArray &body) { return "{\\rtf1\\ansi\\deff0" + fonts + body + "}"; };
    QTest::newRow("Symbol: Greek letters") << rtf("\\f1 abgpABGW") << u"αβγπΑΒΓΩ"_s;
    QTest::newRow("Symbol: signs") << rtf("\\f1 \\'a5\\'b3\\'b9\\'ae\\'d6\\'e5\\'b4\\'ce\\'a7\\'f2") << u"∞≥≠→√∑×∈♣∫"_s;
    QTest::newRow("Symbol: digits and brackets stay") << rtf("\\f1 (1+2)=3") << u"(1+2)=3"_s;
    QTest::newRow("Symbol: a bullet") << rtf("\\f1 \\'b7") << u"\u2022"_s;
    QTest::newRow("Symbol named without its charset") << rtf("\\f5 a") << u"α"_s;
    QTest::newRow("Symbol: private use code points") << rtf("\\f1\\uc1\\u61537?\\u-4031?") << u"αΑ"_s;
    QTest::newRow("Symbol: a code without a sign") << rtf("\\f1 \\'f0") << u"\u00F0"_s;
    QTest::newRow("Symbol: a real Unicode character stays") << rtf("\\f1\\u8364?") << u"€"_s;
    QTest::newRow("Wingdings: bullets of lists") << rtf("\\f2 \\'a7\\'d8\\'fc\\'9f lnqv") << u"\u25AA\u2B9A\u2714\u2022 \u25CF\u25A0\u2751\u2756"_s;
    QTest::newRow("Wingdings: faces and hands") << rtf("\\f2 JKLCF") << u"\u263A\U0001F610\u2639\U0001F44D\u261E"_s;
    QTest::newRow("Wingdings: numbers and arrows") << rtf("\\f2 \\'81\\'8c\\'e8\\'f0") << u"\u2460\u2776\U0001F87A\u21E8"_s;
    QTest::newRow("Wingdings: private use code point") << rtf("\\f2\\u61607?") << u"\u25AA"_s;
    QTest::newRow("Webdings") << rtf("\\f3 !\"a") << u"\U0001F577\U0001F578\u2714"_s;
    QTest::newRow("another symbol font keeps its codes") << rtf("\\f4 ab\\'b7") << u"ab\u2022"_s;
    QTest::newRow("only the symbol font's run") << rtf("a{\\f1 a}a\\f2 J\\f0 J") << u"aαa\u263AJ"_s;
    QTest::newRow("a list's bullet") << rtf("{\\pntext\\f1\\'b7\\tab}item") << u"\u2022\titem"_s;
}

void TestRtfReader::symbolFonts()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QCOMPARE(textOf(RtfReader::read(rtf)), expected);
}

void TestRtfReader::charFormats_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<RtfCharFormat>("expected");

    const RtfCharFormat plain = plainFormat();
    const auto with = [&](auto change) {
        RtfCharFormat format = plain;
        change(format);
        return format;
    };
    QTest::newRow("default") << QByteArray("x") << plain;
    QTest::newRow("font and size") << QByteArray("\\f1\\fs40 x") << with([](RtfCharFormat &f) {
        f.fontFamily = u"Arial"_s;
        f.fontSizeHalfPoints = 40;
    });
    QTest::newRow("unknown font") << QByteArray("\\f7 x") << plain;
    QTest::newRow("bold") << QByteArray("\\b x") << with([](RtfCharFormat &f) { f.bold = true; });
    QTest::newRow("bold off") << QByteArray("\\b\\b0 x") << plain;
    QTest::newRow("italic") << QByteArray("\\i x") << with([](RtfCharFormat &f) { f.italic = true; });
    QTest::newRow("strike") << QByteArray("\\strike x") << with([](RtfCharFormat &f) { f.strike = true; });
    QTest::newRow("underline") << QByteArray("\\ul x") << with([](RtfCharFormat &f) { f.underline = RtfUnderline::Single; });
    QTest::newRow("underline off") << QByteArray("\\ul\\ul0 x") << plain;
    QTest::newRow("underline none") << QByteArray("\\uldb\\ulnone x") << plain;
    QTest::newRow("dotted") << QByteArray("\\uld x") << with([](RtfCharFormat &f) { f.underline = RtfUnderline::Dotted; });
    QTest::newRow("double") << QByteArray("\\uldb x") << with([](RtfCharFormat &f) { f.underline = RtfUnderline::Double; });
    QTest::newRow("wave") << QByteArray("\\ulwave x") << with([](RtfCharFormat &f) { f.underline = RtfUnderline::Wave; });
    QTest::newRow("dash") << QByteArray("\\uldash x") << with([](RtfCharFormat &f) { f.underline = RtfUnderline::Dash; });
    QTest::newRow("dash dot dot") << QByteArray("\\uldashdd x") << with([](RtfCharFormat &f) { f.underline = RtfUnderline::DashDotDot; });
    QTest::newRow("words") << QByteArray("\\ulw x") << with([](RtfCharFormat &f) { f.underline = RtfUnderline::Words; });
    QTest::newRow("colour") << QByteArray("\\cf1 x") << with([](RtfCharFormat &f) { f.foreground = QColor(255, 0, 0); });
    QTest::newRow("colour and background") << QByteArray("\\cf2\\cb1 x") << with([](RtfCharFormat &f) {
        f.foreground = QColor(0, 0, 255);
        f.background = QColor(255, 0, 0);
    });
    QTest::newRow("highlight") << QByteArray("\\highlight2 x") << with([](RtfCharFormat &f) { f.background = QColor(0, 0, 255); });
    QTest::newRow("automatic colour") << QByteArray("\\cf1\\cf0 x") << plain;
    QTest::newRow("colour beyond the table") << QByteArray("\\cf9 x") << plain;
    QTest::newRow("superscript") << QByteArray("\\super x") << with([](RtfCharFormat &f) { f.vertical = RtfVerticalPosition::Superscript; });
    QTest::newRow("subscript") << QByteArray("\\sub x") << with([](RtfCharFormat &f) { f.vertical = RtfVerticalPosition::Subscript; });
    QTest::newRow("no super or sub") << QByteArray("\\super\\nosupersub x") << plain;
    QTest::newRow("plain") << QByteArray("\\b\\i\\ul\\f1\\fs50\\cf1\\cb2\\super\\plain x") << plain;
    QTest::newRow("group restores") << QByteArray("{\\b\\cf1 y}x") << plain;
    QTest::newRow("inner group") << QByteArray("\\b{\\i{\\ul x}}") << with([](RtfCharFormat &f) {
        f.bold = true;
        f.italic = true;
        f.underline = RtfUnderline::Single;
    });
    QTest::newRow("size clamped") << QByteArray("\\fs99999999999999 x") << with([](RtfCharFormat &f) { f.fontSizeHalfPoints = 3276; });
    QTest::newRow("size zero") << QByteArray("\\fs0 x") << plain;
    QTest::newRow("negative size") << QByteArray("\\fs-8 x") << plain;
}

void TestRtfReader::charFormats()
{
    QFETCH(QByteArray, body);
    QFETCH(RtfCharFormat, expected);
    const RtfDocument document = RtfReader::read(FormatPrelude + body + '}');
    const RtfRun *run = runWith(document, u"x"_s);
    QVERIFY2(run, qPrintable(textOf(document)));
    QCOMPARE(run->format.fontFamily, expected.fontFamily);
    QCOMPARE(run->format.fontSizeHalfPoints, expected.fontSizeHalfPoints);
    QCOMPARE(run->format.bold, expected.bold);
    QCOMPARE(run->format.italic, expected.italic);
    QCOMPARE(run->format.strike, expected.strike);
    QCOMPARE(run->format.underline, expected.underline);
    QCOMPARE(run->format.vertical, expected.vertical);
    QCOMPARE(run->format.foreground, expected.foreground);
    QCOMPARE(run->format.background, expected.background);
}

void TestRtfReader::paragraphFormats_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<RtfParagraphFormat>("expected");

    const auto with = [](auto change) {
        RtfParagraphFormat format;
        change(format);
        return format;
    };
    QTest::newRow("default") << QByteArray("{\\rtf1 a\\par x\\par}") << RtfParagraphFormat();
    QTest::newRow("centred") << QByteArray("{\\rtf1 \\qc x\\par}") << with([](RtfParagraphFormat &f) { f.alignment = RtfAlignment::Center; });
    QTest::newRow("right") << QByteArray("{\\rtf1 \\qr x}") << with([](RtfParagraphFormat &f) { f.alignment = RtfAlignment::Right; });
    QTest::newRow("justified") << QByteArray("{\\rtf1 \\qj x}") << with([](RtfParagraphFormat &f) { f.alignment = RtfAlignment::Justify; });
    QTest::newRow("left again") << QByteArray("{\\rtf1 \\qc\\ql x}") << RtfParagraphFormat();
    QTest::newRow("indents and spacing") << QByteArray("{\\rtf1 \\li720\\ri360\\fi-360\\sb120\\sa240 x\\par}") << with([](RtfParagraphFormat &f) {
        f.leftIndentTwips = 720;
        f.rightIndentTwips = 360;
        f.firstLineIndentTwips = -360;
        f.spaceBeforeTwips = 120;
        f.spaceAfterTwips = 240;
    });
    QTest::newRow("tab stops") << QByteArray("{\\rtf1 \\tx720\\tqr\\tx2880\\tqc\\tx4000\\tqdec\\tx5000 x}") << with([](RtfParagraphFormat &f) {
        f.tabStops = {{720, RtfTabStop::Left}, {2880, RtfTabStop::Right}, {4000, RtfTabStop::Center}, {5000, RtfTabStop::Decimal}};
    });
    QTest::newRow("the format at the paragraph's end counts")
        << QByteArray("{\\rtf1 x\\qc\\par}") << with([](RtfParagraphFormat &f) { f.alignment = RtfAlignment::Center; });
    QTest::newRow("pard resets") << QByteArray("{\\rtf1 \\qc\\li100 a\\par\\pard x\\par}") << RtfParagraphFormat();
    QTest::newRow("kept to the next paragraph") << QByteArray("{\\rtf1 \\qc a\\par x\\par}")
                                                << with([](RtfParagraphFormat &f) { f.alignment = RtfAlignment::Center; });
    QTest::newRow("clamped") << QByteArray("{\\rtf1 \\li99999999999\\ri-99999999999\\sb-5 x}") << with([](RtfParagraphFormat &f) {
        f.leftIndentTwips = 31680;
        f.rightIndentTwips = -31680;
    });
}

void TestRtfReader::paragraphFormats()
{
    QFETCH(QByteArray, rtf);
    QFETCH(RtfParagraphFormat, expected);
    const RtfDocument document = RtfReader::read(rtf);
    QVERIFY(!document.blocks.empty());
    const auto *last = std::get_if<RtfParagraph>(&document.blocks.back());
    QVERIFY(last);
    QCOMPARE(paragraphText(*last), u"x"_s);
    const RtfParagraphFormat &format = last->format;
    QCOMPARE(format.alignment, expected.alignment);
    QCOMPARE(format.leftIndentTwips, expected.leftIndentTwips);
    QCOMPARE(format.rightIndentTwips, expected.rightIndentTwips);
    QCOMPARE(format.firstLineIndentTwips, expected.firstLineIndentTwips);
    QCOMPARE(format.spaceBeforeTwips, expected.spaceBeforeTwips);
    QCOMPARE(format.spaceAfterTwips, expected.spaceAfterTwips);
    QVERIFY(format.tabStops == expected.tabStops);
}

void TestRtfReader::tables()
{
    const QByteArray rtf = "{\\rtf1 before\\par"
                           "\\trowd\\cellx1000\\cellx2500\\pard\\intbl a\\cell \\b b\\b0\\cell\\row"
                           "\\trowd\\cellx1000\\cellx2500\\pard\\intbl c\\par c2\\cell d\\cell\\row"
                           "\\pard after\\par"
                           "\\trowd\\cellx900\\intbl \\cell\\row"
                           "\\pard\\intbl e\\cell f}";
    const RtfDocument document = RtfReader::read(rtf);
    QCOMPARE(textOf(document), u"before\na\tb\nc|c2\td\nafter\n\ne\tf"_s);
    QCOMPARE(document.blocks.size(), size_t(4));
    const auto *first = std::get_if<RtfTable>(&document.blocks[1]);
    QVERIFY(first);
    QCOMPARE(first->rows.size(), size_t(2));
    QCOMPARE(first->rows[0].cells[0].rightEdgeTwips, 1000);
    QCOMPARE(first->rows[0].cells[1].rightEdgeTwips, 2500);
    QVERIFY(first->rows[0].cells[1].paragraphs[0].runs.back().format.bold);
    // rows with nothing between them make one table; an empty cell has its one empty paragraph;
    // the last row lacks \row and the edge of its second cell
    const auto *second = std::get_if<RtfTable>(&document.blocks[3]);
    QVERIFY(second);
    QCOMPARE(second->rows.size(), size_t(2));
    QCOMPARE(second->rows[0].cells.size(), size_t(1));
    QCOMPARE(second->rows[0].cells[0].paragraphs.size(), size_t(1));
    QCOMPARE(second->rows[1].cells.size(), size_t(2));
    QCOMPARE(second->rows[1].cells[0].rightEdgeTwips, 900);
    QCOMPARE(second->rows[1].cells[1].rightEdgeTwips, 0);
}

void TestRtfReader::wideRowsAndStrayCells()
{
    QByteArray rtf = "{\\rtf1\\trowd";
    for (int i = 0; i < 80; ++i) {
        rtf += "\\cellx" + QByteArray::number(100 * (i + 1));
    }
    for (int i = 0; i < 70; ++i) {
        rtf += "\\intbl " + QByteArray::number(i) + "\\cell";
    }
    rtf += "\\row}";
    const RtfDocument document = RtfReader::read(rtf);
    const auto &row = std::get<RtfTable>(document.blocks.at(0)).rows.at(0);
    QCOMPARE(row.cells.size(), size_t(RtfReader::MaxRowCells));
    QCOMPARE(row.cells.back().paragraphs.size(), size_t(70 - RtfReader::MaxRowCells + 1));
    QCOMPARE(paragraphText(row.cells.back().paragraphs.back()), u"69"_s);
    QCOMPARE(row.cells.back().rightEdgeTwips, 6300);
}

void TestRtfReader::pictures()
{
    const QByteArray png = pngBytes(4, 3);
    const QByteArray rtf = "{\\rtf1 a{\\*\\shppict{\\pict{\\*\\picprop{\\sp{\\sn x}{\\sv 1}}}\\pngblip\\picw4\\pich3\\picwgoal600\\pichgoal450"
                           "\\picscalex50\\picscaley200{\\*\\blipuid 0123456789abcdef}\r\n"
        + hex(png)
        + "}}{\\nonshppict{\\pict\\wmetafile8\\picw100\\pich100 0100090000}}b\\par"
          "{\\pict\\jpegblip\\bin4 \xFF\xD8{}}}";
    const RtfDocument document = RtfReader::read(rtf);
    QCOMPARE(textOf(document), u"a[picture]b\n[picture]"_s);
    QCOMPARE(document.pictures.size(), size_t(2));
    const RtfPicture &picture = document.pictures[0];
    QCOMPARE(picture.kind, RtfPicture::Png);
    QCOMPARE(picture.data, png);
    QCOMPARE(picture.widthPixels, 4);
    QCOMPARE(picture.heightPixels, 3);
    QCOMPARE(picture.goalWidthTwips, 600);
    QCOMPARE(picture.goalHeightTwips, 450);
    QCOMPARE(picture.scaleXPercent, 50);
    QCOMPARE(picture.scaleYPercent, 200);
    QCOMPARE(QImage::fromData(picture.data, "PNG").size(), QSize(4, 3));
    QCOMPARE(document.pictures[1].kind, RtfPicture::Jpeg);
    QCOMPARE(document.pictures[1].data, QByteArray("\xFF\xD8{}"));
}

void TestRtfReader::pictureKinds_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("dib") << QByteArray("{\\rtf1{\\pict\\dibitmap0\\picw1\\pich1 28000000}}") << int(RtfPicture::Dib) << QByteArray("\x28\0\0\0", 4);
    QTest::newRow("ddb") << QByteArray("{\\rtf1{\\pict\\wbitmap0\\picw8\\pich1\\wbmbitspixel1\\wbmwidthbytes2 ff00}}") << int(RtfPicture::Ddb)
                         << QByteArray("\xFF\0", 2);
    QTest::newRow("wmf") << QByteArray("{\\rtf1{\\pict\\wmetafile8\\picw100\\pich50 01000900}}") << int(RtfPicture::Wmf) << QByteArray("\x01\0\x09\0", 4);
    QTest::newRow("emf is unknown") << QByteArray("{\\rtf1{\\pict\\emfblip 0102}}") << int(RtfPicture::Unknown) << QByteArray("\x01\x02");
    QTest::newRow("odd digit dropped") << QByteArray("{\\rtf1{\\pict\\pngblip 0a0b0}}") << int(RtfPicture::Png) << QByteArray("\x0a\x0b");
    QTest::newRow("truncated, odd digit") << QByteArray("{\\rtf1{\\pict\\pngblip 0a0b0") << int(RtfPicture::Png) << QByteArray("\x0a\x0b");
    QTest::newRow("other bytes ignored") << QByteArray("{\\rtf1{\\pict\\pngblip 0a zz\t0b}}") << int(RtfPicture::Png) << QByteArray("\x0a\x0b");
}

void TestRtfReader::pictureKinds()
{
    QFETCH(QByteArray, rtf);
    QFETCH(int, kind);
    QFETCH(QByteArray, data);
    const RtfDocument document = RtfReader::read(rtf);
    QCOMPARE(document.pictures.size(), size_t(1));
    QCOMPARE(int(document.pictures[0].kind), kind);
    QCOMPARE(document.pictures[0].data, data);
    if (kind == RtfPicture::Ddb) {
        QCOMPARE(document.pictures[0].bitsPerPixel, 1);
        QCOMPARE(document.pictures[0].bytesPerRow, 2);
    }
    if (kind == RtfPicture::Wmf) {
        QCOMPARE(document.pictures[0].metafileMapping, 8);
    }
}

void TestRtfReader::pictureBytesLimit()
{
    // two pictures that fit one by one, not together: the second is left out, the text stays
    const qsizetype size = RtfReader::MaxPictureBytes / 2 + 1;
    QByteArray rtf = "{\\rtf1 a{\\pict\\pngblip\\bin" + QByteArray::number(size) + ' ';
    rtf += QByteArray(size, 'x');
    rtf += "}b{\\pict\\pngblip\\bin" + QByteArray::number(size) + ' ';
    rtf += QByteArray(size, 'y');
    rtf += "}c}";
    const RtfDocument document = RtfReader::read(rtf);
    QCOMPARE(textOf(document), u"a[picture]bc"_s);
    QCOMPARE(document.pictures.size(), size_t(1));
    QCOMPARE(document.pictures[0].data.size(), size);
}

void TestRtfReader::malformed_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");

    QTest::newRow("extra closing braces") << QByteArray("{\\rtf1 a}}}}b") << u"a"_s;
    QTest::newRow("missing closing braces") << QByteArray("{\\rtf1 {{{a{\\b b") << u"ab"_s;
    QTest::newRow("deep but allowed") << QByteArray("{\\rtf1 ") + QByteArray(RtfReader::MaxGroupDepth - 1, '{') + "x" << u"x"_s;
    QTest::newRow("huge binary count") << QByteArray("{\\rtf1 a{\\pict\\pngblip\\bin999999999 ab}}") << u"a[picture]"_s;
    QTest::newRow("huge binary count in text") << QByteArray("{\\rtf1 a\\bin9999999999999999 xyz") << u"a"_s;
    QTest::newRow("negative binary count") << QByteArray("{\\rtf1 a\\bin-5 x}") << u"ax"_s;
    QTest::newRow("truncated picture") << QByteArray("{\\rtf1 a{\\pict\\pngblip 89504e4") << u"a[picture]"_s;
    QTest::newRow("truncated hex byte") << QByteArray("{\\rtf1 a\\'") << u"a"_s;
    QTest::newRow("one hex digit") << QByteArray("{\\rtf1 a\\'4") << u"a"_s;
    QTest::newRow("hex byte without digits") << QByteArray("{\\rtf1 a\\'zz}") << u"azz"_s;
    QTest::newRow("trailing backslash") << QByteArray("{\\rtf1 a\\") << u"a"_s;
    QTest::newRow("truncated word") << QByteArray("{\\rtf1 a\\pa") << u"a"_s;
    QTest::newRow("parameter overflow") << QByteArray("{\\rtf1 \\u99999999999 ?\\li-99999999999 {\\uc99999999999 \\u65 abc\\par x}y}") << u"\uFFFDAy"_s;
    QTest::newRow("long word") << QByteArray("{\\rtf1 \\") + QByteArray(100000, 'a') + " x}" << u"x"_s;
    QTest::newRow("long parameter") << QByteArray("{\\rtf1 \\fs") + QByteArray(100000, '9') + " x}" << u"x"_s;
    QTest::newRow("nul bytes") << QByteArray("{\\rtf1 a\0b}", 11) << u"ab"_s;
    QTest::newRow("cell and row without table") << QByteArray("{\\rtf1 \\cell\\row\\row x}") << u"\nx"_s;
    QTest::newRow("font table never closed") << QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial") << QString();
    QTest::newRow("star alone") << QByteArray("{\\rtf1 {\\* x}y}") << u" xy"_s;
}

void TestRtfReader::malformed()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QCOMPARE(textOf(RtfReader::read(rtf)), expected);
}

// a long report of 16 MB in 200,000 paragraphs of a few formatted pieces each is read whole
void TestRtfReader::bigDocument()
{
    const int count = 200000;
    const QByteArray rtf = longReportRtf(count);
    QVERIFY(rtf.size() >= 16 << 20);
    const RtfDocument document = RtfReader::read(rtf);
    QCOMPARE(document.blocks.size(), size_t(count));
    const auto &last = std::get<RtfParagraph>(document.blocks.back());
    QCOMPARE(paragraphText(last), u"Paragraph 199999 of the report: measured values stay within the limits."_s);
    QCOMPARE(last.runs.size(), size_t(7));
    QVERIFY(RtfReader::modelBytes(document) <= RtfReader::MaxModelBytes);
}

// a read told to stop ends soon with Cancelled
void TestRtfReader::cancelled()
{
    QByteArray rtf = "{\\rtf1 ";
    rtf += QByteArray(4 << 20, 'a');
    std::atomic<bool> cancel = true;
    QVERIFY_THROWS_EXCEPTION(RtfReader::Cancelled, RtfReader::read(rtf, &cancel));
    cancel = false;
    QCOMPARE(paragraphText(std::get<RtfParagraph>(RtfReader::read(rtf + "}", &cancel).blocks.at(0))).size(), qsizetype(4 << 20));
}

void TestRtfReader::refused_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << QByteArray() << int(ErrorNumber::InvalidFileFormat) << u"{\\rtf"_s;
    QTest::newRow("plain text") << QByteArray("hello {\\rtf1 x}") << int(ErrorNumber::InvalidFileFormat) << u"{\\rtf"_s;
    QTest::newRow("short header") << QByteArray("{\\rt") << int(ErrorNumber::InvalidFileFormat) << u"{\\rtf"_s;
    QTest::newRow("deep nesting") << QByteArray("{\\rtf1 ") + QByteArray(100000, '{') << int(ErrorNumber::InvalidFileFormat) << u"nested"_s;
    QTest::newRow("deep nesting in a skipped group") << QByteArray("{\\rtf1 {\\*\\x ") + QByteArray(100000, '{') + QByteArray(100000, '}')
                                                     << int(ErrorNumber::InvalidFileFormat) << u"nested"_s;
    // bombs: small files whose model would take far more memory than they are big
    QTest::newRow("a bomb of runs") << runBombRtf(RtfReader::MaxModelBytes / RtfReader::RunBytes + 2) << int(ErrorNumber::OutOfMemory) << u"MB of memory"_s;
    QByteArray paragraphs = "{\\rtf1 ";
    const qsizetype paragraphCount = RtfReader::MaxModelBytes / RtfReader::ParagraphBytes + 1;
    paragraphs.reserve(paragraphCount * 4 + 8);
    for (qsizetype i = 0; i < paragraphCount; ++i) {
        paragraphs += "\\par";
    }
    QTest::newRow("a bomb of paragraphs") << paragraphs + "}" << int(ErrorNumber::OutOfMemory) << u"MB of memory"_s;
    QByteArray cells = "{\\rtf1 \\trowd\\cellx100";
    for (qsizetype i = 0; i <= RtfReader::MaxTableCells; ++i) {
        cells += "\\intbl\\cell";
        if (i % 10 == 9) {
            cells += "\\row";
        }
    }
    QTest::newRow("too many cells") << cells << int(ErrorNumber::OutOfMemory) << u"cells"_s;
}

void TestRtfReader::refused()
{
    QFETCH(QByteArray, rtf);
    QFETCH(int, number);
    QFETCH(QString, reason);
    const long before = peakKilobytes();
    QElapsedTimer timer;
    timer.start();
    try {
        RtfReader::read(rtf);
        QFAIL("read");
    } catch (const RuntimeError &error) {
        QCOMPARE(error.number(), number);
        QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
    }
    // the refusal comes before the model outgrows what it counts by much
    QVERIFY2(peakKilobytes() - before < 2 * RtfReader::MaxModelBytes / 1024, qPrintable(QString::number(peakKilobytes() - before)));
}

QTEST_GUILESS_MAIN(TestRtfReader)
#include "tst_rtfreader.moc"
