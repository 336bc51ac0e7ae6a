/*
 * Checks counting, choosing and decoding of icons in 32-bit and 64-bit PE programs, NE programs
 * and .ico files. IconFixtures builds a valid file from groups of images and can report in a
 * Layout where its parts lie, so a test can overwrite one field and know what it hit. Damaged and
 * shortened input goes through checkInvariants(), which holds for any bytes, and is read from an
 * exact-size heap block. The test functions share no state; data functions supply the rows that
 * the function of the same name fetches.
 */
#include "formats/icondib.h"
#include "formats/iconresources.h"
#include "support/iconfixtures.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace Qt::StringLiterals;
using IconFixtures::Entry;
using IconFixtures::Group;
using IconFixtures::Layout;
using IconFixtures::Options;

namespace {

// The size and depth go into the seed, so two images of one size but different depths get
// different seeds: entry(32, 4) uses 36 and entry(32, 8) uses 40. The seed argument separates
// images that agree in both.
Entry entry(int size, int bitCount, int seed = 0)
{
    return Entry{IconFixtures::pattern(size, seed + size + bitCount), bitCount};
}

// PNG entries are all given as 32-bit. The same arguments give the same seed, which scaling_data()
// needs when it builds one image for the file and again for the expected result.
Entry pngEntry(int size, int seed = 0)
{
    return Entry{IconFixtures::pattern(size, seed + size), 32, true};
}

// The file of that kind ("pe32", "pe64", "ne" or "ico") holding the groups; an .ico holds the first.
QByteArray makeFile(const QString &kind, const std::vector<Group> &groups, const Options &options = {})
{
    if (kind == "pe32"_L1) {
        return IconFixtures::pe32File(groups, options);
    }
    if (kind == "pe64"_L1) {
        return IconFixtures::pe64File(groups, options);
    }
    if (kind == "ne"_L1) {
        return IconFixtures::neFile(groups, options);
    }
    // front() on an empty vector is undefined, so no groups becomes an empty group. Of the options
    // only the layout reaches an .ico; names and code bytes have no effect there.
    return IconFixtures::icoFile(groups.empty() ? Group() : groups.front(), options.layout);
}

const QStringList allKinds = {u"pe32"_s, u"pe64"_s, u"ne"_s, u"ico"_s};
const QStringList programKinds = {u"pe32"_s, u"pe64"_s, u"ne"_s};

// A copy in a heap block of exactly its size, so that AddressSanitizer sees a read past its end
// (a QByteArray has a terminating NUL and often spare capacity there).
class ExactCopy
{
public:
    // An empty view is allowed: new char[0] gives a valid block of no bytes, and the view of it
    // has size 0.
    explicit ExactCopy(QByteArrayView data) : m_bytes(new char[size_t(data.size())]), m_size(data.size())
    {
        std::copy(data.begin(), data.end(), m_bytes.get());
    }
    // The view points into this object's block, so it must not outlive the object.
    QByteArrayView view() const { return QByteArrayView(m_bytes.get(), m_size); }

private:
    std::unique_ptr<char[]> m_bytes;
    qsizetype m_size;
};

// These are the limits that a chosen entry must keep even when the file claims something else: 1
// to 1024 pixels on each side and a depth that its kind of image can have.
bool sane(const IconResources::EntryInfo &info)
{
    // A PNG may report any depth from 1 to 32, while a DIB must have one of the listed depths, so
    // a DIB claiming 7 bits fails here.
    const bool depth = info.png ? info.bitCount >= 1 && info.bitCount <= 32 : QList<int>{1, 4, 8, 16, 24, 32}.contains(info.bitCount);
    return info.width >= 1 && info.width <= 1024 && info.height >= 1 && info.height <= 1024 && depth;
}

// What must hold for any input, damaged or not. Returns an empty string or what went wrong.
QString checkInvariants(QByteArrayView file)
{
    // The count is checked first because it sets the range of the loop below; a negative or huge
    // one is reported at once.
    const int count = IconResources::countIcons(file);
    if (count < 0 || count > IconResources::MaxDirectoryEntries) {
        return u"count %1"_s.arg(count);
    }
    // Starts one below the first index and, for up to three icons, ends one past the last. A count
    // of 2 tries -1, 0, 1 and 2; a count of 300 stops at 3, which keeps the many calls on damaged
    // files cheap.
    for (int index = -1; index <= std::min(count, 3); ++index) {
        const std::optional<IconResources::EntryInfo> info = IconResources::chooseEntry(file, index);
        const QImage image = IconResources::icon(file, index);
        // An entry for an index outside 0 to count - 1 is as wrong as one with impossible
        // dimensions.
        if (info && (!sane(*info) || index < 0 || index >= count)) {
            return u"entry of index %1: %2x%3 at %4"_s.arg(index).arg(info->width).arg(info->height).arg(info->bitCount);
        }
        // An image needs a chosen entry and must have the default size and format. The reverse is
        // not required: an entry may be found whose pixels turn out to be damaged, and then a null
        // image is right.
        if (!image.isNull() && (!info || image.size() != QSize(32, 32) || image.format() != QImage::Format_ARGB32)) {
            return u"icon of index %1"_s.arg(index);
        }
    }
    return QString();
}

// The image sizes and depths of a group for the choice tests: ids 1..7 in this order.
Group choiceGroup()
{
    // Size 16 stops at 8 bits and 48 has no 4-bit image, so the rows can tell a choice by size
    // from a choice by depth.
    return {entry(16, 4), entry(16, 8), entry(32, 4), entry(32, 8), entry(32, 32), entry(48, 8), entry(48, 32)};
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in this order. A slot
// ending in _data is not a test itself but fills the table for the slot without that ending, so
// the two names must be changed together.
class TestIconResources : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countIcons_data();
    void countIcons();
    void truncatedFiles_data();
    void truncatedFiles();

    void chooseEntry_data();
    void chooseEntry();
    void groupsInDirectoryOrder_data();
    void groupsInDirectoryOrder();
    void numericIdsKeepTheFileOrder();

    void decodedPixels_data();
    void decodedPixels();
    void cutOffMaskMeansOpaque();
    void scaling_data();
    void scaling();
    void pngSizeCheckedBeforeDecoding_data();
    void pngSizeCheckedBeforeDecoding();

    void damagedFiles_data();
    void damagedFiles();
    void randomDamage_data();
    void randomDamage();

    void writeCorpus();
};

// ---- counting -----------------------------------------------------------------------------

void TestIconResources::countIcons_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("count");

