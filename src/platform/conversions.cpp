#include "conversions.h"

#include "formats/runtimeerror.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace {
double roundHalfToEven(double value)
{
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(mode);
    return rounded;
}

template<typename Whole>
Whole roundTo(double value)
{
    const double rounded = roundHalfToEven(value);
    // written so that NaN fails too
    if (!(rounded >= double(std::numeric_limits<Whole>::min()) && rounded <= double(std::numeric_limits<Whole>::max()))) {
        throw RuntimeError(ErrorNumber::Overflow);
    }
    return Whole(rounded);
}

template<typename Whole>
Whole narrowTo(qint64 value)
{
    if (value < std::numeric_limits<Whole>::min() || value > std::numeric_limits<Whole>::max()) {
        throw RuntimeError(ErrorNumber::Overflow);
    }
    return Whole(value);
}
} // namespace

qint16 roundToInt16(double value)
{
    return roundTo<qint16>(value);
}

qint32 roundToInt32(double value)
{
    return roundTo<qint32>(value);
}

qint16 toInt16(qint64 value)
{
    return narrowTo<qint16>(value);
}

qint32 toInt32(qint64 value)
{
    return narrowTo<qint32>(value);
}
