#pragma once

#include "formats/rtfdocument.h"

#include <QByteArrayView>

#include <atomic>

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
// The document model's bytes beyond which the document fails (7). Each part of the model is
// counted as it is made: a character (paragraph ends too) CharacterBytes, a piece of differently
// formatted text RunBytes besides its characters, a paragraph ParagraphBytes and TabStopBytes a
// tab stop, a table cell CellBytes and a row RowBytes, a picture PictureBytes and its data.
constexpr qsizetype MaxModelBytes = qsizetype(384) << 20;
constexpr qsizetype CharacterBytes = 2;
constexpr qsizetype RunBytes = qsizetype(sizeof(RtfRun)) + 32; // with the allocation of its text
constexpr qsizetype ParagraphBytes = qsizetype(sizeof(RtfBlock)) + 32; // with that of its runs
constexpr qsizetype TabStopBytes = qsizetype(sizeof(RtfTabStop));
constexpr qsizetype CellBytes = qsizetype(sizeof(RtfCell)) + 32;
constexpr qsizetype RowBytes = qsizetype(sizeof(RtfRow)) + 32;
constexpr qsizetype PictureBytes = qsizetype(sizeof(RtfPicture)) + 32;
// Table cells in the whole document beyond which it fails (7): the text view lays out every
// cell of a table's grid, which costs far more than its model.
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

// Thrown by read when it was told to stop.
struct Cancelled
{
};

// The document in data. Fails with 20009 "Invalid file format" and a reason when the data does
// not start with "{\rtf" (after blanks and a UTF-8 byte order mark) or nests groups deeper than
// MaxGroupDepth, and with 7 "Out of memory" when its model would need more than MaxModelBytes
// or it holds more than MaxTableCells. When cancel is given and becomes true while the data is
// read (from another thread), read throws Cancelled soon after.
RtfDocument read(QByteArrayView data, const std::atomic<bool> *cancel = nullptr);

// Whether data starts as rich text does: "{\rtf" after blanks and a UTF-8 byte order mark.
bool hasSignature(QByteArrayView data);

// The bytes of a document's model as read counts them (what was dropped while reading is not
// counted here).
qsizetype modelBytes(const RtfDocument &document);

// The text decoder's name for a Windows code page ("windows-1251", "Shift_JIS"), or an empty
// name for one that is not known.
QByteArray codecName(int codePage);

} // namespace RtfReader
