// vexmira-tableworker: reads Access databases (libmdb) and Paradox tables (pxlib) for the program,
// in a process of its own, so that a crash on a damaged file costs only this process. It never
// opens a file by name: the program hands over the files it opened. See platform/tableprotocol.h.

#include "platform/fdmessage/fdmessage.h"
#include "platform/tableprotocol.h"
#include "sandbox.h"

#include <mdbtools.h>
// a C library whose header does not say so itself
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VEXMIRA_WORKER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test sits inside its own #if because a preprocessor without __has_feature could not parse
// the call on the #elif line itself. The macro turns off the address space limits in main and
// limitAddressSpace, and adds the process's own /proc folder to the sandbox rules.
#define VEXMIRA_WORKER_ASAN 1
#endif
#endif

namespace {
using namespace TableProtocol;

// Beyond the mapped database file.
constexpr rlim_t WorkingAddressSpace = rlim_t(1) << 30;
constexpr rlim_t CpuSecondsPerRequest = 10;
// An Access database holds at most 2 GB.
constexpr size_t MaxFileSize = size_t(2) << 30;
// The cursor's position is remembered at every this many rows.
constexpr int64_t CheckpointSpacing = 1000;
// The Julian day of 1899-12-30, day 0 of Access dates, and of 0001-01-01 less one, day 0 of
// Paradox dates.
constexpr int64_t AccessEpochJulianDay = 2415019;
constexpr int64_t ParadoxEpochJulianDay = 1721425;
constexpr int64_t MsPerDay = 86400000;

// These numbers go to the program as they are, in the column list of an opened table, so their
// order is part of the protocol. They describe the column; a cell carries its own CellTag, and the
// two can differ: a Currency column sends Number cells, and a DateTime column of Access can send
// Date, Time or DateTime cells.
enum ColumnType : uint32_t
{
    // as numbered in TableColumnType
    Text = 0,
    Integer,
    Number,
    Currency,
    Date,
    DateTime,
    Time,
    Boolean,
    Memo,
    Binary,
};

// Thrown by the operations and caught in Session::handle, which turns it into a reply with the
// failure's number and message. Whatever was already written to the reply's Writer is dropped, so
// code may throw halfway through its output.
struct Failed
{
    Failure failure;
    std::string message;
};

// The bytes of a reply's payload.
class Writer
{
public:
    // Numbers are appended in the machine's own byte order and without padding, so a reader has to
    // copy them out rather than point at them. The reply stays on the same machine.
    void u8(uint8_t value) { m_bytes.push_back(char(value)); }
    void u32(uint32_t value) { raw(&value, sizeof value); }
    void u64(uint64_t value) { raw(&value, sizeof value); }
    void i64(int64_t value) { raw(&value, sizeof value); }
    void f64(double value) { raw(&value, sizeof value); }
    // The length comes first as four bytes, then the bytes with no terminator: "ab" takes 6 bytes
    // in the payload.
    void text(const std::string &value)
    {
        u32(uint32_t(value.size()));
        m_bytes += value;
    }
    // Overwrites four bytes written earlier, for a count that is known only after the rows are
    // out. The place must come from size() taken just before the u32 that reserved it.
    void patchU32(size_t at, uint32_t value) { std::memcpy(m_bytes.data() + at, &value, sizeof value); }
    size_t size() const { return m_bytes.size(); }
    const std::string &bytes() const { return m_bytes; }

private:
    void raw(const void *data, size_t size) { m_bytes.append(static_cast<const char *>(data), size); }
    std::string m_bytes;
};

// Text cut to at most MaxTextBytes, never inside a UTF-8 sequence, and with invalid bytes left as
// they are for the program's decoder to replace.
std::string boundedText(const char *data, size_t length)
{
    if (length <= MaxTextBytes) {
        return std::string(data, length);
    }
    size_t end = MaxTextBytes;
    // A byte of the form 10xxxxxx continues a character, so the cut moves back until the first
    // byte left out starts one. If a character of 3 bytes begins one byte before the limit, the
    // text ends before that character, one byte short of the limit.
    while (end > 0 && (static_cast<unsigned char>(data[end]) & 0xc0) == 0x80) {
        --end;
    }
    return std::string(data, end);
}

// The text of a code page converted to UTF-8 (unconvertible bytes skipped).
std::string recoded(const char *data, size_t length, const std::string &codePage)
{
    iconv_t converter = iconv_open("UTF-8", codePage.c_str());
    // A code page iconv does not know is no failure: the bytes go on unchanged.
    if (converter == iconv_t(-1)) {
        return std::string(data, length);
    }
    // One byte of a single-byte code page becomes at most three bytes of UTF-8, so four for each
    // byte leaves room to spare. In CP437 the byte 0x82, for example, becomes the two bytes of é.
    // The unused rest is cut off after the loop.
    std::string out(length * 4 + 8, '\0');
    char *in = const_cast<char *>(data);
    size_t inLeft = length;
    char *to = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // iconv moves the pointers and counts forward even when it stops at an error, so after a
        // bad byte is stepped over the loop goes on from there and keeps what was already
        // converted. Other errors end the loop with the text so far.
        if (iconv(converter, &in, &inLeft, &to, &outLeft) == size_t(-1)) {
            if ((errno == EILSEQ || errno == EINVAL) && inLeft > 0) {
                // a byte the code page lacks: left out
                ++in;
                --inLeft;
                continue;
            }
            break;
        }
    }
    iconv_close(converter);
    out.resize(out.size() - outLeft);
    return out;
}

