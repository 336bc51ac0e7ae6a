#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTextDocument;

// Rich text (RTF) turned into a document for the rich text box: the bytes are read by the RTF
// reader of formats/ and its model laid out as a QTextDocument (character and paragraph formats,
// tables, pictures). Nothing outside the returned document is touched, so a failed load leaves
// whatever a caller showed before.
namespace RichTextBuilder {
// Fails with a RuntimeError (20009 "Invalid file format" with the reason for a document that is
// not rich text or breaks a limit, 7 "Out of memory" for one too big to show).
//
// Pictures: PNG, JPEG and bitmaps are decoded here, metafiles by the decoding worker; one that
// cannot be decoded, or would break the pixel limits, is left out and the rest shows.
std::unique_ptr<QTextDocument> build(const QByteArray &rtf);

// The document's text with paragraphs as lines (a line break inside one starts a new line too)
// and each table row as one line of tab-separated cells, the paragraphs of a cell joined by
// blanks. Pictures give no text. Lines are joined by '\n', with none after the last.
QString plainText(const QTextDocument &document);
} // namespace RichTextBuilder
