#include "form/layout.h"
#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "platform/runtime.h"

#include <QTest>

#include <memory>

class TestLayout : public QObject
{
    Q_OBJECT

    // A window whose inner area is exactly width by height pixels.
    std::unique_ptr<WorkRun> makeWindow(int width, int height, qint16 percent)
    {
        auto form = std::make_unique<WorkRun>();
        form->SplitPercent = percent;
        form->show();
        const QSize extra = form->size() - form->Client->size();
        form->resize(width + extra.width(), height + extra.height());
        QCoreApplication::processEvents();
        if (form->Client->size() != QSize(width, height)) {
            form->resize(width + (form->size() - form->Client->size()).width(), height + (form->size() - form->Client->size()).height());
            QCoreApplication::processEvents();
        }
        return form;
    }

private Q_SLOTS:
    void initTestCase() { QCOMPARE(Runtime::twipsPerPixelX(), 15.0f); }

    void pass_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("failedStep");
        QTest::addColumn<float>("listWidth");
        QTest::addColumn<float>("frameLeft");
        QTest::addColumn<float>("frameWidth");
        QTest::addColumn<float>("splitLeft");
        QTest::addColumn<float>("fittedWidth");
        QTest::addColumn<float>("fittedHeight");

        QTest::newRow("p 35") << 35 << 0 << 232.75f << 237.75f << 427.25f << 232.75f << (427.25f - 10) * 15 << (348.0f - 22) * 15;
        QTest::newRow("p 0: list closed, bar still shown") << 0 << 0 << 0.0f << 5.0f << 660.0f << 0.0f << 650.0f * 15 << 326.0f * 15;
        QTest::newRow("p 98: the pane is narrower than the viewers' margin") << 98 << 10 << 651.7f << 656.7f << 8.3f << 651.7f << 0.0f << 0.0f;
        QTest::newRow("p 101: the pane's width would be negative") << 101 << 5 << 671.65f << 676.65f << 0.0f << 0.0f << 0.0f << 0.0f;
        QTest::newRow("p -1: the list's width would be negative") << -1 << 2 << 0.0f << 0.0f << 0.0f << 0.0f << 0.0f << 0.0f;
    }

    void pass()
    {
        QFETCH(int, percent);
        QFETCH(int, failedStep);
        QFETCH(float, listWidth);
        QFETCH(float, frameLeft);
        QFETCH(float, frameWidth);
        QFETCH(float, splitLeft);
        QFETCH(float, fittedWidth);
        QFETCH(float, fittedHeight);

        LayoutInput input;
        input.innerWidth = 665;
        input.innerHeight = 398;
        input.listTop = 32;
        input.splitPercent = qint16(percent);
        const LayoutPass pass = computeLayout(input);
        QCOMPARE(pass.failedStep, failedStep);
        if (failedStep == 0 || failedStep > 2) {
            QCOMPARE(pass.listWidth, listWidth);
            QCOMPARE(pass.listHeight, 346.0f);
        }
        if (failedStep == 0 || failedStep > 5) {
            QCOMPARE(pass.frameLeft, frameLeft);
            QCOMPARE(pass.frameWidth, frameWidth);
            QCOMPARE(pass.frameHeight, 348.0f);
            QCOMPARE(pass.splitLeft, splitLeft);
            QCOMPARE(pass.splitTop, -398.0f);
            QCOMPARE(pass.splitHeight, 776.0f);
        }
        if (failedStep == 0) {
            QCOMPARE(pass.fittedWidth, fittedWidth);
            QCOMPARE(pass.fittedHeight, fittedHeight);
        }
    }

    void appliedToTheWindow_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("splitShown");
        QTest::addColumn<QRect>("list");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<int>("splitLeft");
        QTest::addColumn<QSize>("lead");

        QTest::newRow("p 35") << 35 << true << QRect(0, 32, 233, 346) << QRect(238, 30, 427, 348) << 233 << QSize(417, 326);
        QTest::newRow("p 0") << 0 << true << QRect(0, 32, 0, 346) << QRect(5, 30, 660, 348) << 0 << QSize(650, 326);
        QTest::newRow("p 98 hides the bar") << 98 << false << QRect(0, 32, 652, 346) << QRect(657, 30, 8, 348) << 652 << QSize();
    }

    void appliedToTheWindow()
    {
        QFETCH(int, percent);
        QFETCH(bool, splitShown);
        QFETCH(QRect, list);
        QFETCH(QRect, frame);
        QFETCH(int, splitLeft);
        QFETCH(QSize, lead);

        auto form = makeWindow(665, 398, qint16(percent));
        QCOMPARE(form->Client->size(), QSize(665, 398));
        QCOMPARE(form->ListView1->geometry(), list);
        QCOMPARE(form->Frame1->geometry(), frame);
        QCOMPARE(form->Split->x(), splitLeft);
        QCOMPARE(form->Split->isVisible(), splitShown);
        if (lead.isValid()) {
            for (QWidget *viewer : {static_cast<QWidget *>(form->Lead1),
                                    static_cast<QWidget *>(form->Text1),
                                    static_cast<QWidget *>(form->Image1),
                                    static_cast<QWidget *>(form->Picture1),
                                    static_cast<QWidget *>(form->DBGrid1)}) {
                QCOMPARE(viewer->size(), lead);
            }
            QCOMPARE(form->Split->y(), -398);
            QCOMPARE(form->Split->height(), 776);
        }
    }

    void minimisedAndRestored()
    {
        auto form = makeWindow(665, 398, 35);
        QVERIFY(form->Split->isVisible());
        form->Client->resize(0, 0); // the inner area of a minimised window
        QCOMPARE(form->lastLayout().failedStep, 3);
        QVERIFY(!form->Split->isVisible());
        form->Client->resize(800, 500);
        QCOMPARE(form->lastLayout().failedStep, 0);
        QVERIFY(form->Split->isVisible());
        QCOMPARE(form->ListView1->width(), 280); // 35 % of the new width
    }

    void dropPercent_data()
    {
        QTest::addColumn<bool>("onPane");
        QTest::addColumn<float>("frameLeft");
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("width");
        QTest::addColumn<int>("percent");

        QTest::newRow("on the list") << false << 0.0f << 3000.0f << 10000.0f << 30;
        QTest::newRow("on the list, half to even down") << false << 0.0f << 2250.0f << 10000.0f << 22;
        QTest::newRow("on the list, half to even up") << false << 0.0f << 2350.0f << 10000.0f << 24;
        QTest::newRow("at the very left") << false << 0.0f << 0.0f << 10000.0f << 0;
        QTest::newRow("on the pane: its left edge plus x") << true << 238.0f << 1500.0f << 10000.0f << 51;
        QTest::newRow("on a viewer: x from the viewer, not its offset") << true << 238.0f << 90.0f << 10000.0f << 37;
    }

    void dropPercent()
    {
        QFETCH(bool, onPane);
        QFETCH(float, frameLeft);
        QFETCH(float, x);
        QFETCH(float, width);
        QFETCH(int, percent);
        const qint16 result = onPane ? dropOnPanePercent(15, frameLeft, x, width) : dropOnListPercent(x, width);
        QCOMPARE(int(result), percent);
    }

    void dropOutOfRangeOverflows() { QVERIFY_THROWS_EXCEPTION(RuntimeError, dropOnListPercent(1.0e9f, 1.0f)); }

    void droppingTheBar_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("changes");
        QTest::newRow("on the list") << QStringLiteral("ListView1") << 100 << true;
        QTest::newRow("on the pane") << QStringLiteral("Frame1") << 100 << true;
        QTest::newRow("on the tool strip") << QStringLiteral("ToolPicture") << 400 << false;
        QTest::newRow("on the status bar") << QStringLiteral("StatusBar1") << 400 << false;
        QTest::newRow("on the bar itself") << QStringLiteral("Split") << 2 << false;
    }

    void droppingTheBar()
    {
        QFETCH(QString, target);
        QFETCH(int, x);
        QFETCH(bool, changes);
        auto form = makeWindow(665, 398, 35);
        auto *widget = form->findChild<QWidget *>(target);
        QVERIFY(widget);
        const QPoint local(x, std::min(10, widget->height() - 1));
        const float outerWidth = form->Width();
        const float frameLeft = float(form->Frame1->x());
        form->Split->dropAt(widget->mapToGlobal(local));
        if (!changes) {
            QCOMPARE(int(form->SplitPercent), 35);
            return;
        }
        const float xTwips = float(x) * 15;
        const qint16 expected
            = target == QLatin1String("ListView1") ? dropOnListPercent(xTwips, outerWidth) : dropOnPanePercent(15, frameLeft, xTwips, outerWidth);
        QCOMPARE(int(form->SplitPercent), int(expected));
        QCOMPARE(form->ListView1->width(), int(std::lround(665.0f * float(expected) / 100.0f)));
    }

    void toolbarBackgroundFollowsTheStrip()
    {
        auto form = makeWindow(700, 400, 35);
        QCOMPARE(form->ToolPicture->width(), 700);
        QCOMPARE(form->ToolFXBack->geometry(), QRect(0, 0, 700, 31));
    }
};

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
