#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QTextDocument;

// Rich text (RTF) turned into a document for the rich text box: the bytes are read by the RTF
// reader of formats/ and its model laid out as a QTextDocument (character and paragraph formats,
// tables, pictures). Nothing outside the returned document is touched, so a failed load leaves
// whatever a caller showed before.
//
// A document may be built on any thread (it belongs to that thread then); give it the screen's
// resolution read on the window's thread.
namespace RichTextBuilder {
// Blocks (paragraphs and tables) of the first part of a document, made first to be shown while
// the rest is made: more than a screen holds.
constexpr size_t FirstPageBlocks = 200;

struct Options
{
    double dotsPerInch = 0; // of the screen the document shows on; 0: the primary screen's
    const std::atomic<bool> *cancel = nullptr; // when it becomes true, build throws RtfReader::Cancelled
    // Given, and the document has more than FirstPageBlocks blocks: handed a document of its
    // first FirstPageBlocks blocks as soon as it is made, before the whole one.
    std::function<void(std::unique_ptr<QTextDocument> firstPart)> firstPage;
};

// Fails with a RuntimeError (20009 "Invalid file format" with the reason for a document that is
// not rich text or breaks a limit, 7 "Out of memory" for one too big to show).
//
// Pictures: PNG, JPEG and bitmaps are decoded here, metafiles by the decoding worker; one that
// cannot be decoded, or would break the pixel limits, is left out and the rest shows.
std::unique_ptr<QTextDocument> build(const QByteArray &rtf, const Options &options = {});

// The primary screen's logical resolution (96 without a screen); on the window's thread only.
double screenDotsPerInch();

// The document's text with paragraphs as lines (a line break inside one starts a new line too)
// and each table row as one line of tab-separated cells, the paragraphs of a cell joined by
// blanks. Pictures give no text. Lines are joined by '\n', with none after the last.
QString plainText(const QTextDocument &document);
} // namespace RichTextBuilder
