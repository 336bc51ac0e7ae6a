#include "richtextbuilder.h"

#include "formats/picturedecoder.h"
#include "formats/rtfreader.h"
#include "formats/runtimeerror.h"
#include "platform/decodeworker.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Pixels of one decoded picture, and of all pictures of a document.
constexpr qint64 MaxPicturePixels = 16 * 1024 * 1024;
constexpr qint64 MaxDocumentPixels = 64 * 1024 * 1024;
// the memory a reader may take for a whole picture before it is scaled to the size shown
constexpr qint64 MaxDecodeBytes = qint64(128) << 20;
// The longest side a picture is shown at, in pixels.
constexpr double MaxShownSide = 8192;
// Metafiles sent to the decoding worker per document; later ones are left out.
constexpr int MaxWorkerPictures = 32;
constexpr int WorkerTimeoutMs = 5000;
// Cells of all tables of a document as laid out (rows by widest row).
constexpr qint64 MaxLaidOutCells = 2 * RtfReader::MaxTableCells;
// Marks the empty blocks that a text document needs before and after a table where the RTF has no
// paragraph; they give no line of plain text.
constexpr int FillerProperty = QTextFormat::UserProperty + 0x5254;

double dotsPerInch()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) && QGuiApplication::primaryScreen()) {
        return QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    }
    return 96;
}

quint32 readLe32(const QByteArray &data, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | uchar(data[at + i]);
    }
    return value;
}

quint16 readLe16(const QByteArray &data, qsizetype at)
{
    return quint16(uchar(data[at]) | (uchar(data[at + 1]) << 8));
}

void appendLe32(QByteArray &data, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        data.append(char((value >> (8 * i)) & 0xFF));
    }
}

// A packed DIB as a BMP file: the file header in front, pointing at the bits behind the
// header and colour table.
QByteArray bmpFromDib(const QByteArray &dib)
{
    if (dib.size() < 12) {
        return QByteArray();
    }
    const quint32 headerSize = readLe32(dib, 0);
    if (headerSize < 12 || headerSize > quint32(dib.size())) {
        return QByteArray();
    }
    quint32 tableSize = 0;
    if (headerSize == 12) {
        const quint16 bits = readLe16(dib, 10);
        tableSize = bits <= 8 ? (1u << bits) * 3 : 0;
    } else if (headerSize >= 40) {
        const quint16 bits = readLe16(dib, 14);
        const quint32 compression = readLe32(dib, 16);
        const quint32 used = readLe32(dib, 32);
        const quint32 colours = used != 0 ? std::min<quint32>(used, 256) : (bits <= 8 ? (1u << bits) : 0);
        tableSize = colours * 4;
        if (headerSize == 40 && (compression == 3 || compression == 6)) {
            tableSize += compression == 3 ? 12 : 16; // the channel masks
        }
    } else {
        return QByteArray();
    }
    const quint64 offset = 14ull + headerSize + tableSize;
    if (offset > quint64(dib.size()) + 14) {
        return QByteArray();
    }
    QByteArray file("BM");
    appendLe32(file, quint32(dib.size() + 14));
    appendLe32(file, 0);
    appendLe32(file, quint32(offset));
    file.append(dib);
    return file;
}

// Rows of a device-dependent bitmap of one, 24 or 32 bits a pixel.
QImage imageFromDdb(const RtfPicture &picture)
{
    const int width = picture.widthPixels;
    const int height = picture.heightPixels;
    if (width <= 0 || height <= 0 || qint64(width) * height > MaxPicturePixels) {
        return QImage();
    }
    QImage::Format format;
    int minimumRow;
    switch (picture.bitsPerPixel) {
    case 1:
        format = QImage::Format_Mono;
        minimumRow = (width + 7) / 8;
        break;
    case 24:
        format = QImage::Format_BGR888;
        minimumRow = width * 3;
        break;
    case 32:
        format = QImage::Format_RGB32;
        minimumRow = width * 4;
        break;
    default:
        return QImage();
    }
    const int rowBytes = picture.bytesPerRow > 0 ? picture.bytesPerRow : minimumRow;
    if (rowBytes < minimumRow || qint64(rowBytes) * height > picture.data.size()) {
        return QImage();
    }
    QImage image(width, height, format);
    if (image.isNull()) {
        return QImage();
    }
    if (format == QImage::Format_Mono) {
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    }
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y), picture.data.constData() + qint64(y) * rowBytes, size_t(minimumRow));
    }
    return format == QImage::Format_Mono ? image : image.convertToFormat(QImage::Format_RGB32);
}

