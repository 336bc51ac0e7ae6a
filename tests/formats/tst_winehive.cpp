/*
 * Checks the reader of Wine registry files by building hive texts in memory, passing them to
 * Hive::parse and looking up keys and values in the result. Rows come from the _data slots and
 * reach the test slots through named columns, so a row and its QFETCH calls must agree on name and
 * type. Three outcomes are told apart: a value read exactly, a bad line dropped while its
 * neighbours stay, and a whole input refused with a reason. The helpers at the top build the key
 * lines, UTF-16 data and broken hex lists that the rows share. Stored fuzzer files are read from
 * disk at the end.
 */
#include "formats/winehive.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using WineHive::Hive;

namespace {

// The first lines of every hive Wine writes.
const QByteArray header = QByteArrayLiteral("WINE REGISTRY Version 2\n"
                                            ";; All keys relative to \\\\Machine\n"
                                            "\n"
                                            "#arch=win32\n"
                                            "\n");

// A key line as Wine writes it, with its time line.
QByteArray keyLine(const QByteArray &escapedPath)
{
    // The path goes in as it is, so callers must escape it themselves: a separator is two
    // backslashes in the hive and four in a C++ literal. keyLine("Software\\\\Test") gives
    // [Software\\Test] 1700000000 and then the time line.
    return "[" + escapedPath + "] 1700000000\n#time=1d9a0b0c0d0e0f0\n";
}

// Builds the bytes expected for string data: each UTF-16 code unit low byte first, whatever the
// byte order of the machine. The text "€" with terminator becomes ac 20 00 00. The loop walks code
// units, so inner NULs are kept as two zero bytes.
QByteArray utf16(const QString &text, bool terminator)
{
    QByteArray data;
    for (const QChar c : text) {
        data.append(char(c.unicode() & 0xff));
        data.append(char(c.unicode() >> 8));
    }
    if (terminator) {
        data.append(2, '\0');
    }
    return data;
}

// A hex list of the data broken into lines as Wine breaks them (a '\' after about 76 columns).
QByteArray hexList(const QByteArray &data, const QByteArray &prefix)
{
    QByteArray text = prefix;
    // The prefix counts towards the width of the first line. With the eight characters of "B"=hex:
    // that line takes 23 bytes (8 + 23 * 3 = 77, past 76), and a full line after it takes 25 (2 +
    // 25 * 3 = 77).
    qsizetype column = prefix.size();
    for (qsizetype i = 0; i < data.size(); ++i) {
        text += QByteArray::number(uchar(data[i]), 16).rightJustified(2, '0');
        column += 2;
        // The last byte gets neither comma nor break. A backslash there would continue the list
        // into whatever line the caller puts next.
        if (i + 1 < data.size()) {
            text += ',';
            if (++column > 76) {
                text += "\\\n  ";
                // The two blanks of indentation already fill two columns of the new line.
                column = 2;
            }
        }
    }
    // The list ends its own line. Rows whose test adds the line end itself cut this one off with
    // chopped(1).
    return text + '\n';
}

} // namespace

// Qt Test pairs the slots by name: it runs the slot ending in _data first, then the slot without
// that ending once for each row. Renaming one of a pair without the other leaves the test without
// its rows.
class TestWineHive : public QObject
{
    Q_OBJECT

private slots:
    void values_data();
    void values();
    void damageStaysInItsLine_data();
    void damageStaysInItsLine();
    void keyPaths_data();
    void keyPaths();
    void refused_data();
    void refused();
    void capsBoundEachPiece_data();
    void capsBoundEachPiece();
    void hugeInputsEndQuickly_data();
    void hugeInputsEndQuickly();
    void textOfStringData_data();
    void textOfStringData();
    void keptFuzzInputs();
};

