#include "rtfreader.h"

#include "formats/rtfkeywords.h"
#include "formats/runtimeerror.h"
#include "formats/symbolfonts.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>

namespace {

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

int codePageOfCharset(int charset)
{
    switch (charset) {
    case 2:
        return SymbolCodePage;
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 130:
        return 1361;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 254:
        return 437;
    case 255:
        return 850;
    default:
        return 0; // ANSI and the default charset: the document's code page
    }
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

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

class Parser
{
public:
    Parser(QByteArrayView data, const std::atomic<bool> *cancel) : m_data(data), m_cancel(cancel) { }

    RtfDocument run()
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

private:
    GroupState &state() { return m_stack.back(); }

    void openGroup()
    {
        flush();
        m_skipCount = 0;
        if (int(m_stack.size()) >= RtfReader::MaxGroupDepth) {
            throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat,
                                           QStringLiteral("groups are nested deeper than %1 levels").arg(RtfReader::MaxGroupDepth));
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
    bool closeGroup()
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
    bool consumeSkipped()
    {
        if (m_skipCount > 0) {
            --m_skipCount;
            return true;
        }
        return false;
    }

    void controlSequence()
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

    void controlSymbol(char c)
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
    void textByte(char c)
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

    int currentCodePage() const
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
    SymbolFonts::Font currentSymbolFont() const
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

    QString decode(const QByteArray &bytes, int codePage)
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

    void flush()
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
    void appendCharacter(char32_t code)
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

    void endSurrogate()
    {
        if (m_highSurrogate) {
            m_highSurrogate = 0;
            appendUnit(QChar::ReplacementCharacter);
        }
    }

    // Counts bytes of the document model; beyond RtfReader::MaxModelBytes the document fails.
    void charge(qsizetype bytes)
    {
        m_modelBytes += bytes;
        if (m_modelBytes > RtfReader::MaxModelBytes) {
            throw RuntimeError::withDetail(ErrorNumber::OutOfMemory,
                                           QStringLiteral("the document needs more than %1 MB of memory").arg(RtfReader::MaxModelBytes >> 20));
        }
    }

    void countCharacters(qsizetype count) { charge(count * RtfReader::CharacterBytes); }

    void countRun() { charge(RtfReader::RunBytes); }

    const RtfCharFormat &currentFormat()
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

    QColor colour(int index) const
    {
        if (index < 0 || index >= int(m_colours.size())) {
            return QColor();
        }
        return m_colours[size_t(index)];
    }

    void appendUnit(QChar unit)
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

    void special(char16_t unit)
    {
        if (state().destination == Destination::Text) {
            appendCharacter(unit);
        }
    }

    // Returns false for a word that has no meaning where it stands.
    bool handleWord(const WordEntry &entry, bool hasParameter, int parameter)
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

    static RtfUnderline underlineOf(Word word)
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

    void unicodeCharacter(int parameter)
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

    bool fontTableWord(Word word, int parameter)
    {
        switch (word) {
        case Word::Font:
            flush();
            finishFont();
            m_fontEntry = Font();
            m_fontIndex = std::clamp(parameter, 0, 65535);
            m_fontOpen = true;
            return true;
        case Word::FontCharset:
            m_fontEntry.codePage = codePageOfCharset(parameter);
            return true;
        case Word::FontCodePage:
            if (parameter > 0 && parameter <= 65535) {
                m_fontEntry.codePage = parameter;
            }
            return true;
        default:
            return false;
        }
    }

    void finishFont()
    {
        if (!m_fontOpen) {
            return;
        }
        m_fontOpen = false;
        if (m_fonts.size() < size_t(RtfReader::MaxFonts) || m_fonts.count(m_fontIndex)) {
            m_fontEntry.name = m_fontEntry.name.trimmed();
            m_fontEntry.symbol = SymbolFonts::fromName(m_fontEntry.name);
            m_fonts[m_fontIndex] = m_fontEntry;
            m_formatDirty = true;
        }
        m_fontEntry = Font();
    }

    bool colourTableWord(Word word, int parameter)
    {
        const int value = std::clamp(parameter, 0, 255);
        switch (word) {
        case Word::Red:
            m_red = value;
            break;
        case Word::Green:
            m_green = value;
            break;
        case Word::Blue:
            m_blue = value;
            break;
        default:
            return false;
        }
        m_colourStarted = true;
        return true;
    }

    void finishColour()
    {
        if (m_colours.size() < size_t(RtfReader::MaxColours)) {
            m_colours.push_back(m_colourStarted ? QColor(m_red, m_green, m_blue) : QColor());
            m_formatDirty = true;
        }
        m_red = m_green = m_blue = 0;
        m_colourStarted = false;
    }

    void startPicture()
    {
        state().destination = Destination::Picture;
        m_picture = RtfPicture();
        m_pictureDepth = qsizetype(m_stack.size());
        m_pictureTooBig = false;
        m_nibble = -1;
    }

    bool pictureWord(Word word, bool hasParameter, int parameter)
    {
        const auto dimension = [&] { return std::clamp(parameter, 0, MaxPictureDimension); };
        switch (word) {
        case Word::PngBlip:
            m_picture.kind = RtfPicture::Png;
            break;
        case Word::JpegBlip:
            m_picture.kind = RtfPicture::Jpeg;
            break;
        case Word::DibBitmap:
            m_picture.kind = RtfPicture::Dib;
            break;
        case Word::DdbBitmap:
            m_picture.kind = RtfPicture::Ddb;
            break;
        case Word::Metafile:
            m_picture.kind = RtfPicture::Wmf;
            m_picture.metafileMapping = hasParameter ? std::clamp(parameter, 0, 8) : 0;
            break;
        case Word::OtherPicture:
            m_picture.kind = RtfPicture::Unknown;
            break;
        case Word::PictureWidth:
            m_picture.widthPixels = dimension();
            break;
        case Word::PictureHeight:
            m_picture.heightPixels = dimension();
            break;
        case Word::PictureGoalWidth:
            m_picture.goalWidthTwips = dimension();
            break;
        case Word::PictureGoalHeight:
            m_picture.goalHeightTwips = dimension();
            break;
        case Word::PictureScaleX:
            m_picture.scaleXPercent = parameter <= 0 ? 100 : std::min(parameter, 1000);
            break;
        case Word::PictureScaleY:
            m_picture.scaleYPercent = parameter <= 0 ? 100 : std::min(parameter, 1000);
            break;
        case Word::BitmapBitsPerPixel:
            m_picture.bitsPerPixel = std::clamp(parameter, 1, 32);
            break;
        case Word::BitmapBytesPerRow:
            m_picture.bytesPerRow = dimension();
            break;
        default:
            return false;
        }
        return true;
    }

    // Hexadecimal picture data up to the next group or control word; other bytes are ignored.
    void pictureText()
    {
        qsizetype end = m_pos;
        while (end < m_data.size() && m_data[end] != '\\' && m_data[end] != '{' && m_data[end] != '}') {
            ++end;
        }
        QByteArray bytes;
        bytes.reserve((end - m_pos) / 2 + 1);
        for (; m_pos < end; ++m_pos) {
            const char c = m_data[m_pos];
            if (!isHexDigit(c)) {
                continue;
            }
            if (m_nibble < 0) {
                m_nibble = hexValue(c);
            } else {
                bytes.append(char(m_nibble * 16 + hexValue(c)));
                m_nibble = -1;
            }
        }
        pictureBytes(bytes);
    }

    void pictureBytes(QByteArrayView bytes)
    {
        if (m_pictureTooBig) {
            return;
        }
        if (m_pictureBytes + m_picture.data.size() + bytes.size() > RtfReader::MaxPictureBytes) {
            m_pictureTooBig = true;
            m_picture.data = QByteArray();
            return;
        }
        m_picture.data.append(bytes);
    }

    // The picture whose group closed, placed as its enclosing group has it.
    void finishPicture(const GroupState &outside)
    {
        m_pictureDepth = 0;
        RtfPicture picture = std::move(m_picture);
        m_picture = RtfPicture();
        if (m_pictureTooBig || picture.data.isEmpty() || m_document.pictures.size() >= size_t(RtfReader::MaxPictures)
            || outside.destination != Destination::Text || outside.chars.hidden) {
            return;
        }
        m_pictureBytes += picture.data.size();
        charge(RtfReader::PictureBytes + picture.data.size());
        endSurrogate();
        countCharacters(1);
        countRun();
        m_paragraph.runs.push_back(RtfRun{QString(), currentFormat(), int(m_document.pictures.size())});
        m_runOpen = false;
        m_document.pictures.push_back(std::move(picture));
    }

    // \binN: N bytes of data, picture data inside a picture and skipped elsewhere.
    void binary(qint64 count)
    {
        const qsizetype length = qsizetype(std::clamp<qint64>(count, 0, m_data.size() - m_pos));
        if (!consumeSkipped() && state().destination == Destination::Picture) {
            pictureBytes(m_data.sliced(m_pos, length));
        }
        m_pos += length;
    }

    RtfParagraph takeParagraph()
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

    void paragraphEnd()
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

    void cellEnd()
    {
        countCharacters(1);
        m_cell.paragraphs.push_back(takeParagraph());
        ++m_cells;
        charge(RtfReader::CellBytes);
        if (m_cells > RtfReader::MaxTableCells) {
            throw RuntimeError::withDetail(ErrorNumber::OutOfMemory,
                                           QStringLiteral("the document holds more than %1 table cells").arg(RtfReader::MaxTableCells));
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

    void rowEnd()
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

    void finishDocument()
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

} // namespace

RtfDocument RtfReader::read(QByteArrayView data, const std::atomic<bool> *cancel)
{
    return Parser(data, cancel).run();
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
