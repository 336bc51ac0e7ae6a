#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

// Writes dBASE III, dBASE IV, FoxPro 2.x and Visual FoxPro tables with their memo files, for the
// tests of the table reader. Values are encoded by the field's type:
//   C text (QString, encoded in the table's code page, blank-padded), N and F numbers (qint64 or
//   double, right-aligned with the field's decimals; a QString is written as it is), D QDate,
//   L bool (null gives '?'), M G P (and B outside Visual FoxPro) memo text or bytes (null gives no
//   block), I qint32, B double (Visual FoxPro), Y currency (double, four decimals), T QDateTime.
// A QByteArray for a field that is not a memo is written as the field's raw bytes.
namespace DbaseWriter {

enum class Flavour
{
    Dbase3,
    Dbase4,
    FoxPro2,
    VisualFoxPro,
};

struct Field
{
    QByteArray name;
    char type = 'C';
    int length = -1; // -1: the length the flavour stores the type in (standardLength)
    int decimals = 0;
};

struct Record
{
    std::vector<QVariant> values;
    bool deleted = false;
};

struct Table
{
    Flavour flavour = Flavour::Dbase3;
    uchar languageDriver = 0x03;
    std::vector<Field> fields;
    std::vector<Record> records;
    int memoBlockSize = 0; // 0: 512 for dBASE, 64 for FoxPro
};

struct Files
{
    QByteArray table;
    QByteArray memo; // empty when the table has no memo field
    QString memoExtension; // "dbt" or "fpt"
};

// The code page's codec name for a language driver byte this writer knows (the reader's table
// is not used, so a wrong entry there shows).
const char *codecOf(uchar languageDriver);

Files write(const Table &table);

// A field's length as the flavour stores it when the test leaves it to the writer (-1).
int standardLength(Flavour flavour, char type);

} // namespace DbaseWriter