// Every value form as Wine writes it, read as Windows returns the data.
void TestWineHive::values_data()
{
    // The rows below stream their cells in this order and with exactly these types, hence 1u for a
    // uint and the _s suffix for a QString. A plain 1 would be an int and fail the type check of
    // Qt Test.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");

    // The file spells the name "Path" and the lookup asks for "path", so this row also covers
    // lookup without regard to case.
    QTest::newRow("text gets its terminator") << QByteArray(R"("Path"="C:\\Program Files\\x")") << u"path"_s << 1u << utf16(uR"(C:\Program Files\x)"_s, true);
    QTest::newRow("empty text") << QByteArray(R"("E"="")") << u"E"_s << 1u << QByteArray(2, '\0');
    QTest::newRow("C escapes") << QByteArray(R"("T"="q\" b\\ \a\b\e\f\n\r\t\v")") << u"T"_s << 1u << utf16(u"q\" b\\ \a\b\x1b\f\n\r\t\v"_s, true);
    // An escape takes four hex digits at most: \x20ac5 is the euro sign followed by a plain 5.
    // \xe9 ends early because a backslash follows it.
    QTest::newRow("hex escapes of one to four digits") << QByteArray(R"("T"="\xe9\x20ac5\x0041\x7")") << u"T"_s << 1u << utf16(u"\u00e9\u20ac5A\u0007"_s, true);
    // Three octal digits at most, and 8 is not one of them: \0018 is U+0001 and then "8", \101 is
    // "A" (65), and \7777 is U+01FF and then "7".
    QTest::newRow("octal escapes of one to three digits")
        << QByteArray(R"("T"="\1\0018\101\7777")") << u"T"_s << 1u << utf16(u"\u0001\u00018A"_s + QChar(0x1ff) + u"7"_s, true);
    // \x with no hex digit after it counts as unknown too and yields a plain x.
    QTest::newRow("an unknown escape is its character") << QByteArray(R"("T"="\q\[\]\x")") << u"T"_s << 1u << utf16(u"q[]x"_s, true);
    QTest::newRow("UTF-8 bytes") << QByteArray("\"T\"=\"caf\xc3\xa9 \xe2\x82\xac\"") << u"T"_s << 1u << utf16(u"café €"_s, true);
    QTest::newRow("default value") << QByteArray(R"(@="the default")") << u""_s << 1u << utf16(u"the default"_s, true);
    QTest::newRow("expand string") << QByteArray(R"("X"=str(2):"%SystemRoot%\\system32")") << u"x"_s << 2u << utf16(u"%SystemRoot%\\system32"_s, true);
    // The length of 8 is given because the literal holds NULs that would otherwise end it. The
    // quoted form adds its terminator after the NUL already written, so the data is 9 code units,
    // 18 bytes.
    QTest::newRow("multi-string keeps its inner NULs")
        << QByteArray(R"("M"=str(7):"one\0two\0")") << u"M"_s << 7u << utf16(QStringView(u"one\0two\0", 8).toString(), true);
    // The number 0x2a is stored low byte first as 2a 00 00 00. The explicit size of 4 keeps the
    // zero bytes, at which a QByteArray made from a bare literal would stop.
    QTest::newRow("dword little-endian") << QByteArray("\"N\"=dword:0000002a") << u"n"_s << 4u << QByteArray("\x2a\0\0\0", 4);
    QTest::newRow("dword of all ones") << QByteArray("\"N\"=dword:FFFFFFFF") << u"N"_s << 4u << QByteArray(4, '\xff');
    QTest::newRow("short dword") << QByteArray("\"N\"=dword:7") << u"N"_s << 4u << QByteArray("\x07\0\0\0", 4);
    QTest::newRow("binary") << QByteArray("\"B\"=hex:00,7f,80,ff") << u"B"_s << 3u << QByteArray("\x00\x7f\x80\xff", 4);
    QTest::newRow("empty binary") << QByteArray("\"B\"=hex:") << u"B"_s << 3u << QByteArray();
    QTest::newRow("binary across lines") << hexList(QByteArray(100, '\x5a'), "\"B\"=hex:").chopped(1) << u"B"_s << 3u << QByteArray(100, '\x5a');
    QTest::newRow("expand string as hex across lines") << hexList(utf16(u"C:\\windows\\system32\\msinfo32.exe"_s, true), "\"W\"=hex(2):").chopped(1) << u"W"_s
                                                       << 2u << utf16(u"C:\\windows\\system32\\msinfo32.exe"_s, true);
    // Hex data is taken byte for byte even for a string type: no terminator is added, unlike with
    // the quoted form.
    QTest::newRow("hex text without terminator") << hexList(utf16(u"hello world"_s, false), "\"U\"=hex(1):").chopped(1) << u"U"_s << 1u
                                                 << utf16(u"hello world"_s, false);
    // The number in the brackets is hexadecimal: b is type 11 here, and 100 in the next row is
    // type 0x100. That row also shows that a list byte may have a single digit.
    QTest::newRow("qword") << QByteArray("\"Q\"=hex(b):00,00,00,00,00,01,00,00") << u"Q"_s << 11u << QByteArray("\0\0\0\0\0\x01\0\0", 8);
    QTest::newRow("a type of its own") << QByteArray("\"O\"=hex(100):1,2,3") << u"O"_s << 0x100u << QByteArray("\x01\x02\x03", 3);
    QTest::newRow("blanks around the equals sign") << QByteArray("\"S\" = \"x\"  \r") << u"S"_s << 1u << utf16(u"x"_s, true);
    // \x4e is "N" and \141 is "a", so the stored name is NaME "q". The lookup uses another case to
    // show that folding comes after the escapes are resolved.
    QTest::newRow("value name with escapes, case folded")
        << QByteArray(R"("\x4e\141ME \"q\""=dword:1)") << u"nAme \"Q\""_s << 4u << QByteArray("\x01\0\0\0", 4);
}

