#include "iconlabeldelegate.h"

#include "listviewcontrol.h"

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace {
// the cell's inner margins, in pixels
constexpr int sideMargin = 2;
constexpr int topMargin = 4;
constexpr int iconGap = 3;
constexpr int bottomMargin = 2;
// room around the label's text for its selection
constexpr int labelPad = 2;

// the cell of a 9-point face at 96 dots per inch, whose characters are 12 pixels high
constexpr double referenceCell[] = {100.0, 80.0};
constexpr double referencePixels = 12.0;

bool opensGroup(QChar c)
{
    return c.category() == QChar::Punctuation_Open;
}

// Whether a line may end between text[at - 1] and text[at]: after blanks, after punctuation, and
// before a dot or an opening bracket, so that an extension or a bracketed part starts the next line.
bool mayBreakBefore(const QString &text, qsizetype at)
{
    const QChar before = text.at(at - 1);
    const QChar after = text.at(at);
    if (after.isLowSurrogate() || after.isSpace()) {
        return false;
    }
    if (before.isSpace()) {
        return true;
    }
    if (after == QLatin1Char('.') || opensGroup(after)) {
        return !before.isPunct();
    }
    return before.isPunct() && before != QLatin1Char('.') && !opensGroup(before);
}

// The length of the longest start of text no wider than width (blanks that follow it count as
// fitting, a line's end takes them); at least one character, and never half of a surrogate pair.
qsizetype fittingLength(const QString &text, const QFontMetrics &metrics, int width)
{
    qsizetype low = 1;
    qsizetype high = text.size();
    // prefix widths grow with the length: find the last one that fits
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(middle)) <= width) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    if (low < text.size() && text.at(low).isLowSurrogate()) {
        low = low > 1 ? low - 1 : low + 1;
    }
    while (low < text.size() && text.at(low).isSpace()) {
        ++low;
    }
    return low;
}

QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.left(end);
}

QString trimmedStart(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) {
        ++start;
    }
    return text.mid(start);
}
} // namespace

IconLabelDelegate::IconLabelDelegate(ListViewControl *list) : QStyledItemDelegate(list), m_list(list) { }

QSize IconLabelDelegate::cellSize(const QFont &font, QSize iconSize)
{
    const double scale = QFontInfo(font).pixelSize() / referencePixels;
    const QFontMetrics metrics(font);
    const int needed = topMargin + iconSize.height() + iconGap + 2 * metrics.lineSpacing() + 2 * labelPad + bottomMargin;
    const int width = std::max(iconSize.width() + 2 * sideMargin, qRound(referenceCell[0] * scale));
    const int height = std::max(needed, qRound(referenceCell[1] * scale));
    return QSize(width, height);
}

QStringList IconLabelDelegate::labelLines(const QString &text, const QFontMetrics &metrics, int width, bool whole)
{
    QStringList lines;
    QString rest = text;
    while (!rest.isEmpty()) {
        if (metrics.horizontalAdvance(rest) <= width) {
            lines.append(rest);
            break;
        }
        if (!whole && lines.size() == 1) {
            lines.append(metrics.elidedText(rest, Qt::ElideMiddle, width));
            break;
        }
        const qsizetype fitting = fittingLength(rest, metrics, width);
        qsizetype cut = fitting;
        while (cut > 0 && !mayBreakBefore(rest, cut)) {
            --cut;
        }
        if (cut == 0) {
            cut = fitting; // one word longer than the line: it is broken where the line ends
        }
        lines.append(trimmedEnd(rest.left(cut)));
        rest = trimmedStart(rest.mid(cut));
    }
    return lines;
}

QRect IconLabelDelegate::iconBox(const QStyleOptionViewItem &option)
{
    const QSize box = option.decorationSize;
    return QRect(option.rect.x() + (option.rect.width() - box.width()) / 2, option.rect.y() + topMargin, box.width(), box.height());
}

QRect IconLabelDelegate::labelRect(const QStyleOptionViewItem &option, const QStringList &lines)
{
    const QFontMetrics metrics(option.font);
    int textWidth = 0;
    for (const QString &line : lines) {
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    }
    const int width = textWidth + 2 * labelPad;
    const int height = int(lines.size()) * metrics.lineSpacing() + 2 * labelPad;
    const int top = iconBox(option).bottom() + 1 + iconGap;
    return QRect(option.rect.x() + (option.rect.width() - width) / 2, top, width, height);
}

QStringList IconLabelDelegate::lines(const QStyleOptionViewItem &option, const QModelIndex &index, bool whole)
{
    const int width = option.rect.width() - 2 * sideMargin - 2 * labelPad;
    return labelLines(index.data(Qt::DisplayRole).toString(), QFontMetrics(option.font), width, whole);
}

void IconLabelDelegate::paintLabel(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index, bool whole) const
{
    const QStringList text = lines(option, index, whole);
    const QRect rect = labelRect(option, text);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group
        = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled : (option.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive);
    painter->save();
    if (selected) {
        painter->fillRect(rect, option.palette.brush(group, QPalette::Highlight));
    }
    painter->setFont(option.font);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const int lineSpacing = QFontMetrics(option.font).lineSpacing();
    for (int i = 0; i < text.size(); ++i) {
        const QRect line(rect.x() + labelPad, rect.y() + labelPad + i * lineSpacing, rect.width() - 2 * labelPad, lineSpacing);
        painter->drawText(line, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text.at(i));
    }
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = rect;
        focus.state |= QStyle::State_KeyboardFocusChange;
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

void IconLabelDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QPixmap picture = qvariant_cast<QPixmap>(index.data(Qt::DecorationRole));
    if (!picture.isNull()) {
        // every picture sits in the middle of the same box, however big it is
        const QRect box = iconBox(option);
        QSize size = picture.deviceIndependentSize().toSize();
        if (size.width() > box.width() || size.height() > box.height()) {
            size.scale(box.size(), Qt::KeepAspectRatio);
        }
        const QRect target(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2, size.width(), size.height());
        painter->drawPixmap(target, picture);
    }
    paintLabel(painter, option, index, option.state & QStyle::State_Selected);
}

QSize IconLabelDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const QSize grid = m_list->gridSize();
    return grid.isValid() ? grid : cellSize(option.font, option.decorationSize);
}

void IconLabelDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // the editor lies over the label's first line, as wide as the name needs and the list allows
    const QRect label = labelRect(option, lines(option, index, false));
    const QFontMetrics metrics(option.font);
    const int viewWidth = m_list->viewport()->width();
    const int wanted = metrics.horizontalAdvance(index.data(Qt::EditRole).toString()) + 2 * metrics.averageCharWidth() + 2 * labelPad;
    const int width = std::min(std::max(option.rect.width() - 2 * sideMargin, wanted), std::max(viewWidth, 1));
    int left = option.rect.x() + (option.rect.width() - width) / 2;
    left = std::max(0, std::min(left, viewWidth - width));
    const int height = std::max(editor->sizeHint().height(), metrics.lineSpacing() + 2 * labelPad);
    editor->setGeometry(left, label.top(), width, height);
}

void IconLabelDelegate::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const
{
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        m_list->finishLabelEdit(index, line->text());
    }
}
