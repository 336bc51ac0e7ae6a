#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <variant>
#include <vector>

// A rich text document as the RTF reader leaves it: paragraphs of formatted runs, tables of
// cells holding paragraphs, and pictures as their raw bytes. Fonts and colours are resolved:
// a run names its font family and carries its colours, nothing refers back to tables of the
// file. Lengths are in twips (1/1440 inch), font sizes in half points, as the file has them.
//
// Run text never holds '\n', '\r', U+2029 or the characters a text document reserves (U+FFFC,
// U+FDD0, U+FDD1); a line break inside a paragraph is U+2028 and a tab is '\t'.

enum class RtfUnderline
{
    None,
    Single,
    Double,
    Thick,
    Words,
    Dotted,
    Dash,
    DashDot,
    DashDotDot,
    Wave,
};

enum class RtfVerticalPosition
{
    Baseline,
    Superscript,
    Subscript,
};

struct RtfCharFormat
{
    QString fontFamily; // empty: the reader's default
    int fontSizeHalfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    RtfUnderline underline = RtfUnderline::None;
    RtfVerticalPosition vertical = RtfVerticalPosition::Baseline;
    QColor foreground; // invalid: automatic
    QColor background; // invalid: none

    bool operator==(const RtfCharFormat &) const = default;
};

enum class RtfAlignment
{
    Left,
    Center,
    Right,
    Justify,
};

struct RtfTabStop
{
    enum Kind
    {
        Left,
        Center,
        Right,
        Decimal,
    };
    int positionTwips = 0;
    Kind kind = Left;

    bool operator==(const RtfTabStop &) const = default;
};

struct RtfParagraphFormat
{
    RtfAlignment alignment = RtfAlignment::Left;
    int leftIndentTwips = 0;
    int rightIndentTwips = 0;
    int firstLineIndentTwips = 0; // relative to the left indent, negative for a hanging one
    int spaceBeforeTwips = 0;
    int spaceAfterTwips = 0;
    std::vector<RtfTabStop> tabStops;

    bool operator==(const RtfParagraphFormat &) const = default;
};

// Picture data as the file holds it; decoding is left to the one who shows it.
struct RtfPicture
{
    enum Kind
    {
        Unknown, // a kind the reader does not know (EMF, PICT and the like)
        Png,
        Jpeg,
        Dib, // a packed device-independent bitmap: BITMAPINFOHEADER, colours, bits
        Ddb, // a device-dependent bitmap: rows of bits as described below
        Wmf, // a Windows metafile without the placeable header
    };
    Kind kind = Unknown;
    QByteArray data;
    int widthPixels = 0; // \picw: pixels for bitmaps, 0.01 mm for metafiles
    int heightPixels = 0;
    int goalWidthTwips = 0; // \picwgoal, 0 when not given
    int goalHeightTwips = 0;
    int scaleXPercent = 100;
    int scaleYPercent = 100;
    int bitsPerPixel = 1; // Ddb only
    int bytesPerRow = 0; // Ddb only
    int metafileMapping = 0; // Wmf only: the mapping mode of \wmetafileN
};

// A piece of a paragraph: text in one format, or one picture (text empty).
struct RtfRun
{
    QString text;
    RtfCharFormat format;
    int picture = -1; // index into RtfDocument::pictures
};

struct RtfParagraph
{
    RtfParagraphFormat format;
    std::vector<RtfRun> runs;
    RtfCharFormat markFormat; // of the paragraph's end: the height of an empty paragraph
};

struct RtfCell
{
    std::vector<RtfParagraph> paragraphs;
    int rightEdgeTwips = 0; // from \cellx, 0 when the row did not say
};

struct RtfRow
{
    std::vector<RtfCell> cells;
};

struct RtfTable
{
    std::vector<RtfRow> rows;
};

using RtfBlock = std::variant<RtfParagraph, RtfTable>;

struct RtfDocument
{
    std::vector<RtfBlock> blocks;
    std::vector<RtfPicture> pictures;
};
