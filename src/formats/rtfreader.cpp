#include "rtfreader.h"

#include "formats/rtfparser.h"
#include "formats/runtimeerror.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Where "{\rtf" starts after blanks and a UTF-8 byte order mark, or -1 when the data does not
// start so.
qsizetype signatureEnd(QByteArrayView data)
{
    qsizetype start = 0;
    if (data.startsWith("\xEF\xBB\xBF")) {
        start = 3;
    }
    while (start < data.size() && (data[start] == ' ' || data[start] == '\t' || data[start] == '\r' || data[start] == '\n')) {
        ++start;
    }
    return data.sliced(start).startsWith("{\\rtf") ? start : -1;
}

} // namespace

namespace RtfParsing {

RtfDocument Parser::run()
{
    const qsizetype start = signatureEnd(m_data);
    if (start < 0) {
        throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QStringLiteral("the document does not start with {\\rtf"));
    }
    m_pos = start;
    m_stack.reserve(64);
    qsizetype nextCancelCheck = CancelCheckBytes;
    while (m_pos < m_data.size()) {
        if (m_cancel && m_pos >= nextCancelCheck) {
            nextCancelCheck = m_pos + CancelCheckBytes;
            if (m_cancel->load(std::memory_order_relaxed)) {
                throw RtfReader::Cancelled();
            }
        }
        const char c = m_data[m_pos];
        if (c == '{') {
            ++m_pos;
            openGroup();
        } else if (c == '}') {
            ++m_pos;
            if (closeGroup()) {
                break;
            }
        } else if (c == '\\') {
            ++m_pos;
            controlSequence();
        } else if (state().destination == Destination::Picture && m_skipCount == 0) {
            pictureText();
        } else if (c == '\r' || c == '\n') {
            ++m_pos;
        } else {
            ++m_pos;
            if (consumeSkipped()) {
                continue;
            }
            if (c == '\t') {
                flush();
                special(u'\t');
            } else {
                textByte(c);
            }
        }
    }
    if (!m_stack.empty()) {
        finishDocument();
    }
    return std::move(m_document);
}

void Parser::openGroup()
{
    flush();
    m_skipCount = 0;
    if (int(m_stack.size()) >= RtfReader::MaxGroupDepth) {
        throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QStringLiteral("groups are nested deeper than %1 levels").arg(RtfReader::MaxGroupDepth));
    }
    if (m_stack.empty()) {
        m_stack.emplace_back();
    } else {
        GroupState copy = m_stack.back();
        m_stack.push_back(std::move(copy));
    }
    m_star = false;
}

// True when the outer group closed: the document ends there.
bool Parser::closeGroup()
{
    flush();
    m_skipCount = 0;
    m_star = false;
    if (m_stack.size() == 1) {
        finishDocument();
        m_stack.clear();
        return true;
    }
    const Destination closing = state().destination;
    if (closing == Destination::FontTable) {
        finishFont();
    }
    m_stack.pop_back();
    m_formatDirty = true;
    if (m_pictureDepth > 0 && qsizetype(m_stack.size()) < m_pictureDepth) {
        finishPicture(state());
    }
    return false;
}

// Drops what follows \uN in place of the character, counting one for each character, \'hh
// or control word.
bool Parser::consumeSkipped()
{
    if (m_skipCount > 0) {
        --m_skipCount;
        return true;
    }
    return false;
}