// Splits a day count into whole days and milliseconds. 36526.5 gives day 2415019 + 36526 =
// 2451545, which is 2000-01-01, and 43200000 ms, noon. -1.25 gives whole day -1 and a fraction of
// 0.25, so 06:00 on 1899-12-29, not 18:00 on the day before it.
void putDateTime(Writer &out, double days, bool dateOnly)
{
    // Access keeps the time of a date before day 0 as a positive fraction
    double whole = std::trunc(days);
    double fraction = std::fabs(days - whole);
    int64_t ms = int64_t(std::llround(fraction * double(MsPerDay)));
    // A time less than half a millisecond before midnight rounds up to a full day. It is held at
    // the last millisecond, so that the time stays below 24 hours and the date does not move.
    if (ms >= MsPerDay) {
        ms = MsPerDay - 1;
    }
    // NaN, infinities and counts further than three million days from day 0 go out as Null instead
    // of as a date.
    if (!std::isfinite(days) || std::fabs(days) > 3.0e6) {
        out.u8(uint8_t(CellTag::Null));
        return;
    }
    const int64_t julianDay = AccessEpochJulianDay + int64_t(whole);
    // 0.75 has no whole day and is sent as the time 64800000 ms, 18:00. An exact 0 has no time
    // either, so it falls to the next branch and goes out as the date 1899-12-30.
    if (int64_t(whole) == 0 && ms != 0 && !dateOnly) {
        // a time of day alone
        out.u8(uint8_t(CellTag::Time));
        out.i64(ms);
    } else if (ms == 0) {
        out.u8(uint8_t(CellTag::Date));
        out.i64(julianDay);
    } else {
        out.u8(uint8_t(CellTag::DateTime));
        out.i64(julianDay);
        out.i64(ms);
    }
}

// ---------------------------------------------------------------------------------------------
// Access

struct Checkpoint
{
    guint32 pageNumber = 0;
    guint32 physicalPage = 0;
    unsigned int row = 0;
};

// What is kept of an open table between requests. types and bound have one entry per column, in
// column order. The library holds raw pointers into the bound buffers; since these are on the
// heap, moving the struct into the map leaves them valid. It has no destructor for the table
// definition: AccessDatabase frees that.
struct AccessTable
{
    MdbTableDef *table = nullptr;
    std::vector<uint32_t> types;
    std::vector<std::unique_ptr<char[]>> bound; // text and memo columns
    int64_t cursor = 0; // the row the next fetch gives
    bool atEnd = false;
    // Entry n is the library's position just before row n * 1000, with no gaps, so a row number
    // divided by the spacing is an index. The first entry, all zeros, is a table not yet begun.
    std::vector<Checkpoint> checkpoints; // before rows 0, 1000, 2000, ...
};

class AccessDatabase
{
public:
    ~AccessDatabase()
    {
        // The order matters: the table definitions belong to the handle, and the handle reads from
        // the mapping, so the tables go first, then the handle, then the mapping.
        for (auto &[id, table] : m_tables) {
            mdb_free_tabledef(table.table);
        }
        if (m_mdb) {
            mdb_close(m_mdb);
        }
        if (m_map) {
            munmap(m_map, m_size);
        }
    }

