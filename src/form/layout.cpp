#include "layout.h"

#include "formats/runtimeerror.h"
#include "platform/conversions.h"

#include <cmath>

namespace {
struct StepFailed
{
    int step;
};

float checked(float value, int step)
{
    if (value < 0 || std::isnan(value)) {
        throw StepFailed{step};
    }
    return value;
}
} // namespace

float fittedWidth(float frameWidthPixels, float twipsPerPixelX)
{
    return (frameWidthPixels - 150.0f / twipsPerPixelX) * twipsPerPixelX;
}

float fittedHeight(float frameHeightPixels, float twipsPerPixelY)
{
    return (frameHeightPixels - 330.0f / twipsPerPixelY) * twipsPerPixelY;
}

LayoutPass computeLayout(const LayoutInput &in)
{
    LayoutPass pass;
    const float W = in.innerWidth;
    const float H = in.innerHeight;
    const float p = float(in.splitPercent);
    try {
        // step 1 hides the bar
        pass.listWidth = checked(W * p / 100.0f, 2);
        pass.listHeight = checked(H - in.listTop - 20.0f, 3);
        pass.frameLeft = checked(W * p / 100.0f + 5.0f, 4);
        qint16 rest = 0;
        try {
            rest = toInt16(100 - qint64(in.splitPercent));
        } catch (const RuntimeError &) {
            throw StepFailed{5};
        }
        pass.frameWidth = checked(W * float(rest) / 100.0f - 5.0f, 5);
        pass.frameHeight = checked(H - 50.0f, 6);
        pass.splitLeft = checked(W * p / 100.0f, 7);
        pass.splitTop = -H; // a top may lie above the window
        pass.splitHeight = checked(H + H - 20.0f, 9);
        pass.fittedWidth = checked(fittedWidth(pass.frameWidth, in.twipsPerPixelX), 10);
        pass.fittedWidthSet = true;
        pass.fittedHeight = checked(fittedHeight(pass.frameHeight, in.twipsPerPixelY), 10);
        // steps 11 to 14 give the other viewers the same size; step 15 shows the bar
    } catch (const StepFailed &failure) {
        pass.failedStep = failure.step;
    }
    return pass;
}

qint16 dropOnListPercent(float x, float windowWidth)
{
    return roundToInt16(x / windowWidth * 100.0f);
}

qint16 dropOnPanePercent(float twipsPerPixelX, float frameLeftPixels, float x, float windowWidth)
{
    return roundToInt16((twipsPerPixelX * frameLeftPixels + x) / windowWidth * 100.0f);
}
