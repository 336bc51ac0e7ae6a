#pragma once

#include <QString>

class WorkRun;

// Programs start; every other file is linked into the object container, whose registered
// program shows it.
class ObjectViewers
{
public:
    explicit ObjectViewers(WorkRun &form);

    void RunProgram(const QString &path);
    void LinkObject(const QString &path);

private:
    WorkRun &m_form;
};
