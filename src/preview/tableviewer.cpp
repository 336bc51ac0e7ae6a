#include "tableviewer.h"

#include "form/workrun.h"

namespace {
// The data control's driver for each extension of the table files (the exact extension).
QString connectFor(const QString &extension)
{
    if (extension == QLatin1String("mdb")) {
        return QStringLiteral(";");
    }
    if (extension == QLatin1String("ddf")) {
        return QStringLiteral("Btrieve;");
    }
    if (extension == QLatin1String("xls")) {
        return QStringLiteral("Excel 5.0;");
    }
    if (extension == QLatin1String("dbf")) {
        return QStringLiteral("dBASE IV;");
    }
    if (extension == QLatin1String("pdx")) {
        return QStringLiteral("Paradox 4.x;");
    }
    return QString(); // a partial match of the table extensions
}

const QLatin1String SystemTablePrefix("MSys");
} // namespace

TableViewer::TableViewer(WorkRun &form) : m_form(form) { }

void TableViewer::ShowTable(const QString &path, const QString &extension)
{
    const QString connect = connectFor(extension);
    // a dictionary, an Access file and a workbook are the database; otherwise the database is
    // the folder (with its "/"), each file of it a table
    QString databaseName = path;
    if (extension != QLatin1String("ddf") && extension != QLatin1String("mdb") && extension != QLatin1String("xls")) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            databaseName = path.left(slash + 1);
        }
    }

    DataControl *data = m_form.Data1;
    data->setDatabaseName(databaseName);
    data->setExclusive(false);
    data->setReadOnly(true);
    data->setConnect(connect);
    data->setRecordSource(QString());
    data->Refresh();

    // the first table that is not one of the engine's own (case matters: "msys..." is the user's)
    QString chosen;
    const TableDefs tables = data->Database().TableDefs();
    for (int i = 0; i < tables.Count(); ++i) {
        const QString name = tables.Item(i).Name();
        if ((name + QStringLiteral("    ")).left(4) != SystemTablePrefix) {
            chosen = name;
            break;
        }
    }

    m_form.DBGrid1->setVisible(true);
    data->setRecordSource(chosen);
    data->Refresh();
    m_form.DBGrid1->Refresh();
}
