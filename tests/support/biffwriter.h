#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Writes Excel workbooks for the tests: BIFF records, the cell records of every version, BIFF5
// and BIFF8 workbooks with their global records, the bare worksheets of BIFF2 to BIFF4, and the
// compound file that holds a workbook's stream, with the layout the tests need to damage it.
namespace BiffWriter {

QByteArray record(uint16_t id, const QByteArray &body);

// The RK encodings of a number: an integer, an integer hundredths, a double's high 30 bits,
// or those hundredths.
uint32_t rkInteger(int32_t value, bool hundredths = false);
uint32_t rkDouble(double value, bool hundredths = false);

// The cell records of one sheet, in the order they are added.
class Sheet
{
public:
    explicit Sheet(int version = 8) : m_version(version) { }

    void number(int row, int column, double value, int xf = 0);
    void integer(int row, int column, int value, int format = 0); // BIFF2 only
    void rk(int row, int column, uint32_t rk, int xf = 0);
    void mulRk(int row, int firstColumn, const std::vector<std::pair<int, uint32_t>> &xfAndRk);
    void label(int row, int column, const QString &text, int xf = 0);
    void rstring(int row, int column, const QString &text, int runs = 2);
    void labelSst(int row, int column, int index, int xf = 0);
    void boolean(int row, int column, bool value);
    void error(int row, int column, uint8_t code);
    void formulaNumber(int row, int column, double value, int xf = 0);
    void formulaString(int row, int column, const QString &text);
    void formulaBool(int row, int column, bool value);
    void formulaError(int row, int column, uint8_t code);
    void formulaEmpty(int row, int column);
    void blank(int row, int column);
    void mulBlank(int row, int firstColumn, int lastColumn);
    void raw(uint16_t id, const QByteArray &body);

    const QByteArray &records() const { return m_records; }

private:
    QByteArray cellHead(int row, int column, int xf) const;
    QByteArray string8(const QString &text, int countBytes) const;
    void formula(int row, int column, const QByteArray &result, int xf);

    int m_version;
    QByteArray m_records;
};

struct SstString
{
    QString text;
    int runs = 0; // rich-text runs, four bytes each after the characters
    int farEastBytes = 0;
};

struct Workbook
{
    int version = 8; // 5 or 8
    int codePage = 1252; // BIFF8 workbooks say 1200
    bool date1904 = false;
    bool password = false; // a FILEPASS record
    std::vector<std::pair<int, QString>> formats;
    std::vector<int> xfFormats; // the number format of each XF
    std::vector<SstString> sst;
    int recordLimit = 8224; // the SST's records are split at this many bytes
    bool widenContinuations = false; // characters after a split go on in two bytes each
    struct Sheet
    {
        QString name;
        QByteArray records;
        int type = 0; // 0 worksheet, 2 chart, 1 macro sheet
    };
    std::vector<Sheet> sheets;

    // The workbook stream: the globals, then each sheet between its BOF and EOF.
    QByteArray stream() const;
};

// A BIFF2, BIFF3 or BIFF4 worksheet: FORMAT records numbered in order, XFs naming them, cells.
QByteArray worksheet(int version, const std::vector<QString> &formats, const std::vector<int> &xfFormats, const QByteArray &records, bool date1904 = false);

struct CompoundLayout
{
    std::vector<uint32_t> fatSectors;
    std::vector<uint32_t> difatSectors;
    uint32_t directoryStart = 0;
    uint32_t miniFatStart = 0;
    uint32_t miniStreamStart = 0;
    std::vector<uint32_t> streamStarts; // in 512-byte sectors, or 64-byte ones for a small stream
    std::vector<bool> inMiniStream;

    static qsizetype sectorOffset(uint32_t sector) { return (qsizetype(sector) + 1) * 512; }
    qsizetype fatEntryOffset(uint32_t sector) const { return sectorOffset(fatSectors[sector / 128]) + 4 * (sector % 128); }
    // entry 0 is the root, the streams follow in order
    qsizetype entryOffset(int index) const { return sectorOffset(directoryStart + uint32_t(index / 4)) + 128 * (index % 4); }
};

// A compound file of 512-byte sectors whose root holds these streams, streams of fewer than 4096
// bytes in the mini stream.
QByteArray compoundFile(const std::vector<std::pair<QString, QByteArray>> &streams, CompoundLayout *layout = nullptr);

// The workbook in a compound file, as "Workbook" (BIFF8) or "Book" (BIFF5).
QByteArray workbookFile(const Workbook &book, CompoundLayout *layout = nullptr);

void put16(QByteArray &bytes, qsizetype at, uint16_t value);
void put32(QByteArray &bytes, qsizetype at, uint32_t value);

} // namespace BiffWriter
