#pragma once

#include "formats/rtfdocument.h"

#include <QByteArrayView>

// Reads Rich Text Format into an RtfDocument.
//
// What is understood: the font table (names, \fcharset and \cpg code pages), the colour table,
// character formatting (\f \fs \b \i \ul and its kinds \strike \cf \cb \highlight \super \sub
// \nosupersub \plain, hidden text \v is left out), paragraph formatting (\pard \par \line \tab
// \ql \qc \qr \qj \li \ri \fi \sb \sa \tx), characters as \'hh in the code page of the current
// font or of the document (\ansicpg, \mac, \pc, \pca), \uN with \ucN, the codes of the
// symbol fonts Symbol, Wingdings and Webdings as the Unicode signs they show, the special symbols,
// pictures (\pict with PNG, JPEG, DIB, DDB and WMF data, in hexadecimal or \bin), simple tables
// (\trowd \cellx \intbl \cell \row) and list texts (\listtext, \pntext: one per paragraph).
// Skipped: unknown \* destinations, the style sheet, the document information, headers,
// footers, footnotes, field instructions (the field's result shows) and old-style list
// definitions. Unknown control words are ignored; their text shows.
//
// The reader is one loop over the bytes with an explicit stack of group states; it never
// recurses. Damaged documents are read as far as they make sense: a missing closing brace ends
// the document at the end of the data, bytes after the closing brace of the outer group are
// ignored, an odd hexadecimal digit is dropped, and \binN never reaches beyond the data.
// Numeric parameters keep at most MaxParameterDigits digits and are clamped to a range that
// suits each word.
namespace RtfReader {

// Deeper nesting of groups fails the document.
constexpr int MaxGroupDepth = 1000;
// Text characters (paragraph ends counted as one) beyond which the document fails (7).
constexpr qsizetype MaxTextCharacters = 8 * 1024 * 1024;
// Paragraphs (in cells too), pieces of differently formatted text (pictures counted) and table
// cells in the whole document beyond which it fails (7): each costs far more than a character.
constexpr qsizetype MaxParagraphs = 500000;
constexpr qsizetype MaxRuns = 500000;
constexpr qsizetype MaxTableCells = 100000;
// Cells of one row; further cells of the row go into its last cell.
constexpr int MaxRowCells = 63;
// Picture bytes of the whole document; a picture that does not fit is left out (its data
// skipped), the rest of the document is read.
constexpr qsizetype MaxPictureBytes = 64 * 1024 * 1024;
constexpr int MaxPictures = 4096;
constexpr int MaxParameterDigits = 10;
constexpr int MaxFonts = 4096;
constexpr int MaxColours = 4096;

// The document in data. Fails with 20009 "Invalid file format" and a reason when the data does
// not start with "{\rtf" (after blanks and a UTF-8 byte order mark) or nests groups deeper than
// MaxGroupDepth, and with 7 "Out of memory" when it holds more than MaxTextCharacters,
// MaxParagraphs, MaxRuns or MaxTableCells.
RtfDocument read(QByteArrayView data);

// The text decoder's name for a Windows code page ("windows-1251", "Shift_JIS"), or an empty
// name for one that is not known.
QByteArray codecName(int codePage);

} // namespace RtfReader