void Parser::controlSequence()
{
    if (m_pos >= m_data.size()) {
        return;
    }
    const char c = m_data[m_pos];
    if (!isLetter(c)) {
        ++m_pos;
        controlSymbol(c);
        return;
    }
    const qsizetype wordStart = m_pos;
    while (m_pos < m_data.size() && isLetter(m_data[m_pos])) {
        ++m_pos;
    }
    const std::string_view name(m_data.data() + wordStart, size_t(std::min<qsizetype>(m_pos - wordStart, MaxWordLetters)));
    bool hasParameter = false;
    qint64 parameter = 0;
    bool negative = false;
    if (m_pos + 1 < m_data.size() && m_data[m_pos] == '-' && isDigit(m_data[m_pos + 1])) {
        negative = true;
        ++m_pos;
    }
    int digits = 0;
    while (m_pos < m_data.size() && isDigit(m_data[m_pos])) {
        if (digits < RtfReader::MaxParameterDigits) {
            parameter = parameter * 10 + (m_data[m_pos] - '0');
        }
        ++digits;
        ++m_pos;
        hasParameter = true;
    }
    if (negative) {
        parameter = -parameter;
    }
    parameter = std::clamp<qint64>(parameter, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (m_pos < m_data.size() && m_data[m_pos] == ' ') {
        ++m_pos;
    }
    flush();
    const WordEntry *found = RtfKeywords::find(name);
    const bool starred = m_star;
    m_star = false;
    if (found && found->word == Word::Binary) {
        binary(hasParameter ? parameter : 0);
        return;
    }
    if (consumeSkipped()) {
        return;
    }
    if (!found) {
        if (starred) {
            state().destination = Destination::Skip;
        }
        return;
    }
    if (!handleWord(*found, hasParameter, int(parameter)) && starred) {
        state().destination = Destination::Skip;
    }
}

void Parser::controlSymbol(char c)
{
    if (c == '*') {
        m_star = true;
        return;
    }
    m_star = false;
    if (c == '\'') {
        int value = 0;
        int count = 0;
        while (count < 2 && m_pos < m_data.size() && isHexDigit(m_data[m_pos])) {
            value = value * 16 + hexValue(m_data[m_pos]);
            ++m_pos;
            ++count;
        }
        if (count == 0 || consumeSkipped()) {
            return;
        }
        textByte(char(value));
        return;
    }
    if (c == '\\' || c == '{' || c == '}') {
        if (!consumeSkipped()) {
            textByte(c);
        }
        return;
    }
    flush();
    if (consumeSkipped()) {
        return;
    }
    switch (c) {
    case '~':
        special(u'\u00A0');
        break;
    case '-':
        special(u'\u00AD');
        break;
    case '_':
        special(u'\u2011');
        break;
    case '\r':
    case '\n':
        if (state().destination == Destination::Text) {
            paragraphEnd();
        }
        break;
    case '\t':
        special(u'\t');
        break;
    default:
        break;
    }
}

// A byte of text: for the body it waits in m_pending to be decoded with its neighbours, so
// that double-byte characters stay together.
void Parser::textByte(char c)
{
    switch (state().destination) {
    case Destination::Text:
        m_pending.append(c);
        break;
    case Destination::FontTable:
        if (c == ';') {
            flush();
            finishFont();
        } else if (m_fontOpen) {
            m_pending.append(c);
        }
        break;
    case Destination::ColourTable:
        if (c == ';') {
            finishColour();
        }
        break;
    case Destination::Picture:
        if (isHexDigit(c)) {
            const int value = hexValue(c);
            if (m_nibble < 0) {
                m_nibble = value;
            } else {
                const char byte = char(m_nibble * 16 + value);
                pictureBytes(QByteArrayView(&byte, 1));
                m_nibble = -1;
            }
        }
        break;
    case Destination::Skip:
    case Destination::DropText:
        break;
    }
}

int Parser::currentCodePage() const
{
    int font = m_stack.back().chars.font;
    if (m_stack.back().destination == Destination::FontTable) {
        return m_fontEntry.codePage != 0 ? m_fontEntry.codePage : m_codePage;
    }
    if (font < 0) {
        font = m_defaultFont;
    }
    auto found = m_fonts.find(font);
    if (found == m_fonts.end()) {
        found = m_fonts.find(m_defaultFont);
    }
    if (found != m_fonts.end() && found->second.codePage != 0) {
        return found->second.codePage;
    }
    return m_codePage;
}

// The symbol font of the body text's current font, whose codes show as the signs they stand
// for; None for any other font.
SymbolFonts::Font Parser::currentSymbolFont() const
{
    const GroupState &s = m_stack.back();
    if (s.destination != Destination::Text) {
        return SymbolFonts::Font::None;
    }
    auto found = m_fonts.find(s.chars.font >= 0 ? s.chars.font : m_defaultFont);
    if (found == m_fonts.end()) {
        found = m_fonts.find(m_defaultFont);
    }
    return found != m_fonts.end() ? found->second.symbol : SymbolFonts::Font::None;
}

QString Parser::decode(const QByteArray &bytes, int codePage)
{
    if (const SymbolFonts::Font symbol = currentSymbolFont(); symbol != SymbolFonts::Font::None) {
        QString text;
        for (const char c : bytes) {
            const char32_t mapped = SymbolFonts::toUnicode(symbol, uchar(c));
            // a code without a sign keeps its Latin-1 character
            text.append(QStringView(mapped ? QChar::fromUcs4(mapped) : QChar::fromUcs4(uchar(c))));
        }
        return text;
    }
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii) {
        return QString::fromLatin1(bytes);
    }
    if (codePage == SymbolCodePage) {
        QString text;
        for (const char c : bytes) {
            // the bullet of symbol fonts; the rest as Latin-1 has it
            text.append(uchar(c) == 0xB7 ? QChar(0x2022) : QChar(char16_t(uchar(c))));
        }
        return text;
    }
    QByteArray name = RtfReader::codecName(codePage);
    if (name.isEmpty()) {
        codePage = DefaultCodePage; // one decoder for all the code pages not known
        name = "windows-1252";
    }
    auto found = m_decoders.find(codePage);
    if (found == m_decoders.end()) {
        QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
        if (!decoder.isValid()) {
            decoder = QStringDecoder("windows-1252", QStringDecoder::Flag::Stateless);
        }
        found = m_decoders.emplace(codePage, std::move(decoder)).first;
    }
    return found->second.decode(bytes);
}

