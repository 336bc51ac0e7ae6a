#pragma once

#include "formats/runtimeerror.h"

#include <QString>
#include <QTest>

#include <exception>
#include <utility>

// What errorOf gives when the call throws something other than a RuntimeError: no error's
// number, so comparing it with the expected one fails as well.
inline constexpr int NotARuntimeError = -1;

// The number of the RuntimeError that calling f raises, 0 when it raises none. Anything else it
// throws fails the test (with what it said) and gives NotARuntimeError.
template<typename F>
int errorOf(F &&f)
{
    try {
        std::forward<F>(f)();
    } catch (const RuntimeError &error) {
        return error.number();
    } catch (const std::exception &other) {
        QTest::qFail(qPrintable(QStringLiteral("threw something other than a RuntimeError: ") + QString::fromLocal8Bit(other.what())), __FILE__, __LINE__);
        return NotARuntimeError;
    } catch (...) {
        QTest::qFail("threw something other than a RuntimeError", __FILE__, __LINE__);
        return NotARuntimeError;
    }
    return 0;
}
