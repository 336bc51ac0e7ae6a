#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>

// How many glyphs of a laid-out text are the glyph 0, the box of a character that neither the
// font nor any fallback the system picks for it can draw. 0 when every character is drawn.
int missingGlyphs(const QTextLayout &layout);
// The same for a text laid out on one line in the font.
int missingGlyphs(const QString &text, const QFont &font);
