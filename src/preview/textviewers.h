#pragma once

#include <QString>

class WorkRun;

// Plain text and rich text in the rich text box, and help files.
class TextViewers
{
public:
    explicit TextViewers(WorkRun &form);

    // The file's bytes as plain text, black 10-point on white.
    void ShowText(const QString &path);
    // The file as rich text on the background its companion colour file names.
    void ShowRichText(const QString &path);
    // The file in the desktop's program for help files.
    void ShowHelpFile(const QString &path);

    // The colour number in the first line of the companion file (the path less its last four
    // characters, then ".log"), or 16777215 (white) when there is no such plain file. Fails with
    // 62 for an empty companion file and with the system's error when it cannot be read.
    static double ReadLogValue(const QString &path);
    // The first line of a text file without its line end (CR, CR LF or LF), at most
    // FirstLineLimit bytes of it, as Latin-1. Fails with 62 for an empty file.
    static QString readFirstLine(const QString &path);
    static constexpr qsizetype FirstLineLimit = 1 << 20;
    // A number as a 32-bit whole number, halves to the even neighbour; fails with 6 beyond.
    static qint32 toLong(double value);

private:
    WorkRun &m_form;
};
