#pragma once

#include <QString>

class WorkRun;

// The preview: picks the viewer for a file by its extension.
class Preview
{
public:
    explicit Preview(WorkRun &form);

    // Previews the file at path (a full path).
    void PreView(const QString &path);

private:
    WorkRun &m_form;
};
