#pragma once

#include <QString>

#include <functional>

class RuntimeError;

// Shows a failure to the user: "Error occurred. ", a carriage return, "Reason " and the
// description, in a box titled "Problem occurred !". Numbers 0 and 32755 show nothing.
void ReportError(const RuntimeError &error);
void ReportError(int number, const QString &description);
// Told of every failure ReportError shows, before the box (for tools that print them).
void setReportObserver(std::function<void(int number, const QString &description)> observer);

// One value of an INI file: the empty text when the file, section or key is missing; at most
// 254 characters.
QString ReadIni(const QString &section, const QString &key, const QString &file);
// Stores one value; a failure goes unnoticed.
void WriteIni(const QString &section, const QString &key, const QString &value, const QString &file);

// The leading number of a text, as the runtime's Val reads it; 0 when there is none or it is
// out of range.
double leadingNumber(const QString &text);
