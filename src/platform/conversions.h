#pragma once

#include <QtGlobal>

// The forms runtime's conversions to whole numbers, shared by every part of the program that
// keeps the runtime's 16-bit ("Integer") and 32-bit ("Long") numbers.
//
// Rounding goes to the nearest whole number and a half to the even neighbour, whatever rounding
// mode the thread has set (the mode is set for the rounding and restored after it). A result
// outside the target's range, NaN and the infinities fail with 6 "Overflow".
qint16 roundToInt16(double value);
qint32 roundToInt32(double value);

// Whole-number arithmetic done wider and narrowed: a result outside the target's range fails with
// 6 "Overflow" rather than wrapping.
qint16 toInt16(qint64 value);
qint32 toInt32(qint64 value);
