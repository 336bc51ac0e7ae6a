#include "controls/answer.h"

#include <QObject>
#include <QTest>

#include <memory>

namespace {
// A handler's owner: it answers a cancel by setting it to its mark.
class Owner : public QObject
{
public:
    explicit Owner(int mark) : m_mark(mark) { }
    void answer(int &cancel, QString &text)
    {
        cancel = m_mark;
        text += QStringLiteral("!");
    }

private:
    int m_mark;
};
} // namespace

// An answering event reaches its handler only while the handler's context lives.
class TestAnswer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersWhileItsContextLives_data()
    {
        QTest::addColumn<bool>("member"); // a member function of the context, or a lambda
        QTest::newRow("member function") << true;
        QTest::newRow("lambda") << false;
    }

    void answersWhileItsContextLives()
    {
        QFETCH(bool, member);
        Answer<int &, QString &> event;
        auto owner = std::make_unique<Owner>(7);
        if (member) {
            event.connect(owner.get(), &Owner::answer);
        } else {
            Owner *context = owner.get();
            event.connect(context, [context](int &cancel, QString &text) { context->answer(cancel, text); });
        }
        QVERIFY(bool(event));
        int cancel = 0;
        QString text = QStringLiteral("name");
        event(cancel, text);
        QCOMPARE(cancel, 7);
        QCOMPARE(text, QStringLiteral("name!"));

        // the owner goes before the control: the event goes nowhere and the arguments stay
        owner.reset();
        QVERIFY(!event);
        cancel = 0;
        text = QStringLiteral("name");
        event(cancel, text);
        QCOMPARE(cancel, 0);
        QCOMPARE(text, QStringLiteral("name"));
    }

    void aNewHandlerReplacesTheOld()
    {
        Answer<int &, QString &> event;
        int cancel = 0;
        QString text;
        event(cancel, text); // none connected
        QCOMPARE(cancel, 0);

        Owner first(1);
        Owner second(2);
        event.connect(&first, &Owner::answer);
        event.connect(&second, &Owner::answer);
        event(cancel, text);
        QCOMPARE(cancel, 2);

        // without a context a handler would outlive its owner unseen: it is not taken
        event.connect(nullptr, [](int &c, QString &) { c = 3; });
        QVERIFY(!event);
        event(cancel, text);
        QCOMPARE(cancel, 2);

        event.connect(&first, &Owner::answer);
        event.disconnect();
        event(cancel, text);
        QCOMPARE(cancel, 2);
    }

    // The handler may destroy the control that raised the event, and with it the answer.
    void theHandlerMayDestroyTheControl()
    {
        auto event = std::make_unique<Answer<int &>>();
        QObject context;
        int seen = 0;
        event->connect(&context, [&event, &seen](int &value) {
            event.reset();
            seen = value;
            value = 5;
        });
        int value = 4;
        (*event)(value);
        QVERIFY(!event);
        QCOMPARE(seen, 4);
        QCOMPARE(value, 5);
    }
};

QTEST_MAIN(TestAnswer)
#include "tst_answer.moc"