void Parser::flush()
{
    if (m_pending.isEmpty()) {
        return;
    }
    const QString text = decode(m_pending, currentCodePage());
    m_pending.clear();
    if (state().destination == Destination::FontTable) {
        m_fontEntry.name += text;
    } else if (state().destination == Destination::Text) {
        for (const QChar ch : text) {
            appendCharacter(ch.unicode());
        }
    }
}

// A character of body text, checked for what the document model leaves out.
void Parser::appendCharacter(char32_t code)
{
    if (state().destination != Destination::Text || state().chars.hidden) {
        return;
    }
    if (code > 0xFFFF) {
        appendCharacter(QChar::highSurrogate(code));
        appendCharacter(QChar::lowSurrogate(code));
        return;
    }
    const char16_t unit = char16_t(code);
    if (QChar::isHighSurrogate(unit)) {
        if (m_highSurrogate) {
            appendUnit(QChar::ReplacementCharacter);
        }
        m_highSurrogate = unit;
        return;
    }
    if (QChar::isLowSurrogate(unit)) {
        if (m_highSurrogate) {
            const char16_t high = m_highSurrogate;
            m_highSurrogate = 0;
            appendUnit(high);
            appendUnit(unit);
        } else {
            appendUnit(QChar::ReplacementCharacter);
        }
        return;
    }
    endSurrogate();
    if (unit == '\r' || unit == '\n' || unit == QChar::ParagraphSeparator) {
        appendUnit(QChar::LineSeparator);
    } else if (unit == QChar::ObjectReplacementCharacter || unit == 0xFDD0 || unit == 0xFDD1) {
        appendUnit(QChar::ReplacementCharacter);
    } else if (unit >= 0x20 || unit == '\t') {
        appendUnit(unit);
    }
}

void Parser::endSurrogate()
{
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        appendUnit(QChar::ReplacementCharacter);
    }
}