    // Two images in one group are one icon in two forms, so every file made of this group alone
    // must count 1.
    const Group one = {entry(16, 4), entry(32, 8)};
    for (const QString &kind : programKinds) {
        const QByteArray k = kind.toLatin1();
        QTest::newRow(k + " no groups") << makeFile(kind, {}) << 0;
        QTest::newRow(k + " one group") << makeFile(kind, {one}) << 1;
        QTest::newRow(k + " three groups") << makeFile(kind, {one, {entry(48, 32)}, {entry(16, 1)}}) << 3;
        // There are three names for four groups: an empty name, or none at all, leaves a group
        // numeric. Both kinds must be counted, here two and two.
        QTest::newRow(k + " named and numeric") << makeFile(kind, {one, one, one, one}, {.names = {u"b"_s, QString(), u"a"_s}}) << 4;
    }
    // All 300 directory entries must be counted, so a cap on the count cannot be lower than that.
    std::vector<Group> many(300, Group{entry(16, 1)});
    QTest::newRow("pe32 300 groups") << IconFixtures::pe32File(many) << 300;
    QTest::newRow("pe32 with code") << IconFixtures::pe32File({one, one}, {.codeBytes = 5000}) << 2;
    QTest::newRow("ne with code") << IconFixtures::neFile({one, one}, {.codeBytes = 5000}) << 2;
    QTest::newRow("ico") << IconFixtures::icoFile(one) << 1;
    QTest::newRow("ico of one png") << IconFixtures::icoFile({pngEntry(256)}) << 1;

    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("text") << QByteArray("This is not a program, just some text that is long enough to hold a header.\n") << 0;
    QByteArray dos("MZ");
    // The padding makes the header long enough for e_lfanew at 0x3c to be read, and read as 0. The
    // row with only the two letters covers the case where it cannot be read.
    dos.resize(0x200, '\0');
    QTest::newRow("DOS program") << dos << 0; // e_lfanew 0 points to "MZ"
    QTest::newRow("only MZ") << QByteArray("MZ") << 0;
    QTest::newRow("png file") << IconFixtures::pngData(IconFixtures::pattern(32, 1)) << 0;
    QByteArray cursor = IconFixtures::icoFile(one);
    // The second word of the header is the type, 1 for icons and 2 for cursors. The rest stays a
    // well-formed directory, so only the type can lead to 0.
    IconFixtures::put16(cursor, 2, 2);
    QTest::newRow("cursor file") << cursor << 0;
    QByteArray emptyIco = IconFixtures::icoFile(one);
    // The third word is the number of entries. The images are still in the file, but none is
    // listed.
    IconFixtures::put16(emptyIco, 4, 0);
    QTest::newRow("ico with no entries") << emptyIco << 0;
}

void TestIconResources::countIcons()
{
    QFETCH(QByteArray, file);
    QFETCH(int, count);
    QCOMPARE(IconResources::countIcons(file), count);
}

void TestIconResources::truncatedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    // The groups mix depths, a width of 13 that needs row padding and a PNG, so the cuts fall in
    // many kinds of structure. The .ico holds only the first group.
    const std::vector<Group> groups = {{entry(16, 4), entry(32, 32)}, {entry(13, 1), entry(32, 8), pngEntry(24)}};
    for (const QString &kind : allKinds) {
        QTest::newRow(kind.toLatin1()) << makeFile(kind, groups);
    }
}

// Every prefix of a file counts no more icons than the file, and reads only within itself.
void TestIconResources::truncatedFiles()
{
    QFETCH(QByteArray, file);
    const int full = IconResources::countIcons(file);
    // The whole file must give an icon, otherwise the loop over its prefixes would pass without
    // proving anything.
    QVERIFY(full >= 1);
    QVERIFY(!IconResources::icon(file, 0).isNull());
    for (qsizetype size = 0; size < file.size(); ++size) {
        // A new block for each length puts the end of the allocation right at the cut, so even one
        // byte read too far is noticed.
        const ExactCopy cut(QByteArrayView(file).first(size));
        QVERIFY2(IconResources::countIcons(cut.view()) <= full, qPrintable(u"size %1"_s.arg(size)));
        const QString problem = checkInvariants(cut.view());
        QVERIFY2(problem.isEmpty(), qPrintable(u"size %1: %2"_s.arg(size).arg(problem)));
    }
}

// ---- choosing -----------------------------------------------------------------------------

void TestIconResources::chooseEntry_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<int>("id"); // the RT_ICON ID; in an .ico the position + 1
    QTest::addColumn<bool>("png");

    for (const QString &kind : allKinds) {
        const QByteArray k = kind.toLatin1() + ' ';
        const QByteArray file = makeFile(kind, {choiceGroup()});
        // All these rows expect a DIB, hence the fixed false for png. The test compares the height
        // with the expected width, since every image in the group is square.
        const auto row = [&](const char *name, int size, int depth, int width, int bitCount, int id) {
            QTest::newRow(k + name) << file << QSize(size, size) << depth << width << bitCount << id << false;
        };
        row("exact size and depth", 32, 32, 32, 32, 5);
        row("exact at 8 bits", 32, 8, 32, 8, 4);
        row("exact at 4 bits", 32, 4, 32, 4, 3);
        // A depth is an upper limit where one can be met: of 4, 8 and 32 bits at this size, 8 is
        // the highest that does not exceed 24. In the next row nothing is within 1 bit, so the
        // lowest depth, 4, is taken.
        row("highest depth within 24", 32, 24, 32, 8, 4);
        row("lowest depth above 1", 32, 1, 32, 4, 3);
        row("16 at the highest it has", 16, 32, 16, 8, 2);
        // Asked for 24, the images of 16 and 32 are equally far away; the larger one wins, because
        // shrinking keeps more detail than enlarging. Only when nothing is larger, as for 64
        // below, is the closest smaller one used.
        row("closest larger", 24, 32, 32, 32, 5);
        row("closest larger, not the largest", 40, 32, 48, 32, 7);
        row("closest smaller", 64, 32, 48, 32, 7);
        row("closest smaller at 8 bits", 64, 8, 48, 8, 6);
        row("larger beats smaller", 8, 32, 16, 8, 2);
        QTest::newRow(k + "not square") << file << QSize(32, 16) << 32 << 32 << 32 << 5 << false;
    }
    // The wanted images are second and third here, so a reader that just takes the first entry
    // fails.
    const QByteArray descending = IconFixtures::pe32File({{entry(48, 32), entry(32, 32), entry(16, 32)}});
    QTest::newRow("not the first one") << descending << QSize(32, 32) << 32 << 32 << 32 << 2 << false;
    QTest::newRow("last one") << descending << QSize(16, 16) << 32 << 16 << 32 << 3 << false;
    // The two differ only in their seed, so size and depth cannot decide and the earlier entry
    // must win.
    const QByteArray twins = IconFixtures::pe32File({{entry(32, 8, 1), entry(32, 8, 2)}});
    QTest::newRow("equal ones: the first") << twins << QSize(32, 32) << 32 << 32 << 8 << 1 << false;
    const QByteArray withPng = IconFixtures::pe64File({{entry(32, 8), pngEntry(256)}});
    QTest::newRow("png exact") << withPng << QSize(256, 256) << 32 << 256 << 32 << 2 << true;
    // Larger goes before nearer: 256 is 208 pixels away from 48 and 32 only 16, yet the 256-pixel
    // image is expected. In the next row the exact size wins although it has only 8 bits against
    // 32.
    QTest::newRow("png as the closest larger") << withPng << QSize(48, 48) << 32 << 256 << 32 << 2 << true;
    QTest::newRow("not the png") << withPng << QSize(32, 32) << 32 << 32 << 8 << 1 << false;
    // a 256-pixel DIB says 0 in the group's byte fields; the size is taken from its own header
    const QByteArray big = IconFixtures::neFile({{entry(256, 8), entry(48, 8)}});
    // Were the 0 taken as a width, the 256-pixel image would look smallest and the one of 48 would
    // be chosen for 200.
    QTest::newRow("256 from the header") << big << QSize(200, 200) << 32 << 256 << 8 << 1 << false;
}

