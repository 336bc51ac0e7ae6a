#include "formats/rtfparser.h"

#include <algorithm>

namespace {

using RtfParsing::SymbolCodePage;

// The Windows code page of a font's \fcharset, 0 for the document's own.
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

} // namespace

namespace RtfParsing {

bool Parser::fontTableWord(Word word, int parameter)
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

void Parser::finishFont()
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

bool Parser::colourTableWord(Word word, int parameter)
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

void Parser::finishColour()
{
    if (m_colours.size() < size_t(RtfReader::MaxColours)) {
        m_colours.push_back(m_colourStarted ? QColor(m_red, m_green, m_blue) : QColor());
        m_formatDirty = true;
    }
    m_red = m_green = m_blue = 0;
    m_colourStarted = false;
}

void Parser::startPicture()
{
    state().destination = Destination::Picture;
    m_picture = RtfPicture();
    m_pictureDepth = qsizetype(m_stack.size());
    m_pictureTooBig = false;
    m_nibble = -1;
}

bool Parser::pictureWord(Word word, bool hasParameter, int parameter)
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
void Parser::pictureText()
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

void Parser::pictureBytes(QByteArrayView bytes)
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
void Parser::finishPicture(const GroupState &outside)
{
    m_pictureDepth = 0;
    RtfPicture picture = std::move(m_picture);
    m_picture = RtfPicture();
    if (m_pictureTooBig || picture.data.isEmpty() || m_document.pictures.size() >= size_t(RtfReader::MaxPictures) || outside.destination != Destination::Text
        || outside.chars.hidden) {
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
void Parser::binary(qint64 count)
{
    const qsizetype length = qsizetype(std::clamp<qint64>(count, 0, m_data.size() - m_pos));
    if (!consumeSkipped() && state().destination == Destination::Picture) {
        pictureBytes(m_data.sliced(m_pos, length));
    }
    m_pos += length;
}
} // namespace RtfParsing
