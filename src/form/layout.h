#pragma once

#include <QtGlobal>

// The layout pass of the main window as a pure computation. Sizes of the window's own children
// are in pixels, the viewers' sizes inside the pane in twips. Arithmetic is single precision.
struct LayoutInput
{
    float innerWidth = 0; // W, pixels
    float innerHeight = 0; // H, pixels
    float listTop = 32; // the list's top edge, pixels
    qint16 splitPercent = 35;
    float twipsPerPixelX = 15;
    float twipsPerPixelY = 15;
};

struct LayoutPass
{
    // The step that failed (1..15), or 0 when the pass completed. The steps before it were
    // applied; at step 10 the viewers' width may have been set before the height failed.
    int failedStep = 0;
    bool fittedWidthSet = false;

    float listWidth = 0; // step 2
    float listHeight = 0; // step 3
    float frameLeft = 0; // step 4
    float frameWidth = 0; // step 5
    float frameHeight = 0; // step 6
    float splitLeft = 0; // step 7
    float splitTop = 0; // step 8
    float splitHeight = 0; // step 9
    float fittedWidth = 0; // steps 10..14, twips
    float fittedHeight = 0;

    bool applies(int step) const { return failedStep == 0 || step < failedStep; }
};

LayoutPass computeLayout(const LayoutInput &input);

// A viewer's size inside a pane of the given size in pixels, in twips.
float fittedWidth(float frameWidthPixels, float twipsPerPixelX);
float fittedHeight(float frameHeightPixels, float twipsPerPixelY);

// The split percentage after the bar is dropped on the list at x twips from its left edge, the
// window being windowWidth twips wide (outer width). Fails with 6 "Overflow" out of 16 bits.
qint16 dropOnListPercent(float x, float windowWidth);
// The same for a drop on the pane or one of its viewers, x twips from that control's left edge.
qint16 dropOnPanePercent(float twipsPerPixelX, float frameLeftPixels, float x, float windowWidth);