class Builder
{
public:
    Builder(const RtfDocument &model, QTextDocument &document, double dotsPerInch, const std::atomic<bool> *cancel)
        : m_model(model), m_document(document), m_dotsPerInch(dotsPerInch), m_pixelsPerTwip(dotsPerInch / 1440.0), m_cancel(cancel)
    {
    }

    // The first blocks of the model, or all of them.
    void build(size_t blocks = std::numeric_limits<size_t>::max())
    {
        QTextCursor cursor(&m_document);
        // one edit: the document tells of its change once, at the end
        cursor.beginEditBlock();
        bool freshBlock = true; // the current block is empty and has no format of its own yet
        size_t done = 0;
        for (const RtfBlock &block : m_model.blocks) {
            if (done++ >= blocks) {
                break;
            }
            if (m_cancel && done % 256 == 0 && m_cancel->load(std::memory_order_relaxed)) {
                throw RtfReader::Cancelled();
            }
            if (const auto *paragraph = std::get_if<RtfParagraph>(&block)) {
                addParagraph(cursor, *paragraph, freshBlock);
                freshBlock = false;
            } else {
                if (freshBlock) {
                    markFiller(cursor); // the block a text document keeps before a table
                }
                addTable(cursor, std::get<RtfTable>(block));
                cursor.movePosition(QTextCursor::End);
                markFiller(cursor); // and after it, until a paragraph takes it
                freshBlock = true;
            }
        }
        cursor.endEditBlock();
    }

private:
    static void markFiller(QTextCursor &cursor)
    {
        QTextBlockFormat format;
        format.setProperty(FillerProperty, true);
        cursor.setBlockFormat(format);
    }

    double pixels(int twips) const { return twips * m_pixelsPerTwip; }

    // The text format of a run's; the few formats a document uses are made once (and the text
    // document looks a format made before up faster).
    const QTextCharFormat &charFormat(const RtfCharFormat &format)
    {
        for (size_t i = 0; i < m_formats.size(); ++i) {
            if (m_formats[i].first == format) {
                if (i > 0) {
                    std::swap(m_formats[i], m_formats[i - 1]); // the often used ones first
                    return m_formats[i - 1].second;
                }
                return m_formats[i].second;
            }
        }
        if (m_formats.size() >= FormatCacheSize) {
            m_formats.pop_back();
        }
        m_formats.emplace_back(format, makeCharFormat(format));
        return m_formats.back().second;
    }

    QTextCharFormat makeCharFormat(const RtfCharFormat &format) const
    {
        QTextCharFormat result;
        if (!format.fontFamily.isEmpty()) {
            result.setFontFamilies({format.fontFamily});
        }
        result.setFontPointSize(format.fontSizeHalfPoints / 2.0);
        result.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
        result.setFontItalic(format.italic);
        result.setFontStrikeOut(format.strike);
        switch (format.underline) {
        case RtfUnderline::None:
            result.setUnderlineStyle(QTextCharFormat::NoUnderline);
            break;
        case RtfUnderline::Single:
        case RtfUnderline::Double:
        case RtfUnderline::Thick:
        case RtfUnderline::Words:
            result.setUnderlineStyle(QTextCharFormat::SingleUnderline);
            break;
        case RtfUnderline::Dotted:
            result.setUnderlineStyle(QTextCharFormat::DotLine);
            break;
        case RtfUnderline::Dash:
            result.setUnderlineStyle(QTextCharFormat::DashUnderline);
            break;
        case RtfUnderline::DashDot:
            result.setUnderlineStyle(QTextCharFormat::DashDotLine);
            break;
        case RtfUnderline::DashDotDot:
            result.setUnderlineStyle(QTextCharFormat::DashDotDotLine);
            break;
        case RtfUnderline::Wave:
            result.setUnderlineStyle(QTextCharFormat::WaveUnderline);
            break;
        }
        if (format.foreground.isValid()) {
            result.setForeground(format.foreground);
        }
        if (format.background.isValid()) {
            result.setBackground(format.background);
        }
        switch (format.vertical) {
        case RtfVerticalPosition::Baseline:
            break;
        case RtfVerticalPosition::Superscript:
            result.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
            break;
        case RtfVerticalPosition::Subscript:
            result.setVerticalAlignment(QTextCharFormat::AlignSubScript);
            break;
        }
        return result;
    }