void TestIconResources::chooseEntry()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(int, depth);
    QFETCH(int, width);
    QFETCH(int, bitCount);
    QFETCH(int, id);
    QFETCH(bool, png);

    // The programs made here start with "MZ", so one icon without that start means an .ico. Its
    // resourceId is the position from 0, while the rows give IDs from 1.
    const bool ico = IconResources::countIcons(file) == 1 && !file.startsWith("MZ");
    const std::optional<IconResources::EntryInfo> info = IconResources::chooseEntry(file, 0, size, depth);
    QVERIFY(info);
    QCOMPARE(info->width, width);
    QCOMPARE(info->height, width);
    QCOMPARE(info->bitCount, bitCount);
    QCOMPARE(info->resourceId, ico ? id - 1 : id);
    QCOMPARE(info->png, png);
    // Whatever entry was chosen, the image comes back in exactly the size asked for, including the
    // 32x16 of the row that is not square.
    QCOMPARE(IconResources::icon(file, 0, size, depth).size(), size);
}

void TestIconResources::groupsInDirectoryOrder_data()
{
    QTest::addColumn<QByteArray>("file");
    // each group has one image of a size of its own; named ones come first, sorted by name
    const std::vector<Group> groups = {{entry(16, 8)}, {entry(24, 8)}, {entry(32, 8)}, {entry(48, 8)}, {entry(20, 8)}};
    const Options options{.names = {QString(), u"zeta"_s, QString(), u"Alpha"_s}};
    for (const QString &kind : programKinds) {
        QTest::newRow(kind.toLatin1()) << makeFile(kind, groups, options);
    }
}

void TestIconResources::groupsInDirectoryOrder()
{
    QFETCH(QByteArray, file);
    const QList<int> widths = {48, 24, 16, 32, 20}; // ALPHA, ZETA, #1, #3, #5
    QCOMPARE(IconResources::countIcons(file), int(widths.size()));
    for (int i = 0; i < widths.size(); ++i) {
        // With a single image in each group, the size asked for cannot affect the choice, and the
        // width found tells which group the index led to.
        const std::optional<IconResources::EntryInfo> info = IconResources::chooseEntry(file, i, QSize(16, 16));
        QVERIFY(info);
        QCOMPARE(info->width, widths.at(i));
    }
    // The index just past the end and a negative one must give nothing, not the nearest group.
    QVERIFY(!IconResources::chooseEntry(file, int(widths.size())));
    QVERIFY(!IconResources::chooseEntry(file, -1));
    QVERIFY(IconResources::icon(file, int(widths.size())).isNull());
}

// A directory whose IDs are not ascending is taken in the order it lists them.
void TestIconResources::numericIdsKeepTheFileOrder()
{
    Layout layout;
    QByteArray file = IconFixtures::pe32File({{entry(16, 8)}, {entry(48, 8)}}, {.layout = &layout});
    // A directory entry is 8 bytes, the ID and then the offset of what it leads to. Swapping whole
    // entries keeps each ID with its own group, so the directory now lists ID 2 before ID 1.
    const qsizetype first = layout.groupEntries.at(0);
    const qsizetype second = layout.groupEntries.at(1);
    // The first replacement overwrites these bytes, so they are copied beforehand.
    const QByteArray a = file.mid(first, 8);
    file.replace(first, 8, file.mid(second, 8));
    file.replace(second, 8, a);
    QCOMPARE(IconResources::chooseEntry(file, 0)->width, 48);
    QCOMPARE(IconResources::chooseEntry(file, 1)->width, 16);
}

// ---- decoding -----------------------------------------------------------------------------

void TestIconResources::decodedPixels_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Entry>("image");

    // Widths of 13, 21 and 15 make rows that do not fill a multiple of 4 bytes: 15 pixels at 24
    // bits are 45 bytes, padded to 48. In the entries written out in full, the fourth value asks
    // for bit fields and the fifth for alpha bytes that are all 0.
    const QList<std::pair<const char *, Entry>> images = {
        {"1 bit", entry(32, 1)},
        {"1 bit, 13 wide", entry(13, 1)},
        {"4 bits", entry(32, 4)},
        {"4 bits, 21 wide", entry(21, 4)},
        {"8 bits", entry(32, 8)},
        {"8 bits, 48", entry(48, 8)},
        {"16 bits 5-5-5", entry(32, 16)},
        {"16 bits 5-6-5", Entry{IconFixtures::pattern(32, 7), 16, false, true}},
        {"24 bits", entry(32, 24)},
        {"24 bits, 15 wide", entry(15, 24)},
        {"32 bits with alpha", entry(32, 32)},
        {"32 bits, alpha all 0", Entry{IconFixtures::pattern(32, 9), 32, false, false, true}},
        {"32 bits, bit fields", Entry{IconFixtures::pattern(32, 11), 32, false, true}},
        {"png", pngEntry(32)},
        {"png, 256", pngEntry(256)},
    };
    for (const QString &kind : allKinds) {
        for (const auto &[name, image] : images) {
            QTest::newRow((kind.toLatin1() + ' ' + name).constData()) << kind << image;
        }
    }
}

