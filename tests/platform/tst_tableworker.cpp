/*
 * Writes small Paradox tables and Jet databases to a temporary folder, reads them back through
 * TableWorker and compares rows, types, names and error numbers. The Paradox files come from
 * writeParadox, the Jet ones from JetWriter or, where a bare header is enough, from jetHeader.
 * Errors are gathered by errorOf, which turns a RuntimeError into its number. Besides the plain
 * round trips, the tests kill the worker process, take its program away, and feed it cut and
 * mutated files, where the only accepted outcomes are rows or error 3343.
 */
#include "formats/runtimeerror.h"
#include "platform/tableworker.h"
#include "support/jetwriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <string>

#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <paradox.h>
}

namespace {
// Gives 0 when the action throws nothing, so callers compare with 0 for success. Only RuntimeError
// is turned into a number; another exception passes through to the caller. A failed QVERIFY inside
// the action merely leaves the action, and the result is then 0 as well, with the failure already
// recorded by Qt Test.
int errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const RuntimeError &error) {
        return error.number();
    }
    return 0;
}

// The text in a DOS or Windows code page, as a program of the time wrote it.
QByteArray inCodePage(const QString &text, int codePage)
{
    // The iconv name is built from the number, so 850 becomes "CP850". An unknown code page and a
    // character the page does not have both end in an empty array, which a caller cannot tell from
    // empty text.
    const iconv_t converter = iconv_open(("CP" + std::to_string(codePage)).c_str(), "UTF-8");
    if (converter == iconv_t(-1)) {
        return QByteArray();
    }
    QByteArray utf8 = text.toUtf8();
    // A single-byte code page never needs more bytes than UTF-8 does, so the UTF-8 size plus 16 is
    // enough. "Grüße, Æble" is 11 characters and 14 bytes of UTF-8: the buffer has 30 bytes, 19
    // are left over, and the truncation below keeps 11.
    QByteArray out(utf8.size() + 16, '\0');
    char *in = utf8.data();
    size_t inLeft = size_t(utf8.size());
    char *to = out.data();
    size_t outLeft = size_t(out.size());
    const size_t result = iconv(converter, &in, &inLeft, &to, &outLeft);
    // Closed before the result is looked at, so that both the failing and the successful way out
    // release the converter.
    iconv_close(converter);
    if (result == size_t(-1)) {
        return QByteArray();
    }
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

// One column as writeParadox needs it. The type is one of pxlib's field codes, and the length is
// the number of bytes the field takes inside the record, which for a memo is not the length of its
// text.
struct PxColumn
{
    const char *name;
    char type;
    int length;
    int decimals = 0;
};

// A Paradox table written through pxlib's own writer, its memos in the .mb of the same name.
// Cells by type: Alpha and memos a QString, Short/Long/AutoInc an int, Number/Currency a double,
// BCD a QString of the number, Logical a bool, Date a QDate, Time a QTime, Timestamp a QDateTime,
// Bytes a QByteArray (pictures and OLE objects are left empty); a null QVariant leaves the field empty.
bool writeParadox(const QString &path,
                  const std::vector<PxColumn> &columns,
                  const std::vector<std::vector<QVariant>> &rows,
                  int codePage = 1252,
                  bool withBlob = true)
{
    // The path has to end in a three-character extension when a blob file is wanted, and a row
    // needs at least as many values as there are columns, since cells are taken by index. False is
    // returned only when the file cannot be created; the results of the single put calls are not
    // looked at.
    pxdoc_t *doc = PX_new();
    // The field array and the names come from the document's own allocator, and nothing here frees
    // them by hand. Memory from new or a std::vector must not be put in their place.
    auto *fields = static_cast<pxfield_t *>(doc->malloc(doc, sizeof(pxfield_t) * columns.size(), "test fields"));
    for (size_t i = 0; i < columns.size(); ++i) {
        fields[i].px_fname = static_cast<char *>(doc->malloc(doc, std::strlen(columns[i].name) + 1, "test name"));
        std::strcpy(fields[i].px_fname, columns[i].name);
        fields[i].px_ftype = columns[i].type;
        fields[i].px_flen = columns[i].length;
        fields[i].px_fdc = columns[i].decimals;
    }
    if (PX_create_file(doc, fields, int(columns.size()), QFile::encodeName(path).constData(), pxfFileTypNonIndexDB) < 0) {
        PX_delete(doc);
        return false;
    }
    // The same number goes to inCodePage for the cell bytes below. If the two differed, the reader
    // would take the bytes for other characters.
    PX_set_value(doc, "codepage", float(codePage));
    if (withBlob) {
        // Cutting three characters takes off ".db": "/Every.db" becomes "/Every" and then
        // "/Every.mb". Tables without memo columns pass withBlob as false and get no such file.
        QString blob = path;
        blob.chop(3);
        PX_set_blob_file(doc, QFile::encodeName(blob + QStringLiteral(".mb")).constData());
    }
    // room beyond the record for what the writer may put past a field
    std::vector<char> record(size_t(PX_get_recordsize(doc)) + 256);
    for (const std::vector<QVariant> &row : rows) {
        // One buffer serves for the whole table, so it is cleared before a row is filled.
        // Otherwise an empty cell would show the value the row before it had in that place.
        std::fill(record.begin(), record.end(), '\0');
        char *at = record.data();
        for (size_t i = 0; i < columns.size(); ++i) {
            const QVariant &value = row[i];
            const int length = columns[i].length;
            // An empty cell leaves its zero bytes as they are, and paradoxEveryType expects such
            // fields back as null values. A real 0 or false is therefore written through pxlib
            // like other values and has to come back as 0 or false, not as null.
            if (!value.isNull()) {
                switch (columns[i].type) {
                case pxfAlpha: {
                    QByteArray text = inCodePage(value.toString(), codePage);
                    PX_put_data_alpha(doc, at, length, text.data());
                    break;
                }
                case pxfShort:
                    PX_put_data_short(doc, at, length, short(value.toInt()));
                    break;
                case pxfLong:
                case pxfAutoInc:
                    PX_put_data_long(doc, at, length, value.toInt());
                    break;
                case pxfNumber:
                case pxfCurrency:
                    PX_put_data_double(doc, at, length, value.toDouble());
                    break;
                case pxfBCD: {
                    QByteArray text = value.toString().toLatin1();
                    PX_put_data_bcd(doc, at, length, text.data());
                    break;
                }
                case pxfLogical:
                    PX_put_data_byte(doc, at, length, value.toBool() ? 1 : 0);
                    break;
                case pxfDate:
                    // Dates are day numbers in which 1 is the first of January of year 1. Its
                    // Julian day is 1721426, which gives 1; 1999-12-31 is Julian day 2451544 and
                    // gives 730119.
                    PX_put_data_long(doc, at, length, int(value.toDate().toJulianDay() - 1721425));
                    break;
                case pxfTime:
                    // Milliseconds since midnight: 13:14:15 is 47655 seconds and is stored as
                    // 47655000.
                    PX_put_data_long(doc, at, length, value.toTime().msecsSinceStartOfDay());
                    break;
                case pxfTimestamp: {
                    const QDateTime stamp = value.toDateTime();
                    // The day number of a date field turned into milliseconds, plus the time of
                    // day. 1900-01-01 at midnight is day 693596, so 59926694400000 is stored. The
                    // product is made in double because it is far beyond the range of an int.
                    PX_put_data_double(doc, at, length, double(stamp.date().toJulianDay() - 1721425) * 86400000.0 + stamp.time().msecsSinceStartOfDay());
                    break;
                }
                case pxfMemoBLOb:
                case pxfFmtMemoBLOb: {
                    // the memo in the table's code page, as the program that wrote it would
                    QByteArray text = inCodePage(value.toString(), codePage);
                    // Two lengths are passed: the first is the field's share of the record, the
                    // second the size of the whole text, which may be much longer and then needs
                    // the blob file.
                    PX_put_data_blob(doc, at, length, text.data(), int(text.size()));
                    break;
                }
                case pxfBytes: {
                    // Padded with zero bytes or cut, so that exactly the field's length is there
                    // to be copied, whatever the cell held.
                    QByteArray bytes = value.toByteArray().leftJustified(length, '\0', true);
                    PX_put_data_bytes(doc, at, length, bytes.data());
                    break;
                }
                default:
                    break; // pictures and OLE objects: pxlib's writer corrupts its memory on them
                }
            }
            // Moves on for empty and skipped cells too, as a field sits at a fixed offset in the
            // record. With the columns of everyType the offsets run 0, 20, 22, 26 and so on to 140
            // for Raw, in a record of 144 bytes.
            at += length;
        }
        PX_put_record(doc, record.data());
    }
    PX_close(doc);
    PX_delete(doc);
    return true;
}

// The order of these columns is shared by position with the cell rows of paradoxEveryType and
// mutatedParadox and with the lists of expected types and values. A column added or moved here has
// to be added or moved there too.
std::vector<PxColumn> everyType()
{
    return {{"Name", pxfAlpha, 20},
            {"Short", pxfShort, 2},
            {"Long", pxfLong, 4},
            {"Counter", pxfAutoInc, 4},
            {"Number", pxfNumber, 8},
            {"Money", pxfCurrency, 8},
            {"Fixed", pxfBCD, 17, 2},
            {"Yes", pxfLogical, 1},
            {"Day", pxfDate, 4},
            {"Hour", pxfTime, 4},
            {"Stamp", pxfTimestamp, 8},
            {"Notes", pxfMemoBLOb, 20},
            {"Styled", pxfFmtMemoBLOb, 20},
            {"Picture", pxfGraphic, 20},
            {"Raw", pxfBytes, 4}};
}

// The record is 4 + 12 = 16 bytes, and paradoxDamaged_data counts on that size. The longest label
// used, "row 19999", has 9 characters and fits.
std::vector<PxColumn> numbered()
{
    return {{"Id", pxfLong, 4}, {"Label", pxfAlpha, 12}};
}

// The content of a row follows from its index: row 7 holds 7 and "row 7". That lets checkNumbered
// verify a page from anywhere in a table without keeping the rows that were written.
std::vector<std::vector<QVariant>> numberedRows(int count)
{
    std::vector<std::vector<QVariant>> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({i, QStringLiteral("row %1").arg(i)});
    }
    return rows;
}

