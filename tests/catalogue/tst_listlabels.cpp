#include "app/mainwindow.h"
#include "catalogue/listing.h"
#include "controls/imagelist.h"
#include "platform/drives.h"
#include "platform/fileops.h"
#include "support/formtesting.h"

#include <QAbstractItemView>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <memory>

// The large icons of the real list, in a shown window: where the cells, pictures and labels are
// drawn (read back from the list's pixels), and how the mouse and the label editor find them.
class TestListLabels : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;
    QString m_root;

    ListViewControl *list() const { return m_form->ListView1; }

    int row(const QString &text) const
    {
        for (int i = 0; i < list()->itemCount(); ++i) {
            if (list()->itemText(i) == text) {
                return i;
            }
        }
        return -1;
    }

    QRect cell(int index) const { return list()->visualRect(list()->rows()->index(index)); }

    // Lists a folder of its own, made a volume of its own as a mounted disc would be; ".." comes
    // first, then the folder's first entry.
    void showFolder(const QString &name, const QStringList &files, const QStringList &folders = QStringList())
    {
        const QString folder = m_root + QLatin1Char('/') + name;
        makeTestFolder(folder);
        for (const QString &sub : folders) {
            makeTestFolder(folder + QLatin1Char('/') + sub);
        }
        for (const QString &file : files) {
            writeTestFile(folder + QLatin1Char('/') + file);
        }
        QList<Drives::Volume> volumes{{QStringLiteral("/"), QString(), QStringLiteral("ext4")}};
        for (const QString &other : QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            volumes.append({m_root + QLatin1Char('/') + other, other, QStringLiteral("ext4")});
        }
        Drives::instance().setVolumesForTesting(volumes);
        enterFolder(*m_form, folder);
        m_form->listing().View(QString());
        QVERIFY(!list()->isHidden());
        QCOMPARE(list()->itemText(0), QStringLiteral(".."));
        QCOMPARE(list()->itemText(1), folders.isEmpty() ? files.first() : folders.first());
        QCoreApplication::processEvents();
    }

    // Lists a folder of a long name, listed first, and rows of short ones below it; the long
    // name's row.
    int showAmongShortNames(const QString &longName)
    {
        QStringList files{longName};
        for (int i = 0; i < 30; ++i) {
            files.append(QStringLiteral("b%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        }
        showFolder(QStringLiteral("f"), files);
        return row(longName);
    }

    QImage grabList() const
    {
        QCoreApplication::processEvents();
        return list()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    static int distance(QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)); }

    // Text and pictures differ from the list's background; the background is the colour of the
    // list's empty lower right corner.
    static bool ink(const QImage &image, int x, int y, QRgb background) { return distance(image.pixel(x, y), background) > 90; }

    // The first and last row of the label band of a cell holding ink, or (-1, -1).
    static QPair<int, int> inkRows(const QImage &image, const QRect &band, QRgb background)
    {
        int first = -1;
        int last = -1;
        for (int y = band.top(); y <= band.bottom() && y < image.height(); ++y) {
            for (int x = band.left(); x <= band.right() && x < image.width(); ++x) {
                if (ink(image, x, y, background)) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        }
        return {first, last};
    }

    // The part of a cell below its picture box, where the label goes.
    static QRect labelBand(const QRect &cell) { return cell.adjusted(0, 36, 0, 0); }

    QList<int> visibleRows() const
    {
        QList<int> rows;
        const QRect area = list()->viewport()->rect();
        for (int i = 0; i < list()->itemCount() && rows.size() < 400; ++i) {
            const QRect r = cell(i);
            if (area.contains(r)) {
                rows.append(i);
            } else if (r.top() > area.bottom()) {
                break;
            }
        }
        return rows;
    }

    QRgb background(const QImage &image) const { return image.pixel(image.width() - 2, image.height() - 2); }

    // Every label is drawn, and the outermost columns of its cell stay clear: a label that ran
    // on into its neighbour would cross them.
    void verifyLabelsInCells(const QImage &image, const QList<int> &rows) const
    {
        const QRgb paper = background(image);
        for (int index : rows) {
            const QRect r = cell(index);
            const QRect band = labelBand(r);
            QVERIFY2(inkRows(image, band, paper).first >= 0, qPrintable(list()->itemText(index) + QStringLiteral(": no label drawn")));
            for (int y = band.top(); y <= band.bottom(); ++y) {
                QVERIFY2(!ink(image, r.left(), y, paper) && !ink(image, r.right(), y, paper),
                         qPrintable(QStringLiteral("%1: ink on the edge of its cell at y %2").arg(list()->itemText(index)).arg(y)));
            }
        }
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<FormFixture>(7);
        m_root = m_fixture->root();
        m_form = m_fixture->buildForm();
        m_form->resize(900, 700);
        m_form->Form_Resize();
        QCoreApplication::processEvents();
    }

    void cleanup()
    {
        m_form = nullptr;
        m_fixture.reset();
    }

    // No label reaches into a neighbouring cell, and every cell has the grid's one size.
    void labelsKeepToTheirCells_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QStringList empties;
        for (int i = 1; i <= 20000; ++i) {
            empties.append(QStringLiteral("empty_%1.dat").arg(i, 5, 10, QLatin1Char('0')));
        }
        QTest::newRow("20000 empty files") << empties << QStringList();
        QTest::newRow("a short folder name first") << QStringList{QStringLiteral("openbox.log"), QStringLiteral("openbox.pid"), QStringLiteral("sh")}
                                                   << QStringList{QStringLiteral("bin")};
        QTest::newRow("long names without a break") << QStringList{QStringLiteral("a") + QString(70, QLatin1Char('w')) + QStringLiteral(".txt"),
                                                                   QString(40, QLatin1Char('m')),
                                                                   QStringLiteral("x")}
                                                    << QStringList();
    }

    void labelsKeepToTheirCells()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        showFolder(QStringLiteral("f"), files, folders);
        list()->setSelectedItem(-1);
        list()->clearFocus();
        const QImage image = grabList();
        const QList<int> rows = visibleRows();
        QVERIFY(rows.size() >= std::min<qsizetype>(files.size() + folders.size(), 12));
        const QSize size = cell(rows.first()).size();
        for (int index : rows) {
            QCOMPARE(cell(index).size(), size);
        }
        verifyLabelsInCells(image, rows);
        if (QTest::currentTestFailed()) {
            return;
        }
        // neighbours in a row are side by side, without overlap
        for (int i = 1; i < rows.size(); ++i) {
            const QRect a = cell(rows.at(i - 1));
            const QRect b = cell(rows.at(i));
            if (a.top() == b.top()) {
                QVERIFY(!a.intersects(b));
            }
        }
    }

    // Two names that differ only at their end stay told apart, at any size of the font.
    void namesStayDistinguishable_data()
    {
        QTest::addColumn<qreal>("pointSize"); // 0: the list's own font
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("other");
        QTest::newRow("openbox") << qreal(0) << "openbox.log"
                                 << "openbox.pid";
        QTest::newRow("openbox in 12 points") << qreal(12) << "openbox.log"
                                              << "openbox.pid";
        QTest::newRow("longer than a line") << qreal(0) << "openbox-session.log"
                                            << "openbox-session.pid";
    }

    void namesStayDistinguishable()
    {
        QFETCH(qreal, pointSize);
        QFETCH(QString, one);
        QFETCH(QString, other);
        if (pointSize > 0) {
            QFont font = list()->font();
            font.setPointSizeF(pointSize);
            list()->setFont(font);
        }
        showFolder(QStringLiteral("f"), {one, other}, {QStringLiteral("sh")});
        list()->setSelectedItem(-1);
        list()->clearFocus();
        const QImage image = grabList();
        const QImage first = image.copy(labelBand(cell(row(one))));
        const QImage second = image.copy(labelBand(cell(row(other))));
        QCOMPARE(first.size(), second.size());
        QVERIFY(first != second);
        verifyLabelsInCells(image, {row(one), row(other)});
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(list()->labelLines(row(one)).join(QString()), one);
        QCOMPARE(list()->labelLines(row(other)).join(QString()), other);
    }

    // A name longer than two lines: broken after a punctuation mark, its middle left out.
    void longNameWrapsAndElidesInTheMiddle()
    {
        const QString longName = QStringLiteral("a_very_long_file_name_for_the_labels_of_the_list.txt");
        showFolder(QStringLiteral("f"), {longName}, {QStringLiteral("sh")});
        list()->setSelectedItem(-1);
        list()->clearFocus();
        const QImage image = grabList();
        const int index = row(longName);
        const QStringList lines = list()->labelLines(index);
        QCOMPARE(lines.size(), 2);
        QVERIFY(longName.startsWith(lines.at(0)));
        QVERIFY(lines.at(0).endsWith(QLatin1Char('_')));
        const qsizetype ellipsis = lines.at(1).indexOf(QChar(0x2026));
        QVERIFY(ellipsis > 0);
        QVERIFY(lines.at(1).size() - ellipsis > 4);
        QVERIFY(longName.mid(lines.at(0).size()).startsWith(lines.at(1).left(ellipsis)));
        QVERIFY(longName.endsWith(lines.at(1).mid(ellipsis + 1)));
        // and the pixels show two lines of text in the label's place
        const QRect band = labelBand(cell(index));
        const int lineSpacing = list()->fontMetrics().lineSpacing();
        const auto [top, bottom] = inkRows(image, band, background(image));
        QVERIFY(top >= 0);
        QVERIFY2(bottom - top > lineSpacing, qPrintable(QStringLiteral("ink from %1 to %2").arg(top).arg(bottom)));
        QVERIFY(bottom - top < 2 * lineSpacing + 2);
    }

    // The selected entry shows its whole name over the cells below it, and the whole label is
    // the entry's for the mouse and the label editor.
    void selectedEntryShowsItsWholeName()
    {
        const QString longName = QStringLiteral("a very long name, longer than two lines of a cell can hold (final version).txt");
        const int index = showAmongShortNames(longName);
        QCOMPARE(index, 1);
        list()->setSelectedItem(-1);
        const QImage before = grabList();
        list()->setSelectedItem(index);
        const QImage after = grabList();

        const QStringList lines = list()->labelLines(index);
        QVERIFY(lines.size() > 2);
        QCOMPARE(lines.join(QLatin1Char(' ')), longName);
        const QRect whole = list()->labelRect(index);
        const QRect own = cell(index);
        QVERIFY(whole.bottom() > own.bottom());
        // the label lies on top of the entry below: its selection colour covers that cell's top
        int below = -1;
        for (int i = index + 1; i < list()->itemCount() && below < 0; ++i) {
            below = cell(i).left() == own.left() && cell(i).top() == own.bottom() + 1 ? i : -1;
        }
        QVERIFY(below > 0);
        QVERIFY(whole.intersects(cell(below)));
        const QPoint inside(whole.center().x(), own.bottom() + 6);
        // (the label's left column, where no text lies, inside its own cell and then below it)
        const QRgb selection = after.pixel(whole.left() + 1, own.bottom() - 4);
        QVERIFY(selection != before.pixel(whole.left() + 1, own.bottom() - 4));
        const QRgb seen = after.pixel(whole.left() + 1, own.bottom() + 6);
        // (the style may shade the selection from top to bottom)
        QVERIFY2(distance(seen, selection) < 24, qPrintable(QColor(seen).name() + QLatin1Char(' ') + QColor(selection).name()));
        QVERIFY(distance(seen, before.pixel(whole.left() + 1, own.bottom() + 6)) > 90);
        QVERIFY(before.pixel(whole.left() + 1, own.bottom() + 6) != seen);
        // the mouse finds the selected entry on its whole label, the neighbour elsewhere
        QCOMPARE(list()->hitTest(float(inside.x()), float(inside.y())), index);
        QCOMPARE(list()->hitTest(float(own.left() - 20), float(own.center().y())), index - 1);
        // deselected, the label draws back into its cell and the neighbours show again
        list()->setSelectedItem(index - 1);
        QCOMPARE(grabList().copy(own.adjusted(0, own.height(), 0, own.height())), before.copy(own.adjusted(0, own.height(), 0, own.height())));
        QCOMPARE(list()->labelLines(index).size(), 2);
    }

    // A click on the selected entry's label, also where it reaches over a neighbour, and F2 edit
    // the label in an editor lying over it; the edit renames the file.
    void labelEditingAtTheLabel_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("F2") << "f2";
        QTest::newRow("a click on the label") << "label";
        QTest::newRow("a click on the label over the cell below") << "below";
    }

    void labelEditingAtTheLabel()
    {
        QFETCH(QString, how);
        const QString longName = QStringLiteral("a long name that takes more than two lines of its cell to show.txt");
        const int index = showAmongShortNames(longName);
        list()->setSelectedItem(index);
        list()->setFocus();
        const QRect whole = list()->labelRect(index);
        const QRect own = cell(index);
        if (how == QLatin1String("f2")) {
            QTest::keyClick(list(), Qt::Key_F2);
        } else {
            const QPoint at = how == QLatin1String("label") ? QPoint(whole.center().x(), whole.top() + 3) : QPoint(whole.center().x(), own.bottom() + 5);
            QVERIFY(whole.contains(at));
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        }
        QTRY_VERIFY(list()->isEditingLabel());
        auto *editor = list()->viewport()->findChild<QLineEdit *>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), longName);
        QCOMPARE(editor->geometry().top(), whole.top());
        QVERIFY(editor->geometry().intersects(own));
        QVERIFY(list()->viewport()->rect().contains(editor->geometry()));
        editor->setText(QStringLiteral("short.txt"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!list()->isEditingLabel());
        QCOMPARE(list()->itemText(index), QStringLiteral("short.txt"));
        QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/f/short.txt")));
        QCOMPARE(list()->labelLines(index), QStringList{QStringLiteral("short.txt")});
    }

    // Every cell has one size, whatever the folder, and grows with the list's font.
    void cellsHaveOneSizeThatFollowsTheFont()
    {
        showFolder(QStringLiteral("one"), {QStringLiteral("openbox.log"), QStringLiteral("a_long_name_of_a_file.txt")}, {QStringLiteral("sh")});
        const QSize first = cell(0).size();
        QCOMPARE(cell(1).size(), first);
        QCOMPARE(cell(1).topLeft(), QPoint(first.width(), 0));
        // about 100 by 80 pixels with the usual 9-point face at 96 dots per inch
        QCOMPARE(list()->logicalDpiY(), 96);
        QVERIFY2(first.width() >= 90 && first.width() <= 110 && first.height() >= 70 && first.height() <= 90,
                 qPrintable(QStringLiteral("%1x%2").arg(first.width()).arg(first.height())));

        showFolder(QStringLiteral("two"), {QStringLiteral("empty_00001.dat"), QStringLiteral("x")});
        QCOMPARE(cell(0).size(), first);
        QCOMPARE(cell(1).size(), first);

        QFont bigger = list()->font();
        bigger.setPointSizeF(bigger.pointSizeF() * 2);
        list()->setFont(bigger);
        QCoreApplication::processEvents();
        const QSize grown = cell(1).size();
        QCOMPARE(cell(0).size(), grown);
        QVERIFY(cell(1).topLeft() == QPoint(grown.width(), 0) || cell(1).topLeft() == QPoint(0, grown.height()));
        const double ratio = double(grown.width()) / first.width();
        QVERIFY2(ratio > 1.8 && ratio < 2.2, qPrintable(QString::number(ratio)));
        QVERIFY(grown.height() > first.height() * 3 / 2);
        // the bigger text fits its two lines too
        QCOMPARE(list()->labelLines(2), QStringList{QStringLiteral("x")});
        QVERIFY(cell(0).contains(list()->labelRect(0)));
    }

    // Pictures of any size sit in the middle of the same box, and the labels of a row line up.
    void picturesSitCentredWithTheLabelsInLine()
    {
        showFolder(QStringLiteral("f"), {QStringLiteral("d1.dat"), QStringLiteral("d2.dat"), QStringLiteral("d3.dat"), QStringLiteral("d4.dat")});
        struct Picture
        {
            QSize size;
            QColor colour;
        };
        const Picture pictures[] = {{QSize(32, 32), Qt::red}, {QSize(32, 12), Qt::green}, {QSize(10, 32), Qt::blue}, {QSize(64, 16), Qt::magenta}};
        ImageList *images = m_form->ImageList4;
        for (int i = 0; i < 4; ++i) {
            QPixmap pixmap(pictures[i].size);
            pixmap.fill(pictures[i].colour);
            images->add(pixmap);
            list()->setItemIcon(i + 1, images->count()); // after ".."
        }
        list()->setSelectedItem(-1);
        list()->clearFocus(); // no focus frame around the current entry's label
        const QImage image = grabList();
        const QRgb paper = background(image);
        QPoint centre;
        int labelTop = -1;
        for (int i = 0; i < 4; ++i) {
            const QRect r = cell(i + 1);
            // the bounding box of the picture's colour, relative to its cell
            QRect box;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    if (image.pixel(x, y) == pictures[i].colour.rgb()) {
                        box |= QRect(x - r.left(), y - r.top(), 1, 1);
                    }
                }
            }
            const QSize expected = pictures[i].size.scaled(QSize(32, 32), Qt::KeepAspectRatio);
            QCOMPARE(box.size(), expected);
            // twice the centre, so that odd sizes compare exactly
            const QPoint doubled(box.left() + box.right(), box.top() + box.bottom());
            if (i == 0) {
                centre = doubled;
            }
            QVERIFY2(std::abs(doubled.x() - centre.x()) <= 1 && std::abs(doubled.y() - centre.y()) <= 1,
                     qPrintable(QStringLiteral("picture %1 centred at %2,%3 / 2, the first at %4,%5 / 2")
                                    .arg(i)
                                    .arg(doubled.x())
                                    .arg(doubled.y())
                                    .arg(centre.x())
                                    .arg(centre.y())));
            // the first line of text, from the top of the cell (the cells of a row share their top)
            const int top = inkRows(image, labelBand(r), paper).first - r.top();
            QVERIFY(top >= 0);
            labelTop = i == 0 ? top : labelTop;
            QCOMPARE(top, labelTop);
        }
    }
};

QTEST_MAIN(TestListLabels)
#include "tst_listlabels.moc"
