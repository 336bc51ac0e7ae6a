#include "controls/filterbox.h"

#include <QAbstractItemView>
#include <QScreen>
#include <QTest>

// The filter box's drop-down shows its patterns whole.
class TestFilterBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dropDownFitsItsLongestPattern_data()
    {
        QTest::addColumn<int>("patterns"); // in the longest item
        QTest::newRow("a few patterns") << 12;
        QTest::newRow("wider than the screen") << 400;
    }

    void dropDownFitsItsLongestPattern()
    {
        QFETCH(int, patterns);
        QWidget window;
        window.resize(300, 100);
        auto *filter = new FilterBox(&window);
        filter->setGeometry(10, 10, 100, 24);
        QStringList longest;
        for (int i = 0; i < patterns; ++i) {
            longest.append(QStringLiteral("*.e%1").arg(i, 2, 10, QLatin1Char('0')));
        }
        filter->addItems({QStringLiteral("*.*"), longest.join(QLatin1Char(';')), QStringLiteral("*.txt")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        filter->showPopup();
        QAbstractItemView *view = filter->view();
        QTRY_VERIFY(view->isVisible());
        const int textWidth = view->fontMetrics().horizontalAdvance(filter->itemText(1));
        const QRect screen = filter->screen()->availableGeometry();
        const QWidget *popup = view->window();
        QVERIFY(popup->width() <= screen.width());
        if (textWidth + 40 < screen.width()) {
            QVERIFY2(view->viewport()->width() >= textWidth, qPrintable(QStringLiteral("%1 < %2").arg(view->viewport()->width()).arg(textWidth)));
            QCOMPARE(view->textElideMode(), Qt::ElideNone);
            QVERIFY(!filter->itemData(1, Qt::ToolTipRole).isValid());
        } else {
            // as wide as the screen, the pattern keeps its start and shows whole as its tip
            QVERIFY(popup->width() >= screen.width() - 4);
            QCOMPARE(view->textElideMode(), Qt::ElideRight);
            QCOMPARE(filter->itemData(1, Qt::ToolTipRole).toString(), filter->itemText(1));
            QVERIFY(!filter->itemData(0, Qt::ToolTipRole).isValid());
        }
        filter->hidePopup();
    }
};

QTEST_MAIN(TestFilterBox)
#include "tst_filterbox.moc"