// Checks that the page starts at row "first" and has no gap or repeat. It does not check how many
// rows came: an empty page passes, so a caller that cares compares the size itself. A failed
// comparison leaves this helper, not the test that called it.
void checkNumbered(const std::vector<TableRow> &rows, qint64 first)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].size(), size_t(2));
        QCOMPARE(rows[i][0], QVariant(qint64(first + qint64(i))));
        QCOMPARE(rows[i][1], QVariant(QStringLiteral("row %1").arg(first + qint64(i))));
    }
}

// The header of a Jet database file: the version byte, and the block from 0x18 enciphered as the
// format does, holding a password when one is given.
QByteArray jetHeader(bool jet4, const QByteArray &password)
{
    // Three pages of zeros, 4096 bytes each for Jet 4 and 2048 for Jet 3. Only the start of the
    // first page is filled in below, so the file has a header but no tables or catalog behind it.
    QByteArray file(jet4 ? 4096 * 3 : 2048 * 3, '\0');
    file[1] = 1;
    std::memcpy(file.data() + 4, "Standard Jet DB", 15);
    file[0x14] = char(jet4 ? 1 : 0);
    // The block is built in plain form first, with index 0 standing for file offset 0x18; that is
    // why 0x18 is taken off the offsets below. The password at 0x42 thus lands at index 42 and the
    // date at 0x72 at index 90, behind the end of the longest password field at 82.
    QByteArray plain(jet4 ? 128 : 126, '\0');
    const double created = 36526.5; // 2000-01-01 noon
    if (jet4) {
        std::memcpy(plain.data() + 0x72 - 0x18, &created, sizeof created);
    }
    {
        // Room for 20 characters, two bytes each in Jet 4 and one byte each in Jet 3. A password
        // must not be longer than that. For Jet 4 only the low byte of a character is set, which
        // is enough for plain ASCII.
        QByteArray field(jet4 ? 40 : 20, '\0');
        for (qsizetype i = 0; i < password.size(); ++i) {
            field[jet4 ? i * 2 : i] = password[i];
        }
        if (jet4) {
            // Jet 4 masks the password with the whole days of the creation date, repeated over the
            // field. 36526.5 becomes 36526, or 0x8eae, whose bytes on a little-endian machine are
            // ae 8e 00 00; the "s" of "secret", 0x73, is stored as 0xdd. The mask is put on
            // without a password too, so an empty one is not a field of zeros, and a reader needs
            // the date from the same block to see that it is empty.
            const auto days = quint32(qint32(created));
            for (qsizetype i = 0; i < field.size(); ++i) {
                field[i] = char(field[i] ^ reinterpret_cast<const char *>(&days)[i % 4]);
            }
        }
        // Copied only after masking, and before the whole block is enciphered. A reader undoes the
        // two steps in the opposite order.
        std::memcpy(plain.data() + 0x42 - 0x18, field.constData(), size_t(field.size()));
    }
    // RC4 under the format's fixed key
    const quint8 key[4] = {0xc7, 0xda, 0x39, 0x6b};
    // The usual RC4 key schedule: the state starts as 0 to 255 in order and is shuffled by the
    // key, whose four bytes are used over and over.
    quint8 state[256];
    for (int i = 0; i < 256; ++i) {
        state[i] = quint8(i);
    }
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + key[i % 4]) & 0xff;
        std::swap(state[i], state[j]);
    }
    // The key stream begins at file offset 0x18, so its first byte belongs to the first byte of
    // the block. Since it is only combined by exclusive or, the same run over the result gives the
    // plain block back. The enciphered part ends at offset 152 for Jet 4 and 150 for Jet 3; what
    // follows stays as it was.
    for (qsizetype n = 0, a = 0, b = 0; n < plain.size(); ++n) {
        a = (a + 1) & 0xff;
        b = (b + state[a]) & 0xff;
        std::swap(state[a], state[b]);
        file[0x18 + n] = char(plain[n] ^ char(state[(state[a] + state[b]) & 0xff]));
    }
    return file;
}

