#include "datacontrol.h"

#include "formats/runtimeerror.h"
#include "platform/tabledrivers.h"

namespace {
constexpr int ItemNotFound = 3265;
}

TableDef TableDefs::Item(int index) const
{
    if (index < 0 || index >= m_names.size()) {
        throw RuntimeError(ItemNotFound, QStringLiteral("Item not found in this collection."));
    }
    return TableDef(m_names.at(index));
}

DataControl::DataControl(QWidget *parent) : QWidget(parent)
{
    setVisible(false);
}

DataControl::~DataControl() = default;

void DataControl::Refresh()
{
    // what the bound grid still shows keeps its own hold on the old table until it is told
    m_recordset.reset();
    m_database.reset();
    m_tableNames.clear();
    try {
        std::unique_ptr<TableDatabase> database = TableDrivers::openDatabase(m_connect, m_databaseName, m_exclusive, m_readOnly);
        const QStringList names = database->tableNames();
        std::shared_ptr<TableReader> recordset;
        if (!m_recordSource.isEmpty()) {
            recordset = database->openTable(m_recordSource);
        }
        m_database = std::move(database);
        m_tableNames = names;
        m_recordset = std::move(recordset);
    } catch (const RuntimeError &) {
        Q_EMIT refreshed();
        throw;
    }
    Q_EMIT refreshed();
}

DatabaseObject DataControl::Database() const
{
    if (!m_database) {
        throw RuntimeError(ErrorNumber::ObjectNotSet);
    }
    return DatabaseObject(m_tableNames);
}
