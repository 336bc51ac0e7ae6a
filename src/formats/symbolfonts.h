#pragma once

#include <QStringView>

// The three symbol fonts whose characters documents use most (Greek letters and mathematical
// signs, bullets, arrows, pictographs), and the Unicode characters of their codes, so that a
// document in one of them shows the same signs in whatever fonts this system has.
//
// A symbol font holds its signs at the codes 0x20 to 0xFF, which files store as those bytes or
// as the code points U+F020 to U+F0FF of the private use area.
namespace SymbolFonts {

enum class Font
{
    None, // any other font: its characters are what they are
    Symbol,
    Wingdings,
    Webdings,
};

// The symbol font of a font name (in any case, blanks around it ignored), or None.
Font fromName(QStringView family);

// The Unicode character of a code of the font: code 0x20 to 0xFF, or U+F020 to U+F0FF for the
// same. 0 for a code that the font has no sign at, or that is out of its range.
char32_t toUnicode(Font font, char32_t code);

} // namespace SymbolFonts
