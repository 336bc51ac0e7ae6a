// Feeds arbitrary bytes to the RTF reader and checks what its document model promises: no line
// or block characters in run text, picture indices that exist, and the limits kept.
#include "formats/rtfreader.h"
#include "formats/runtimeerror.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

struct Totals
{
    qsizetype characters = 0;
    qsizetype paragraphs = 0;
    qsizetype runs = 0;
};

void checkParagraph(const RtfParagraph &paragraph, const RtfDocument &document, Totals &totals)
{
    ++totals.paragraphs;
    for (const RtfRun &run : paragraph.runs) {
        ++totals.runs;
        if (run.picture >= 0) {
            check(run.text.isEmpty());
            check(size_t(run.picture) < document.pictures.size());
            continue;
        }
        check(!run.text.isEmpty());
        totals.characters += run.text.size();
        for (const QChar c : run.text) {
            const char16_t u = c.unicode();
            check(u != '\n' && u != '\r' && u != 0x2029 && u != 0xFFFC && u != 0xFDD0 && u != 0xFDD1 && (u >= 0x20 || u == '\t'));
        }
        check(!run.text.front().isLowSurrogate() && !run.text.back().isHighSurrogate());
        check(run.format.fontSizeHalfPoints > 0 && run.format.fontSizeHalfPoints <= 3276);
    }
    const RtfParagraphFormat &format = paragraph.format;
    check(format.leftIndentTwips >= -31680 && format.leftIndentTwips <= 31680 && format.spaceBeforeTwips >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    RtfDocument document;
    try {
        document = RtfReader::read(input);
    } catch (const RuntimeError &error) {
        check(error.number() == ErrorNumber::InvalidFileFormat || error.number() == ErrorNumber::OutOfMemory);
        return 0;
    }
    Totals totals;
    qsizetype cells = 0;
    for (const RtfBlock &block : document.blocks) {
        if (const auto *paragraph = std::get_if<RtfParagraph>(&block)) {
            checkParagraph(*paragraph, document, totals);
            continue;
        }
        const RtfTable &table = std::get<RtfTable>(block);
        check(!table.rows.empty());
        for (const RtfRow &row : table.rows) {
            check(!row.cells.empty() && row.cells.size() <= size_t(RtfReader::MaxRowCells));
            for (const RtfCell &cell : row.cells) {
                ++cells;
                for (const RtfParagraph &paragraph : cell.paragraphs) {
                    checkParagraph(paragraph, document, totals);
                }
            }
        }
    }
    check(RtfReader::modelBytes(document) <= RtfReader::MaxModelBytes);
    check(totals.runs * RtfReader::RunBytes + totals.characters * RtfReader::CharacterBytes <= RtfReader::MaxModelBytes);
    check(cells <= RtfReader::MaxTableCells);
    qsizetype pictureBytes = 0;
    for (const RtfPicture &picture : document.pictures) {
        check(!picture.data.isEmpty());
        pictureBytes += picture.data.size();
    }
    check(pictureBytes <= RtfReader::MaxPictureBytes && pictureBytes <= input.size());
    check(document.pictures.size() <= size_t(RtfReader::MaxPictures));
    return 0;
}
