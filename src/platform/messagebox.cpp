#include "messagebox.h"

#include "formats/runtimeerror.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
MsgBoxHook &hook()
{
    static MsgBoxHook current;
    return current;
}
} // namespace

void setMsgBoxHook(MsgBoxHook newHook)
{
    hook() = std::move(newHook);
}

int msgBox(const QString &text, int style, const QString &title)
{
    if (hook()) {
        return hook()(text, style, title);
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    // a carriage return alone starts a new line on screen; the text itself keeps it
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(shown);
    box.setTextFormat(Qt::PlainText);
    switch (style & 0x70) {
    case 16:
        box.setIcon(QMessageBox::Critical);
        break;
    case 32:
        box.setIcon(QMessageBox::Question);
        break;
    case 48:
        box.setIcon(QMessageBox::Warning);
        break;
    case 64:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    struct Choice
    {
        QMessageBox::StandardButton button;
        int code;
    };
    QList<Choice> choices;
    switch (style & 0x07) {
    case 1:
        choices = {{QMessageBox::Ok, MsgBoxButton::Ok}, {QMessageBox::Cancel, MsgBoxButton::Cancel}};
        break;
    case 3:
        choices = {{QMessageBox::Yes, MsgBoxButton::Yes}, {QMessageBox::No, MsgBoxButton::No}, {QMessageBox::Cancel, MsgBoxButton::Cancel}};
        break;
    case 4:
        choices = {{QMessageBox::Yes, MsgBoxButton::Yes}, {QMessageBox::No, MsgBoxButton::No}};
        break;
    case 5:
        choices = {{QMessageBox::Retry, MsgBoxButton::Retry}, {QMessageBox::Cancel, MsgBoxButton::Cancel}};
        break;
    default:
        choices = {{QMessageBox::Ok, MsgBoxButton::Ok}};
        break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice &choice : std::as_const(choices)) {
        buttons |= choice.button;
    }
    box.setStandardButtons(buttons);
    box.setDefaultButton(choices.first().button);
    box.setEscapeButton(choices.size() == 1 ? choices.first().button : choices.last().button);
    const auto pressed = QMessageBox::StandardButton(box.exec());
    for (const Choice &choice : std::as_const(choices)) {
        if (choice.button == pressed) {
            return choice.code;
        }
    }
    return choices.last().code;
}

namespace {
std::function<void(int, const QString &)> &reportObserver()
{
    static std::function<void(int, const QString &)> observer;
    return observer;
}
} // namespace

void setReportObserver(std::function<void(int number, const QString &description)> observer)
{
    reportObserver() = std::move(observer);
}

void ReportError(const RuntimeError &error)
{
    ReportError(error.number(), error.description());
}

void ReportError(int number, const QString &description)
{
    if (number == ErrorNumber::CancelSelected || number == 0) {
        return;
    }
    if (reportObserver()) {
        reportObserver()(number, description);
    }
    const QString text = QStringLiteral("Error occurred. ") + QLatin1Char('\r') + QStringLiteral("Reason ") + description;
    msgBox(text, 48, QStringLiteral("Problem occurred !"));
}
