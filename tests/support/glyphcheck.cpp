#include "glyphcheck.h"

#include <QGlyphRun>

#include <algorithm>

int missingGlyphs(const QTextLayout &layout)
{
    int missing = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QList<quint32> glyphs = run.glyphIndexes();
        missing += int(std::count(glyphs.begin(), glyphs.end(), 0u));
    }
    return missing;
}

int missingGlyphs(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
    }
    layout.endLayout();
    return missingGlyphs(layout);
}
