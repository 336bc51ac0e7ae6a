#pragma once

#include "formats/tablesource.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

// One table of a database's collection of tables: its name.
class TableDef
{
public:
    explicit TableDef(QString name) : m_name(std::move(name)) { }
    QString Name() const { return m_name; }

private:
    QString m_name;
};

// The tables of an open database, in the order its driver lists them, numbered from 0.
class TableDefs
{
public:
    explicit TableDefs(QStringList names) : m_names(std::move(names)) { }
    int Count() const { return int(m_names.size()); }
    // 3265 "Item not found in this collection." for an index outside 0 to Count() - 1
    TableDef Item(int index) const;

private:
    QStringList m_names;
};

// The database a data control holds open, as its collections were when it was opened.
class DatabaseObject
{
public:
    explicit DatabaseObject(QStringList tableNames) : m_tables(std::move(tableNames)) { }
    ::TableDefs TableDefs() const { return m_tables; }

private:
    ::TableDefs m_tables;
};

// The data control (Data1): opens a database through its driver and one of its tables as the
// recordset that bound controls show. Its strip is never on screen: the form places it below
// the visible area. The recordset only reads.
class DataControl : public QWidget
{
    Q_OBJECT
public:
    explicit DataControl(QWidget *parent = nullptr);
    ~DataControl() override;

    QString DatabaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &name) { m_databaseName = name; }
    bool Exclusive() const { return m_exclusive; }
    void setExclusive(bool exclusive) { m_exclusive = exclusive; }
    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    QString Connect() const { return m_connect; }
    void setConnect(const QString &connect) { m_connect = connect; }
    QString RecordSource() const { return m_recordSource; }
    void setRecordSource(const QString &source) { m_recordSource = source; }

    // Opens the database, then the record source when there is one (3078 when the database has
    // no such table). Whatever was open before is closed first; a failure leaves nothing open.
    // Tells the bound controls (refreshed) either way, then raises the failure.
    void Refresh();

    // The open database; 91 when none is open.
    DatabaseObject Database() const;
    bool hasDatabase() const { return m_database != nullptr; }
    // The open table, or null (no record source, or no database).
    std::shared_ptr<TableReader> recordset() const { return m_recordset; }

Q_SIGNALS:
    void refreshed();

private:
    QString m_databaseName;
    bool m_exclusive = false;
    bool m_readOnly = false;
    QString m_connect;
    QString m_recordSource;
    std::unique_ptr<TableDatabase> m_database;
    QStringList m_tableNames;
    std::shared_ptr<TableReader> m_recordset;
};