void TestIconResources::decodedPixels()
{
    QFETCH(QString, kind);
    QFETCH(Entry, image);

    // next to an image of another size, which must not be the one decoded
    const QByteArray file = makeFile(kind, {{entry(image.image.width() == 16 ? 24 : 16, 8, 3), image}});
    // Asking for the image's own size avoids scaling, so the pixels can be compared without an
    // allowance.
    const QImage icon = IconResources::icon(file, 0, image.image.size());
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.format(), QImage::Format_ARGB32);
    const QImage wanted = IconFixtures::expected(image);
    QCOMPARE(IconFixtures::differingPixels(icon, wanted), 0);
    // the transparent corner and an opaque pixel, in case expected() and the reader agree on a mistake
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    // This also covers the image whose alpha is all 0: its centre must be opaque, so the
    // transparency there has to come from the mask and not from the alpha bytes.
    QCOMPARE(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255);
}

void TestIconResources::cutOffMaskMeansOpaque()
{
    Layout layout;
    const Entry image = entry(32, 4);
    QByteArray file = IconFixtures::icoFile({image}, &layout);
    // The header is 40 bytes, the 16 colours take 4 bytes each and 32 rows of 4-bit pixels take 16
    // bytes each: 40 + 64 + 512 = 616. The AND mask would start there.
    const qsizetype xorEnd = 40 + 16 * 4 + 16 * 32;
    // Cutting here leaves every colour pixel but no byte of the mask. It works because the file
    // holds this one image, with nothing after it. The directory entry still states the full size,
    // which must not cause a refusal.
    file.truncate(layout.iconData.at(0) + xorEnd);
    const QImage icon = IconResources::icon(file, 0);
    QVERIFY(!icon.isNull());
    const QImage wanted = IconFixtures::expected(image);
    QCOMPARE(icon.pixel(0, 0), qRgb(0, 0, 0)); // the XOR colour under the mask, now shown
    // This pixel is opaque with the mask too, so its colour must be the same as in the uncut
    // image.
    QCOMPARE(icon.pixel(16, 16), wanted.pixel(16, 16));
}

void TestIconResources::scaling_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QImage>("source"); // the image that gets scaled, as decoded

    const Entry big = entry(48, 32);
    const Entry small = entry(16, 24);
    const Entry mid = entry(32, 32);
    QTest::newRow("48 to 32") << IconFixtures::pe32File({{big}}) << QSize(32, 32) << IconFixtures::expected(big);
    QTest::newRow("48 to 32, ne") << IconFixtures::neFile({{big}}) << QSize(32, 32) << IconFixtures::expected(big);
    QTest::newRow("16 up to 32") << IconFixtures::pe64File({{small}}) << QSize(32, 32) << IconFixtures::expected(small);
    // Neither image reaches 48, so the closest smaller one, 32, has to be the source and not the
    // first entry.
    QTest::newRow("32 up to 48") << IconFixtures::icoFile({small, mid}) << QSize(48, 48) << IconFixtures::expected(mid);
    QTest::newRow("png 256 to 32") << IconFixtures::icoFile({pngEntry(256)}) << QSize(32, 32) << IconFixtures::expected(pngEntry(256));
    // The aspect ratio is not kept: a square image is stretched to fill the size asked for.
    QTest::newRow("32 to 20x40") << IconFixtures::pe32File({{mid}}) << QSize(20, 40) << IconFixtures::expected(mid);
}

void TestIconResources::scaling()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QFETCH(QImage, source);

    const QImage icon = IconResources::icon(file, 0, size);
    QCOMPARE(icon.size(), size);
    QCOMPARE(icon.format(), QImage::Format_ARGB32);
    const QImage reference = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // An allowance of 2 leaves room for rounding, as the reader need not scale with the same steps
    // as QImage.
    QCOMPARE(IconFixtures::differingPixels(icon, reference, 2), 0);
    // a smooth scale, not every other pixel: a 2x2 nearest-neighbour block would repeat exactly
    const QImage rough = source.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QVERIFY(IconFixtures::differingPixels(icon, rough) > 0);
}

void TestIconResources::pngSizeCheckedBeforeDecoding_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("accepted");
    // The limit is 1024 on each side separately, so both sides are tried at the limit and one
    // above it.
    QTest::newRow("1024 wide") << QSize(1024, 1) << true;
    QTest::newRow("1025 wide") << QSize(1025, 1) << false;
    QTest::newRow("1024 high") << QSize(2, 1024) << true;
    QTest::newRow("1025 high") << QSize(2, 1025) << false;
    QTest::newRow("4000 wide") << QSize(4000, 1) << false;
}

// A valid PNG that would decode fine, but is larger than an icon may be: its IHDR alone decides.
void TestIconResources::pngSizeCheckedBeforeDecoding()
{
    QFETCH(QSize, size);
    QFETCH(bool, accepted);
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined contents, so it is filled before it is encoded.
    image.fill(qRgba(10, 200, 30, 255));
    // The small PNG is what remains when the large one is refused, so the test can tell a refused
    // image from a refused file.
    const QByteArray file = IconFixtures::icoFile({pngEntry(16), Entry{image, 32, true}});
    QCOMPARE(IconResources::countIcons(file), 1);
    // The request is held to 1024 on each side: 4000x1 asks for 1024x1. An accepted image then
    // matches exactly, and for a refused one only the 16x16 is left.
    const std::optional<IconResources::EntryInfo> info = IconResources::chooseEntry(file, 0, size.boundedTo(QSize(1024, 1024)));
    QVERIFY(info);
    QCOMPARE(QSize(info->width, info->height), accepted ? size : QSize(16, 16));
    // The decoder is also called directly, since it has to keep the limit without the choice of
    // entry before it.
    QCOMPARE(IconImage::decode(IconFixtures::pngData(image)).isNull(), !accepted);
}

// ---- damage -------------------------------------------------------------------------------

