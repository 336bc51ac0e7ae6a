#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <type_traits>
#include <utility>

// An event whose handler answers through the arguments it gets by reference: a cancel flag it
// sets, a key code it changes or clears. The control reads the answer as soon as the call
// returns, so such an event has one handler, called at once; every other event of a control is a
// plain signal. Like a signal's connection, the handler lasts as long as the object it was
// connected with (its context): once that object is destroyed the event goes nowhere, so a
// control that outlives its handler's owner never calls into a destroyed object.
template<typename... Args>
class Answer
{
public:
    using Handler = std::function<void(Args...)>;

    // The handler replaces any earlier one; it is called while context lives.
    void connect(QObject *context, Handler handler)
    {
        m_context = context;
        m_handler = context ? std::move(handler) : Handler();
    }

    // A member function of the context itself.
    template<typename Owner>
    void connect(Owner *context, void (Owner::*handler)(Args...))
    {
        static_assert(std::is_base_of_v<QObject, Owner>, "the context of an answer is a QObject");
        connect(static_cast<QObject *>(context), Handler([context, handler](Args... args) { (context->*handler)(std::forward<Args>(args)...); }));
    }

    void disconnect()
    {
        m_context = nullptr;
        m_handler = Handler();
    }

    // True while a handler is connected and its context lives.
    explicit operator bool() const { return m_context && m_handler; }

    // Asks the handler; does nothing (the arguments keep their values) when none is connected
    // or its context is gone.
    void operator()(Args... args) const
    {
        if (*this) {
            // a copy: the handler may destroy the control, and with it this answer
            const Handler handler = m_handler;
            handler(std::forward<Args>(args)...);
        }
    }

private:
    QPointer<QObject> m_context;
    Handler m_handler;
};