// Counts bytes of the document model; beyond RtfReader::MaxModelBytes the document fails.
void Parser::charge(qsizetype bytes)
{
    m_modelBytes += bytes;
    if (m_modelBytes > RtfReader::MaxModelBytes) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory,
                                       QStringLiteral("the document needs more than %1 MB of memory").arg(RtfReader::MaxModelBytes >> 20));
    }
}

const RtfCharFormat &Parser::currentFormat()
{
    if (m_formatDirty) {
        const CharState &chars = state().chars;
        RtfCharFormat format;
        auto found = m_fonts.find(chars.font >= 0 ? chars.font : m_defaultFont);
        if (found == m_fonts.end()) {
            found = m_fonts.find(m_defaultFont); // a font the table does not have
        }
        if (found != m_fonts.end()) {
            format.fontFamily = found->second.name;
        }
        format.fontSizeHalfPoints = chars.halfPoints;
        format.bold = chars.bold;
        format.italic = chars.italic;
        format.strike = chars.strike;
        format.underline = chars.underline;
        format.vertical = chars.vertical;
        format.foreground = colour(chars.foreground);
        format.background = colour(chars.background);
        m_format = std::move(format);
        m_formatDirty = false;
    }
    return m_format;
}

QColor Parser::colour(int index) const
{
    if (index < 0 || index >= int(m_colours.size())) {
        return QColor();
    }
    return m_colours[size_t(index)];
}

void Parser::appendUnit(QChar unit)
{
    countCharacters(1);
    std::vector<RtfRun> &runs = m_paragraph.runs;
    if (m_formatDirty || !m_runOpen) {
        const RtfCharFormat &format = currentFormat();
        if (runs.empty() || runs.back().picture >= 0 || !(runs.back().format == format)) {
            countRun();
            runs.push_back(RtfRun{QString(), format, -1});
        }
        m_runOpen = true;
    }
    runs.back().text.append(unit);
}

void Parser::special(char16_t unit)
{
    if (state().destination == Destination::Text) {
        appendCharacter(unit);
    }
}

