#pragma once

#include <QString>

class WorkRun;

// One table of a database or spreadsheet file in the grid.
class TableViewer
{
public:
    explicit TableViewer(WorkRun &form);

    void ShowTable(const QString &path, const QString &extension);

private:
    WorkRun &m_form;
};