    // Maps the file and answers with the names of its tables. The mapping outlives the descriptor,
    // which Session::handle closes after the reply. If a step throws, the members set so far are
    // released by the destructor.
    void open(int fd, Writer &out)
    {
        struct stat info = {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 4096 || size_t(info.st_size) > MaxFileSize) {
            throw Failed{Failure::Damaged, "not a database file"};
        }
        m_size = size_t(info.st_size);
        m_map = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m_map == MAP_FAILED) {
            // MAP_FAILED is not null, so it must be replaced or the destructor would try to unmap
            // it.
            m_map = nullptr;
            throw Failed{Failure::Damaged, "the file cannot be mapped"};
        }
        // Lowered before libmdb sees the first byte, so a damaged file that makes the library ask
        // for huge buffers meets the limit.
        limitAddressSpace(m_size);
        m_mdb = mdb_open_buffer(m_map, m_size, MDB_NOFLAGS);
        if (!m_mdb) {
            throw Failed{Failure::Damaged, "not an Access database"};
        }
        // Must equal the size of the buffers openTable binds, since libmdb fills them up to this
        // length. The 8 bytes over MaxTextBytes let boundedText notice that a text is too long and
        // cut it between characters.
        mdb_set_bind_size(m_mdb, MaxTextBytes + 8);
        if (!mdb_read_catalog(m_mdb, MDB_TABLE)) {
            throw Failed{Failure::Damaged, "the catalog cannot be read"};
        }
        std::vector<std::string> names;
        for (unsigned int i = 0; i < m_mdb->num_catalog; ++i) {
            const auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(m_mdb->catalog, i));
            if (entry->object_type == MDB_TABLE) {
                // The name is held in an array of fixed size, and strnlen keeps the read inside it
                // even if a damaged file left no terminator.
                names.emplace_back(entry->object_name, strnlen(entry->object_name, MDB_MAX_OBJ_NAME));
            }
        }
        out.u32(uint32_t(names.size()));
        for (const std::string &name : names) {
            out.text(name);
        }
    }

    // Finds the table by its exact name, reads its columns, answers with row count, column count
    // and each column's name and type, and returns the id that later Rows requests use. Ids start
    // at 1 and are not reused; opening the same table twice gives two ids with separate cursors.
    uint32_t openTable(const std::string &name, Writer &out)
    {
        if (!m_mdb) {
            throw Failed{Failure::BadRequest, "no database"};
        }
        MdbCatalogEntry *found = nullptr;
        for (unsigned int i = 0; i < m_mdb->num_catalog && !found; ++i) {
            auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(m_mdb->catalog, i));
            if (entry->object_type == MDB_TABLE && strncmp(entry->object_name, name.c_str(), MDB_MAX_OBJ_NAME) == 0) {
                found = entry;
            }
        }
        if (!found) {
            throw Failed{Failure::NoTable, name};
        }
        AccessTable table;
        table.table = mdb_read_table(found);
        if (!table.table) {
            throw Failed{Failure::Damaged, "the table's definition cannot be read"};
        }
        if (!mdb_read_columns(table.table) || table.table->num_cols > MaxColumns) {
            // The table is not in m_tables yet, so the destructor would not free it; it has to be
            // freed here before the throw.
            mdb_free_tabledef(table.table);
            throw Failed{Failure::Damaged, "the table's columns cannot be read"};
        }
        // Puts the library's position at the start, which the empty Checkpoint pushed next stands
        // for.
        mdb_rewind_table(table.table);
        table.checkpoints.push_back(Checkpoint());
        out.u64(table.table->num_rows);
        out.u32(table.table->num_cols);
        for (unsigned int i = 0; i < table.table->num_cols; ++i) {
            auto *column = static_cast<MdbColumn *>(g_ptr_array_index(table.table->columns, i));
            out.text(std::string(column->name, strnlen(column->name, MDB_MAX_OBJ_NAME)));
            const uint32_t type = columnType(column->col_type);
            out.u32(type);
            table.types.push_back(type);
            if (type == Text || type == Memo) {
                table.bound.emplace_back(new char[MaxTextBytes + 8]());
                // libmdb counts columns from 1. From here each fetched row writes the column's
                // text into this buffer, where writeRow reads it.
                mdb_bind_column(table.table, int(i + 1), table.bound.back().get(), nullptr);
            } else {
                // An empty entry keeps the index of bound in step with types and the columns.
                table.bound.emplace_back();
            }
        }
        const uint32_t id = ++m_lastId;
        m_tables.emplace(id, std::move(table));
        return id;
    }

    // Writes the rows from first on. libmdb only walks forward, so the cursor stays where the last
    // request ended and a request for the next page goes straight on; other requests go back to a
    // checkpoint or skip rows. The payload is the row count, the column count, a byte for the end,
    // then the cells. A page can end early at PageBytes, so fewer rows than asked do not mean the
    // end; the byte does.
    void rows(uint32_t id, int64_t first, uint32_t count, Writer &out)
    {
        const auto found = m_tables.find(id);
        if (found == m_tables.end() || first < 0) {
            throw Failed{Failure::BadRequest, "no such table"};
        }
        AccessTable &table = found->second;
        MdbTableDef *def = table.table;
        // A short step forward is read through, and a step back or a longer one looks for a
        // checkpoint. With the cursor at 5200 and row 300 wanted, index 0 is restored and 300 rows
        // are skipped.
        if (first < table.cursor || (first - table.cursor) > CheckpointSpacing) {
            // back to the nearest remembered place at or before the first row wanted
            const size_t index = std::min<size_t>(size_t(first / CheckpointSpacing), table.checkpoints.size() - 1);
            // Going forward, a checkpoint helps only if it lies beyond the cursor. From row 0 to
            // row 7500 with ten checkpoints, index 7 is restored and 500 rows are skipped. With
            // only the first one known, index is 0 and the cursor walks on from where it is,
            // adding checkpoints on its way.
            if (first < table.cursor || int64_t(index) * CheckpointSpacing > table.cursor) {
                const Checkpoint &place = table.checkpoints[index];
                def->cur_pg_num = place.pageNumber;
                def->cur_phys_pg = place.physicalPage;
                def->cur_row = place.row;
                table.cursor = int64_t(index) * CheckpointSpacing;
                table.atEnd = false;
            }
        }
        // Page number 0 means that the walk has not begun and mdb_fetch_row will find the first
        // page itself. Otherwise the page of the current row has to be in the handle's single
        // buffer before the next fetch.
        if (def->cur_pg_num != 0) {
            // another table of the database, or a memo, may have read other pages meanwhile
            m_mdb->cur_pg = 0;
            mdb_read_pg(m_mdb, def->cur_phys_pg);
        }
        // The count and the end byte are known only after the loop, so their places are reserved
        // here and filled in afterwards. In a fresh Writer they are at 0 and 8, and the first cell
        // starts at 9.
        const size_t countAt = out.size();
        out.u32(0);
        out.u32(def->num_cols);
        const size_t endAt = out.size();
        out.u8(0);
        uint32_t given = 0;
        // The size is tested before a row, not after, so the last row may carry the payload past
        // PageBytes, and a single row larger than that still gets through.
        while (given < count && !table.atEnd && out.size() < PageBytes) {
            // The header's row count is an upper bound: the table also ends where the library
            // finds no further row, as in a damaged file.
            if (table.cursor >= int64_t(def->num_rows) || !mdb_fetch_row(def)) {
                table.atEnd = true;
                break;
            }
            const int64_t row = table.cursor++;
            // Remembered only when it is the next one missing. Reading the same rows again after a
            // step back therefore adds no second entry, and index and row number stay in step.
            if (table.cursor % CheckpointSpacing == 0 && size_t(table.cursor / CheckpointSpacing) == table.checkpoints.size()) {
                table.checkpoints.push_back({def->cur_pg_num, def->cur_phys_pg, def->cur_row});
            }
            // A row passed over on the way to the first one wanted: fetched to move the cursor,
            // but neither written nor counted.
            if (row < first) {
                continue;
            }
            writeRow(table, out);
            ++given;
        }
        // Tells the program of the end together with the last rows, so that it need not ask for an
        // empty page to learn it.
        if (table.cursor >= int64_t(def->num_rows)) {
            table.atEnd = true;
        }
        out.patchU32(countAt, given);
        std::string end(1, table.atEnd ? '\1' : '\0');
        const_cast<std::string &>(out.bytes())[endAt] = end[0];
    }

