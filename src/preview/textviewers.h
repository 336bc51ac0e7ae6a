#pragma once

#include <QString>

class WorkRun;

// Plain text and rich text in the rich text box, and help files.
class TextViewers
{
public:
    explicit TextViewers(WorkRun &form);

    void ShowText(const QString &path);
    void ShowRichText(const QString &path);
    void ShowHelpFile(const QString &path);

private:
    WorkRun &m_form;
};