    QTextBlockFormat blockFormat(const RtfParagraphFormat &format) const
    {
        QTextBlockFormat result;
        switch (format.alignment) {
        case RtfAlignment::Left:
            result.setAlignment(Qt::AlignLeft);
            break;
        case RtfAlignment::Center:
            result.setAlignment(Qt::AlignHCenter);
            break;
        case RtfAlignment::Right:
            result.setAlignment(Qt::AlignRight);
            break;
        case RtfAlignment::Justify:
            result.setAlignment(Qt::AlignJustify);
            break;
        }
        // the box has no page margin to reach into: negative indents end at its edge
        result.setLeftMargin(pixels(std::max(format.leftIndentTwips, 0)));
        result.setRightMargin(pixels(std::max(format.rightIndentTwips, 0)));
        result.setTextIndent(pixels(std::max(format.firstLineIndentTwips, -std::max(format.leftIndentTwips, 0))));
        result.setTopMargin(pixels(format.spaceBeforeTwips));
        result.setBottomMargin(pixels(format.spaceAfterTwips));
        if (!format.tabStops.empty()) {
            QList<QTextOption::Tab> tabs;
            for (const RtfTabStop &stop : format.tabStops) {
                QTextOption::TabType type = QTextOption::LeftTab;
                QChar delimiter;
                switch (stop.kind) {
                case RtfTabStop::Left:
                    break;
                case RtfTabStop::Center:
                    type = QTextOption::CenterTab;
                    break;
                case RtfTabStop::Right:
                    type = QTextOption::RightTab;
                    break;
                case RtfTabStop::Decimal:
                    type = QTextOption::DelimiterTab;
                    delimiter = QLatin1Char('.');
                    break;
                }
                tabs.append(QTextOption::Tab(pixels(stop.positionTwips), type, delimiter));
            }
            std::sort(tabs.begin(), tabs.end(), [](const QTextOption::Tab &a, const QTextOption::Tab &b) { return a.position < b.position; });
            result.setTabPositions(tabs);
        }
        return result;
    }

    void addParagraph(QTextCursor &cursor, const RtfParagraph &paragraph, bool freshBlock)
    {
        const QTextBlockFormat format = blockFormat(paragraph.format);
        const QTextCharFormat firstFormat = charFormat(paragraph.runs.empty() ? paragraph.markFormat : paragraph.runs.front().format);
        if (freshBlock) {
            cursor.setBlockFormat(format);
            cursor.setBlockCharFormat(firstFormat);
        } else {
            cursor.insertBlock(format, firstFormat);
        }
        for (const RtfRun &run : paragraph.runs) {
            if (run.picture >= 0) {
                addPicture(cursor, run);
            } else {
                cursor.insertText(run.text, charFormat(run.format));
            }
        }
    }