void TestIconResources::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("count"); // -1: any, up to MaxDirectoryEntries
    QTest::addColumn<bool>("hasIcon");

    using IconFixtures::get16;
    using IconFixtures::get32;
    using IconFixtures::put16;
    using IconFixtures::put32;

    // a PE32 with one group of two images; the 32-bit one is the one chosen for 32x32
    Layout pe;
    const QByteArray peBase = IconFixtures::pe32File({{entry(16, 8), entry(32, 32)}}, {.layout = &pe});
    // The 4-byte signature and the 20-byte file header come before the optional header.
    const qsizetype optional = pe.header + 24;
    // In a PE32 the data directories start 96 bytes into the optional header. Each takes 8 bytes
    // and the resources are the third, hence 2 * 8 = 16. A PE32+ has them elsewhere, so this
    // offset fits only this base file.
    const qsizetype resourceEntry = optional + 96 + 16;
    // Offsets inside the resource tree count from the start of the resources, not of the file.
    const auto rel = [&](qsizetype offset) { return quint32(offset - pe.resources); };
    // A directory has a 16-byte header followed by its entries. The second half of an entry, 4
    // bytes in, holds the offset; its top bit is set for a subdirectory and clear for a data
    // entry.
    const qsizetype groupLanguageEntry = pe.groupLanguages.at(0) + 16;
    const qsizetype groupDataEntry = pe.resources + get32(peBase, groupLanguageEntry + 4);
    // The file is taken by value, so a change leaves the base file intact for the next row.
    const auto damaged = [](QByteArray file, const std::function<void(QByteArray &)> &change) {
        change(file);
        return file;
    };
    const auto row = [](const char *name, const QByteArray &file, int count, bool hasIcon) { QTest::newRow(name) << file << count << hasIcon; };

    // The undamaged file must work, otherwise the rows that expect nothing would pass for the
    // wrong reason.
    row("intact pe32", peBase, 1, true);
    row("e_lfanew beyond the file", damaged(peBase, [](QByteArray &f) { put32(f, 0x3c, 0x7fffffff); }), 0, false);
    // Two bytes are left at that place, too few for the 4-byte signature.
    row("e_lfanew at the very end", damaged(peBase, [](QByteArray &f) { put32(f, 0x3c, quint32(f.size() - 2)); }), 0, false);
    // Adding the 4 bytes of the signature in 32 bits would wrap from 0xfffffffe to 2 and seem to
    // lie within the file.
    row("e_lfanew near 4 GB", damaged(peBase, [](QByteArray &f) { put32(f, 0x3c, 0xfffffffe); }), 0, false);
    row("LE signature", damaged(peBase, [&](QByteArray &f) { f.replace(pe.header, 4, QByteArray("LE\0\0", 4)); }), 0, false);
    row("ROM optional header", damaged(peBase, [&](QByteArray &f) { put16(f, optional, 0x107); }), 0, false);
    row("optional header size 2", damaged(peBase, [&](QByteArray &f) { put16(f, pe.header + 20, 2); }), 0, false);
    row("optional header beyond the file", damaged(peBase, [&](QByteArray &f) { put16(f, pe.header + 20, 0xffff); }), 0, false);
    // The resource directory is the third, so with two listed its bytes are there but do not
    // count.
    row("two data directories", damaged(peBase, [&](QByteArray &f) { put32(f, optional + 92, 2); }), 0, false);
    row("no resource directory", damaged(peBase, [&](QByteArray &f) { put32(f, resourceEntry, 0); }), 0, false);
    row("resources outside every section", damaged(peBase, [&](QByteArray &f) { put32(f, resourceEntry, 0x900000); }), 0, false);
    row("resources in the zero-filled tail",
        damaged(peBase,
                [&](QByteArray &f) {
                    // The section becomes larger in memory than in the file, and the resources are
                    // moved to the first address after its raw data. That address belongs to the
                    // section but has no bytes in the file. The section is taken to be loaded at
                    // 0x1000.
                    put32(f, pe.resourceSectionHeader + 8, 0x10000); // VirtualSize
                    put32(f, resourceEntry, 0x1000 + get32(f, pe.resourceSectionHeader + 16));
                }),
        0,
        false);
    row("section data beyond the file", damaged(peBase, [&](QByteArray &f) { put32(f, pe.resourceSectionHeader + 20, 0x7ffff000); }), 0, false);
    row("section data near 4 GB", damaged(peBase, [&](QByteArray &f) { put32(f, pe.resourceSectionHeader + 20, 0xfffffe00); }), 0, false);
    row("section raw size 0", damaged(peBase, [&](QByteArray &f) { put32(f, pe.resourceSectionHeader + 16, 0); }), 0, false);
    // A size that is too large is not fatal: the resources themselves are all in the file, so the
    // icon must still be found.
    row("section raw size 4 GB", damaged(peBase, [&](QByteArray &f) { put32(f, pe.resourceSectionHeader + 16, 0xffffffff); }), 1, true);
    // The real section headers come first, so the resources must be found in spite of the listed
    // ones that do not exist.
    row("65535 sections listed", damaged(peBase, [&](QByteArray &f) { put16(f, pe.header + 6, 0xffff); }), 1, true);
    row("no sections", damaged(peBase, [&](QByteArray &f) { put16(f, pe.header + 6, 0); }), 0, false);

    // the resource tree
    row("type directory loops to the root", damaged(peBase, [&](QByteArray &f) { put32(f, pe.resources + 16 + 8 + 4, 0x80000000u); }), 0, false);
    row("type entry is data", damaged(peBase, [&](QByteArray &f) { put32(f, pe.resources + 16 + 8 + 4, rel(pe.groupDirectory)); }), 0, false);
    row("type directory beyond the section", damaged(peBase, [&](QByteArray &f) { put32(f, pe.resources + 16 + 8 + 4, 0x80fffff0u); }), 0, false);
    // As with the sections, the true entries are at the front and stay usable under an exaggerated
    // count.
    row("root lists 60000 entries", damaged(peBase, [&](QByteArray &f) { put16(f, pe.resources + 14, 60000); }), 1, true);
    // Named entries come before numeric ones, so this count turns the real types into named ones
    // and the numeric group type is not found.
    row("root lists 65535 named ones", damaged(peBase, [&](QByteArray &f) { put16(f, pe.resources + 12, 0xffff); }), 0, false);
    // Here and in the rows below, the entry in the group directory is still counted although it
    // leads nowhere, so the count stays 1 while the icon is null.
    row("group loops to the root", damaged(peBase, [&](QByteArray &f) { put32(f, pe.groupEntries.at(0) + 4, 0x80000000u); }), 1, false);
    row("group loops to its own directory",
        damaged(peBase, [&](QByteArray &f) { put32(f, pe.groupEntries.at(0) + 4, 0x80000000u | rel(pe.groupDirectory)); }),
        1,
        false);
    row("group beyond the section", damaged(peBase, [&](QByteArray &f) { put32(f, pe.groupEntries.at(0) + 4, 0xfffffff0u); }), 1, false);
    // The levels are type, name and language, and below them must be data. Here the language entry
    // leads to yet another directory.
    row("fourth level", damaged(peBase, [&](QByteArray &f) { put32(f, groupLanguageEntry + 4, 0x80000000u | rel(pe.iconDirectory)); }), 1, false);
    row("no language", damaged(peBase, [&](QByteArray &f) { put16(f, pe.groupLanguages.at(0) + 14, 0); }), 1, false);
    // The first group is intact and must still work. How many of the other listed entries are
    // counted depends on the bytes that follow, so the count is only bounded.
    row("group directory lists 60000", damaged(peBase, [&](QByteArray &f) { put16(f, pe.groupDirectory + 14, 60000); }), -1, true);
    row("data entry beyond the section", damaged(peBase, [&](QByteArray &f) { put32(f, groupLanguageEntry + 4, 0x7ffffff0u); }), 1, false);
    row("data RVA outside the sections", damaged(peBase, [&](QByteArray &f) { put32(f, groupDataEntry, 0x5000000); }), 1, false);
    row("data size 4 GB", damaged(peBase, [&](QByteArray &f) { put32(f, groupDataEntry + 4, 0xffffffff); }), 1, true);
    // The header takes 6 bytes and each entry 14, so this size covers one entry of the two that
    // are listed. The group is refused as a whole, even though its first entry is complete.
    row("data size cuts the entries", damaged(peBase, [&](QByteArray &f) { put32(f, groupDataEntry + 4, 6 + 14); }), 1, false);
    row("data size 0", damaged(peBase, [&](QByteArray &f) { put32(f, groupDataEntry + 4, 0); }), 1, false);

    // the group
    const qsizetype group = pe.groupData.at(0);
    row("group of 5000", damaged(peBase, [&](QByteArray &f) { put16(f, group + 4, 5000); }), 1, false);
    row("group of 257", damaged(peBase, [&](QByteArray &f) { put16(f, group + 4, 257); }), 1, false);
    row("group of none", damaged(peBase, [&](QByteArray &f) { put16(f, group + 4, 0); }), 1, false);
    row("cursor group", damaged(peBase, [&](QByteArray &f) { put16(f, group + 2, 2); }), 1, false);
    // The size of the second image is 8 bytes into its entry. It is only a claim and must not keep
    // the image from being read.
    row("group lies about sizes", damaged(peBase, [&](QByteArray &f) { put32(f, group + 6 + 14 + 8, 0xffffffff); }), 1, true);
    // The ID is 12 bytes into an entry. No image has the ID 99, so the first image of the group
    // has to stand in; with both IDs wrong, as in the next row, nothing is left.
    row("one image missing", damaged(peBase, [&](QByteArray &f) { put16(f, group + 6 + 14 + 12, 99); }), 1, true);
    row("every image missing",
        damaged(peBase,
                [&](QByteArray &f) {
                    put16(f, group + 6 + 12, 98);
                    put16(f, group + 6 + 14 + 12, 99);
                }),
        1,
        false);

    // the image: groups of one 32x32 image at 32, 8 or 24 bits
    const QByteArray dibBase = IconFixtures::pe32File({{entry(32, 32)}});
    const QByteArray dib8Base = IconFixtures::pe32File({{entry(32, 8)}});
    const QByteArray dib24Base = IconFixtures::pe32File({{entry(32, 24)}});
    Layout one;
    // Called only for the layout. Its offsets are used on the 8-bit and 24-bit files as well, so
    // the first image must start at the same place in all three.
    IconFixtures::pe32File({{entry(32, 32)}}, {.layout = &one});
    const qsizetype dib = one.iconData.at(0);
    // Each row has a single image, so with that one damaged there is nothing to fall back on: one
    // icon counted, none decoded. An empty base stands for the 32-bit file.
    const auto dibRow = [&](const char *name, const std::function<void(QByteArray &)> &change, const QByteArray &base = QByteArray()) {
        QByteArray file = base.isEmpty() ? dibBase : base;
        change(file);
        QTest::newRow(name) << file << 1 << false;
    };
    dibRow("width 100000", [&](QByteArray &f) { put32(f, dib + 4, 100000); });
    dibRow("width 1025", [&](QByteArray &f) { put32(f, dib + 4, 1025); });
    dibRow("width 0", [&](QByteArray &f) { put32(f, dib + 4, 0); });
    dibRow("width negative", [&](QByteArray &f) { put32(f, dib + 4, quint32(-32)); });
    // The height in an icon's header covers the colours and the mask, so it is twice the image's:
    // 64 for 32 rows. That is why 2050 below is one row too many, at 1025, and 2000 is within the
    // limit but needs 1000 rows of data.
    dibRow("height 0", [&](QByteArray &f) { put32(f, dib + 8, 0); });
    dibRow("height top-down", [&](QByteArray &f) { put32(f, dib + 8, quint32(-64)); });
    dibRow("height 2050", [&](QByteArray &f) { put32(f, dib + 8, 2050); });
    dibRow("height beyond the data", [&](QByteArray &f) { put32(f, dib + 8, 2000); });
    dibRow("depth 0", [&](QByteArray &f) { put16(f, dib + 14, 0); });
    dibRow("depth 7", [&](QByteArray &f) { put16(f, dib + 14, 7); });
    dibRow("depth 64", [&](QByteArray &f) { put16(f, dib + 14, 64); });
    dibRow("core header", [&](QByteArray &f) { put32(f, dib, 12); });
    dibRow("header 4 GB", [&](QByteArray &f) { put32(f, dib, 0xffffffff); });
    // One more than the 124 bytes of the largest standard header, BITMAPV5HEADER.
    dibRow("header 125", [&](QByteArray &f) { put32(f, dib, 125); });
    dibRow("RLE8", [&](QByteArray &f) { put32(f, dib + 16, 1); });
    dibRow("JPEG", [&](QByteArray &f) { put32(f, dib + 16, 4); });
    dibRow(
        "bit fields on 24 bits",
        [&](QByteArray &f) { put32(f, dib + 16, 3); },
        dib24Base);
    // At 4 bytes a colour this table takes exactly 4 GB, which in 32 bits wraps to 0 and would
    // seem to fit.
    dibRow("table of 1G colours on 32 bits", [&](QByteArray &f) { put32(f, dib + 32, 0x40000000); });
    dibRow(
        "8 bits cut in the pixels",
        [&](QByteArray &f) { put32(f, one.resources + get32(f, one.groupLanguages.at(0) - 24 + 20) + 4, 40 + 240 * 4 + 100); },
        dib8Base);
    // Set up apart from dibRow, which expects no icon: this count is held to what 8 bits can
    // index, and the icon must still be decoded.
    QByteArray stretched8 = dib8Base;
    put32(stretched8, dib + 32, 0xffffffff); // the table taken as 256 entries, still within the data
    QTest::newRow("8 bits, 4G colours used") << stretched8 << 1 << true;

    Layout png;
    const QByteArray pngBase = IconFixtures::icoFile({pngEntry(32)}, &png);
    // The PNG signature takes 8 bytes. In the IHDR chunk the length and the type come first, then
    // the width at 8, the height at 12 and the colour type at 17, with numbers in big-endian
    // order, unlike the rest of the file.
    const qsizetype ihdr = png.iconData.at(0) + 8;
    const auto pngRow = [&](const char *name, const std::function<void(QByteArray &)> &change) {
        QByteArray file = pngBase;
        change(file);
        QTest::newRow(name) << file << 1 << false;
    };
    pngRow("png 5000 wide", [&](QByteArray &f) { qToBigEndian<quint32>(5000, f.data() + ihdr + 8); });
    pngRow("png 0 high", [&](QByteArray &f) { qToBigEndian<quint32>(0, f.data() + ihdr + 12); });
    pngRow("png colour type 5", [&](QByteArray &f) { f[ihdr + 17] = 5; });
    pngRow("png without IHDR", [&](QByteArray &f) { f.replace(ihdr + 4, 4, "IDAT"); });
    // The last 16 bytes are the checksum of the pixel data and the empty IEND chunk, so the
    // overwritten bytes are compressed pixels. The header stays valid and the failure comes only
    // in decoding.
    pngRow("png pixels damaged", [&](QByteArray &f) { f.replace(f.size() - 40, 20, QByteArray(20, 'x')); });
    // The whole IHDR chunk is 25 bytes: length, type, 13 bytes of data and checksum. The size can
    // be read, but there are no pixels.
    pngRow("png cut after IHDR", [&](QByteArray &f) { f.truncate(ihdr + 25); });

    // NE
    Layout ne;
    const QByteArray neBase = IconFixtures::neFile({{entry(16, 8), entry(32, 32)}}, {.layout = &ne});
    row("intact ne", neBase, 1, true);
    row("ne resource table beyond the file", damaged(neBase, [&](QByteArray &f) { put16(f, ne.header + 0x24, 0xfff0); }), 0, false);
    // The word at 0x24 is where the resource table starts and the one at 0x26 where the next table
    // starts. When both are equal, the resource table is empty.
    row("ne without resource table", damaged(neBase, [&](QByteArray &f) { put16(f, ne.header + 0x24, get16(f, ne.header + 0x26)); }), 0, false);
    row("ne shift 40", damaged(neBase, [&](QByteArray &f) { put16(f, ne.resources, 40); }), 0, false);
    // Offsets in the table are shifted left by this number. At 24 even an offset of 1 means 16 MB,
    // so the group is listed but its data is outside the file; a shift of 40 above makes the table
    // itself invalid.
    row("ne shift 24", damaged(neBase, [&](QByteArray &f) { put16(f, ne.resources, 24); }), 1, false);
    row("ne group beyond the file", damaged(neBase, [&](QByteArray &f) { put16(f, ne.groupEntries.at(0), 0xffff); }), 1, false);
    row("ne group of length 0", damaged(neBase, [&](QByteArray &f) { put16(f, ne.groupEntries.at(0) + 2, 0); }), 1, false);
    row("ne group length beyond the file", damaged(neBase, [&](QByteArray &f) { put16(f, ne.groupEntries.at(0) + 2, 0xffff); }), 1, true);
    // The first group is still in place; the number of further ones is only bounded, as for the PE
    // file above.
    row("ne lists 5000 groups", damaged(neBase, [&](QByteArray &f) { put16(f, ne.groupDirectory + 2, 5000); }), -1, true);
    // The icons are listed before the groups, and 5000 entries of 12 bytes lead 60000 bytes on,
    // past the file. The group list is not reached, so nothing is counted.
    row("ne lists 5000 icons", damaged(neBase, [&](QByteArray &f) { put16(f, ne.iconDirectory + 2, 5000); }), 0, false);
    // The 12 bytes before the group list are the last icon entry, with its ID 6 bytes in. Numeric
    // IDs have the top bit set, so a plain 2 no longer means icon 2, but the group still has its
    // first image.
    row("ne icon ID without the integer bit", damaged(neBase, [&](QByteArray &f) { put16(f, ne.groupDirectory - 12 + 6, 2); }), 1, true);
    row("ne icons beyond the file",
        damaged(neBase,
                [&](QByteArray &f) {
                    // The entries start after the 8 bytes that head the list and are 12 bytes
                    // each, so 8 and 20 are the offsets of the two images.
                    put16(f, ne.iconDirectory + 8, 0xfff0);
                    put16(f, ne.iconDirectory + 20, 0xfff0);
                }),
        1,
        false);
    // Keeps the head of the list and its one group, but not the zero word that ends the types. The
    // group is counted, while the data behind the table is gone.
    row("ne type list without an end", damaged(neBase, [&](QByteArray &f) { f.truncate(ne.groupDirectory + 8 + 12); }), 1, false);

    // ICO
    Layout ico;
    const QByteArray icoBase = IconFixtures::icoFile({entry(16, 8), entry(32, 32)}, &ico);
    row("ico of 5000", damaged(icoBase, [](QByteArray &f) { put16(f, 4, 5000); }), 0, false);
    row("ico of 257", damaged(icoBase, [](QByteArray &f) { put16(f, 4, 257); }), 0, false);
    row("ico reserved 1", damaged(icoBase, [](QByteArray &f) { put16(f, 0, 1); }), 0, false);
    row("ico offsets beyond the file",
        damaged(icoBase,
                [](QByteArray &f) {
                    // After the 6-byte header, each entry takes 16 bytes, with the size at 8 and
                    // the offset at 12. Unlike a too large size below, an offset outside the file
                    // leaves nothing to read.
                    put32(f, 6 + 12, 0x7fffffff);
                    put32(f, 6 + 16 + 12, 0xffffffff);
                }),
        1,
        false);
    row("ico sizes 4 GB",
        damaged(icoBase,
                [](QByteArray &f) {
                    put32(f, 6 + 8, 0xffffffff);
                    put32(f, 6 + 16 + 8, 0xffffffff);
                }),
        1,
        true);
    // Two entries need 6 + 32 = 38 bytes and only 30 are kept. A directory that is not complete
    // counts no icon, although its first entry is whole.
    row("ico entry table cut", icoBase.first(6 + 16 + 8), 0, false);
}

