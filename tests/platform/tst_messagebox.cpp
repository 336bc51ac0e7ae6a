#include "platform/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// What the box on screen showed.
struct Shown
{
    bool found = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Waits for the modal box, notes what it shows and then answers it: a button's click, or a key.
// A box that never comes, or cannot be answered, is closed after a few seconds so the test ends.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer(QMessageBox::StandardButton button, Qt::Key key) : m_button(button), m_key(key)
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::poll);
        m_timer.start(10);
        m_clock.start();
    }

    const Shown &shown() const { return m_shown; }

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (m_clock.elapsed() > 5000) {
                m_timer.stop();
            }
            return;
        }
        if (!m_shown.found) {
            m_shown.found = true;
            m_shown.title = box->windowTitle();
            m_shown.text = box->text();
            m_shown.icon = box->icon();
            m_shown.buttons = box->standardButtons();
            if (QPushButton *defaultButton = box->defaultButton()) {
                m_shown.defaultButton = box->standardButton(defaultButton);
            }
            if (m_key != Qt::Key_unknown) {
                QTest::keyClick(box, m_key);
            } else if (QAbstractButton *button = box->button(m_button)) {
                button->click();
            }
        }
        if (m_clock.elapsed() > 5000) {
            box->done(0);
        }
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    Shown m_shown;
    QMessageBox::StandardButton m_button;
    Qt::Key m_key;
};

} // namespace

class TestMessageBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void hookAnswers_data();
    void hookAnswers();
    void realBox_data();
    void realBox();
};

void TestMessageBox::cleanup()
{
    setMsgBoxHook({});
}

void TestMessageBox::hookAnswers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("answer");
    QTest::newRow("ok") << u"Done."_s << 0 << u"Copy"_s << int(MsgBoxButton::Ok);
    QTest::newRow("yes/no exclamation") << u"Replace?"_s << 4 + 48 << u"Save"_s << int(MsgBoxButton::No);
    // the hook gets the text as it was given, line breaks and all
    QTest::newRow("carriage return") << u"Line 1\rLine 2"_s << 1 + 16 << QString() << int(MsgBoxButton::Cancel);
}

