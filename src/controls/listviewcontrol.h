#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QListView>
#include <QPointer>
#include <QStringList>

#include <limits>
#include <vector>

#include "answer.h"
#include "imagelist.h"

class IconLabelDelegate;

// One row of the list: its text, the two sub-texts (size and date) and its picture position.
// Size and date are kept as numbers and turned into text when asked for, so that a fill of
// many thousand rows does no formatting.
struct ListRow
{
    static constexpr qint64 noSize = -1;
    static constexpr qint64 noDate = std::numeric_limits<qint64>::min();

    QString text;
    qint64 size = noSize;
    qint64 dateMs = noDate;
    int icon = 0;
};

// The rows of ListView1. Rows added while the list is filled are announced to the view in one
// block (when the list is shown or read by the view), not one by one.
class ListRowModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ListRowModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    void clear();
    // Counts the clears: rows of an older filling are not the rows of now.
    quint64 clears() const { return m_clears; }
    int add(const QString &text);
    ListRow &row(int index) { return m_rows[size_t(index)]; }
    const ListRow &row(int index) const { return m_rows[size_t(index)]; }
    int count() const { return int(m_rows.size()); }
    // Announces the rows added since the last announcement.
    void announce();
    // The view shows the row again (its picture or texts changed).
    void rowChanged(int index);

    void setImageList(ImageList *list);
    ImageList *imageList() const { return m_images; }

    static QString sizeText(const ListRow &row);
    static QString dateText(const ListRow &row);

private:
    std::vector<ListRow> m_rows;
    int m_announced = 0;
    quint64 m_clears = 0;
    QPointer<ImageList> m_images;
};

// ListView1: the folder list, shown as large icons arranged from the top.
class ListViewControl : public QListView
{
    Q_OBJECT
public:
    enum View
    {
        LargeIcons = 0,
        SmallIcons = 1,
        List = 2,
        Report = 3
    };
    enum Arrange
    {
        ArrangeNone = 0,
        ArrangeAutoLeft = 1,
        ArrangeAutoTop = 2
    };

    explicit ListViewControl(QWidget *parent = nullptr);

    ListRowModel *rows() const { return m_model; }

    // ListItems
    void clearItems();
    int addItem(const QString &text) { return m_model->add(text); }
    int itemCount() const { return m_model->count(); }
    QString itemText(int index) const { return m_model->row(index).text; }
    // Sub-text 1 is the size, 2 the date; other numbers are empty.
    QString subItemText(int index, int subItem) const;
    int itemIcon(int index) const { return m_model->row(index).icon; }
    void setItemSize(int index, qint64 size);
    void setItemDate(int index, qint64 dateMs);
    void setItemIcon(int index, int position);

    // Column headers (not displayed in the large-icon view).
    struct ColumnHeader
    {
        QString text;
        float width = 0;
    };
    void clearColumnHeaders() { m_headers.clear(); }
    void addColumnHeader(const QString &text, float width) { m_headers.push_back({text, width}); }
    const std::vector<ColumnHeader> &columnHeaders() const { return m_headers; }

    int viewStyle() const { return m_viewStyle; }
    void setViewStyle(int style) { m_viewStyle = style; }
    int arrange() const { return m_arrange; }
    void setArrange(int arrange);
    int borderStyle() const { return m_border; }
    void setBorderStyle(int style);

    // The picture source; null detaches it.
    void setImageList(ImageList *list) { m_model->setImageList(list); }
    ImageList *imageList() const { return m_model->imageList(); }

    void setVisible(bool visible) override;

    // The entry at a point of the list's area (its pixels), or -1.
    int hitTest(float x, float y) const;
    // The selected entry, or -1; choosing one selects it and makes it the current one.
    int selectedItem() const;
    void setSelectedItem(int index);
    // The first entry whose text begins with text, ignoring case, or -1.
    int findItem(const QString &text) const;
    // Scrolls the list so that the entry can be seen.
    void ensureVisible(int index);
    // The zero-based column by which the list sorts.
    int sortKey() const { return m_sortKey; }
    void setSortKey(int key) { m_sortKey = key; }
    // The lines of the entry's label as drawn, and where they are drawn (the list's area, in
    // pixels); the selected entry shows its whole name.
    QStringList labelLines(int index) const;
    QRect labelRect(int index) const;
    // The entry at a point: the selected entry's whole label, which may reach over the cells
    // below it, belongs to the selected entry.
    QModelIndex indexAt(const QPoint &point) const override;
    // Starts editing the selected entry's label, as a click on it or F2 does.
    void startLabelEdit();
    bool isEditingLabel() const { return state() == EditingState; }
    // A click on the column header at the one-based position (headers show in the report view).
    void clickColumnHeader(int position);

    // The list's events whose handler answers through its arguments (the other events are
    // signals, below).
    // A key, by its code (13 Enter, 27 Escape, 32 Space, 46 Delete, 65 to 90 the letters, 113 F2)
    // and shift (1 Shift, 2 Ctrl, 4 Alt): the handler answers through both; the list reads
    // nothing back yet, the key goes on to the list as it came.
    Answer<int &, int &> onKeyDown;
    // A label edit is about to start: the handler answers through cancel (not 0: no edit).
    Answer<int &> onBeforeLabelEdit;
    // A label edit ended with a new text: the handler answers through cancel (not 0: the entry
    // keeps its text) and newString (the text the entry takes).
    Answer<int &, QString &> onAfterLabelEdit;

    // The type-ahead find: typed letters select the next entry that begins with them, except B, N
    // and C, which belong to the window's Back, Next and Stop keys (the list still gets their key
    // events).
    void keyboardSearch(const QString &search) override;

    // The key code of a key press, as onKeyDown receives it; 0 for keys without one.
    static int keyCodeOf(const QKeyEvent *event);
    static int shiftOf(Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    // The list's other events. Buttons: 1 left, 2 right, 4 middle; shift as for onKeyDown.
    // Positions are in the list's area, in pixels.
    void mouseDown(int button, int shift, float x, float y);
    // A press and release of the left button inside the list.
    void listClick();
    void listDblClick();
    // position: the header's one-based position
    void columnClick(int position);

protected:
    void initViewItemOption(QStyleOptionViewItem *option) const override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = QList<int>()) override;

private:
    friend class IconLabelDelegate;
    // The style of an entry's cell as the list paints it.
    QStyleOptionViewItem cellOption(const QModelIndex &index) const;
    QModelIndex selectedIndex() const;
    // The rectangle of the selected entry's whole label, or an empty one.
    QRect wholeLabelRect(const QModelIndex &index) const;
    // The label edit ended with newText: the handler decides whether the entry takes it.
    void finishLabelEdit(const QModelIndex &index, const QString &newText);
    void reportMouseDown(QMouseEvent *event);

    int m_sortKey = 0;
    bool m_pressedInside = false;
    QElapsedTimer m_sinceDoubleClick;
    // the filling of the list in which the label edit began
    quint64 m_editClears = 0;

    ListRowModel *m_model;
    IconLabelDelegate *m_delegate;
    std::vector<ColumnHeader> m_headers;
    int m_viewStyle = LargeIcons;
    int m_arrange = ArrangeAutoTop;
    int m_border = 1;
};