private:
    static uint32_t columnType(int type)
    {
        switch (type) {
        case MDB_TEXT:
            return Text;
        case MDB_MEMO:
            return Memo;
        case MDB_BYTE:
        case MDB_INT:
        case MDB_LONGINT:
            return Integer;
        case MDB_FLOAT:
        case MDB_DOUBLE:
        case MDB_NUMERIC:
            return Number;
        case MDB_MONEY:
            return Currency;
        case MDB_DATETIME:
            return DateTime;
        case MDB_BOOL:
            return Boolean;
        // Columns of these types keep their place in the list, but writeRow sends Null for their
        // cells.
        default:
            return Binary; // OLE objects, binary, replication ids
        }
    }

    // Writes exactly one cell per column, so that the program can find the columns by counting.
    // Text comes from the bound buffers; the other values are read from the page in the handle's
    // buffer, at the place mdb_fetch_row noted in the column. The row must therefore be written
    // before another page is read.
    void writeRow(AccessTable &table, Writer &out)
    {
        const unsigned char *page = m_mdb->pg_buf;
        const auto pageBytes = size_t(m_mdb->fmt->pg_size);
        for (unsigned int i = 0; i < table.table->num_cols; ++i) {
            auto *column = static_cast<MdbColumn *>(g_ptr_array_index(table.table->columns, i));
            const uint32_t type = table.types[i];
            const int start = column->cur_value_start;
            const int length = column->cur_value_len;
            // Must come before the test for an empty length, since a Yes has length 0 here and
            // would otherwise go out as Null.
            if (type == Boolean) {
                // the value is the column's bit of the null mask: a set bit (not null) is Yes
                out.u8(uint8_t(CellTag::Boolean));
                out.u8(length == 0 ? 1 : 0);
                continue;
            }
            if (type == Binary || length <= 0) {
                out.u8(uint8_t(CellTag::Null));
                continue;
            }
            if (type == Text || type == Memo) {
                const char *text = table.bound[i].get();
                out.u8(uint8_t(CellTag::Text));
                out.text(boundedText(text, strnlen(text, MaxTextBytes + 8)));
                continue;
            }
            // Start and length come from the file, so the value must lie inside the page before it
            // is copied. With pages of 4096 bytes, 8 bytes at 4088 fit and at 4089 do not.
            const auto fits = [&](int size) { return start >= 0 && length >= size && size_t(start) + size_t(size) <= pageBytes; };
            // A case that succeeds writes its tag and value and goes on to the next column; one
            // that fails breaks out to the Null below. Nothing may be written before the value is
            // known to be good, or the column would get two cells.
            switch (column->col_type) {
            case MDB_BYTE:
                if (fits(1)) {
                    out.u8(uint8_t(CellTag::Integer));
                    out.i64(page[start]);
                    continue;
                }
                break;
            case MDB_INT:
                if (fits(2)) {
                    int16_t value;
                    // Copied rather than read through a cast pointer, because values on the page
                    // are not aligned.
                    std::memcpy(&value, page + start, 2);
                    out.u8(uint8_t(CellTag::Integer));
                    out.i64(value);
                    continue;
                }
                break;
            case MDB_LONGINT:
                if (fits(4)) {
                    int32_t value;
                    std::memcpy(&value, page + start, 4);
                    out.u8(uint8_t(CellTag::Integer));
                    out.i64(value);
                    continue;
                }
                break;
            case MDB_FLOAT:
                if (fits(4)) {
                    float value;
                    std::memcpy(&value, page + start, 4);
                    out.u8(uint8_t(CellTag::Number));
                    out.f64(double(value));
                    continue;
                }
                break;
            case MDB_DOUBLE:
                if (fits(8)) {
                    double value;
                    std::memcpy(&value, page + start, 8);
                    out.u8(uint8_t(CellTag::Number));
                    out.f64(value);
                    continue;
                }
                break;
            case MDB_MONEY:
                if (fits(8)) {
                    int64_t value;
                    std::memcpy(&value, page + start, 8);
                    out.u8(uint8_t(CellTag::Number));
                    // Access keeps money as a whole number of ten-thousandths: 123456 is 12.3456.
                    out.f64(double(value) / 10000.0);
                    continue;
                }
                break;
            case MDB_NUMERIC:
                if (fits(17)) {
                    char *text = mdb_numeric_to_string(m_mdb, start, column->col_scale, column->col_prec);
                    if (text) {
                        out.u8(uint8_t(CellTag::Number));
                        out.f64(std::strtod(text, nullptr));
                        g_free(text);
                        continue;
                    }
                }
                break;
            case MDB_DATETIME:
                if (fits(8)) {
                    double value;
                    std::memcpy(&value, page + start, 8);
                    putDateTime(out, value, false);
                    continue;
                }
                break;
            default:
                break;
            }
            out.u8(uint8_t(CellTag::Null));
        }
    }

    // The limit counts the whole address space, so the mapping is part of the sum: a 100 MB file
    // gives 100 + 1024 + 256 = 1380 MB.
    static void limitAddressSpace(size_t mapped)
    {
#ifndef VEXMIRA_WORKER_ASAN
        // the sanitizers' shadow memory does not fit in any sensible address space limit
        rlimit current = {};
        getrlimit(RLIMIT_AS, &current);
        const rlim_t wanted = rlim_t(mapped) + WorkingAddressSpace + (rlim_t(256) << 20);
        // The hard limit can be lowered but not raised again without privileges, so a larger value
        // is not tried. For the largest file, 2 GB, the sum is 3.25 GB, still below the 4 GB set
        // in main.
        if (current.rlim_max == RLIM_INFINITY || wanted < current.rlim_max) {
            const rlimit limit = {wanted, wanted};
            setrlimit(RLIMIT_AS, &limit);
        }
#else
        (void)mapped;
#endif
    }

    void *m_map = nullptr;
    size_t m_size = 0;
    MdbHandle *m_mdb = nullptr;
    std::map<uint32_t, AccessTable> m_tables;
    uint32_t m_lastId = 0;
};

// ---------------------------------------------------------------------------------------------
// Paradox

void quietErrors(pxdoc_t *, int, const char *, void *) { }

// One Paradox table with its optional blob file. Unlike the Access side it keeps no cursor: pxlib
// reads a record by its number, so requests may come in any order. It owns the descriptors it is
// given, through the two FILE pointers.
class ParadoxTable
{
public:
    ~ParadoxTable()
    {
        // pxlib reads through m_file, so the document is closed before the file.
        if (m_doc) {
            PX_close(m_doc);
            PX_delete(m_doc);
        }
        if (m_file) {
            std::fclose(m_file);
        }
        if (m_blobFile) {
            std::fclose(m_blobFile);
        }
    }