void TestWineHive::values()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);

    QString error;
    // The line under test sits between a good key line and a good value, so a reader that takes
    // too much or too little of it also spoils "After".
    const std::optional<Hive> hive = Hive::parse(header + keyLine("Software\\\\Test") + line + "\n\"After\"=dword:00000005\n", &error);
    QVERIFY2(hive, qPrintable(error));
    const WineHive::Key *key = hive->key(u"Software\\Test");
    QVERIFY(key);
    const WineHive::Value *value = key->value(name);
    QVERIFY(value);
    QCOMPARE(value->type, type);
    QCOMPARE(value->data, data);
    // Zero also proves that the comment, option, time and blank lines of the header and key line
    // do not count as skipped.
    QCOMPARE(hive->skippedLines(), 0);
    // the line after is read whole
    const WineHive::Value *after = key->value(u"After");
    QVERIFY(after);
    QCOMPARE(after->data, QByteArray("\x05\0\0\0", 4));
}

// A damaged line loses only itself: the values around it stay.
void TestWineHive::damageStaysInItsLine_data()
{
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("unterminated name") << QByteArray("\"Bad=\"x\"");
    QTest::newRow("unterminated text") << QByteArray("\"Bad\"=\"x");
    QTest::newRow("backslash at the end") << QByteArray("\"Bad\"=\"x\\");
    QTest::newRow("junk after the text") << QByteArray("\"Bad\"=\"x\" y");
    QTest::newRow("no equals sign") << QByteArray("\"Bad\" \"x\"");
    QTest::newRow("removal form of .reg files") << QByteArray("\"Bad\"=-");
    QTest::newRow("unknown form") << QByteArray("\"Bad\"=qword:1");
    QTest::newRow("dword of nine digits") << QByteArray("\"Bad\"=dword:123456789");
    QTest::newRow("dword without digits") << QByteArray("\"Bad\"=dword:");
    QTest::newRow("dword with junk") << QByteArray("\"Bad\"=dword:12g");
    QTest::newRow("hex with a bad byte") << QByteArray("\"Bad\"=hex:01,zz");
    QTest::newRow("hex with three digits") << QByteArray("\"Bad\"=hex:123");
    QTest::newRow("hex type not closed") << QByteArray("\"Bad\"=hex(2:01");
    QTest::newRow("hex type of nine digits") << QByteArray("\"Bad\"=hex(123456789):01");
    QTest::newRow("str type without its text") << QByteArray("\"Bad\"=str(2):x");
    QTest::newRow("str type not closed") << QByteArray("\"Bad\"=str(2):\"x");
    QTest::newRow("bare text") << QByteArray("Bad=1");
    // The bad byte is on the second physical line, yet the good bytes before it must go as well:
    // no shortened value 01,02,03 may remain.
    QTest::newRow("continued hex list with a bad byte") << QByteArray("\"Bad\"=hex:01,02,\\\n  03,qq");
    QTest::newRow("binary junk") << QByteArray("\"\xff\xfe\x00\x01\"=\x80\x81", 10);
}

