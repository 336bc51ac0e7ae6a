#pragma once

#include "tablesource.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <memory>

// An Excel workbook: BIFF8 (Excel 97 on) and BIFF5 (Excel 5 and 95) in a compound file, or a
// bare BIFF stream, and the single worksheets of BIFF2, BIFF3 and BIFF4. Each worksheet is a
// table named after the sheet with "$" appended, in workbook order; its first used row gives the
// column names and the rows after it are the data. Opening reads the workbook's global records
// (strings, formats, sheets); a table indexes its sheet's cell records once, so any page of rows
// is decoded on demand. A damaged file raises 3343 with its path, a password-protected one 3031.
class BiffWorkbook
{
public:
    struct Globals;

    static bool looksLike(QByteArrayView data);

    // data (the whole file, or a bare BIFF stream) must outlive the workbook and its tables.
    BiffWorkbook(QByteArrayView data, const QString &path);
    ~BiffWorkbook();

    // 2, 3, 4, 5 or 8
    int version() const;
    bool uses1904Dates() const;
    const QStringList &tableNames() const { return m_names; }

    std::unique_ptr<TableReader> openTable(int index) const;
    // 3078 when the workbook has no such table
    std::unique_ptr<TableReader> openTable(const QString &name) const;

private:
    std::shared_ptr<const Globals> m_globals;
    QStringList m_names;
};