    void open(int fd, int blobFd, Writer &out)
    {
        if (blobFd >= 0) {
            m_blobFile = fdopen(blobFd, "rb");
            if (!m_blobFile) {
                // A blob file that cannot be opened does not stop the table: memos held whole in
                // the record are still read, the others come out as Null.
                close(blobFd);
            }
        }
        m_file = fdopen(fd, "rb");
        if (!m_file) {
            close(fd);
            throw Failed{Failure::Damaged, "the table cannot be read"};
        }
        m_doc = PX_new2(quietErrors, nullptr, nullptr, nullptr);
        // Once fdopen has succeeded the descriptor belongs to m_file, so the throws from here on
        // leave closing it to the destructor.
        if (!m_doc || PX_open_fp(m_doc, m_file) < 0) {
            throw Failed{Failure::Damaged, "not a Paradox table"};
        }
        struct stat info = {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 88) {
            throw Failed{Failure::Damaged, "not a Paradox table"};
        }
        pxhead_t *head = m_doc->px_head;
        // The header comes from the file, and these bounds are relied on below: the record size is
        // a divisor and the size of m_record, and the field count limits the loop over the fields.
        if (!head || head->px_numfields <= 0 || head->px_numfields > int(MaxColumns) || head->px_recordsize <= 0 || head->px_recordsize > 65536) {
            throw Failed{Failure::Damaged, "not a Paradox table"};
        }
        PX_set_targetencoding(m_doc, "UTF-8");
        // the DOS and Windows code pages of one byte a character, which a table's header can
        // name; any other number (a damaged header) reads as the first DOS one
        static const std::set<int> singleByte
            = {437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
        m_codePage = "CP" + std::to_string(singleByte.count(head->px_doscodepage) ? head->px_doscodepage : 437);
        // no more records than the file can hold after its header
        const int records = PX_get_num_records(m_doc);
        // With a header of 2048 bytes and records of 100, a file of 12048 bytes has room for 100
        // records, so a header claiming 5000 is cut to 100. A header size that is zero or beyond
        // the file's end gives no rows.
        const int64_t room = head->px_headersize > 0 && info.st_size > head->px_headersize ? (info.st_size - head->px_headersize) / head->px_recordsize : 0;
        m_rows = std::clamp<int64_t>(records, 0, room);
        out.u64(uint64_t(m_rows));
        out.u32(uint32_t(head->px_numfields));
        pxfield_t *fields = PX_get_fields(m_doc);
        int offset = 0;
        for (int i = 0; i < head->px_numfields; ++i) {
            const pxfield_t &field = fields[i];
            // Field names are in the table's code page, so m_codePage has to be set before this
            // loop.
            out.text(field.px_fname ? recoded(field.px_fname, strlen(field.px_fname), m_codePage) : std::string());
            out.u32(columnType(field.px_ftype));
            m_types.push_back(field.px_ftype);
            m_lengths.push_back(field.px_flen);
            // Fields lie one after another in the record: lengths 10, 4 and 8 give offsets 0, 10
            // and 14.
            m_offsets.push_back(offset);
            offset += field.px_flen;
        }
        // writeRow reads the fields by these offsets with no check of its own, so their sum must
        // stay within the buffer of one record: 22 in the example above.
        if (offset > head->px_recordsize) {
            throw Failed{Failure::Damaged, "the fields do not fit in a record"};
        }
        m_record.assign(size_t(head->px_recordsize), '\0');
    }

    void rows(int64_t first, uint32_t count, Writer &out)
    {
        const size_t countAt = out.size();
        out.u32(0);
        out.u32(uint32_t(m_types.size()));
        const size_t endAt = out.size();
        out.u8(0);
        uint32_t given = 0;
        bool atEnd = false;
        for (int64_t row = first; given < count && out.size() < PageBytes; ++row) {
            // pxlib takes the record number as an int, so larger rows count as past the end
            // instead of being narrowed to a wrong one.
            if (row >= m_rows || row > INT_MAX) {
                atEnd = true;
                break;
            }
            if (!PX_get_record(m_doc, int(row), m_record.data())) {
                // a record that cannot be read: the table ends before it
                atEnd = true;
                break;
            }
            writeRow(out);
            ++given;
        }
        if (first + given >= m_rows) {
            atEnd = true;
        }
        out.patchU32(countAt, given);
        const_cast<std::string &>(out.bytes())[endAt] = atEnd ? '\1' : '\0';
    }

private:
    static uint32_t columnType(int type)
    {
        switch (type) {
        case pxfAlpha:
            return Text;
        case pxfShort:
        case pxfLong:
        case pxfAutoInc:
            return Integer;
        case pxfNumber:
        case pxfBCD:
            return Number;
        case pxfCurrency:
            return Currency;
        case pxfLogical:
            return Boolean;
        case pxfDate:
            return Date;
        case pxfTime:
            return Time;
        case pxfTimestamp:
            return DateTime;
        case pxfMemoBLOb:
        case pxfFmtMemoBLOb:
            return Memo;
        default:
            return Binary;
        }
    }

    // Writes one cell per field, by the same rule as for Access: a case that succeeds goes on to
    // the next field, and one that breaks gets the Null at the end.
    void writeRow(Writer &out)
    {
        for (size_t i = 0; i < m_types.size(); ++i) {
            char *data = m_record.data() + m_offsets[i];
            const int length = m_lengths[i];
            // Paradox stores numbers with the sign bit turned over, so a real zero is not all zero
            // bytes: a short 0 is 0x80 0x00. An empty field can thus be told from a zero before
            // its type is looked at.
            if (std::all_of(data, data + length, [](char byte) { return byte == 0; })) {
                // a field of zero bytes is empty, whatever its type
                out.u8(uint8_t(CellTag::Null));
                continue;
            }
            switch (m_types[i]) {
            case pxfAlpha: {
                char *value = nullptr;
                // pxlib converts this to UTF-8 itself, as set in open, so it needs no recoded as
                // memos do. The text is allocated by the document and goes back through its own
                // free function.
                if (PX_get_data_alpha(m_doc, data, length, &value) > 0 && value) {
                    out.u8(uint8_t(CellTag::Text));
                    out.text(boundedText(value, strlen(value)));
                    m_doc->free(m_doc, value);
                    continue;
                }
                break;
            }
            case pxfShort: {
                short int value = 0;
                if (PX_get_data_short(m_doc, data, length, &value) > 0) {
                    out.u8(uint8_t(CellTag::Integer));
                    out.i64(value);
                    continue;
                }
                break;
            }
            case pxfLong:
            case pxfAutoInc: {
                long value = 0;
                if (PX_get_data_long(m_doc, data, length, &value) > 0) {
                    out.u8(uint8_t(CellTag::Integer));
                    out.i64(value);
                    continue;
                }
                break;
            }
            case pxfNumber:
            case pxfCurrency: {
                double value = 0;
                if (PX_get_data_double(m_doc, data, length, &value) > 0) {
                    out.u8(uint8_t(CellTag::Number));
                    out.f64(value);
                    continue;
                }
                break;
            }
            case pxfBCD: {
                char *value = nullptr;
                if (PX_get_data_bcd(m_doc, reinterpret_cast<unsigned char *>(data), length, &value) > 0 && value) {
                    out.u8(uint8_t(CellTag::Number));
                    out.f64(std::strtod(value, nullptr));
                    m_doc->free(m_doc, value);
                    continue;
                }
                break;
            }
            case pxfLogical: {
                char value = 0;
                if (PX_get_data_byte(m_doc, data, length, &value) > 0) {
                    out.u8(uint8_t(CellTag::Boolean));
                    out.u8(value ? 1 : 0);
                    continue;
                }
                break;
            }
            case pxfDate: {
                long value = 0;
                // Day 1 is 0001-01-01. 730120, for example, gives 1721425 + 730120 = 2451545,
                // which is 2000-01-01. A day outside the range goes out as Null.
                if (PX_get_data_long(m_doc, data, length, &value) > 0 && value > 0 && value < 4000000) {
                    out.u8(uint8_t(CellTag::Date));
                    out.i64(ParadoxEpochJulianDay + value);
                    continue;
                }
                break;
            }
            case pxfTime: {
                long value = 0;
                if (PX_get_data_long(m_doc, data, length, &value) > 0 && value >= 0 && value < MsPerDay) {
                    out.u8(uint8_t(CellTag::Time));
                    out.i64(value);
                    continue;
                }
                break;
            }
            case pxfTimestamp: {
                double value = 0;
                // A timestamp counts milliseconds from day 0. 63082411200000 divides into day
                // 730120 and a rest of 43200000, noon on 2000-01-01. The bounds keep the
                // conversion to int64_t defined and the rest from being negative.
                if (PX_get_data_double(m_doc, data, length, &value) > 0 && std::isfinite(value) && value > 0 && value < 3.0e17) {
                    const auto ms = int64_t(value);
                    out.u8(uint8_t(CellTag::DateTime));
                    out.i64(ParadoxEpochJulianDay + ms / MsPerDay);
                    out.i64(ms % MsPerDay);
                    continue;
                }
                break;
            }
            case pxfMemoBLOb:
            case pxfFmtMemoBLOb: {
                if (writeMemo(data, length, out)) {
                    continue;
                }
                break;
            }
            default:
                break;
            }
            out.u8(uint8_t(CellTag::Null));
        }
    }

    // A memo: the record's last 10 bytes say where in the blob file it is (the offset of its
    // block with the index of its entry in the low byte, its length, a modifier). The blob file
    // is read here, not by pxlib, whose reader of it overruns its stack.
    bool writeMemo(const char *data, int length, Writer &out)
    {
        // A field shorter than the 10 bytes has no place for them, and reading from its end would
        // start before the field.
        if (length < 10) {
            return false;
        }
        const auto *tail = reinterpret_cast<const unsigned char *>(data + length - 10);
        // Put together byte by byte, lowest first, so neither alignment nor the machine's byte
        // order matters.
        const uint32_t offset = uint32_t(tail[0]) | uint32_t(tail[1]) << 8 | uint32_t(tail[2]) << 16 | uint32_t(tail[3]) << 24;
        const uint32_t size = uint32_t(tail[4]) | uint32_t(tail[5]) << 8 | uint32_t(tail[6]) << 16 | uint32_t(tail[7]) << 24;
        if (size == 0) {
            return false;
        }
        if (offset == 0) {
            // short enough to be held whole in the record, before those 10 bytes
            if (size > uint32_t(length - 10)) {
                return false;
            }
            const std::string text = recoded(data, strnlen(data, size), m_codePage);
            out.u8(uint8_t(CellTag::Text));
            out.text(boundedText(text.data(), text.size()));
            return true;
        }
        if (!m_blobFile) {
            return false;
        }
        // Reads go by pread with explicit offsets, so the position and buffer of the FILE play no
        // part; it serves to own the descriptor.
        const int fd = fileno(m_blobFile);
        // An offset of 0x1005 means entry 5 of the block at 0x1000, byte 4096 of the blob file.
        const uint32_t index = offset & 0xff;
        const off_t block = off_t(offset & 0xffffff00u);
        off_t start = 0;
        size_t bytes = 0;
        if (index == 0xff) {
            // a block of its own: type 2, the count of 4 KB blocks, the length, the modifier
            unsigned char header[9];
            if (pread(fd, header, sizeof header, block) != ssize_t(sizeof header) || header[0] != 2) {
                return false;
            }
            start = block + 9;
            bytes = size;
        } else {
            // an entry of a block of small ones (type 3): the 16-byte unit of its start, its
            // length in those units rounded up, the modifier, the length's remainder
            unsigned char type = 0;
            unsigned char entry[5];
            // The entries are 5 bytes each and start 12 bytes into the block: entry 5 of the block
            // at 4096 is at 4096 + 12 + 25 = 4133. An entry with no units is unused, and letting
            // it through would make the subtraction below wrap around.
            if (index >= 64 || pread(fd, &type, 1, block) != 1 || type != 3
                || pread(fd, entry, sizeof entry, block + 12 + off_t(index) * 5) != ssize_t(sizeof entry) || entry[1] == 0) {
                return false;
            }
            start = block + off_t(entry[0]) * 16;
            // With a start unit of 32, 3 units and a remainder of 7, the text starts at 4096 + 512
            // = 4608 and has 2 * 16 + 7 = 39 bytes. The record must give the same length, or the
            // entry is not the one it meant.
            bytes = size_t(entry[1] - 1) * 16 + entry[4];
            if (bytes != size) {
                return false;
            }
        }
        // The size comes from the file and could claim 4 GB, so no more than MaxTextBytes is
        // allocated. Cutting before the conversion splits no character, as the code pages have one
        // byte for each. UTF-8 can be longer, so boundedText still cuts the result.
        std::string raw(std::min<size_t>(bytes, MaxTextBytes), '\0');
        const ssize_t got = pread(fd, raw.data(), raw.size(), start);
        if (got <= 0) {
            return false;
        }
        // A blob file that ends early gives the part of the memo that is there.
        raw.resize(size_t(got));
        const std::string text = recoded(raw.data(), strnlen(raw.data(), raw.size()), m_codePage);
        out.u8(uint8_t(CellTag::Text));
        out.text(boundedText(text.data(), text.size()));
        return true;
    }

    FILE *m_file = nullptr;
    FILE *m_blobFile = nullptr;
    pxdoc_t *m_doc = nullptr;
    std::string m_codePage;
    int64_t m_rows = 0;
    std::vector<int> m_types;
    std::vector<int> m_lengths;
    std::vector<int> m_offsets;
    std::string m_record;
};

// ---------------------------------------------------------------------------------------------
// The conversation

struct Request
{
    RequestHeader header;
    std::string name;
    std::vector<int> fds;
};

// Reads one request. False ends the worker's loop in main: the other side has closed, the read
// failed, or the message is malformed. The socket keeps message boundaries, so one receive is one
// whole request.
bool receive(int socket, Request &request)
{
    char buffer[MaxRequestSize];
    FdMessage::Received message;
    FdMessage::receive(socket, buffer, sizeof buffer, 2, 0, message);
    const ssize_t n = message.size();
    if (n <= 0) {
        return false;
    }
    request = Request();
    for (size_t i = 0; i < message.fdCount(); ++i) {
        // The descriptors now belong to the request, and Session::handle closes those that no
        // table has taken over.
        request.fds.push_back(message.take(i));
    }
    if (size_t(n) < sizeof request.header || message.truncated()) {
        return false; // not the program speaking
    }
    std::memcpy(&request.header, buffer, sizeof request.header);
    // The message must be exactly the header and the name: one byte more or less is refused. The
    // name's length is checked before it is used to copy.
    if (request.header.magic != RequestMagic || request.header.nameLength > MaxNameLength || sizeof request.header + request.header.nameLength != size_t(n)) {
        return false;
    }
    request.name.assign(buffer + sizeof request.header, request.header.nameLength);
    return true;
}

// A sealed memfd holding the bytes; -1 when there are none.
int sealedPayload(const std::string &bytes)
{
    if (bytes.empty()) {
        return -1;
    }
    // Without MFD_ALLOW_SEALING the seals below would be refused. The caller owns the descriptor
    // and closes it after sending.
    const int fd = memfd_create("vexmira-rows", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        throw Failed{Failure::Damaged, "no memory for the reply"};
    }
    size_t done = 0;
    // write may take only part of a large payload, or be interrupted by a signal, so it is
    // repeated from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            throw Failed{Failure::Damaged, "no memory for the reply"};
        }
        done += size_t(n);
    }
    // Added after the last write, since F_SEAL_WRITE forbids further ones. With these seals the
    // program can map the payload knowing that neither its size nor its bytes will change under
    // it; F_SEAL_SEAL fixes the set of seals. The file offset, shared with the receiver, stands at
    // the end.
    fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    return fd;
}