void TestMessageBox::hookAnswers()
{
    QFETCH(QString, text);
    QFETCH(int, style);
    QFETCH(QString, title);
    QFETCH(int, answer);
    QStringList texts;
    QList<int> styles;
    QStringList titles;
    setMsgBoxHook([&](const QString &t, int s, const QString &ti) {
        texts.append(t);
        styles.append(s);
        titles.append(ti);
        return answer;
    });
    QCOMPARE(msgBox(text, style, title), answer);
    QCOMPARE(texts, QStringList{text});
    QCOMPARE(styles, QList<int>{style});
    QCOMPARE(titles, QStringList{title});
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMessageBox::realBox_data()
{
    using Box = QMessageBox;
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<int>("icon");
    QTest::addColumn<Box::StandardButtons>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("click");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");

    const auto noKey = int(Qt::Key_unknown);
    QTest::newRow("ok") << u"Copied."_s << 0 << u"Copied."_s << int(Box::NoIcon) << Box::StandardButtons(Box::Ok) << int(Box::Ok) << int(Box::Ok) << noKey
                        << int(MsgBoxButton::Ok);
    QTest::newRow("ok critical") << u"Disk full"_s << 16 << u"Disk full"_s << int(Box::Critical) << Box::StandardButtons(Box::Ok) << int(Box::Ok)
                                 << int(Box::Ok) << noKey << int(MsgBoxButton::Ok);
    QTest::newRow("ok information, line breaks") << u"First\rSecond\r\nThird"_s << 64 << u"First\nSecond\nThird"_s << int(Box::Information)
                                                 << Box::StandardButtons(Box::Ok) << int(Box::Ok) << int(Box::Ok) << noKey << int(MsgBoxButton::Ok);
    QTest::newRow("ok/cancel question, ok") << u"Go on?"_s << 1 + 32 << u"Go on?"_s << int(Box::Question) << (Box::Ok | Box::Cancel) << int(Box::Ok)
                                            << int(Box::Ok) << noKey << int(MsgBoxButton::Ok);
    QTest::newRow("ok/cancel, cancel") << u"Go on?"_s << 1 << u"Go on?"_s << int(Box::NoIcon) << (Box::Ok | Box::Cancel) << int(Box::Ok) << int(Box::Cancel)
                                       << noKey << int(MsgBoxButton::Cancel);
    QTest::newRow("yes/no exclamation, no") << u"Replace the file?\rIt is newer."_s << 4 + 48 << u"Replace the file?\nIt is newer."_s << int(Box::Warning)
                                            << (Box::Yes | Box::No) << int(Box::Yes) << int(Box::No) << noKey << int(MsgBoxButton::No);
    QTest::newRow("yes/no, yes") << u"Delete?"_s << 4 << u"Delete?"_s << int(Box::NoIcon) << (Box::Yes | Box::No) << int(Box::Yes) << int(Box::Yes) << noKey
                                 << int(MsgBoxButton::Yes);
    QTest::newRow("yes/no/cancel, cancel") << u"Save?"_s << 3 + 48 << u"Save?"_s << int(Box::Warning) << (Box::Yes | Box::No | Box::Cancel) << int(Box::Yes)
                                           << int(Box::Cancel) << noKey << int(MsgBoxButton::Cancel);
    QTest::newRow("retry/cancel, retry") << u"Not ready"_s << 5 + 16 << u"Not ready"_s << int(Box::Critical) << (Box::Retry | Box::Cancel) << int(Box::Retry)
                                         << int(Box::Retry) << noKey << int(MsgBoxButton::Retry);
    // keys: Escape takes the last choice, Return the first
    QTest::newRow("yes/no, escape") << u"Delete?"_s << 4 << u"Delete?"_s << int(Box::NoIcon) << (Box::Yes | Box::No) << int(Box::Yes) << 0
                                    << int(Qt::Key_Escape) << int(MsgBoxButton::No);
    QTest::newRow("ok/cancel, escape") << u"Go on?"_s << 1 << u"Go on?"_s << int(Box::NoIcon) << (Box::Ok | Box::Cancel) << int(Box::Ok) << 0
                                       << int(Qt::Key_Escape) << int(MsgBoxButton::Cancel);
    QTest::newRow("ok, escape") << u"Copied."_s << 0 << u"Copied."_s << int(Box::NoIcon) << Box::StandardButtons(Box::Ok) << int(Box::Ok) << 0
                                << int(Qt::Key_Escape) << int(MsgBoxButton::Ok);
    QTest::newRow("yes/no, return") << u"Delete?"_s << 4 << u"Delete?"_s << int(Box::NoIcon) << (Box::Yes | Box::No) << int(Box::Yes) << 0
                                    << int(Qt::Key_Return) << int(MsgBoxButton::Yes);
}

void TestMessageBox::realBox()
{
    QFETCH(QString, text);
    QFETCH(int, style);
    QFETCH(QString, shownText);
    QFETCH(int, icon);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, click);
    QFETCH(int, key);
    QFETCH(int, result);

    const QString title = u"Vexmira \u2013 %1"_s.arg(QString::fromLatin1(QTest::currentDataTag()));
    BoxAnswerer answerer{QMessageBox::StandardButton(click), Qt::Key(key)};
    const int answer = msgBox(text, style, title);

    const Shown &shown = answerer.shown();
    QVERIFY(shown.found);
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.text, shownText);
    QCOMPARE(int(shown.icon), icon);
    QCOMPARE(shown.buttons, buttons);
    QCOMPARE(int(shown.defaultButton), defaultButton);
    QCOMPARE(answer, result);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
