#pragma once

#include "formats/tablesource.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// dBASE III, IV and 5, FoxPro 2.x and Visual FoxPro tables (.dbf) with their memo files: the .dbt
// of dBASE (III: blocks of 512 ended by 0x1A; IV: blocks with a length header, the block size in
// the file's header) and the .fpt of FoxPro (big-endian block size and block headers).
//
// Decisions where files leave a choice:
// - A record count beyond the file is clipped to the whole records the file holds, and a record
//   whose deletion flag is the end-of-file mark 0x1A ends the table there: what is there is shown.
//   A header length beyond the file, a record length of 0 or shorter than its fields, field
//   descriptors running past the header or no fields at all refuse the table with 3343.
// - A missing memo file does not refuse the table: its memo cells are empty. So are memo cells
//   whose block lies outside the memo file or is damaged; a memo is cut at MaxMemoBytes, and at the
//   memo file's end when its length says more.
// - Text is decoded in the code page of the language driver byte (offset 29). A byte of 0 or one
//   not known reads as code page 437, the OEM page the engine uses by default.
// - The deletion flags are read at open (one byte per record: a million records take some 10 ms
//   from the page cache on one thread), so rowCount is exact at once; only the numbers of deleted
//   records are kept.
// - Date-times (T) come as QDateTime in UTC, which keeps the stored clock reading unchanged.
namespace DbaseTable {

enum class MemoKind
{
    None, // no memo file (or none found)
    Dbt, // dBASE
    Fpt, // FoxPro
};

inline constexpr qsizetype MaxMemoBytes = 65536;

// The deletion flags of a run of records: the numbers of the deleted ones, in order, and whether
// an end-of-file mark in a flag's place ended the table at record end (else end is the run's end).
struct FlagRun
{
    std::vector<quint32> deleted;
    qint64 end = 0;
    bool marked = false;
};
// Reads the flags of the whole records that bytes holds, the first of them record first (a part
// of a record at the end is left alone). Calls may run at once on different threads.
using ReadFlags = std::function<FlagRun(qint64 first, QByteArrayView bytes)>;
// How open reads the deletion flags of the table's records (record r's bytes begin at firstByte +
// r * recordLength in the file): by default from the table's bytes in one run on the calling
// thread. A caller may read the records' bytes itself, in runs, on other threads; it returns the
// runs in record order, each beginning where the one before it ended, up to the run an end mark
// stopped. It may throw RuntimeError, which ends the open.
using FlagReader = std::function<std::vector<FlagRun>(qint64 records, qint64 firstByte, qint64 recordLength, const ReadFlags &read)>;

// Opens the table held by bytes (and its memo file's bytes); both views must outlive the reader.
// path names the table in the errors. Throws RuntimeError 3343 when the table is not one.
std::unique_ptr<TableReader>
open(QByteArrayView table, const QString &path, QByteArrayView memo = {}, MemoKind memoKind = MemoKind::None, const FlagReader &flagReader = {});

// The code page that a language driver byte stands for (437 for 0 and for bytes not known).
int codePage(uchar languageDriver);

// Whether the table's header names a memo file (a memo field, or the memo flag of its version).
bool wantsMemo(QByteArrayView table);

// The memo file of the table file tableFileName among the names of its folder: the same base
// name (in any case, an exact match first) with .fpt or .dbt in any case, FoxPro's first for
// FoxPro tables and dBASE's first for the others. Empty when there is none.
QString memoFileName(QByteArrayView table, const QString &tableFileName, const QStringList &folderNames);
MemoKind memoKindOf(const QString &memoFileName);

// The tables of a folder from the names in it: each .dbf (any case) is a table named by its file
// name without the extension, in case-insensitive order.
QStringList tableNames(const QStringList &folderNames);

} // namespace DbaseTable