// Returns false for a word that has no meaning where it stands.
bool Parser::handleWord(const WordEntry &entry, bool hasParameter, int parameter)
{
    GroupState &s = state();
    switch (s.destination) {
    case Destination::Skip:
        return true;
    case Destination::FontTable:
        return fontTableWord(entry.word, parameter);
    case Destination::ColourTable:
        return colourTableWord(entry.word, parameter);
    case Destination::Picture:
        return pictureWord(entry.word, hasParameter, parameter);
    case Destination::DropText:
        if (entry.word == Word::UnicodeHalf) {
            s.destination = Destination::Text;
            return true;
        }
        return entry.word == Word::UnicodeSkip;
    case Destination::Text:
        break;
    }
    const auto toggle = [&] { return !hasParameter || parameter != 0; };
    const auto twips = [&](int low) { return std::clamp(parameter, low, MaxTwips); };
    CharState &chars = s.chars;
    RtfParagraphFormat &paragraph = s.paragraph;
    switch (entry.word) {
    case Word::Ansi:
        m_codePage = DefaultCodePage;
        break;
    case Word::Mac:
        m_codePage = 10000;
        break;
    case Word::Pc:
        m_codePage = 437;
        break;
    case Word::Pca:
        m_codePage = 850;
        break;
    case Word::AnsiCodePage:
        if (parameter > 0 && parameter <= 65535) {
            m_codePage = parameter;
        }
        break;
    case Word::DefaultFont:
        m_defaultFont = std::clamp(parameter, 0, 65535);
        m_formatDirty = true;
        break;
    case Word::FontTable:
        s.destination = Destination::FontTable;
        break;
    case Word::ColourTable:
        s.destination = Destination::ColourTable;
        m_colourStarted = false;
        break;
    case Word::SkippedDestination:
        s.destination = Destination::Skip;
        break;
    case Word::Picture:
        startPicture();
        break;
    case Word::ShapePicture:
    case Word::UnicodeHalf:
        break; // read as it stands
    case Word::UnicodePair:
        s.destination = Destination::DropText;
        break;
    case Word::ListText:
        // Word writes a paragraph's number or bullet once for new readers and once for old
        // ones; the first of them shows
        if (m_listTextShown) {
            s.destination = Destination::Skip;
        }
        m_listTextShown = true;
        break;
    case Word::Font:
        chars.font = std::clamp(parameter, 0, 65535);
        m_formatDirty = true;
        break;
    case Word::Plain:
        chars = CharState();
        m_formatDirty = true;
        break;
    case Word::FontSize:
        chars.halfPoints = parameter <= 0 ? 24 : std::min(parameter, 3276);
        m_formatDirty = true;
        break;
    case Word::Bold:
        chars.bold = toggle();
        m_formatDirty = true;
        break;
    case Word::Italic:
        chars.italic = toggle();
        m_formatDirty = true;
        break;
    case Word::Strike:
        chars.strike = toggle();
        m_formatDirty = true;
        break;
    case Word::Hidden:
        chars.hidden = toggle();
        m_formatDirty = true;
        break;
    case Word::Underline:
    case Word::UnderlineDouble:
    case Word::UnderlineThick:
    case Word::UnderlineWords:
    case Word::UnderlineDotted:
    case Word::UnderlineDash:
    case Word::UnderlineDashDot:
    case Word::UnderlineDashDotDot:
    case Word::UnderlineWave:
        chars.underline = toggle() ? underlineOf(entry.word) : RtfUnderline::None;
        m_formatDirty = true;
        break;
    case Word::UnderlineNone:
        chars.underline = RtfUnderline::None;
        m_formatDirty = true;
        break;
    case Word::Foreground:
        chars.foreground = std::clamp(parameter, -1, RtfReader::MaxColours);
        m_formatDirty = true;
        break;
    case Word::Background:
        chars.background = std::clamp(parameter, -1, RtfReader::MaxColours);
        m_formatDirty = true;
        break;
    case Word::Superscript:
        chars.vertical = RtfVerticalPosition::Superscript;
        m_formatDirty = true;
        break;
    case Word::Subscript:
        chars.vertical = RtfVerticalPosition::Subscript;
        m_formatDirty = true;
        break;
    case Word::NoSuperSub:
        chars.vertical = RtfVerticalPosition::Baseline;
        m_formatDirty = true;
        break;
    case Word::ParagraphDefault:
        paragraph = RtfParagraphFormat();
        s.inTable = false;
        s.nextTabKind = RtfTabStop::Left;
        break;
    case Word::ParagraphEnd:
        paragraphEnd();
        break;
    case Word::LineBreak:
    case Word::NestedRowEnd:
        appendCharacter(QChar::LineSeparator);
        break;
    case Word::Tab:
    case Word::NestedCellEnd:
        appendCharacter(u'\t');
        break;
    case Word::AlignLeft:
        paragraph.alignment = RtfAlignment::Left;
        break;
    case Word::AlignCenter:
        paragraph.alignment = RtfAlignment::Center;
        break;
    case Word::AlignRight:
        paragraph.alignment = RtfAlignment::Right;
        break;
    case Word::AlignJustify:
        paragraph.alignment = RtfAlignment::Justify;
        break;
    case Word::LeftIndent:
        paragraph.leftIndentTwips = twips(-MaxTwips);
        break;
    case Word::RightIndent:
        paragraph.rightIndentTwips = twips(-MaxTwips);
        break;
    case Word::FirstIndent:
        paragraph.firstLineIndentTwips = twips(-MaxTwips);
        break;
    case Word::SpaceBefore:
        paragraph.spaceBeforeTwips = twips(0);
        break;
    case Word::SpaceAfter:
        paragraph.spaceAfterTwips = twips(0);
        break;
    case Word::TabCenter:
        s.nextTabKind = RtfTabStop::Center;
        break;
    case Word::TabRight:
        s.nextTabKind = RtfTabStop::Right;
        break;
    case Word::TabDecimal:
        s.nextTabKind = RtfTabStop::Decimal;
        break;
    case Word::TabPosition:
        if (paragraph.tabStops.size() < MaxTabStops) {
            paragraph.tabStops.push_back(RtfTabStop{twips(0), s.nextTabKind});
        }
        s.nextTabKind = RtfTabStop::Left;
        break;
    case Word::RowDefaults:
        m_cellEdges.clear();
        break;
    case Word::CellEdge:
        if (m_cellEdges.size() < size_t(RtfReader::MaxRowCells)) {
            m_cellEdges.push_back(twips(-MaxTwips));
        }
        break;
    case Word::InTable:
        s.inTable = true;
        break;
    case Word::CellEnd:
        cellEnd();
        break;
    case Word::RowEnd:
        rowEnd();
        break;
    case Word::UnicodeSkip:
        s.unicodeSkip = std::clamp(parameter, 0, 255);
        break;
    case Word::UnicodeCharacter:
        unicodeCharacter(parameter);
        break;
    case Word::Symbol:
        appendCharacter(entry.symbol);
        break;
    default:
        return false; // a word of another destination
    }
    return true;
}