void TestWineHive::damageStaysInItsLine()
{
    QFETCH(QByteArray, line);

    // "Before" shows that the damage does not undo what was read, "After" that the reader finds
    // the start of the next line again.
    const QByteArray content = header + keyLine("Software\\\\Test") + "\"Before\"=dword:00000001\n" + line + "\n\"After\"=dword:00000002\n";
    const std::optional<Hive> hive = Hive::parse(content);
    QVERIFY(hive);
    const WineHive::Key *key = hive->key(u"software\\test");
    QVERIFY(key);
    QVERIFY(key->value(u"Before"));
    QVERIFY(key->value(u"After"));
    QVERIFY(!key->value(u"Bad"));
    // Looking up "Bad" is not enough, because a damaged line could leave a value under some other
    // name. The count catches that.
    QCOMPARE(key->values.size(), 2);
    // A lower bound, not an exact count: one of the rows spans two physical lines.
    QVERIFY(hive->skippedLines() >= 1);
}

// Key lines: escapes, case-insensitive lookup, ancestors, merging, and what drops the values after.
void TestWineHive::keyPaths_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QByteArray>("data"); // empty: the value must be missing

    // Shared by the rows that vary just the lookup path. The file names a single key four levels
    // deep, so its ancestors have to come into being from that one line.
    const QByteArray msinfo = header + keyLine("Software\\\\Microsoft\\\\Shared Tools\\\\MSINFO") + "\"PATH\"=\"x\"\n";
    QTest::newRow("exact spelling") << msinfo << u"Software\\Microsoft\\Shared Tools\\MSINFO"_s << true << u"PATH"_s << utf16(u"x"_s, true);
    QTest::newRow("other case") << msinfo << u"SOFTWARE\\microsoft\\SHARED TOOLS\\msinfo"_s << true << u"path"_s << utf16(u"x"_s, true);
    QTest::newRow("empty components ignored") << msinfo << u"\\Software\\\\Microsoft\\Shared Tools\\MSINFO\\"_s << true << u"PATH"_s << utf16(u"x"_s, true);
    QTest::newRow("ancestor without values") << msinfo << u"software\\microsoft"_s << true << u"PATH"_s << QByteArray();
    QTest::newRow("the root") << msinfo << u""_s << true << u"PATH"_s << QByteArray();
    QTest::newRow("a sibling is missing") << msinfo << u"Software\\Microsoft\\Shared Tools Location"_s << false << QString() << QByteArray();
    QTest::newRow("a prefix of a name is no key") << msinfo << u"Software\\Micro"_s << false << QString() << QByteArray();
    // \xc9 is É and \x3a3 is Σ, while the lookup uses the lower-case é and σ. Folding limited to
    // ASCII would miss this key.
    QTest::newRow("Unicode case folding") << header + keyLine("Software\\\\Caf\\xc9 \\x3a3") + "\"V\"=dword:1\n"
                                          << u"software\\café σ"_s << true << u"V"_s << QByteArray("\x01\0\0\0", 4);
    QTest::newRow("brackets and a backslash in a name") << header + keyLine("Software\\\\a \\[b\\] c\\\\d") + "\"V\"=dword:1\n"
                                                        << u"Software\\a [b] c\\d"_s << true << u"V"_s << QByteArray("\x01\0\0\0", 4);
    // The key B in between makes sure that [a] leads back to the existing A, rather than A simply
    // still being the current key. The value from the first block must survive.
    QTest::newRow("a key named again adds to the first") << header + keyLine("A") + "\"One\"=dword:1\n" + keyLine("B") + keyLine("a") + "\"Two\"=dword:2\n"
                                                         << u"A"_s << true << u"one"_s << QByteArray("\x01\0\0\0", 4);
    // Value names fold case like key names, so "v" overwrites "V" and the data is 2, the later
    // one.
    QTest::newRow("a value named again replaces the first") << header + keyLine("A") + "\"V\"=dword:1\n" + keyLine("a") + "\"v\"=dword:2\n"
                                                            << u"A"_s << true << u"V"_s << QByteArray("\x02\0\0\0", 4);
    QTest::newRow("values before any key are dropped") << header + "\"V\"=dword:1\n" + keyLine("A") << u""_s << true << u"V"_s << QByteArray();
    // After the broken key line there is no current key. Were A still current, "V" would land in
    // the wrong key.
    QTest::newRow("an unclosed key line drops its values") << header + keyLine("A") + "[A\\\\B\n\"V\"=dword:1\n" << u"A"_s << true << u"V"_s << QByteArray();
    QTest::newRow("the next key line takes over again") << header + "[Unclosed\n\"V\"=dword:1\n" + keyLine("Good") + "\"V\"=dword:3\n"
                                                        << u"good"_s << true << u"v"_s << QByteArray("\x03\0\0\0", 4);
    QTest::newRow("CRLF line ends") << QByteArray("WINE REGISTRY Version 2\r\n;; c\r\n\r\n[Control Panel\\\\Desktop] 1\r\n\"Wallpaper\"=\"w\"\r\n")
                                    << u"control panel\\desktop"_s << true << u"wallpaper"_s << utf16(u"w"_s, true);
    QTest::newRow("comments, options and blanks") << header + "  ; comment\n#class=\"x\"\n" + keyLine("A") + "#link\n  \t\n\"V\"=dword:1\n"
                                                  << u"A"_s << true << u"V"_s << QByteArray("\x01\0\0\0", 4);
    QTest::newRow("a byte order mark") << QByteArray("\xef\xbb\xbf") + header + keyLine("A") + "\"V\"=dword:1\n"
                                       << u"A"_s << true << u"V"_s << QByteArray("\x01\0\0\0", 4);
    QTest::newRow("no line end at the end") << header + "[A]\n\"V\"=dword:1" << u"A"_s << true << u"V"_s << QByteArray("\x01\0\0\0", 4);
    // The list promises another line and the file ends, so the whole value goes. In the next row
    // the file ends within the last byte instead: the lone digit 0 reads as 00 and the value stays
    // with four bytes.
    QTest::newRow("cut after a continuation drops the value") << header + "[A]\n\"V\"=hex:01,02,\\\n" << u"A"_s << true << u"V"_s << QByteArray();
    QTest::newRow("cut inside a continued list keeps what is there")
        << header + "[A]\n\"V\"=hex:01,02,\\\n  03,0" << u"A"_s << true << u"V"_s << QByteArray("\x01\x02\x03\x00", 4);
}

