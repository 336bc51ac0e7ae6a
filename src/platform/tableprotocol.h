#pragma once

// The messages between the program and its table workers (vexmira-tableworker), which read
// Access databases through libmdb and Paradox tables through pxlib. Shared by both sides; plain
// C++ so that the worker needs nothing of Qt.
//
// Each worker owns one end of an AF_UNIX SOCK_SEQPACKET socket pair, given to it as file
// descriptor 3. The conversation is stateful, one request and one reply at a time:
//
//   OpenAccess   fds: the database file          reply payload: the table names
//   OpenParadox  fds: the table, its blob file   reply: table id, payload: the table's shape
//   OpenTable    name: a table of the database   reply: table id, payload: the table's shape
//   Rows         table, first, count             reply payload: rows from first, at most count
//
// A request is RequestHeader then nameLength bytes (UTF-8); the files travel in SCM_RIGHTS,
// opened for reading by the program. A reply is ReplyHeader then messageLength bytes of UTF-8
// text (the reason of a failure); a payload of payloadLength bytes comes as one file descriptor
// in SCM_RIGHTS: a memfd sealed against writing, growing and shrinking.
//
// Payloads are little sequences of fields in host order: u32, u64, i64, f64, and strings as a u32
// length and that many UTF-8 bytes.
//   names:  u32 count, count strings
//   shape:  u64 rows, u32 columns, then per column a string (its name) and a u32 (TableColumnType)
//   rows:   u32 rows, u32 columns, u8 atEnd (the table has no rows after these), then per cell a
//           u8 CellTag and its value: Text a string, Integer an i64, Number an f64, Date an i64
//           (the Julian day), DateTime an i64 Julian day and an i64 millisecond of the day, Time
//           an i64 millisecond of the day, Boolean a u8
//
// A worker may give fewer rows than asked (a page is bounded in bytes): the program asks again
// from where it stopped. The worker exits when the program closes its end.

#include <cstddef>
#include <cstdint>

namespace TableProtocol {
constexpr uint32_t RequestMagic = 0x56585451; // "VXTQ"
constexpr uint32_t ReplyMagic = 0x56585450; // "VXTP"
constexpr int DefaultFd = 3;

constexpr uint32_t MaxNameLength = 4096;
constexpr uint32_t MaxMessageLength = 2048;
// A memo is cut to this many bytes of UTF-8.
constexpr uint32_t MaxTextBytes = 64 * 1024;
// The worker ends a page of rows once it holds this many bytes; the program refuses more than
// MaxPayloadBytes in any reply.
constexpr uint64_t PageBytes = uint64_t(8) << 20;
constexpr uint64_t MaxPayloadBytes = uint64_t(64) << 20;
constexpr uint32_t MaxRowsPerRequest = 4096;
constexpr uint32_t MaxColumns = 4096;

enum class Operation : uint32_t
{
    OpenAccess = 1,
    OpenParadox = 2,
    OpenTable = 3,
    Rows = 4,
};

// What a cell of a page of rows holds.
enum class CellTag : uint8_t
{
    Null = 0,
    Text = 1,
    Integer = 2,
    Number = 3,
    Date = 4,
    DateTime = 5,
    Time = 6,
    Boolean = 7,
};

// The failures a worker reports; the program turns them into its errors.
enum class Failure : int32_t
{
    None = 0,
    Damaged = 1, // not a file of the kind, or damaged
    NoTable = 2, // no table of that name
    BadRequest = 3,
};

struct RequestHeader
{
    uint32_t magic = RequestMagic;
    uint32_t operation = 0; // Operation
    uint32_t table = 0; // Rows: the id that OpenTable or OpenParadox gave
    uint32_t count = 0; // Rows: how many
    int64_t first = 0; // Rows: the first row, from 0
    uint32_t nameLength = 0;
    uint32_t reserved = 0;
};

struct ReplyHeader
{
    uint32_t magic = ReplyMagic;
    int32_t failure = 0; // Failure
    uint32_t table = 0; // the id of the table opened
    uint32_t messageLength = 0;
    uint64_t payloadLength = 0;
};

constexpr size_t MaxRequestSize = sizeof(RequestHeader) + MaxNameLength;
constexpr size_t MaxReplySize = sizeof(ReplyHeader) + MaxMessageLength;
} // namespace TableProtocol