RtfUnderline Parser::underlineOf(Word word)
{
    switch (word) {
    case Word::UnderlineDouble:
        return RtfUnderline::Double;
    case Word::UnderlineThick:
        return RtfUnderline::Thick;
    case Word::UnderlineWords:
        return RtfUnderline::Words;
    case Word::UnderlineDotted:
        return RtfUnderline::Dotted;
    case Word::UnderlineDash:
        return RtfUnderline::Dash;
    case Word::UnderlineDashDot:
        return RtfUnderline::DashDot;
    case Word::UnderlineDashDotDot:
        return RtfUnderline::DashDotDot;
    case Word::UnderlineWave:
        return RtfUnderline::Wave;
    default:
        return RtfUnderline::Single;
    }
}

void Parser::unicodeCharacter(int parameter)
{
    char32_t code = QChar::ReplacementCharacter;
    if (parameter < 0 && parameter >= -32768) {
        code = char32_t(parameter + 65536);
    } else if (parameter >= 0 && parameter <= 0x10FFFF) {
        code = char32_t(parameter);
    }
    // a symbol font's code as a character (the private use area's U+F020... for its codes)
    if (const SymbolFonts::Font symbol = currentSymbolFont(); symbol != SymbolFonts::Font::None) {
        if (const char32_t mapped = SymbolFonts::toUnicode(symbol, code)) {
            code = mapped;
        }
    }
    appendCharacter(code);
    m_skipCount = state().unicodeSkip;
}

RtfParagraph Parser::takeParagraph()
{
    endSurrogate();
    charge(RtfReader::ParagraphBytes + qsizetype(state().paragraph.tabStops.size()) * RtfReader::TabStopBytes);
    RtfParagraph paragraph = std::move(m_paragraph);
    m_paragraph = RtfParagraph();
    m_runOpen = false;
    paragraph.format = state().paragraph;
    paragraph.markFormat = currentFormat();
    m_listTextShown = false;
    return paragraph;
}

void Parser::paragraphEnd()
{
    countCharacters(1);
    RtfParagraph paragraph = takeParagraph();
    if (state().inTable) {
        m_cell.paragraphs.push_back(std::move(paragraph));
    } else {
        m_tableOpen = false;
        m_document.blocks.emplace_back(std::move(paragraph));
    }
}