void TestWineHive::keyPaths()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, path);
    QFETCH(bool, exists);
    QFETCH(QString, valueName);
    QFETCH(QByteArray, data);

    const std::optional<Hive> hive = Hive::parse(content);
    QVERIFY(hive);
    const WineHive::Key *key = hive->key(path);
    // Rows with exists set to false end below, since without a key there is no value to look up.
    QCOMPARE(key != nullptr, exists);
    if (!key) {
        return;
    }
    const WineHive::Value *value = key->value(valueName);
    // Empty data stands for a missing value, so this table cannot describe a value that is present
    // but empty. The "empty binary" row of values_data covers that case.
    if (data.isEmpty()) {
        QVERIFY(!value);
    } else {
        QVERIFY(value);
        QCOMPARE(value->data, data);
    }
}

void TestWineHive::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");

    QTest::newRow("empty") << QByteArray() << u"first line"_s;
    QTest::newRow("a registry export of regedit") << QByteArray("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n") << u"first line"_s;
    QTest::newRow("the first version of the format") << QByteArray("WINE REGISTRY Version 1\n[A]\n") << u"first line"_s;
    // Blank lines are fine elsewhere in a hive, but not before the signature.
    QTest::newRow("the first line later") << QByteArray("\nWINE REGISTRY Version 2\n[A]\n") << u"first line"_s;
    QTest::newRow("binary") << QByteArray("\0\x01\x02WINE", 7) << u"first line"_s;
    QByteArray huge = header;
    // One byte past the cap. The filler is line ends, so nothing but the size can be the reason
    // for refusal.
    huge.resize(WineHive::MaxFileBytes + 1, '\n');
    QTest::newRow("over the size cap") << huge << u"larger than 64 MB"_s;
    QByteArray manyKeys = header;
    // Names MaxKeys distinct keys, not one more: the row relies on the root taking one place under
    // the cap. Base 36 digits are all lower case, so no two names fold together.
    for (int i = 0; i < WineHive::MaxKeys; ++i) {
        manyKeys += "[" + QByteArray::number(i, 36) + "]\n";
    }
    QTest::newRow("more keys than the cap") << manyKeys << u"more than"_s;
    QByteArray manyValues = header + "[A]\n";
    // Runs to MaxValues inclusive and so writes one value more than the cap, since no value exists
    // beforehand.
    for (int i = 0; i <= WineHive::MaxValues; ++i) {
        manyValues += "\"" + QByteArray::number(i, 36) + "\"=\"\"\n";
    }
    QTest::newRow("more values than the cap") << manyValues << u"more than"_s;
}