    // Inserted after the cursor's block.
    void addTable(QTextCursor &cursor, const RtfTable &table)
    {
        int columns = 0;
        for (const RtfRow &row : table.rows) {
            columns = std::max(columns, int(row.cells.size()));
        }
        const int rows = int(table.rows.size());
        if (rows == 0 || columns == 0) {
            return;
        }
        m_laidOutCells += qint64(rows) * columns;
        if (m_laidOutCells > MaxLaidOutCells) {
            throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, QStringLiteral("the tables hold more than %1 cells").arg(MaxLaidOutCells));
        }
        QTextTableFormat format;
        format.setBorder(1);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellPadding(pixels(108)); // Word's default gap of a cell
        format.setCellSpacing(0);
        const std::vector<RtfCell> &first = table.rows.front().cells;
        if (int(first.size()) == columns) {
            QList<QTextLength> widths;
            int left = 0;
            for (const RtfCell &cell : first) {
                const int width = cell.rightEdgeTwips - left;
                left = cell.rightEdgeTwips;
                widths.append(width > 0 ? QTextLength(QTextLength::FixedLength, pixels(width)) : QTextLength());
            }
            format.setColumnWidthConstraints(widths);
        }
        QTextTable *textTable = cursor.insertTable(rows, columns, format);
        for (int r = 0; r < rows; ++r) {
            const std::vector<RtfCell> &cells = table.rows[size_t(r)].cells;
            for (int c = 0; c < int(cells.size()); ++c) {
                QTextCursor cellCursor = textTable->cellAt(r, c).firstCursorPosition();
                bool fresh = true;
                for (const RtfParagraph &paragraph : cells[size_t(c)].paragraphs) {
                    addParagraph(cellCursor, paragraph, fresh);
                    fresh = false;
                }
            }
        }
    }

    // The size a picture is shown at, from its goal size and scale, else from its own size.
    QSizeF shownSize(const RtfPicture &picture, const QSize &imageSize) const
    {
        const auto side = [&](int goalTwips, int ownHimetric, int own, int scale) {
            double size;
            if (goalTwips > 0) {
                size = pixels(goalTwips);
            } else if (picture.kind == RtfPicture::Wmf && ownHimetric > 0) {
                size = ownHimetric * m_dotsPerInch / 2540.0;
            } else {
                size = own;
            }
            return std::clamp(size * scale / 100.0, 1.0, MaxShownSide);
        };
        return QSizeF(side(picture.goalWidthTwips, picture.widthPixels, imageSize.width(), picture.scaleXPercent),
                      side(picture.goalHeightTwips, picture.heightPixels, imageSize.height(), picture.scaleYPercent));
    }

    // A picture much bigger than it is shown is read at twice its shown size (for screens of
    // high density), so that a photograph goes in at a size that fits the limits. Read as the
    // image files are: by the one reader of that format, into memory filled beforehand, a
    // bitmap whose pixel data is cut short refused.
    QImage readImage(const QByteArray &data, PictureDecoder::Kind kind, const RtfPicture &picture)
    {
        try {
            const QSize size = PictureDecoder::size(data, kind);
            if (!size.isValid() || size.isEmpty()) {
                return QImage();
            }
            const QSizeF shown = shownSize(picture, size);
            const QSize limit(std::max(1, int(std::ceil(shown.width() * 2))), std::max(1, int(std::ceil(shown.height() * 2))));
            PictureDecoder::Wanted wanted;
            wanted.fit = limit;
            wanted.maxDecodeBytes = MaxDecodeBytes;
            const QSize target = PictureDecoder::resultSize(size, wanted);
            const qint64 count = qint64(target.width()) * target.height();
            if (count > MaxPicturePixels || m_pixels + count > MaxDocumentPixels) {
                return QImage();
            }
            return PictureDecoder::decode(data, kind, wanted, ErrorNumber::InvalidFileFormat).image;
        } catch (const RuntimeError &) {
            return QImage();
        }
    }

    static PictureDecoder::Kind formatOfContent(const QByteArray &data, RtfPicture::Kind kind)
    {
        if (data.startsWith("\x89PNG")) {
            return PictureDecoder::Kind::Png;
        }
        if (data.startsWith("\xFF\xD8")) {
            return PictureDecoder::Kind::Jpeg;
        }
        return kind == RtfPicture::Png ? PictureDecoder::Kind::Png : PictureDecoder::Kind::Jpeg;
    }

    QImage decode(const RtfPicture &picture)
    {
        switch (picture.kind) {
        case RtfPicture::Png:
        case RtfPicture::Jpeg:
            return readImage(picture.data, formatOfContent(picture.data, picture.kind), picture);
        case RtfPicture::Dib: {
            const QByteArray file = bmpFromDib(picture.data);
            return file.isEmpty() ? QImage() : readImage(file, PictureDecoder::Kind::Bmp, picture);
        }
        case RtfPicture::Ddb:
            return imageFromDdb(picture);
        case RtfPicture::Wmf: {
            if (m_workerPictures >= MaxWorkerPictures) {
                return QImage();
            }
            ++m_workerPictures;
            QSizeF shown = shownSize(picture, QSize(1024, 1024));
            const double area = shown.width() * shown.height();
            if (area > MaxPicturePixels) {
                shown *= std::sqrt(MaxPicturePixels / area); // decoded smaller and stretched
            }
            const QSize wanted(std::max(1, int(shown.width())), std::max(1, int(shown.height())));
            try {
                return DecodeWorker::decodeBytes(picture.data, QStringLiteral("picture.wmf"), wanted, WorkerTimeoutMs);
            } catch (const RuntimeError &) {
                return QImage();
            }
        }
        case RtfPicture::Unknown:
            break;
        }
        return QImage();
    }

    void addPicture(QTextCursor &cursor, const RtfRun &run)
    {
        if (run.picture >= int(m_model.pictures.size())) {
            return;
        }
        const RtfPicture &picture = m_model.pictures[size_t(run.picture)];
        QImage image;
        try {
            image = decode(picture);
        } catch (const std::bad_alloc &) {
            image = QImage();
        }
        const qint64 count = qint64(image.width()) * image.height();
        if (image.isNull() || count > MaxPicturePixels || m_pixels + count > MaxDocumentPixels) {
            return; // left out; the text around it shows
        }
        m_pixels += count;
        const QString name = QStringLiteral("rtfpicture:%1").arg(run.picture);
        m_document.addResource(QTextDocument::ImageResource, QUrl(name), image);
        const QSizeF size = shownSize(picture, image.size());
        QTextImageFormat format;
        format.merge(charFormat(run.format));
        format.setName(name);
        format.setWidth(size.width());
        format.setHeight(size.height());
        cursor.insertImage(format);
    }

    const RtfDocument &m_model;
    QTextDocument &m_document;
    static constexpr size_t FormatCacheSize = 16;
    std::vector<std::pair<RtfCharFormat, QTextCharFormat>> m_formats;
    const double m_dotsPerInch;
    const double m_pixelsPerTwip;
    const std::atomic<bool> *m_cancel;
    qint64 m_pixels = 0;
    int m_workerPictures = 0;
    qint64 m_laidOutCells = 0;
};

