#include "apprun.h"

#include "companions/screen.h"
#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "platform/like.h"

#include <limits>
#include <optional>

// One walk below a parent with one pattern. The pattern is made ready when the first window's
// title is compared, so that a walk that meets no window never judges it.
class AppRun::Walk
{
public:
    Walk(AppRun &run, WindowList &list, const QString &pattern) : m_run(run), m_list(list), m_patternText(pattern) { }

    void below(WindowId parent)
    {
        for (WindowId child = m_run.m_windows.firstChild(parent); child != 0; child = m_run.m_windows.nextSibling(child)) {
            below(child);
            if (matches(m_run.WindowTitle(child).toUpper())) {
                m_list.push_back(child);
            }
        }
    }

private:
    bool matches(const QString &title)
    {
        if (!m_pattern) {
            m_pattern.emplace(m_patternText);
        }
        return m_pattern->matches(title);
    }

    AppRun &m_run;
    WindowList &m_list;
    const QString m_patternText;
    std::optional<LikePattern> m_pattern;
};

namespace {
// The hourglass for as long as the walk and the activations take, also when a failure leaves.
class Hourglass
{
public:
    Hourglass() { Screen::setMousePointer(MousePointer::Hourglass); }
    ~Hourglass() { Screen::setMousePointer(MousePointer::Default); }
    Hourglass(const Hourglass &) = delete;
    Hourglass &operator=(const Hourglass &) = delete;
};
} // namespace

AppRun::AppRun(WindowService &windows) : m_windows(windows) { }

bool AppRun::ActivateRunning(const QString &Title)
{
    const Hourglass hourglass;
    WindowList list;
    const qint16 n = FindWindowsLike(list, Title);
    bool result = false;
    // each match in the walk's order; only the last attempt decides
    // (counted in int: a 16-bit counter never passes the largest count)
    for (int i = 1; i <= int(n); ++i) {
        const QString title = WindowTitle(list[size_t(i)]);
        try {
            m_windows.activateApplication(title);
            result = true;
        } catch (const RuntimeError &) {
            result = false;
        }
    }
    return result;
}

qint16 AppRun::FindWindowsLike(WindowList &List, const QString &Title)
{
    List.assign(1, WindowId(0));
    const QString pattern = (QLatin1Char('*') + Title + QLatin1Char('*')).toUpper();
    CollectMatchingWindows(List, m_windows.desktopWindow(), pattern);
    const size_t highest = List.size() - 1;
    if (highest > size_t(std::numeric_limits<qint16>::max())) {
        throw RuntimeError(ErrorNumber::Overflow);
    }
    return qint16(highest);
}

void AppRun::CollectMatchingWindows(WindowList &List, WindowId Parent, const QString &Pattern)
{
    Walk(*this, List, Pattern).below(Parent);
}

QString AppRun::WindowTitle(WindowId Handle)
{
    try {
        // the service reads it through the 255-character buffer
        return m_windows.title(Handle);
    } catch (...) {
        // any failure reads as a window without title
        return QString();
    }
}
