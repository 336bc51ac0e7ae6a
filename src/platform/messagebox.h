#pragma once

#include <QString>

#include <functional>

// Message boxes of the runtime. style: 0 OK, 1 OK/Cancel, 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel,
// plus 16 critical, 32 question, 48 exclamation, 64 information.
// Returns the button: 1 OK, 2 Cancel, 4 Retry, 6 Yes, 7 No.
namespace MsgBoxButton {
enum : int
{
    Ok = 1,
    Cancel = 2,
    Retry = 4,
    Yes = 6,
    No = 7
};
}

int msgBox(const QString &text, int style, const QString &title);

// Tests answer the boxes through a hook; it receives what the box would show.
using MsgBoxHook = std::function<int(const QString &text, int style, const QString &title)>;
void setMsgBoxHook(MsgBoxHook hook);

class RuntimeError;

// Shows a failure to the user: "Error occurred. ", a carriage return, "Reason " and the
// description, in a box titled "Problem occurred !". Numbers 0 and 32755 show nothing.
void ReportError(const RuntimeError &error);
void ReportError(int number, const QString &description);
// Told of every failure ReportError shows, before the box (for tools that print them).
void setReportObserver(std::function<void(int number, const QString &description)> observer);
