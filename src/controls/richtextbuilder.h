#pragma once

#include <QByteArray>

#include <memory>

class QTextDocument;

// Rich text (RTF) turned into a document for the rich text box: the bytes are read by the RTF
// reader of formats/ and its model laid out as a QTextDocument (character and paragraph formats,
// tables, pictures). Nothing outside the returned document is touched, so a failed load leaves
// whatever a caller showed before.
namespace RichTextBuilder {
// Fails with a RuntimeError (20009 "Invalid file format" with the reason for a document that is
// not rich text or breaks a limit, 7 "Out of memory" for one too big to show).
std::unique_ptr<QTextDocument> build(const QByteArray &rtf);
} // namespace RichTextBuilder