void Parser::cellEnd()
{
    countCharacters(1);
    m_cell.paragraphs.push_back(takeParagraph());
    ++m_cells;
    charge(RtfReader::CellBytes);
    if (m_cells > RtfReader::MaxTableCells) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("the document holds more than %1 table cells").arg(RtfReader::MaxTableCells));
    }
    std::vector<RtfCell> &cells = m_row.cells;
    if (cells.size() >= size_t(RtfReader::MaxRowCells)) {
        for (RtfParagraph &paragraph : m_cell.paragraphs) {
            cells.back().paragraphs.push_back(std::move(paragraph));
        }
    } else {
        const size_t index = cells.size();
        m_cell.rightEdgeTwips = index < m_cellEdges.size() ? m_cellEdges[index] : 0;
        cells.push_back(std::move(m_cell));
    }
    m_cell = RtfCell();
}

void Parser::rowEnd()
{
    if (!m_paragraph.runs.empty() || !m_cell.paragraphs.empty()) {
        cellEnd(); // text after the row's last cell
    }
    m_paragraph = RtfParagraph();
    m_runOpen = false;
    m_listTextShown = false;
    if (m_row.cells.empty()) {
        return;
    }
    if (!m_tableOpen || m_document.blocks.empty() || !std::holds_alternative<RtfTable>(m_document.blocks.back())) {
        m_document.blocks.emplace_back(RtfTable());
    }
    charge(RtfReader::RowBytes);
    std::get<RtfTable>(m_document.blocks.back()).rows.push_back(std::move(m_row));
    m_row = RtfRow();
    m_tableOpen = true;
}

void Parser::finishDocument()
{
    flush();
    if (m_pictureDepth >= 2) {
        finishPicture(m_stack[size_t(m_pictureDepth - 2)]); // what there is of it
    }
    endSurrogate();
    if (!m_row.cells.empty() || !m_cell.paragraphs.empty() || (state().inTable && !m_paragraph.runs.empty())) {
        rowEnd();
    } else if (!m_paragraph.runs.empty()) {
        paragraphEnd();
    }
}
} // namespace RtfParsing

RtfDocument RtfReader::read(QByteArrayView data, const std::atomic<bool> *cancel)
{
    return RtfParsing::Parser(data, cancel).run();
}

bool RtfReader::hasSignature(QByteArrayView data)
{
    return signatureEnd(data) >= 0;
}

qsizetype RtfReader::modelBytes(const RtfDocument &document)
{
    qsizetype bytes = 0;
    const auto paragraphBytes = [&](const RtfParagraph &paragraph) {
        bytes += ParagraphBytes + qsizetype(paragraph.format.tabStops.size()) * TabStopBytes;
        for (const RtfRun &run : paragraph.runs) {
            bytes += RunBytes + run.text.size() * CharacterBytes;
        }
    };
    for (const RtfBlock &block : document.blocks) {
        if (const auto *paragraph = std::get_if<RtfParagraph>(&block)) {
            paragraphBytes(*paragraph);
            continue;
        }
        for (const RtfRow &row : std::get<RtfTable>(block).rows) {
            bytes += RowBytes;
            for (const RtfCell &cell : row.cells) {
                bytes += CellBytes;
                for (const RtfParagraph &paragraph : cell.paragraphs) {
                    paragraphBytes(paragraph);
                }
            }
        }
    }
    for (const RtfPicture &picture : document.pictures) {
        bytes += PictureBytes + picture.data.size();
    }
    return bytes;
}

QByteArray RtfReader::codecName(int codePage)
{
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 932:
        return "Shift_JIS";
    case 936:
        return "GBK";
    case 949:
        return "windows-949";
    case 950:
        return "Big5";
    case 1361:
        return "johab";
    case 10000:
        return "macintosh";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 437:
    case 850:
    case 852:
    case 855:
    case 857:
    case 860:
    case 861:
    case 862:
    case 863:
    case 864:
    case 865:
    case 866:
    case 869:
        return "IBM" + QByteArray::number(codePage);
    default:
        break;
    }
    if (codePage == 874 || (codePage >= 1250 && codePage <= 1258)) {
        return "windows-" + QByteArray::number(codePage);
    }
    if (codePage >= 28591 && codePage <= 28606) {
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    }
    return QByteArray();
}
