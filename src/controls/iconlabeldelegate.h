#pragma once

#include <QStringList>
#include <QStyledItemDelegate>

class ListViewControl;

// The cells of the large-icon list. Every cell has the size of the list's grid, which depends on
// the font alone: the picture is drawn centred in a box of the list's icon size at the top, and
// the label below it takes at most two lines, broken after blanks and punctuation (before a dot
// or an opening bracket), the rest of the name elided in the middle so that its end stays. The
// selected entry's label shows the whole name, as many lines as it needs, and may reach over the
// cells below; the list paints it once more on top of its neighbours.
class IconLabelDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit IconLabelDelegate(ListViewControl *list);

    // The cell for a font: about 100 by 80 pixels for a 9-point face at 96 dots per inch, grown
    // with the font's size, and always tall enough for the picture and two lines of text.
    static QSize cellSize(const QFont &font, QSize iconSize);

    // The lines of a label of at most width pixels: at most two, or all of the whole name.
    static QStringList labelLines(const QString &text, const QFontMetrics &metrics, int width, bool whole);

    // Where the parts of a cell go: option.rect is the cell.
    static QRect iconBox(const QStyleOptionViewItem &option);
    // The label's rectangle (with its margin for the selection), whole or cut to two lines.
    static QRect labelRect(const QStyleOptionViewItem &option, const QStringList &lines);
    static QStringList lines(const QStyleOptionViewItem &option, const QModelIndex &index, bool whole);

    // Paints only the label (whole or in two lines) with its selection, as the list's top layer.
    void paintLabel(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index, bool whole) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The label editor hands its text to the list, which lets the rename handler decide.
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

private:
    ListViewControl *m_list;
};
