#pragma once

#include <QByteArray>
#include <QList>

// Small Microsoft Paint (.MSP) and GEM bit image (.IMG) files with known pixels, written byte by
// byte here for the tests of the two readers and their fuzz corpus. The encoders write valid
// files; the lower-level parts (headers, record builders) let a test write damaged ones.
namespace MspGemWriter {

// --- Microsoft Paint ---------------------------------------------------------------------------

// Bytes per row: (width + 7) / 8.
int mspRowBytes(int width);

// The 32-byte header of version 1 ("DanM") or 2 ("LinS"), with the checksum right unless told.
QByteArray mspHeader(int version, int width, int height, bool rightChecksum = true);

// rows: height rows of mspRowBytes(width) bytes, a set bit white.
QByteArray mspVersion1(int width, int height, const QByteArray &rows);
QByteArray mspVersion2(int width, int height, const QByteArray &rows);

// One row in the runs of version 2: repeat runs (0, count, value) for 3 or more equal bytes,
// literal runs for the rest.
QByteArray mspEncodeRow(const QByteArray &row);

// A version 2 file with the rows' runs as given; the map holds their lengths, or mapLengths
// when that is not empty (to lie about them).
QByteArray mspVersion2Runs(int width, int height, const QList<QByteArray> &encodedRows, const QList<int> &mapLengths = {});

// --- GEM bit image -----------------------------------------------------------------------------

// A colour of an XIMG palette, each component 0..1000 (larger values to test clamping).
struct GemColour
{
    int red = 0;
    int green = 0;
    int blue = 0;
};

struct GemHeader
{
    int version = 1;
    int planes = 1;
    int patternLength = 2;
    int width = 0;
    int height = 0;
    int micronsWide = 85;
    int micronsHigh = 85;
    // An XIMG palette (model 0, RGB) when not empty; it should have 2^planes colours.
    QList<GemColour> palette = {};
    // Words of zeros after the header (and palette), counted in the header length.
    int extraWords = 0;
    // When >= 0 the header length word written instead of the true one.
    int headerWordsOverride = -1;
};

// Bytes per plane row: (width + 7) / 8.
int gemRowBytes(int width);

QByteArray gemHeader(const GemHeader &header);

// The records of a picture, one after the other.
class GemRecords
{
public:
    GemRecords &solid(bool set, int count); // count 1..127
    GemRecords &pattern(const QByteArray &pattern, int times); // times 1..255
    GemRecords &bits(const QByteArray &bytes); // at most 255
    GemRecords &replicate(int times); // 00 00 FF times
    GemRecords &raw(const QByteArray &bytes);
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

// A whole file: the header, then lines (height lines of planes rows of gemRowBytes(width) bytes,
// plane 0 first) encoded with vertical replication of equal lines, solid runs, pattern runs of
// header.patternLength bytes and bit strings; no record crosses a plane row.
QByteArray gemFile(const GemHeader &header, const QByteArray &lines);

// The header followed by the records as given.
QByteArray gemFile(const GemHeader &header, const GemRecords &records);

} // namespace MspGemWriter