void TestIconResources::damagedFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(int, count);
    QFETCH(bool, hasIcon);

    const ExactCopy copy(file);
    const int counted = IconResources::countIcons(copy.view());
    if (count >= 0) {
        QCOMPARE(counted, count);
    } else {
        // The undamaged first group has to be counted in any case, so 0 would be wrong here too.
        QVERIFY(counted >= 1 && counted <= IconResources::MaxDirectoryEntries);
    }
    // every damaged part above is in the first group (or its chosen image), so index 0 tells
    const QImage icon = IconResources::icon(copy.view(), 0, QSize(32, 32), 8);
    QCOMPARE(!icon.isNull(), hasIcon);
    // An image without a chosen entry would mean that the two functions disagree about the same
    // file.
    if (hasIcon) {
        QVERIFY(IconResources::chooseEntry(copy.view(), 0, QSize(32, 32), 8));
    }
    const QString problem = checkInvariants(copy.view());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestIconResources::randomDamage_data()
{
    QTest::addColumn<QByteArray>("file");
    const std::vector<Group> groups = {{entry(16, 4), entry(32, 32), pngEntry(20)}, {entry(32, 8), entry(16, 1)}, {entry(24, 16)}};
    for (const QString &kind : allKinds) {
        QTest::newRow(kind.toLatin1()) << makeFile(kind, groups, {.names = {u"main"_s}});
    }
}