QString lineOf(const QTextBlock &block, QChar lineBreak)
{
    QString text = block.text();
    text.remove(QChar::ObjectReplacementCharacter);
    text.replace(QChar::LineSeparator, lineBreak);
    return text;
}

void collectLines(QTextFrame *frame, QStringList &lines)
{
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        QTextFrame *child = it.currentFrame();
        if (!child) {
            const QTextBlock block = it.currentBlock();
            if (!block.blockFormat().hasProperty(FillerProperty) || !block.text().isEmpty()) {
                lines.append(lineOf(block, QLatin1Char('\n')));
            }
            continue;
        }
        auto *table = qobject_cast<QTextTable *>(child);
        if (!table) {
            collectLines(child, lines);
            continue;
        }
        for (int r = 0; r < table->rows(); ++r) {
            QStringList cells;
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                if (cell.row() != r || cell.column() != c) {
                    continue; // covered by a spanning cell
                }
                QStringList paragraphs;
                for (auto inCell = cell.begin(); !inCell.atEnd(); ++inCell) {
                    if (!inCell.currentFrame()) {
                        paragraphs.append(lineOf(inCell.currentBlock(), QLatin1Char(' ')));
                    }
                }
                cells.append(paragraphs.join(QLatin1Char(' ')));
            }
            lines.append(cells.join(QLatin1Char('\t')));
        }
    }
}

} // namespace

namespace RichTextBuilder {
double screenDotsPerInch()
{
    return dotsPerInch();
}

std::unique_ptr<QTextDocument> build(const QByteArray &rtf, const Options &options)
{
    try {
        const RtfDocument model = RtfReader::read(rtf, options.cancel);
        const double resolution = options.dotsPerInch > 0 ? options.dotsPerInch : dotsPerInch();
        if (options.firstPage && model.blocks.size() > FirstPageBlocks) {
            auto first = std::make_unique<QTextDocument>();
            first->setUndoRedoEnabled(false);
            Builder(model, *first, resolution, options.cancel).build(FirstPageBlocks);
            options.firstPage(std::move(first));
        }
        auto document = std::make_unique<QTextDocument>();
        document->setUndoRedoEnabled(false);
        Builder(model, *document, resolution, options.cancel).build();
        return document;
    } catch (const std::bad_alloc &) {
        throw RuntimeError(ErrorNumber::OutOfMemory);
    }
}

QString plainText(const QTextDocument &document)
{
    QStringList lines;
    collectLines(document.rootFrame(), lines);
    return lines.join(QLatin1Char('\n'));
}
} // namespace RichTextBuilder