void TestWineHive::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    QString error;
    QVERIFY(!Hive::parse(content, &error));
    // Matches just a fragment of the message, so the wording around it may change, but these
    // fragments may not.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// Each cap skips the one line that exceeds it; the same line just within the cap is read.
void TestWineHive::capsBoundEachPiece_data()
{
    QTest::addColumn<QByteArray>("within");
    QTest::addColumn<QByteArray>("beyond");

    // Builds a key of the given depth with one value below it. If the key line is skipped, that
    // value must go too, which is how the test sees it.
    const auto path = [](int depth) {
        QByteArrayList parts;
        for (int i = 0; i < depth; ++i) {
            parts += "k" + QByteArray::number(i);
        }
        return "[" + parts.join("\\\\") + "]\n\"V\"=dword:1\n";
    };
    QTest::newRow("key depth") << path(WineHive::MaxKeyDepth) << path(WineHive::MaxKeyDepth + 1);
    QTest::newRow("key name length") << "[" + QByteArray(WineHive::MaxKeyNameLength, 'k') + "]\n\"V\"=dword:1\n"
                                     << "[" + QByteArray(WineHive::MaxKeyNameLength + 1, 'k') + "]\n\"V\"=dword:1\n";
    QTest::newRow("value name length") << "[K]\n\"" + QByteArray(WineHive::MaxValueNameLength, 'n') + "\"=dword:1\n"
                                       << "[K]\n\"" + QByteArray(WineHive::MaxValueNameLength + 1, 'n') + "\"=dword:1\n";
    // the terminator counts: MaxValueBytes / 2 - 1 characters fill the value
    const qsizetype characters = WineHive::MaxValueBytes / 2 - 1;
    QTest::newRow("text value size") << "[K]\n\"V\"=\"" + QByteArray(characters, 't') + "\"\n"
                                     << "[K]\n\"V\"=\"" + QByteArray(characters + 1, 't') + "\"\n";
    QTest::newRow("hex value size") << "[K]\n" + hexList(QByteArray(WineHive::MaxValueBytes, '\x01'), "\"V\"=hex:")
                                    << "[K]\n" + hexList(QByteArray(WineHive::MaxValueBytes + 1, '\x01'), "\"V\"=hex:");
    // The opening "V"=" is 5 bytes, with 50 letters and the closing quote 56, so MaxLineBytes - 56
    // blanks fill the line exactly, its line end not counted. The second line has one blank more.
    // Trailing blanks do not change the value, so the length of the line alone decides.
    QByteArray longLine = "[K]\n\"V\"=\"";
    QByteArray tooLong = longLine;
    longLine += QByteArray(50, 'a') + "\"" + QByteArray(WineHive::MaxLineBytes - 56, ' ') + "\n";
    tooLong += QByteArray(50, 'a') + "\"" + QByteArray(WineHive::MaxLineBytes - 55, ' ') + "\n";
    QTest::newRow("line length") << longLine << tooLong;
}