// An existing file is emptied on opening, so a shorter copy leaves no tail of the longer one
// before it. The file is closed when the function returns, before a caller opens the path for
// reading. A short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

// Qt Test runs initTestCase first and then the other slots, calling a test once for each row its
// "_data" slot adds. Opening a Paradox database means opening a folder, so tests take subfolders
// of their own in m_folder; otherwise the tables of one would turn up in the listing of another.
class TestTableWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set in the first slot that runs, before this program opens a table, so that it is
        // already in the environment when the first worker is needed.
        qputenv("VEXMIRA_WORKER_TESTING", "1");
        // Another worker program can be tried by giving its path in this variable. It is put in
        // place before the check below, so a wrong path stops the run here: when initTestCase
        // fails, Qt Test skips the tests.
        if (qEnvironmentVariableIsSet("TW_DEBUG_WORKER")) {
            TableWorker::setWorkerPath(qEnvironmentVariable("TW_DEBUG_WORKER"));
        }
        QVERIFY2(QFileInfo(TableWorker::workerPath()).isExecutable(), qPrintable(TableWorker::workerPath()));
        QVERIFY(m_folder.isValid());
    }

    // The first row has an ordinary value in each column, the second the small and negative ones
    // such as day 1 of year 1 and a time of one second, and the third nothing but its counter.
    // Both the column types and the C++ type of each value are checked.
    void paradoxEveryType()
    {
        const QString folder = m_folder.filePath(QStringLiteral("types"));
        QVERIFY(QDir().mkpath(folder));
        // Over 300 characters, against 20 bytes for the field in the record, so the text can only
        // come back whole if the blob file is read.
        const QString memo = QStringLiteral("A memo longer than the record holds, kept in the blob file: ") + QString(300, QLatin1Char('m'));
        const std::vector<std::vector<QVariant>> rows = {
            {QStringLiteral("first"),
             -12,
             123456,
             1,
             3.25,
             12.5,
             QStringLiteral("12.34"),
             true,
             QDate(1999, 12, 31),
             QTime(13, 14, 15),
             QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)),
             memo,
             QStringLiteral("styled"),
             QByteArray("\x89PNG", 4),
             QByteArray("abcd")},
            {QStringLiteral("second"),
             7,
             -5,
             2,
             -0.5,
             0.01,
             QStringLiteral("-7.5"),
             false,
             QDate(1, 1, 1),
             QTime(0, 0, 1),
             QDateTime(QDate(1900, 1, 1), QTime(0, 0)),
             QStringLiteral("short"),
             QVariant(),
             QVariant(),
             QVariant()},
            {QVariant(),
             QVariant(),
             QVariant(),
             3,
             QVariant(),
             QVariant(),
             QVariant(),
             QVariant(),
             QVariant(),
             QVariant(),
             QVariant(),
             QVariant(),
             QVariant(),
             QVariant(),
             QVariant()},
        };
        QVERIFY(writeParadox(folder + QStringLiteral("/Every.db"), everyType(), rows));
        const auto database = TableWorker::openParadox(folder);
        // The name is listed without its extension and in the case of the file, while the table is
        // then opened as "EVERY": looking it up ignores case.
        QCOMPARE(database->tableNames(), QStringList{QStringLiteral("Every")});
        const auto table = database->openTable(QStringLiteral("EVERY"));
        using T = TableColumnType;
        // Several Paradox types share one column type: short, long and counter are integers, BCD
        // is a number like the plain one, and the picture and byte fields are both binary.
        const std::vector<T> types = {T::Text,
                                      T::Integer,
                                      T::Integer,
                                      T::Integer,
                                      T::Number,
                                      T::Currency,
                                      T::Number,
                                      T::Boolean,
                                      T::Date,
                                      T::Time,
                                      T::DateTime,
                                      T::Memo,
                                      T::Memo,
                                      T::Binary,
                                      T::Binary};
        QCOMPARE(table->columns().size(), types.size());
        for (size_t i = 0; i < types.size(); ++i) {
            QCOMPARE(table->columns()[i].name, QString::fromLatin1(everyType()[i].name));
            QCOMPARE(int(table->columns()[i].type), int(types[i]));
        }
        QCOMPARE(table->rowCount(), qint64(3));
        // Asks for more rows than there are; the page is simply shorter, three rows here and not
        // ten.
        const std::vector<TableRow> read = table->rows(0, 10);
        QCOMPARE(read.size(), size_t(3));
        // The values are what the reader makes of the cells, not the cells themselves: whole
        // numbers come as qint64, the BCD text "12.34" as a double, and the binary columns as null
        // even though Raw was written with "abcd".
        const TableRow expected0 = {QStringLiteral("first"),
                                    qint64(-12),
                                    qint64(123456),
                                    qint64(1),
                                    3.25,
                                    12.5,
                                    12.34,
                                    true,
                                    QDate(1999, 12, 31),
                                    QTime(13, 14, 15),
                                    QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)),
                                    memo,
                                    QStringLiteral("styled"),
                                    QVariant(),
                                    QVariant()};
        const TableRow expected1 = {QStringLiteral("second"),
                                    qint64(7),
                                    qint64(-5),
                                    qint64(2),
                                    -0.5,
                                    0.01,
                                    -7.5,
                                    false,
                                    QDate(1, 1, 1),
                                    QTime(0, 0, 1),
                                    QDateTime(QDate(1900, 1, 1), QTime(0, 0)),
                                    QStringLiteral("short"),
                                    QVariant(),
                                    QVariant(),
                                    QVariant()};
        const TableRow expected2 = {QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    qint64(3),
                                    QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    QVariant(),
                                    QVariant()};
        const std::vector<TableRow> expected = {expected0, expected1, expected2};
        for (size_t r = 0; r < expected.size(); ++r) {
            for (size_t c = 0; c < types.size(); ++c) {
                const QVariant &got = read[r][c];
                const QVariant &want = expected[r][c];
                // The type is compared on its own because two QVariants of different number types
                // can be equal, as an int 1 and a qint64 1 are. Without it a change of the type
                // handed to callers would go unnoticed.
                QVERIFY2(got == want && got.typeId() == want.typeId(),
                         qPrintable(QStringLiteral("row %1 column %2: %3 (%4), wanted %5 (%6)")
                                        .arg(r)
                                        .arg(c)
                                        .arg(got.toString(), QString::fromLatin1(got.typeName()), want.toString(), QString::fromLatin1(want.typeName()))));
            }
        }
        QCOMPARE(table->rows(1, 1), std::vector<TableRow>{expected1});
        // Starting exactly at the row count gives an empty page and not an error.
        QCOMPARE(table->rows(3, 5), std::vector<TableRow>{});
    }

    // The memos are in the blob file: without it they are empty, the rest of the row is there.
    void paradoxMissingBlob()
    {
        const QString folder = m_folder.filePath(QStringLiteral("noblob"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeParadox(folder + QStringLiteral("/memos.db"), {{"Id", pxfLong, 4}, {"Notes", pxfMemoBLOb, 20}}, {{1, QString(200, QLatin1Char('n'))}}));
        // The blob file is found by the table's name, so giving it another name hides it as well
        // as deleting it would.
        QVERIFY(QFile::rename(folder + QStringLiteral("/memos.mb"), folder + QStringLiteral("/other.mb")));
        // The database returned by openParadox is a temporary and is let go at the end of this
        // statement. The table has to go on working without the caller holding its database.
        const auto table = TableWorker::openParadox(folder)->openTable(QStringLiteral("memos"));
        QCOMPARE(table->rows(0, 1), std::vector<TableRow>{TableRow({qint64(1), QVariant()})});
    }

    void paradoxBlobAnyCase()
    {
        const QString folder = m_folder.filePath(QStringLiteral("blobcase"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeParadox(folder + QStringLiteral("/Memos.db"), {{"Notes", pxfMemoBLOb, 20}}, {{QString(100, QLatin1Char('q'))}}));
        // Only the case of the extension changes. On a file system that tells cases apart, a
        // lookup of the exact name "Memos.mb" would now find nothing and the memo would come back
        // empty.
        QVERIFY(QFile::rename(folder + QStringLiteral("/Memos.mb"), folder + QStringLiteral("/Memos.MB")));
        const auto table = TableWorker::openParadox(folder)->openTable(QStringLiteral("Memos"));
        QCOMPARE(table->rows(0, 1), std::vector<TableRow>{TableRow({QString(100, QLatin1Char('q'))})});
    }

    // The text of a table written in a DOS or Windows code page reads as the same characters.
    void paradoxCodePage_data()
    {
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QString>("text");
        // ASCII letters have the same bytes in these code pages, so only the other characters can
        // show a mistake: "ü" is 0x81 in 850 and 0xfc in 1252. The last row uses "œ" and "€",
        // which neither 850 nor 437 has.
        QTest::newRow("850") << 850 << QStringLiteral("Grüße, Æble");
        QTest::newRow("437") << 437 << QStringLiteral("façade ½");
        QTest::newRow("1252") << 1252 << QStringLiteral("œuvre €5");
    }

    void paradoxCodePage()
    {
        QFETCH(int, codePage);
        QFETCH(QString, text);
        const QString folder = m_folder.filePath(QStringLiteral("cp%1").arg(codePage));
        QVERIFY(QDir().mkpath(folder));
        // If the text could not be converted, inCodePage would give nothing and an empty cell
        // would be written, so the comparison below would fail for that too.
        QVERIFY(writeParadox(folder + QStringLiteral("/words.db"), {{"Word", pxfAlpha, 30}}, {{text}}, codePage));
        const auto table = TableWorker::openParadox(folder)->openTable(QStringLiteral("words"));
        QCOMPARE(table->rows(0, 1), std::vector<TableRow>{TableRow({text})});
    }

    void paradoxFolderListing()
    {
        const QString folder = m_folder.filePath(QStringLiteral("listing"));
        QVERIFY(QDir().mkpath(folder));
        // The extensions come in several cases and must all be found, while a.txt is a real table
        // under a foreign extension and must not be. The names differ in case so that the order of
        // the listing can be checked.
        for (const char *name : {"b.db", "A.DB", "c.Db", "a2.db", "a.txt", "B2.db"}) {
            QVERIFY(writeParadox(folder + QLatin1Char('/') + QString::fromLatin1(name), numbered(), numberedRows(1), 1252, false));
        }
        const auto database = TableWorker::openParadox(folder);
        // Sorted without regard to case. A plain comparison of characters would put "B2" before
        // "a2".
        QCOMPARE(database->tableNames(),
                 (QStringList{QStringLiteral("A"), QStringLiteral("a2"), QStringLiteral("b"), QStringLiteral("B2"), QStringLiteral("c")}));
        // A missing table and a missing folder have different errors. The database object must
        // survive the failed opening, as it is used again two lines below.
        QCOMPARE(errorOf([&] { database->openTable(QStringLiteral("nothing")); }), int(ErrorNumber::CantFindTable));
        QCOMPARE(errorOf([&] { TableWorker::openParadox(folder + QStringLiteral("/missing")); }), int(ErrorNumber::InvalidPath));
        QCOMPARE(database->openTable(QStringLiteral("c"))->rows(0, 1).size(), size_t(1));
    }

    // Pages of a long table anywhere in it, in any order.
    void paradoxPaging()
    {
        const QString folder = m_folder.filePath(QStringLiteral("long"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeParadox(folder + QStringLiteral("/long.db"), numbered(), numberedRows(20000), 1252, false));
        const auto table = TableWorker::openParadox(folder)->openTable(QStringLiteral("long"));
        QCOMPARE(table->rowCount(), qint64(20000));
        // The starts go forward, to the end, back and forward again, and row 0 is asked for twice.
        // From 19990 only 10 of the 50 rows exist, which the smaller of the two numbers below
        // accounts for.
        for (const qint64 first : {qint64(0), qint64(5000), qint64(19990), qint64(2500), qint64(0), qint64(12345)}) {
            const std::vector<TableRow> rows = table->rows(first, 50);
            QCOMPARE(rows.size(), size_t(std::min<qint64>(50, 20000 - first)));
            checkNumbered(rows, first);
        }
        // More is asked for than the table has, and it must come back whole and in order in one
        // call.
        const std::vector<TableRow> all = table->rows(0, 30000);
        QCOMPARE(all.size(), size_t(20000));
        checkNumbered(all, 0);
    }

    // A damaged table is refused with 3343 or gives the rows that can be read; the program never
    // waits for ever or falls with it.
    void paradoxDamaged_data()
    {
        QTest::addColumn<int>("cut"); // the bytes kept (0: all)
        QTest::addColumn<int>("poke"); // a byte set to 0xff (-1: none)
        QTest::addColumn<int>("maxRows"); // the most rows it may give
        // The two damages have different marks for "none": nothing is cut at 0, but 0 is a real
        // place for the changed byte, so there it is -1.
        QTest::newRow("header only") << 120 << -1 << 0;
        QTest::newRow("into the first block") << 2048 + 100 << -1 << 3000;
        // Of the 10000 bytes kept after the first 2048, records of 16 bytes can fill 625 at most,
        // and one more is allowed for. Any number up to that is accepted, as the test only guards
        // against rows made up from data that is gone.
        QTest::newRow("half") << 2048 + 10000 << -1 << 10000 / 16 + 1;
        // One byte is the shortest file this column can ask for, since 0 stands for keeping all of
        // it.
        QTest::newRow("empty") << 1 << -1 << 0;
        QTest::newRow("record size") << 0 << 0 << 3000;
        QTest::newRow("field count") << 0 << 0x21 << 3000;
        QTest::newRow("first block") << 0 << 0x0d << 3000;
        QTest::newRow("field type") << 0 << 0x78 << 3000;
    }

    void paradoxDamaged()
    {
        QFETCH(int, cut);
        QFETCH(int, poke);
        QFETCH(int, maxRows);
        const QString folder = m_folder.filePath(QStringLiteral("damaged-%1-%2").arg(cut).arg(poke));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/bad.db");
        QVERIFY(writeParadox(path, numbered(), numberedRows(3000), 1252, false));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        if (cut > 0) {
            bytes.truncate(cut);
        }
        if (poke >= 0) {
            // The changed byte has to lie within what the cut has left, which holds because no row
            // of the data uses both.
            bytes[poke] = char(0xff);
        }
        QVERIFY(writeFile(path, bytes));
        QElapsedTimer timer;
        timer.start();
        // Opening and reading are both inside the action, so the damage may be noticed at either
        // step. A failed check of the row count leaves only this lambda; the test still goes on to
        // the error and the time below.
        const int error = errorOf([&] {
            const auto table = TableWorker::openParadox(folder)->openTable(QStringLiteral("bad"));
            const std::vector<TableRow> rows = table->rows(0, 5000);
            QVERIFY2(rows.size() <= size_t(maxRows), qPrintable(QString::number(rows.size())));
        });
        QVERIFY2(error == 0 || error == ErrorNumber::UnrecognizedDatabaseFormat, qPrintable(QString::number(error)));
        // Catches a reader that goes round in circles in a damaged chain of blocks but does come
        // back in the end.
        QVERIFY(timer.elapsed() < 15000);
    }

    // A worker that is killed or stops answering fails its table with 3343; the next opening has
    // a fresh worker.
    void workerEnded_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("killed") << false;
        QTest::newRow("not answering") << true;
    }

    void workerEnded()
    {
        QFETCH(bool, hang);
        const QString folder = m_folder.filePath(QStringLiteral("ended-%1").arg(hang));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeParadox(folder + QStringLiteral("/live.db"), numbered(), numberedRows(10), 1252, false));
        // An ordinary, valid table like the other one. Only its name sets it apart, so an error on
        // opening it comes from the worker and not from the content.
        QVERIFY(writeParadox(folder + QStringLiteral("/vexmira-test-hang.db"), numbered(), numberedRows(10), 1252, false));
        const auto database = TableWorker::openParadox(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("live.db"));
        QElapsedTimer timer;
        timer.start();
        if (hang) {
            try {
                database->openTable(QStringLiteral("vexmira-test-hang"));
                QFAIL("a worker that does not answer was waited for");
            } catch (const RuntimeError &error) {
                QCOMPARE(error.number(), int(ErrorNumber::UnrecognizedDatabaseFormat));
                // The description must name the table's file, so that a user with several tables
                // can tell which one failed.
                QVERIFY(error.description().contains(QStringLiteral("vexmira-test-hang.db")));
            }
            QVERIFY(timer.elapsed() < 10000);
        } else {
            const auto table = database->openTable(QStringLiteral("live"));
            // Reads once first, which proves that the worker is alive and serving this table
            // before it is killed.
            checkNumbered(table->rows(0, 2), 0);
            // Taken right after the opening, with no other table opened in between, so that the
            // last worker started is the one behind this table.
            const pid_t pid = pid_t(TableWorker::lastWorkerPid());
            // This has to be checked before the signal is sent: kill with 0 reaches the whole
            // process group of the test, and with -1 whatever processes the user may signal.
            QVERIFY(pid > 0);
            QCOMPARE(kill(pid, SIGKILL), 0);
            try {
                // These rows have not been asked for before, so they cannot be answered from the
                // earlier page.
                table->rows(2, 3);
                QFAIL("the rows of a killed worker");
            } catch (const RuntimeError &error) {
                QCOMPARE(error.number(), int(ErrorNumber::UnrecognizedDatabaseFormat));
                QVERIFY(error.description().contains(path));
            }
            // The failure is lasting: the same table object refuses even row 0, which it gave
            // before the worker was killed.
            QCOMPARE(errorOf([&] { table->rows(0, 1); }), int(ErrorNumber::UnrecognizedDatabaseFormat));
        }
        // The same database object is used, so it must not have been harmed by the end of a worker
        // or by the wait for one.
        const auto again = database->openTable(QStringLiteral("live"));
        checkNumbered(again->rows(0, 10), 0);
    }

    void workerMissing()
    {
        const QString folder = m_folder.filePath(QStringLiteral("missing-worker"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeParadox(folder + QStringLiteral("/t.db"), numbered(), numberedRows(1), 1252, false));
        // The header is well formed and has no password, so that opening the file does not fail
        // over its beginning before a worker is needed.
        QVERIFY(writeFile(folder + QStringLiteral("/j.mdb"), jetHeader(true, QByteArray())));
        const QString saved = TableWorker::workerPath();
        TableWorker::setWorkerPath(folder + QStringLiteral("/no-such-worker"));
        const int paradox = errorOf([&] { TableWorker::openParadox(folder)->openTable(QStringLiteral("t")); });
        const int access = errorOf([&] { TableWorker::openAccess(folder + QStringLiteral("/j.mdb")); });
        // Put back before the comparisons, since a failing QCOMPARE leaves the test at once and
        // the later tests would then run with a worker that does not exist.
        TableWorker::setWorkerPath(saved);
        QCOMPARE(paradox, int(ErrorNumber::NoInstallableIsam));
        QCOMPARE(access, int(ErrorNumber::NoInstallableIsam));
        // The same table opens once the path is back, so the error above came from the missing
        // program alone.
        QCOMPARE(TableWorker::openParadox(folder)->openTable(QStringLiteral("t"))->rowCount(), qint64(1));
    }

    void accessErrors_data()
    {
        QTest::addColumn<QString>("name"); // in the test's folder
        QTest::addColumn<QByteArray>("content"); // written there unless empty
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("namesPath");
        // The first five rows are about the path alone. A file missing from a folder that exists
        // is CantFindFile, and so is a folder given in place of a file; when the folder itself is
        // missing the error is InvalidPath. A slash at the end changes neither.
        QTest::newRow("missing file") << QStringLiteral("none.mdb") << QByteArray() << int(ErrorNumber::CantFindFile) << true;
        QTest::newRow("missing folder") << QStringLiteral("nowhere/none.mdb") << QByteArray() << int(ErrorNumber::InvalidPath) << true;
        QTest::newRow("folder") << QStringLiteral("sub") << QByteArray() << int(ErrorNumber::CantFindFile) << true;
        QTest::newRow("folder with slash") << QStringLiteral("sub/") << QByteArray() << int(ErrorNumber::CantFindFile) << true;
        QTest::newRow("missing folder with slash") << QStringLiteral("nowhere/") << QByteArray() << int(ErrorNumber::InvalidPath) << true;
        // Long enough to hold a whole header, so it is refused for what it contains and not for
        // being short.
        QTest::newRow("not a database") << QStringLiteral("text.mdb") << QByteArray(5000, 'x') << int(ErrorNumber::UnrecognizedDatabaseFormat) << true;
        // The first 200 bytes hold the whole enciphered block, which ends at 152, but not the rest
        // of the first page.
        QTest::newRow("header only") << QStringLiteral("short.mdb") << jetHeader(true, QByteArray()).left(200) << int(ErrorNumber::UnrecognizedDatabaseFormat)
                                     << true;
        QTest::newRow("no catalog") << QStringLiteral("empty.mdb") << jetHeader(true, QByteArray()) << int(ErrorNumber::UnrecognizedDatabaseFormat) << true;
        QTest::newRow("jet 3 catalog missing") << QStringLiteral("empty3.mdb") << jetHeader(false, QByteArray()) << int(ErrorNumber::UnrecognizedDatabaseFormat)
                                               << true;
        // For a password the description is not checked for the path, hence the false at the end
        // of these two rows.
        QTest::newRow("jet 4 password") << QStringLiteral("secret4.mdb") << jetHeader(true, "secret") << int(ErrorNumber::InvalidPassword) << false;
        QTest::newRow("jet 3 password") << QStringLiteral("secret3.mdb") << jetHeader(false, "pw") << int(ErrorNumber::InvalidPassword) << false;
    }

    void accessErrors()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, error);
        QFETCH(bool, namesPath);
        const QString folder = m_folder.filePath(QStringLiteral("access"));
        // Makes the folder itself as well as the "sub" that two of the rows name. "nowhere" must
        // never be created here.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        // Joined by hand so that a slash at the end of the name reaches openAccess as it was
        // given.
        const QString path = folder + QLatin1Char('/') + name;
        if (!content.isEmpty()) {
            QVERIFY(writeFile(path, content));
        }
        try {
            TableWorker::openAccess(path);
            QFAIL("opened");
        } catch (const RuntimeError &failure) {
            QCOMPARE(failure.number(), error);
            if (namesPath) {
                QVERIFY2(failure.description().contains(path), qPrintable(failure.description()));
            }
        }
    }

    void accessUnreadable()
    {
        // File permissions do not hold back the superuser, so the file would open and the error
        // below could not come up.
        if (geteuid() == 0) {
            QSKIP("the superuser reads every file");
        }
        const QString path = m_folder.filePath(QStringLiteral("locked.mdb"));
        QVERIFY(writeFile(path, jetHeader(true, QByteArray())));
        // Taken away only after the file is written. The content is a well-formed header, and the
        // error expected is the one for a file somebody else holds, not the one for a damaged
        // database.
        QVERIFY(chmod(QFile::encodeName(path).constData(), 0) == 0);
        QCOMPARE(errorOf([&] { TableWorker::openAccess(path); }), int(ErrorNumber::OpenedExclusively));
    }

    // Mutated copies of a table: each is read or refused with 3343, none stops the program.
    void mutatedParadox()
    {
        const QString folder = m_folder.filePath(QStringLiteral("mutated"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/m.db");
        QVERIFY(writeParadox(path,
                             everyType(),
                             std::vector<std::vector<QVariant>>(40,
                                                                {QStringLiteral("name"),
                                                                 1,
                                                                 2,
                                                                 3,
                                                                 4.5,
                                                                 6.5,
                                                                 QStringLiteral("7.25"),
                                                                 true,
                                                                 QDate(2000, 1, 2),
                                                                 QTime(3, 4, 5),
                                                                 QDateTime(QDate(2003, 4, 5), QTime(6, 7, 8)),
                                                                 QString(80, QLatin1Char('m')),
                                                                 QStringLiteral("f"),
                                                                 QByteArray(30, 'g'),
                                                                 QByteArray("bbbb")})));
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();
        QFile blobFile(folder + QStringLiteral("/m.mb"));
        QVERIFY(blobFile.open(QIODevice::ReadOnly));
        const QByteArray blob = blobFile.readAll();
        blobFile.close();
        // A fixed seed gives the same 200 copies on every run, so a copy that fails can be made
        // again. Adding or dropping a call to the generator changes the copies after it.
        QRandomGenerator random(20261219);
        // The count runs on through the whole program, so only the difference from here belongs to
        // this test.
        const int crashesBefore = TableWorker::crashedWorkers();
        int refused = 0;
        int read = 0;
        for (int copy = 0; copy < 200; ++copy) {
            QByteArray table = bytes;
            QByteArray memo = blob;
            // Every fourth copy, 3, 7, 11 and so on, has its damage in the blob file and the
            // others in the table. The reference points to this round's copies; the original bytes
            // stay whole for the next round.
            QByteArray &target = copy % 4 == 3 ? memo : table;
            // One to eight bytes are changed. A place may be hit twice or be given the value it
            // had, so a copy can also turn out undamaged.
            const int edits = 1 + int(random.bounded(8));
            for (int e = 0; e < edits; ++e) {
                const int at = int(random.bounded(int(target.size())));
                target[at] = char(random.bounded(256));
            }
            // Every tenth copy is cut as well, down to nothing at the least. It is the table that
            // is cut even when the edits went to the memos, as in copy 19.
            if (copy % 10 == 9) {
                table.truncate(int(random.bounded(int(table.size()))));
            }
            QVERIFY(writeFile(path, table));
            // Both files are written in each round, so that damage to the blob file does not stay
            // behind for the copies after it.
            QVERIFY(writeFile(folder + QStringLiteral("/m.mb"), memo));
            const int error = errorOf([&] {
                const auto reader = TableWorker::openParadox(folder)->openTable(QStringLiteral("m"));
                reader->rows(0, 100);
                // Goes back into the rows after the first page, so that a reader that survived the
                // damage once has to find its place again.
                reader->rows(20, 5);
            });
            QVERIFY2(error == 0 || error == ErrorNumber::UnrecognizedDatabaseFormat, qPrintable(QString::number(error)));
            (error == 0 ? read : refused) += 1;
        }
        // Crashed workers are only reported and do not fail the test: a worker may fall over a
        // damaged file as long as the caller sees error 3343.
        qInfo("mutated tables: %d read, %d refused, %d workers crashed", read, refused, TableWorker::crashedWorkers() - crashesBefore);
    }

    void accessValues_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("jet 3") << int(JetWriter::JetVersion::Jet3);
        QTest::newRow("jet 4") << int(JetWriter::JetVersion::Jet4);
    }

    // Every type as the worker gives it, and the same values as mdbtools' own exporter reads.
    void accessValues()
    {
        QFETCH(int, version);
        using J = JetWriter::JetType;
        JetWriter::JetTable table;
        table.name = QStringLiteral("Values");
        // The order is shared with the rows, the expected types and the comparison with
        // mdb-export, which relies on the text and whole-number columns being the first four.
        table.columns = {{QStringLiteral("Name"), J::Text},
                         {QStringLiteral("Small"), J::Byte},
                         {QStringLiteral("Short"), J::Integer},
                         {QStringLiteral("Long"), J::Long},
                         {QStringLiteral("Single"), J::Single},
                         {QStringLiteral("Double"), J::Double},
                         {QStringLiteral("Money"), J::Currency},
                         {QStringLiteral("When"), J::DateTime},
                         {QStringLiteral("Yes"), J::Boolean},
                         {QStringLiteral("Notes"), J::Memo},
                         {QStringLiteral("Blob"), J::Ole}};
        const QString memo = QStringLiteral("a memo of some length ") + QString(200, QLatin1Char('z'));
        // 200 in a Byte column would be negative if it were read with a sign, while -300 needs
        // one. In the third row the Boolean is false and not null, unlike its neighbours, and the
        // date column holds a time alone.
        table.rows = {
            {QStringLiteral("café"), 200, -300, 70000, 1.5, -2.25, 12.3456, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)), true, memo, QByteArray("xyz")},
            {QStringLiteral("second"), 0, 1, -1, 0.0, 1e10, -0.5, QDate(1999, 12, 31), false, QStringLiteral("short"), QVariant()},
            {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QTime(13, 30), false, QVariant(), QVariant()},
        };
        const QString path = m_folder.filePath(QStringLiteral("values%1.mdb").arg(version));
        QVERIFY(JetWriter::writeJetFile(path, JetWriter::JetVersion(version), {table}));
        const auto database = TableWorker::openAccess(path);
        const auto reader = database->openTable(QStringLiteral("VALUES"));
        using T = TableColumnType;
        const std::vector<T> types
            = {T::Text, T::Integer, T::Integer, T::Integer, T::Number, T::Number, T::Currency, T::DateTime, T::Boolean, T::Memo, T::Binary};
        QCOMPARE(reader->columns().size(), types.size());
        for (size_t i = 0; i < types.size(); ++i) {
            QCOMPARE(reader->columns()[i].name, table.columns[i].name);
            QCOMPARE(int(reader->columns()[i].type), int(types[i]));
        }
        QCOMPARE(reader->rowCount(), qint64(3));
        const std::vector<TableRow> rows = reader->rows(0, 3);
        // a date without a time is a date; a time of day 0 is a time alone
        const std::vector<TableRow> expected = {
            {QStringLiteral("café"),
             qint64(200),
             qint64(-300),
             qint64(70000),
             1.5,
             -2.25,
             12.3456,
             QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)),
             true,
             memo,
             QVariant()},
            {QStringLiteral("second"), qint64(0), qint64(1), qint64(-1), 0.0, 1e10, -0.5, QDate(1999, 12, 31), false, QStringLiteral("short"), QVariant()},
            {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QTime(13, 30), false, QVariant(), QVariant()},
        };
        QCOMPARE(rows.size(), expected.size());
        for (size_t r = 0; r < expected.size(); ++r) {
            for (size_t c = 0; c < types.size(); ++c) {
                const QVariant &got = rows[r][c];
                const QVariant &want = expected[r][c];
                // The type check also tells a date, a time and a full date with time apart, all
                // three of which come from the same column.
                QVERIFY2(got == want && got.typeId() == want.typeId(),
                         qPrintable(QStringLiteral("row %1 column %2: %3 (%4), wanted %5 (%6)")
                                        .arg(r)
                                        .arg(c)
                                        .arg(got.toString(), QString::fromLatin1(got.typeName()), want.toString(), QString::fromLatin1(want.typeName()))));
            }
        }
        // the independent reader: the text and whole-number columns as it exports them
        QProcess exporter;
        // The options leave out the line of column names and the quotes and set the separator, so
        // a line is one row of bare cells. The bar is passed without a shell and does not occur in
        // the test's text, so cells can be split at it.
        exporter.start(QStringLiteral("mdb-export"), {QStringLiteral("-H"), QStringLiteral("-Q"), QStringLiteral("-d"), QStringLiteral("|"), path, table.name});
        // Covers a program that is not installed, one that fails and one that takes over 20
        // seconds. The checks of the worker's own values are done by then and are not lost by
        // skipping.
        if (!exporter.waitForFinished(20000) || exporter.exitCode() != 0) {
            QSKIP("mdb-export (mdbtools) is not there to compare with");
        }
        // Dropping empty parts removes the piece after the last line break. The row of nulls is
        // kept, because its separators are still on the line.
        const QStringList lines = QString::fromUtf8(exporter.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), qsizetype(rows.size()));
        for (qsizetype r = 0; r < lines.size(); ++r) {
            const QStringList cells = lines[r].split(QLatin1Char('|'));
            QVERIFY(cells.size() >= 4);
            for (int c = 0; c < 4; ++c) {
                // A null turns into an empty string here, which is what an empty cell gives after
                // the split, so the third row needs no case of its own.
                QCOMPARE(cells[c], rows[size_t(r)][size_t(c)].toString());
            }
        }
    }

    void accessTableNames()
    {
        using J = JetWriter::JetType;
        std::vector<JetWriter::JetTable> tables;
        for (const char *name : {"beta", "Alpha", "gamma", "alpha2"}) {
            tables.push_back({QString::fromLatin1(name), {{QStringLiteral("Id"), J::Long}}, {{1}}});
        }
        const QString path = m_folder.filePath(QStringLiteral("names.mdb"));
        QVERIFY(JetWriter::writeJetFile(path, JetWriter::JetVersion::Jet4, tables));
        const auto database = TableWorker::openAccess(path);
        // Sorted without regard to case, with the system tables listed among the others. By plain
        // characters "MSysACEs" would come before "alpha2".
        QCOMPARE(database->tableNames(),
                 (QStringList{QStringLiteral("Alpha"),
                              QStringLiteral("alpha2"),
                              QStringLiteral("beta"),
                              QStringLiteral("gamma"),
                              QStringLiteral("MSysACEs"),
                              QStringLiteral("MSysObjects"),
                              QStringLiteral("MSysQueries"),
                              QStringLiteral("MSysRelationships")}));
        QCOMPARE(errorOf([&] { database->openTable(QStringLiteral("delta")); }), int(ErrorNumber::CantFindTable));
        // two tables of one database read at once, each keeping its place
        const auto beta = database->openTable(QStringLiteral("beta"));
        const auto gamma = database->openTable(QStringLiteral("gamma"));
        QCOMPARE(beta->rows(0, 1), std::vector<TableRow>{TableRow({qint64(1)})});
        QCOMPARE(gamma->rows(0, 1), std::vector<TableRow>{TableRow({qint64(1)})});
        // Goes back to the first table after the second has been read; if they shared one
        // position, this would give no row or the wrong one.
        QCOMPARE(beta->rows(0, 1), std::vector<TableRow>{TableRow({qint64(1)})});
    }

    // A long table read a page at a time forward, backward, at its end and by jumps: the worker
    // reads rows only in order, so it goes back to places it has remembered.
    void accessPaging()
    {
        using J = JetWriter::JetType;
        JetWriter::JetTable table{QStringLiteral("long"), {{QStringLiteral("Id"), J::Long}, {QStringLiteral("Label"), J::Text}}, {}};
        for (int i = 0; i < 20000; ++i) {
            table.rows.push_back({i, QStringLiteral("row %1").arg(i)});
        }
        const QString path = m_folder.filePath(QStringLiteral("long.mdb"));
        QVERIFY(JetWriter::writeJetFile(path, JetWriter::JetVersion::Jet4, {table}));
        const auto reader = TableWorker::openAccess(path)->openTable(QStringLiteral("long"));
        QCOMPARE(reader->rowCount(), qint64(20000));
        // Five pages that join without a gap, starting at 0, 700, 1400, 2100 and 2800, so the last
        // one ends with row 3499.
        for (qint64 first = 0; first < 3000; first += 700) {
            checkNumbered(reader->rows(first, 700), first);
        }
        // Three pages going backward, from 19950, 18500 and 17050; the next step would fall below
        // 17000.
        for (qint64 first = 19950; first >= 17000; first -= 1450) {
            const auto rows = reader->rows(first, 50);
            QCOMPARE(rows.size(), size_t(50));
            checkNumbered(rows, first);
        }
        const auto end = reader->rows(19990, 100);
        QCOMPARE(end.size(), size_t(10));
        checkNumbered(end, 19990);
        // Jumps both ways with short pages. Some sit right at a round thousand: the page from 999
        // covers rows 999 to 1001, and the next one starts at 1000 itself. The sizes are compared
        // too, since checkNumbered would accept an empty page.
        for (const qint64 first : {qint64(1), qint64(15999), qint64(999), qint64(1000), qint64(10001), qint64(0)}) {
            const auto rows = reader->rows(first, 3);
            QCOMPARE(rows.size(), size_t(3));
            checkNumbered(rows, first);
        }
        const auto all = reader->rows(0, 20000);
        QCOMPARE(all.size(), size_t(20000));
        checkNumbered(all, 0);
    }

    void accessPassword_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("password");
        QTest::newRow("jet 3") << int(JetWriter::JetVersion::Jet3) << QStringLiteral("secret");
        QTest::newRow("jet 4") << int(JetWriter::JetVersion::Jet4) << QStringLiteral("secret");
        // A single character is the shortest password there is and must still not be taken for
        // none.
        QTest::newRow("jet 4, one character") << int(JetWriter::JetVersion::Jet4) << QStringLiteral("x");
        QTest::newRow("jet 3, none") << int(JetWriter::JetVersion::Jet3) << QString();
        QTest::newRow("jet 4, none") << int(JetWriter::JetVersion::Jet4) << QString();
    }

    void accessPassword()
    {
        QFETCH(int, version);
        QFETCH(QString, password);
        JetWriter::JetOptions options;
        options.password = password;
        // The version and the length of the password make the name, which keeps the five rows of
        // data in files of their own. Two passwords of the same length for one version would share
        // a file.
        const QString path = m_folder.filePath(QStringLiteral("password%1-%2.mdb").arg(version).arg(password.size()));
        QVERIFY(JetWriter::writeJetFile(path,
                                        JetWriter::JetVersion(version),
                                        {{QStringLiteral("t"), {{QStringLiteral("Id"), JetWriter::JetType::Long}}, {{5}}}},
                                        options));
        // The whole chain is one action, so it does not matter here at which step a password is
        // noticed. Without a password the row itself must be read without an error.
        const int error = errorOf([&] { TableWorker::openAccess(path)->openTable(QStringLiteral("t"))->rows(0, 1); });
        QCOMPARE(error, password.isEmpty() ? 0 : int(ErrorNumber::InvalidPassword));
    }

    // Mutated copies of a Jet 4 database: each is read or refused with 3343.
    void mutatedAccess()
    {
        using J = JetWriter::JetType;
        JetWriter::JetTable table{
            QStringLiteral("t"),
            {{QStringLiteral("Id"), J::Long}, {QStringLiteral("Name"), J::Text}, {QStringLiteral("When"), J::DateTime}, {QStringLiteral("Notes"), J::Memo}},
            {}};
        for (int i = 0; i < 60; ++i) {
            // The remainder keeps the day between 1 and 28, valid in any month, and the memos grow
            // from 50 to 109 characters, so the rows differ in size.
            table.rows.push_back(
                {i, QStringLiteral("name %1").arg(i), QDateTime(QDate(2000, 1, 1 + i % 28), QTime(1, 2, 3)), QString(50 + i, QLatin1Char('n'))});
        }
        const QByteArray bytes = JetWriter::writeJetDatabase(JetWriter::JetVersion::Jet4, {table});
        QVERIFY(!bytes.isEmpty());
        const QString path = m_folder.filePath(QStringLiteral("mutated.mdb"));
        QRandomGenerator random(19122026);
        const int crashesBefore = TableWorker::crashedWorkers();
        int refused = 0;
        int read = 0;
        for (int copy = 0; copy < 200; ++copy) {
            QByteArray mutated = bytes;
            const int edits = 1 + int(random.bounded(8));
            for (int e = 0; e < edits; ++e) {
                // past the header, whose damage is refused before any worker sees it
                const int at = 0x100 + int(random.bounded(int(mutated.size()) - 0x100));
                mutated[at] = char(random.bounded(256));
            }
            if (copy % 10 == 9) {
                // At least the first 0x100 bytes are kept, so a cut copy still has its header,
                // unlike the Paradox copies, which may be cut to nothing.
                mutated.truncate(0x100 + int(random.bounded(int(mutated.size()) - 0x100)));
            }
            QVERIFY(writeFile(path, mutated));
            const int error = errorOf([&] {
                const auto database = TableWorker::openAccess(path);
                // The names come from a catalog that may itself be damaged, and the system tables
                // are among them. A name that is listed must open or be refused with 3343; not
                // finding it would fail the test. The first error ends the round for this copy.
                for (const QString &name : database->tableNames()) {
                    const auto reader = database->openTable(name);
                    reader->rows(0, 100);
                    reader->rows(10, 5);
                }
            });
            QVERIFY2(error == 0 || error == ErrorNumber::UnrecognizedDatabaseFormat, qPrintable(QString::number(error)));
            (error == 0 ? read : refused) += 1;
        }
        qInfo("mutated databases: %d read, %d refused, %d workers crashed", read, refused, TableWorker::crashedWorkers() - crashesBefore);
    }

private:
    // Deleted with all that is in it when the test object goes, so tests need not clean up after
    // themselves. It is shared by all of them, so a new test needs a file or folder name not used
    // yet.
    QTemporaryDir m_folder;
};

// Needs no display, as only a core application is created. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTableWorker)
#include "tst_tableworker.moc"
