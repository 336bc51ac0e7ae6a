#include "common.h"

#include "formats/runtimeerror.h"
#include "platform/messagebox.h"
#include "platform/profile.h"
#include "platform/valtext.h"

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

QString ReadIni(const QString &section, const QString &key, const QString &file)
{
    return readPrivateProfileString(section, key, QString(), 255, file);
}

void WriteIni(const QString &section, const QString &key, const QString &value, const QString &file)
{
    writePrivateProfileString(section, key, value, file);
}

double leadingNumber(const QString &text)
{
    try {
        return Val(text);
    } catch (const RuntimeError &) {
        return 0; // a stored number out of range counts as none
    }
}