void TestWineHive::capsBoundEachPiece()
{
    QFETCH(QByteArray, within);
    QFETCH(QByteArray, beyond);

    // Counts the values of the whole hive, or gives -1 if the hive is refused or the value after
    // the tested piece is lost. Going past a cap of this kind must therefore neither refuse the
    // file nor harm the next key.
    const auto valueCount = [](const QByteArray &body) {
        const std::optional<Hive> hive = Hive::parse(header + body + "[Last]\n\"Kept\"=dword:1\n");
        if (!hive) {
            return -1;
        }
        const WineHive::Key *last = hive->key(u"last");
        return last && last->value(u"kept") ? int(hive->valueCount()) : -1;
    };
    // Two are "V" and "Kept". Beyond the cap "Kept" alone remains.
    QCOMPARE(valueCount(within), 2);
    QCOMPARE(valueCount(beyond), 1);
}

// Inputs near the size cap that are all one thing: each ends within a few seconds, with nothing.
void TestWineHive::hugeInputsEndQuickly_data()
{
    QTest::addColumn<QByteArray>("content");

    // The 64 bytes left over make room for the short openings of the rows, so that each input
    // stays under MaxFileBytes and is really read instead of refused for its size.
    const qsizetype size = WineHive::MaxFileBytes - header.size() - 64;
    QTest::newRow("one endless line") << header + "[A]\n\"V\"=\"" + QByteArray(size, 'x');
    QTest::newRow("an endless continued list") << header + "[A]\n\"V\"=hex:" + QByteArray("01,\\\n").repeated(size / 5);
    QTest::newRow("empty lines") << header + QByteArray(size, '\n');
    QTest::newRow("backslashes in a key") << header + "[" + QByteArray(size, '\\');
    // Repeats name the same two keys, A and b, so the key cap must not be reached however often
    // the line comes.
    QTest::newRow("one key named over and over") << header + QByteArray("[A\\\\b]\n").repeated(size / 8);
}

void TestWineHive::hugeInputsEndQuickly()
{
    QFETCH(QByteArray, content);

    QElapsedTimer timer;
    // Started after the row is fetched, so building the huge input is not part of the measured
    // time.
    timer.start();
    const std::optional<Hive> hive = Hive::parse(content);
    QVERIFY(hive);
    // Some rows never name A, others create it, the last one just as an ancestor. In either case
    // no value may come out of the input.
    QVERIFY(!hive->key(u"a") || hive->key(u"a")->values.isEmpty());
    // a hang or a quadratic walk takes far longer; the sanitizers slow this reader five times or more
#if defined(__SANITIZE_ADDRESS__)
    constexpr qint64 limitMs = 120000;
#else
    constexpr qint64 limitMs = 10000;
#endif
    QVERIFY2(timer.elapsed() < limitMs, qPrintable(QString::number(timer.elapsed())));
}

void TestWineHive::textOfStringData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");

    QTest::newRow("with terminator") << utf16(u"abc"_s, true) << u"abc"_s;
    QTest::newRow("without terminator") << utf16(u"abc"_s, false) << u"abc"_s;
    QTest::newRow("up to the first NUL") << utf16(QStringView(u"one\0two", 7).toString(), true) << u"one"_s;
    // Five bytes: two whole code units and half of a third, which is left out.
    QTest::newRow("odd last byte ignored") << utf16(u"ab"_s, false) + 'c' << u"ab"_s;
    QTest::newRow("outside Latin-1") << utf16(u"€ σ"_s, true) << u"€ σ"_s;
}

void TestWineHive::textOfStringData()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(WineHive::textOf(data), text);
}

// The inputs the fuzzer once found faults with read without harm.
void TestWineHive::keptFuzzInputs()
{
    const QDir folder(QStringLiteral(VEXMIRA_SOURCE_DIR "/fuzz/crashes/winehive"));
    const QStringList names = folder.entryList(QDir::Files);
    // entryList is also empty when the folder does not exist, so a checkout without stored inputs
    // skips the test instead of failing.
    if (names.isEmpty()) {
        QSKIP("no kept fuzz inputs");
    }
    for (const QString &name : names) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<Hive> hive = Hive::parse(file.readAll());
        // Refusing such an input is as good a result as reading it. If it is read, the empty path
        // must lead to the root object itself, which the comparison of addresses checks.
        if (hive) {
            QCOMPARE(hive->key(u""), &hive->root());
        }
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file, and it has to come after that class.
QTEST_GUILESS_MAIN(TestWineHive)
#include "tst_winehive.moc"