// Bytes set at random places, as a damaged disc gives them, keep every answer within bounds.
void TestIconResources::randomDamage()
{
    QFETCH(QByteArray, file);
    // The fixed seed makes every run damage the same bytes, so the round named in a failure can be
    // repeated. Adding or removing a draw below changes all rounds after it.
    QRandomGenerator random(20240611);
    // Values at the edges of a byte: all bits clear or set, the sign bit alone and the largest
    // positive number. Put in the top byte of a size or offset, they make it huge or negative.
    const quint8 values[] = {0x00, 0xff, 0x80, 0x7f, 0x01, 0x10};
    for (int round = 0; round < 1500; ++round) {
        QByteArray damaged = file;
        // bounded(6) gives 0 to 5, so each round sets one to six bytes. About half come from the
        // list above and the rest are arbitrary; a byte may also get the value it already had.
        const int changes = 1 + int(random.bounded(6));
        for (int i = 0; i < changes; ++i) {
            const qsizetype at = random.bounded(damaged.size());
            damaged[at] = char(random.bounded(2) ? values[random.bounded(int(std::size(values)))] : random.bounded(256));
        }
        // About one round in eight also shortens the file. The new length is below the old one, so
        // at least one byte goes, and it may be 0.
        if (random.bounded(8) == 0) {
            damaged.truncate(random.bounded(damaged.size()));
        }
        const ExactCopy copy(damaged);
        const QString problem = checkInvariants(copy.view());
        QVERIFY2(problem.isEmpty(), qPrintable(u"round %1: %2"_s.arg(round).arg(problem)));
    }
}

