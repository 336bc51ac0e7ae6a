#pragma once

// The rich text reader's parser: one loop over the bytes with an explicit stack of group states.
// The tokenizer and the body text are in rtfreader.cpp, the destinations that are not body text
// (the font table, the colour table, pictures) in rtfdestinations.cpp. Used by those two only.

#include "formats/rtfdocument.h"
#include "formats/rtfkeywords.h"
#include "formats/rtfreader.h"
#include "formats/symbolfonts.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <atomic>
#include <map>
#include <vector>

namespace RtfParsing {

enum class Destination : uint8_t
{
    Text,
    Skip,
    FontTable,
    ColourTable,
    Picture,
    DropText, // the ANSI half of \upr, left out for its \ud
};

using RtfKeywords::MaxWordLetters;
using RtfKeywords::Word;
using RtfKeywords::WordEntry;

constexpr int MaxTwips = 31680; // 22 inches, the widest page
constexpr int MaxPictureDimension = 1 << 20;
constexpr int MaxTabStops = 64;
constexpr int DefaultCodePage = 1252;
constexpr int SymbolCodePage = 42; // what Windows calls the code page of symbol fonts
constexpr qsizetype CancelCheckBytes = 1 << 16;

struct CharState
{
    int font = -1; // -1: the document's default font
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool hidden = false;
    RtfUnderline underline = RtfUnderline::None;
    RtfVerticalPosition vertical = RtfVerticalPosition::Baseline;
    int foreground = -1; // index into the colour table, -1 automatic
    int background = -1;
};

struct GroupState
{
    Destination destination = Destination::Text;
    CharState chars;
    RtfParagraphFormat paragraph;
    bool inTable = false;
    int unicodeSkip = 1;
    RtfTabStop::Kind nextTabKind = RtfTabStop::Left;
};

struct Font
{
    QString name;
    int codePage = 0; // 0: the document's
    SymbolFonts::Font symbol = SymbolFonts::Font::None; // a symbol font whose codes are mapped
};

inline bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

class Parser
{
public:
    Parser(QByteArrayView data, const std::atomic<bool> *cancel) : m_data(data), m_cancel(cancel) { }

    RtfDocument run();

private:
    GroupState &state() { return m_stack.back(); }

    void openGroup();
    bool closeGroup();
    bool consumeSkipped();
    void controlSequence();
    void controlSymbol(char c);
    void textByte(char c);
    int currentCodePage() const;
    SymbolFonts::Font currentSymbolFont() const;
    QString decode(const QByteArray &bytes, int codePage);
    void flush();
    void appendCharacter(char32_t code);
    void endSurrogate();
    void charge(qsizetype bytes);
    void countCharacters(qsizetype count) { charge(count * RtfReader::CharacterBytes); }
    void countRun() { charge(RtfReader::RunBytes); }
    const RtfCharFormat &currentFormat();
    QColor colour(int index) const;
    void appendUnit(QChar unit);
    void special(char16_t unit);
    bool handleWord(const WordEntry &entry, bool hasParameter, int parameter);
    static RtfUnderline underlineOf(Word word);
    void unicodeCharacter(int parameter);

    // the destinations besides the body text, in rtfdestinations.cpp
    bool fontTableWord(Word word, int parameter);
    void finishFont();
    bool colourTableWord(Word word, int parameter);
    void finishColour();
    void startPicture();
    bool pictureWord(Word word, bool hasParameter, int parameter);
    void pictureText();
    void pictureBytes(QByteArrayView bytes);
    void finishPicture(const GroupState &outside);
    void binary(qint64 count);

    RtfParagraph takeParagraph();
    void paragraphEnd();
    void cellEnd();
    void rowEnd();
    void finishDocument();

    QByteArrayView m_data;
    const std::atomic<bool> *m_cancel = nullptr;
    qsizetype m_pos = 0;
    std::vector<GroupState> m_stack;
    RtfDocument m_document;

    bool m_star = false;
    int m_skipCount = 0;
    QByteArray m_pending;
    char16_t m_highSurrogate = 0;
    std::map<int, QStringDecoder> m_decoders;
    int m_codePage = DefaultCodePage;
    qsizetype m_modelBytes = 0;

    std::map<int, Font> m_fonts;
    Font m_fontEntry;
    int m_fontIndex = 0;
    bool m_fontOpen = false;
    int m_defaultFont = 0;

    std::vector<QColor> m_colours;
    int m_red = 0;
    int m_green = 0;
    int m_blue = 0;
    bool m_colourStarted = false;

    RtfCharFormat m_format;
    bool m_formatDirty = true;

    RtfParagraph m_paragraph;
    bool m_runOpen = false; // the paragraph's last run takes text of the current format
    bool m_listTextShown = false;

    std::vector<int> m_cellEdges;
    RtfCell m_cell;
    RtfRow m_row;
    bool m_tableOpen = false;
    qsizetype m_cells = 0;

    RtfPicture m_picture;
    qsizetype m_pictureDepth = 0;
    bool m_pictureTooBig = false;
    int m_nibble = -1;
    qsizetype m_pictureBytes = 0;
};

} // namespace RtfParsing
