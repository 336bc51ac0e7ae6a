// The rows behind the folder list, without a view: what is announced to a view and when, what
// each row shows, and what the view may change. The pictures need a QGuiApplication, nothing
// more.
#include "controls/imagelist.h"
#include "controls/listviewcontrol.h"
#include "platform/filename.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// The blocks of rows announced as "first-last", one a signal.
QStringList blocks(const QSignalSpy &inserted)
{
    QStringList result;
    for (const QList<QVariant> &signal : inserted) {
        const QString under = signal.at(0).toModelIndex().isValid() ? u" under a row"_s : QString();
        result.append(u"%1-%2"_s.arg(signal.at(1).toInt()).arg(signal.at(2).toInt()) + under);
    }
    return result;
}

// The ranges of rows changed as "first-last", one a signal.
QStringList changedRows(const QSignalSpy &changed)
{
    QStringList result;
    for (const QList<QVariant> &signal : changed) {
        result.append(u"%1-%2"_s.arg(signal.at(0).toModelIndex().row()).arg(signal.at(1).toModelIndex().row()));
    }
    return result;
}

QPixmap filled(const QColor &colour)
{
    QPixmap picture(8, 8);
    picture.fill(colour);
    return picture;
}
} // namespace

class TestListRowModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows added while the list fills reach a view only when announced, all added since the
    // last announcement in one block; an announcement with nothing new says nothing.
    void announcedInBlocks_data()
    {
        QTest::addColumn<QList<int>>("batches"); // rows added before each announcement
        QTest::addColumn<QStringList>("announced");

        QTest::newRow("one batch") << QList<int>{3} << QStringList{u"0-2"_s};
        QTest::newRow("one row") << QList<int>{1} << QStringList{u"0-0"_s};
        QTest::newRow("two batches") << QList<int>{3, 2} << QStringList{u"0-2"_s, u"3-4"_s};
        QTest::newRow("single rows") << QList<int>{1, 1, 1} << QStringList{u"0-0"_s, u"1-1"_s, u"2-2"_s};
        QTest::newRow("nothing, then rows") << QList<int>{0, 2} << QStringList{u"0-1"_s};
        QTest::newRow("rows, then nothing") << QList<int>{4, 0, 0} << QStringList{u"0-3"_s};
        QTest::newRow("nothing at all") << QList<int>{0} << QStringList();
    }

    void announcedInBlocks()
    {
        QFETCH(QList<int>, batches);
        QFETCH(QStringList, announced);
        ListRowModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        int added = 0;
        for (const int batch : batches) {
            for (int i = 0; i < batch; ++i) {
                QCOMPARE(model.add(u"row%1"_s.arg(added)), added);
                ++added;
            }
            // added but not yet announced: held, not shown
            QCOMPARE(model.count(), added);
            QCOMPARE(model.rowCount(), added - batch);
            model.announce();
            QCOMPARE(model.rowCount(), added);
        }
        QCOMPARE(blocks(inserted), announced);
        // every row announced is there with its own text
        for (int i = 0; i < added; ++i) {
            QCOMPARE(model.data(model.index(i), Qt::EditRole).toString(), u"row%1"_s.arg(i));
            QCOMPARE(model.row(i).text, u"row%1"_s.arg(i));
        }
        // no row under a row
        QCOMPARE(model.rowCount(model.index(0)), 0);
    }

    // A clear resets the view once and is counted; the rows of the next filling are announced
    // from the first again, also when the rows cleared were never announced.
    void clearStartsAgain_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("announcedBefore");
        QTest::newRow("announced rows") << 3 << true;
        QTest::newRow("rows not announced") << 3 << false;
        QTest::newRow("no rows") << 0 << false;
    }

    void clearStartsAgain()
    {
        QFETCH(int, before);
        QFETCH(bool, announcedBefore);
        ListRowModel model;
        QCOMPARE(model.clears(), quint64(0));
        for (int i = 0; i < before; ++i) {
            model.add(u"old%1"_s.arg(i));
        }
        if (announcedBefore) {
            model.announce();
        }
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.clear();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.clears(), quint64(1));
        QCOMPARE(model.count(), 0);
        QCOMPARE(model.rowCount(), 0);

        // an announcement right after the clear has nothing to say
        model.announce();
        QCOMPARE(inserted.size(), 0);

        QCOMPARE(model.add(u"new0"_s), 0);
        QCOMPARE(model.add(u"new1"_s), 1);
        model.announce();
        QCOMPARE(blocks(inserted), QStringList{u"0-1"_s});
        QCOMPARE(model.data(model.index(0), Qt::EditRole).toString(), u"new0"_s);
        QCOMPARE(model.data(model.index(1), Qt::EditRole).toString(), u"new1"_s);

        model.clear();
        model.clear();
        QCOMPARE(model.clears(), quint64(3));
        QCOMPARE(reset.size(), 3);
    }

    // A changed row is shown again, when the view knows it; rows it does not know say nothing.
    void rowChanged_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("changed");
        // three rows announced, a fourth added after
        QTest::newRow("first") << 0 << QStringList{u"0-0"_s};
        QTest::newRow("last announced") << 2 << QStringList{u"2-2"_s};
        QTest::newRow("added, not announced") << 3 << QStringList();
        QTest::newRow("beyond the rows") << 4 << QStringList();
        QTest::newRow("negative") << -1 << QStringList();
    }

    void rowChanged()
    {
        QFETCH(int, index);
        QFETCH(QStringList, changed);
        ListRowModel model;
        for (int i = 0; i < 3; ++i) {
            model.add(u"r%1"_s.arg(i));
        }
        model.announce();
        model.add(u"late"_s);
        QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
        model.rowChanged(index);
        QCOMPARE(changedRows(spy), changed);
    }

    // The size and date sub-texts: empty for the marks of none, zero is a real size and the
    // first moment of 1970 a real date.
    void sizeAndDateTexts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("dateMs");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<bool>("hasDate");

        QTest::newRow("neither") << ListRow::noSize << ListRow::noDate << QString() << false;
        QTest::newRow("empty file, 1970") << qint64(0) << qint64(0) << u"0"_s << true;
        QTest::newRow("beyond 32 bits") << qint64(5'000'000'000LL) << qint64(1'700'000'000'000LL) << u"5000000000"_s << true;
        QTest::newRow("before 1970") << qint64(12) << qint64(-86'400'000LL) << u"12"_s << true;
    }

    void sizeAndDateTexts()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, dateMs);
        QFETCH(QString, sizeText);
        QFETCH(bool, hasDate);
        ListRow row;
        row.text = u"name.txt"_s;
        row.size = size;
        row.dateMs = dateMs;
        QCOMPARE(ListRowModel::sizeText(row), sizeText);
        const QString date = ListRowModel::dateText(row);
        QCOMPARE(date.isEmpty(), !hasDate);
        if (hasDate) {
            QCOMPARE(date, QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(dateMs), QLocale::ShortFormat));
        }

        // the tip of the row shows the name, then each text it has on a line of its own
        ListRowModel model;
        const int index = model.add(row.text);
        model.row(index).size = size;
        model.row(index).dateMs = dateMs;
        model.announce();
        QStringList lines{row.text};
        if (!sizeText.isEmpty()) {
            lines.append(sizeText + u" Byte"_s);
        }
        if (hasDate) {
            lines.append(date);
        }
        QCOMPARE(model.data(model.index(index), Qt::ToolTipRole).toString(), lines.join(QLatin1Char('\n')));
    }

    // The name is edited as it is stored (bytes that are not UTF-8 kept) and shown readable.
    void displayAndEditTexts()
    {
        ListRowModel model;
        const QString stored = FileName::decode(QByteArray("caf\xE9.txt"));
        model.add(stored);
        model.announce();
        const QModelIndex index = model.index(0);
        QCOMPARE(model.data(index, Qt::EditRole).toString(), stored);
        QCOMPARE(model.data(index, Qt::DisplayRole).toString(), FileName::display(stored));
        QVERIFY(model.data(index, Qt::DisplayRole).toString() != stored);
        QVERIFY(!model.data(index, Qt::UserRole).isValid());
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
    }

    // Only the text is edited, through the edit role, and only on a row the view knows.
    void setDataAndFlags()
    {
        ListRowModel model;
        model.add(u"before.txt"_s);
        model.announce();
        const QModelIndex index = model.index(0);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        QVERIFY(!model.setData(index, u"shown.txt"_s, Qt::DisplayRole));
        QVERIFY(!model.setData(QModelIndex(), u"nowhere.txt"_s, Qt::EditRole));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(model.row(0).text, u"before.txt"_s);

        QVERIFY(model.setData(index, u"after.txt"_s, Qt::EditRole));
        QCOMPARE(model.row(0).text, u"after.txt"_s);
        QCOMPARE(changedRows(changed), QStringList{u"0-0"_s});

        QCOMPARE(model.flags(index), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren);
        QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    }

    // The picture of a row comes from the image list at the row's position; a new list, or a
    // change of the list, shows every announced row again. A list let go of changes nothing.
    void pictures()
    {
        ListRowModel model;
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        ImageList empty;
        model.setImageList(&empty); // no rows yet: nothing to show again
        empty.add(filled(Qt::red));
        QCOMPARE(changed.size(), 0);

        for (int i = 0; i < 3; ++i) {
            model.add(u"r%1"_s.arg(i));
        }
        model.row(0).icon = 1;
        model.row(1).icon = 2;
        model.row(2).icon = 0; // no picture at position 0
        model.announce();
        model.add(u"not announced"_s);

        ImageList list;
        list.add(filled(Qt::red));
        list.add(filled(Qt::blue));
        model.setImageList(&list);
        QCOMPARE(model.imageList(), &list);
        QCOMPARE(changedRows(changed), QStringList{u"0-2"_s});
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{Qt::DecorationRole});
        QCOMPARE(model.data(model.index(0), Qt::DecorationRole).value<QPixmap>().toImage().pixelColor(4, 4), QColor(Qt::red));
        QCOMPARE(model.data(model.index(1), Qt::DecorationRole).value<QPixmap>().toImage().pixelColor(4, 4), QColor(Qt::blue));
        QVERIFY(!model.data(model.index(2), Qt::DecorationRole).isValid());

        list.replace(1, filled(Qt::green));
        QCOMPARE(changedRows(changed), (QStringList{u"0-2"_s, u"0-2"_s}));
        QCOMPARE(model.data(model.index(0), Qt::DecorationRole).value<QPixmap>().toImage().pixelColor(4, 4), QColor(Qt::green));

        // the same list again is no change; the old one, once replaced, is not listened to
        model.setImageList(&list);
        QCOMPARE(changed.size(), 2);
        model.setImageList(nullptr);
        QCOMPARE(changed.size(), 3);
        list.add(filled(Qt::black));
        empty.add(filled(Qt::black));
        QCOMPARE(changed.size(), 3);
        QVERIFY(!model.data(model.index(0), Qt::DecorationRole).isValid());
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestListRowModel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_listrowmodel.moc"