// ---- the fuzz corpus ----------------------------------------------------------------------

// With VEXMIRA_WRITE_CORPUS=<folder> set, writes the seed inputs of fuzz/fuzz_icons.cpp there.
void TestIconResources::writeCorpus()
{
    const QString folder = qEnvironmentVariable("VEXMIRA_WRITE_CORPUS");
    if (folder.isEmpty()) {
        QSKIP("VEXMIRA_WRITE_CORPUS is not set");
    }
    QVERIFY(QDir().mkpath(folder));
    const Group depths = {entry(16, 1), entry(16, 4), entry(16, 8), entry(16, 16), entry(16, 24), entry(16, 32)};
    Layout layout;
    // The layout is used for two files in turn, so this file must be changed before the next call
    // overwrites its offsets.
    QByteArray looping = IconFixtures::pe32File({{entry(16, 8)}, {entry(16, 4)}}, {.layout = &layout});
    // The second group leads back to the root while the first stays intact, so the seed holds both
    // a usable group and a loop.
    IconFixtures::put32(looping, layout.groupEntries.at(1) + 4, 0x80000000u);
    QByteArray deep = IconFixtures::pe32File({{entry(16, 4)}}, {.layout = &layout});
    // The offset of the first language entry is 16 + 4 bytes into the directory. With the top bit
    // set it leads to a directory again, one level deeper than the tree should go.
    IconFixtures::put32(deep, layout.groupLanguages.at(0) + 20, 0x80000000u);
    const QList<std::pair<QString, QByteArray>> seeds = {
        {u"pe32-depths"_s, IconFixtures::pe32File({depths})},
        {u"pe32-sizes"_s, IconFixtures::pe32File({{entry(16, 4), entry(32, 4), entry(48, 8)}, {entry(32, 32)}})},
        {u"pe32-named"_s, IconFixtures::pe32File({{entry(16, 8)}, {entry(16, 24)}}, {.names = {u"APP"_s}})},
        {u"pe32-code"_s, IconFixtures::pe32File({{entry(16, 4)}}, {.codeBytes = 600})},
        {u"pe64-png"_s, IconFixtures::pe64File({{pngEntry(16), entry(16, 32)}})},
        {u"pe64-bitfields"_s,
         IconFixtures::pe64File({{Entry{IconFixtures::pattern(16, 2), 16, false, true}, Entry{IconFixtures::pattern(16, 3), 32, false, true}}})},
        {u"ne-depths"_s, IconFixtures::neFile({depths})},
        {u"ne-named"_s, IconFixtures::neFile({{entry(16, 4)}, {entry(32, 1)}}, {.names = {QString(), u"MAIN"_s}})},
        {u"ico-depths"_s, IconFixtures::icoFile(depths)},
        {u"ico-png"_s, IconFixtures::icoFile({pngEntry(24)})},
        {u"ico-zero-alpha"_s, IconFixtures::icoFile({Entry{IconFixtures::pattern(16, 5), 32, false, false, true}})},
        {u"pe32-looping"_s, looping},
        {u"pe32-fourth-level"_s, deep},
    };
    for (const auto &[name, bytes] : seeds) {
        QFile out(folder + u'/' + name);
        // Truncating lets a later run replace longer files of the same name without leaving their
        // old ends behind.
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(bytes), bytes.size());
    }
}

// QImage works without a GUI application, so the tests run where there is no display.
QTEST_GUILESS_MAIN(TestIconResources)

#include "tst_iconresources.moc"
