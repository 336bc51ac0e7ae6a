#pragma once

#include <QByteArray>
#include <QString>

// File names on Linux are bytes. Names are carried as text with every byte that is not part of
// valid UTF-8 kept as the lone surrogate U+DC80..U+DCFF, so that a name read from a folder turns
// back into the very same bytes when it is used again.
namespace FileName {
QString decode(const char *bytes, qsizetype length);
inline QString decode(const QByteArray &bytes)
{
    return decode(bytes.constData(), bytes.size());
}
QByteArray encode(const QString &name);

// A readable form for the screen: kept bytes as "\xNN", control characters as "\n", "\t" or "\xNN".
QString display(const QString &name);
// A name as bytes for a line of text output: the exact bytes, a newline inside the name as "\n".
QByteArray printable(const QString &name);
} // namespace FileName
