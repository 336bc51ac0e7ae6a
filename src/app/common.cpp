#include "common.h"

#include "formats/runtimeerror.h"
#include "platform/messagebox.h"
#include "platform/profile.h"

#include <cmath>
#include <cstdlib>

void ReportError(const RuntimeError &error)
{
    ReportError(error.number(), error.description());
}

void ReportError(int number, const QString &description)
{
    if (number == ErrorNumber::CancelSelected || number == 0) {
        return;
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
    // blanks are skipped; a sign, digits, one point and an exponent make the number
    QByteArray digits;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto at = [&](qsizetype k) { return k < n ? text.at(k).unicode() : char16_t(0); };
    while (at(i) == ' ' || at(i) == '\t') {
        ++i;
    }
    if (at(i) == '+' || at(i) == '-') {
        digits.append(char(at(i)));
        ++i;
    }
    bool any = false;
    while (at(i) >= '0' && at(i) <= '9') {
        digits.append(char(at(i++)));
        any = true;
    }
    if (at(i) == '.') {
        digits.append('.');
        ++i;
        while (at(i) >= '0' && at(i) <= '9') {
            digits.append(char(at(i++)));
            any = true;
        }
    }
    if (!any) {
        return 0;
    }
    if (at(i) == 'e' || at(i) == 'E' || at(i) == 'd' || at(i) == 'D') {
        qsizetype j = i + 1;
        QByteArray exponent("e");
        if (at(j) == '+' || at(j) == '-') {
            exponent.append(char(at(j++)));
        }
        if (at(j) >= '0' && at(j) <= '9') {
            while (at(j) >= '0' && at(j) <= '9' && exponent.size() < 8) {
                exponent.append(char(at(j++)));
            }
            digits.append(exponent);
        }
    }
    const double value = std::strtod(digits.constData(), nullptr);
    return std::isfinite(value) ? value : 0;
}