// The header is taken by value so that its message length can be filled in from the text as cut. A
// payload descriptor of -1 sends none.
void sendReply(int socket, ReplyHeader header, const std::string &text, int payloadFd)
{
    const std::string body = text.substr(0, MaxMessageLength);
    header.messageLength = uint32_t(body.size());
    FdMessage::send(socket, &header, sizeof header, body.data(), body.size(), payloadFd >= 0 ? std::span<const int>(&payloadFd, 1) : std::span<const int>());
}

// The limit counts processor time since the process started, not since the last call, so it has to
// be moved on before each request. After 3.7 s of user and 0.6 s of system time the whole seconds
// are 3, plus one for the fractions dropped, and the new limit is 14. Passing it brings SIGXCPU,
// which by default ends the process.
void armCpuLimit()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit = {};
    getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = used + CpuSecondsPerRequest;
    // setrlimit refuses a soft limit above the hard one, which would leave the old, nearly used up
    // limit in place.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
    }
    setrlimit(RLIMIT_CPU, &limit);
}

bool testing()
{
    const char *value = std::getenv("VEXMIRA_WORKER_TESTING");
    return value && std::strcmp(value, "1") == 0;
}

// Test hook, honoured only with VEXMIRA_WORKER_TESTING=1: a table whose name starts with
// "vexmira-test-hang" makes the worker stop answering.
void hangHook(const std::string &name)
{
    if (testing() && name.rfind("vexmira-test-hang", 0) == 0) {
        // pause uses no processor time, so the CPU limit does not end this loop; the program has
        // to notice the silence itself.
        for (;;) {
            pause();
        }
    }
}

