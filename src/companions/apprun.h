#pragma once

#include "platform/windowservice.h"

#include <QString>
#include <QtGlobal>

#include <vector>

// Finding the windows of programs that run already, by their titles, and bringing them to the
// front. Every window of the desktop is walked, top-level windows and their child windows alike,
// a window's descendants before the window itself; the walk runs on the UI thread under the
// hourglass.
class AppRun
{
public:
    using WindowId = WindowService::WindowId;
    // Position 0 is always there and holds no window; the matches follow from position 1 on.
    using WindowList = std::vector<WindowId>;

    explicit AppRun(WindowService &windows = WindowService::system());

    // Brings every window whose title holds Title (case ignored) to the front, in the order of
    // the walk; true when the last of these activations succeeded, false when none matched.
    bool ActivateRunning(const QString &Title);

    // Fills List with the windows whose upper-cased title is Like "*" + Title + "*" upper-cased,
    // and returns their count. Throws RuntimeError 93 for a title that makes no valid pattern
    // (an unclosed "["), and 6 for more matches than a 16-bit count holds.
    qint16 FindWindowsLike(WindowList &List, const QString &Title);

    // Appends to List the windows below Parent whose upper-cased title is Like Pattern: each
    // child's descendants first, then the child, the children from the bottom of the stack up.
    void CollectMatchingWindows(WindowList &List, WindowId Parent, const QString &Pattern);

    // The window's title, at most 254 characters; the empty text when it cannot be read.
    QString WindowTitle(WindowId Handle);

private:
    class Walk;

    WindowService &m_windows;
};
