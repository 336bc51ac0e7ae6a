#pragma once

#include <cstdint>
#include <string_view>

// The control words that the rich text reader gives a meaning, and what each one means.
namespace RtfKeywords {

// Letters of a control word that are compared; a longer word is cut to this many.
constexpr int MaxWordLetters = 32;

enum class Word : uint8_t
{
    // document
    Ansi,
    Mac,
    Pc,
    Pca,
    AnsiCodePage,
    DefaultFont,
    // destinations
    FontTable,
    ColourTable,
    SkippedDestination,
    Picture,
    ShapePicture,
    UnicodePair,
    UnicodeHalf,
    ListText,
    // font table
    Font,
    FontCharset,
    FontCodePage,
    // colour table
    Red,
    Green,
    Blue,
    // characters
    Plain,
    FontSize,
    Bold,
    Italic,
    Strike,
    Hidden,
    Underline,
    UnderlineNone,
    UnderlineDouble,
    UnderlineThick,
    UnderlineWords,
    UnderlineDotted,
    UnderlineDash,
    UnderlineDashDot,
    UnderlineDashDotDot,
    UnderlineWave,
    Foreground,
    Background,
    Superscript,
    Subscript,
    NoSuperSub,
    // paragraphs
    ParagraphDefault,
    ParagraphEnd,
    LineBreak,
    Tab,
    AlignLeft,
    AlignCenter,
    AlignRight,
    AlignJustify,
    LeftIndent,
    RightIndent,
    FirstIndent,
    SpaceBefore,
    SpaceAfter,
    TabCenter,
    TabRight,
    TabDecimal,
    TabPosition,
    // tables
    RowDefaults,
    CellEdge,
    InTable,
    CellEnd,
    RowEnd,
    NestedCellEnd,
    NestedRowEnd,
    // text
    UnicodeSkip,
    UnicodeCharacter,
    Symbol,
    Binary,
    // pictures
    PngBlip,
    JpegBlip,
    DibBitmap,
    DdbBitmap,
    Metafile,
    OtherPicture,
    PictureWidth,
    PictureHeight,
    PictureGoalWidth,
    PictureGoalHeight,
    PictureScaleX,
    PictureScaleY,
    BitmapBitsPerPixel,
    BitmapBytesPerRow,
};

struct WordEntry
{
    Word word;
    char16_t symbol = 0; // Word::Symbol
};

// The meaning of a control word (its letters without the backslash and the parameter), or null
// for a word the reader does not know.
const WordEntry *find(std::string_view name);

} // namespace RtfKeywords