// Keeps what the worker has open from one request to the next: either an Access database with its
// tables or one Paradox table, not both, since each open is refused once one of them is set.
class Session
{
public:
    // The reply to one request.
    void handle(int socket, Request &request)
    {
        ReplyHeader header;
        Writer out;
        try {
            switch (Operation(request.header.operation)) {
            case Operation::OpenAccess:
                // An open that fails leaves the object set as well, so the worker takes no second
                // file after it.
                if (m_access || m_paradox || request.fds.size() != 1) {
                    throw Failed{Failure::BadRequest, "one database per worker"};
                }
                m_access = std::make_unique<AccessDatabase>();
                m_access->open(request.fds[0], out);
                break;
            case Operation::OpenParadox:
                hangHook(request.name);
                if (m_access || m_paradox || request.fds.empty() || request.fds.size() > 2) {
                    throw Failed{Failure::BadRequest, "one table per worker"};
                }
                {
                    // Made before the descriptors are moved: if this allocation fails, they are
                    // still in the request and the loop at the end closes them.
                    m_paradox = std::make_unique<ParadoxTable>();
                    // the table's files are the table's now: closed with it
                    const std::vector<int> fds = std::move(request.fds);
                    // ParadoxTable closes these descriptors, so they must not stay in the request.
                    // Closing them a second time below could hit an unrelated descriptor that got
                    // the same number.
                    request.fds.clear();
                    m_paradox->open(fds[0], fds.size() > 1 ? fds[1] : -1, out);
                    header.table = 1;
                }
                break;
            case Operation::OpenTable:
                hangHook(request.name);
                if (!m_access) {
                    throw Failed{Failure::BadRequest, "no database"};
                }
                header.table = m_access->openTable(request.name, out);
                break;
            case Operation::Rows:
                if (request.header.count > MaxRowsPerRequest) {
                    throw Failed{Failure::BadRequest, "too many rows asked"};
                }
                // The one Paradox table has the fixed id 1. Another id with a Paradox table open
                // falls through to the refusal, as m_access is then null.
                if (m_paradox && request.header.table == 1) {
                    m_paradox->rows(request.header.first, request.header.count, out);
                } else if (m_access) {
                    m_access->rows(request.header.table, request.header.first, request.header.count, out);
                } else {
                    throw Failed{Failure::BadRequest, "no table"};
                }
                break;
            default:
                throw Failed{Failure::BadRequest, "unknown request"};
            }
            // Can throw as well, and does so before anything is sent, so a request still gets a
            // single reply.
            const int fd = sealedPayload(out.bytes());
            header.payloadLength = out.size();
            sendReply(socket, header, std::string(), fd);
            if (fd >= 0) {
                close(fd);
            }
        } catch (const Failed &failed) {
            // Starts afresh, because a table id may already have been set when the failure came.
            header = ReplyHeader();
            header.failure = int32_t(failed.failure);
            sendReply(socket, header, failed.message, -1);
        } catch (const std::bad_alloc &) {
            header = ReplyHeader();
            header.failure = int32_t(Failure::Damaged);
            sendReply(socket, header, "out of memory", -1);
        }
        for (const int fd : request.fds) {
            close(fd);
        }
    }

private:
    std::unique_ptr<AccessDatabase> m_access;
    std::unique_ptr<ParadoxTable> m_paradox;
};

