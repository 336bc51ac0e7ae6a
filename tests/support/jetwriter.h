#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// Writes small Access databases (Jet 3, 2 KiB pages; Jet 4, 4 KiB pages) for the tests of the
// table readers. The file holds the header page, the catalog (MSysObjects at page 2, a row per
// table), one definition page per table, its data pages and the usage maps that list them.
// Values are encoded by the column's type:
//   Text and Memo: QString (Jet 4 UTF-16, compressed where the option allows; Jet 3 code page
//   1252), Byte Integer Long: integers, Single Double: double, Currency: the amount (stored as
//   a 64-bit count of 1/10000), DateTime: QDateTime, QDate or QTime (days since 1899-12-30),
//   Boolean: bool (kept in the null mask, so it is never null; a null writes false), Ole: QByteArray.
// A null QVariant writes a null value.
namespace JetWriter {

enum class JetVersion
{
    Jet3,
    Jet4,
};

enum class JetType
{
    Text,
    Byte,
    Integer,
    Long,
    Single,
    Double,
    Currency,
    DateTime,
    Boolean,
    Memo,
    Ole, // long binary: a QByteArray, kept like a memo
};

struct JetColumn
{
    QString name;
    JetType type = JetType::Text;
};

struct JetTable
{
    QString name;
    std::vector<JetColumn> columns;
    std::vector<std::vector<QVariant>> rows;
};

struct JetOptions
{
    // the system tables the catalog lists (MSysObjects is the catalog itself: without it the
    // catalog has no row of its own)
    QStringList systemTables{QStringLiteral("MSysObjects"), QStringLiteral("MSysACEs"), QStringLiteral("MSysQueries"), QStringLiteral("MSysRelationships")};
    // the database password kept in the header (up to 20 characters)
    QString password;
    // Jet 4 text: store UTF-16 in the compressed form where every character allows it
    bool compressText = true;
    // the file is padded with empty pages up to this many pages
    int minimumPages = 0;
    // a table whose data pages span more than this many pages lists them through map pages
    // (usage map type 1) instead of the inline bitmap; 0: what a 64-byte bitmap holds
    int inlineMapPages = 0;
};

QByteArray writeJetDatabase(JetVersion version, const std::vector<JetTable> &tables, const JetOptions &options = {});

// Writes the database to path (replacing the file); false when the file cannot be written.
bool writeJetFile(const QString &path, JetVersion version, const std::vector<JetTable> &tables, const JetOptions &options = {});

// The creation date the header carries (days since 1899-12-30); Jet 4 masks the password with it.
inline constexpr double headerCreationDate = 45123.625;

} // namespace JetWriter
