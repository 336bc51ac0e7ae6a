#pragma once

#include <QStringView>

// The forms runtime's text-to-number conversion. Reads a number from the start of text:
// decimal digits with an optional sign, decimal point and exponent (E or D), "&H" hexadecimal or
// "&O" octal digits. Blanks, tabs and line feeds are skipped before and inside the number;
// reading stops at the first character that cannot continue it, and text without a number gives
// 0. A hexadecimal or octal value up to &HFFFF is a signed 16-bit number (&HFFFF is -1), a larger
// one a signed 32-bit number (&HFFFFFFFF is -1).
//
// Fails with 6 "Overflow" for a hexadecimal or octal value over 32 bits or a decimal number
// beyond the range of a double.
double Val(QStringView text);