// The folders of the libraries loaded: their code pages' converters (gconv) are loaded from
// beneath them later.
void loadedLibraryFolders(std::set<std::string> &folders)
{
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *into = static_cast<std::set<std::string> *>(data);
            char resolved[PATH_MAX];
            // The main program has an empty name and the kernel's vDSO a name without a slash, so
            // both are passed over. realpath follows links, so the folder is the real one and not
            // a link such as /lib.
            if (info->dlpi_name && info->dlpi_name[0] == '/' && realpath(info->dlpi_name, resolved)) {
                const std::string path = resolved;
                into->insert(path.substr(0, path.rfind('/')));
            }
            // Zero tells dl_iterate_phdr to go on with the next library.
            return 0;
        },
        &folders);
}

// Has to run before the confinement, while paths can still be resolved. The set removes the
// duplicates among libraries that share a folder.
Sandbox::Rules sandboxRules()
{
    Sandbox::Rules rules;
    std::set<std::string> readable;
    loadedLibraryFolders(readable);
    // iconv's converters and the C.UTF-8 locale
    readable.insert("/usr/lib/locale");
    for (const char *folder : {"/usr/lib/x86_64-linux-gnu/gconv", "/usr/lib/aarch64-linux-gnu/gconv", "/usr/lib/gconv"}) {
        readable.insert(folder);
    }
#ifdef VEXMIRA_WORKER_ASAN
    char self[PATH_MAX];
    if (realpath("/proc/self", self)) {
        readable.insert(self);
    }
#endif
    rules.readable.assign(readable.begin(), readable.end());
    rules.devices.emplace_back("/dev/null");
    return rules;
}
} // namespace

int main(int argc, char **argv)
{
    int socket = DefaultFd;
    for (int i = 1; i < argc; ++i) {
        // A --fd with no number after it gets the usage text, like an unknown argument.
        if (std::strcmp(argv[i], "--fd") == 0 && i + 1 < argc) {
            socket = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: vexmira-tableworker [--fd N]\n(started by Vexmira with its socket as file descriptor %d)\n", DefaultFd);
            return 2;
        }
    }
    int type = 0;
    socklen_t typeLength = sizeof type;
    // The call fails on anything that is not a socket, such as a file left on that number when the
    // worker is started by hand. The type matters because receive counts on message boundaries,
    // which a stream socket lacks.
    if (getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_SEQPACKET) {
        std::fprintf(stderr, "vexmira-tableworker: file descriptor %d is not the program's socket\n", socket);
        return 2;
    }
    // If the program has gone, sending a reply fails with an error instead of killing the worker,
    // and the next receive ends the loop.
    signal(SIGPIPE, SIG_IGN);
    // A crash then leaves no core file, which would hold contents of the user's tables.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
#ifndef VEXMIRA_WORKER_ASAN
    // lowered to the database's size and a working space when one is opened
    const rlimit addressSpace = {rlim_t(4) << 30, rlim_t(4) << 30};
    // Enough for the mapping of the largest file, 2 GB, which is made before limitAddressSpace
    // sets the tighter limit.
    setrlimit(RLIMIT_AS, &addressSpace);
#endif
    PX_boot();
    // the converters of the common code pages, loaded before the confinement
    for (const char *codePage : {"CP437", "CP850", "CP1252"}) {
        const iconv_t converter = iconv_open("UTF-8", codePage);
        if (converter != iconv_t(-1)) {
            iconv_close(converter);
        }
    }
    // The last step before the first request is read, so no data from a database is parsed outside
    // the confinement. The libraries' folders are collected while the file system is still open to
    // the worker.
    const std::string confinement = Sandbox::enter(sandboxRules());
    if (testing()) {
        std::fprintf(stderr, "vexmira-tableworker %d: %s\n", int(getpid()), confinement.c_str());
    }

    // Lives across the loop, so a table opened by one request can be read by later ones; when the
    // loop ends, its destructor closes the files.
    Session session;
    Request request;
    while (receive(socket, request)) {
        armCpuLimit();
        session.handle(socket, request);
    }
    return 0;
}
