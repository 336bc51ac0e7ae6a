#include "launcher.h"

#include "companions/aboutbox.h"
#include "companions/apprun.h"
#include "companions/findfile.h"
#include "formats/runtimeerror.h"
#include "platform/messagebox.h"
#include "platform/programstart.h"
#include "platform/runtime.h"

namespace {
// A normal window that gets the focus.
constexpr int NormalFocus = 1;

const QChar Quote = QLatin1Char('"');

std::function<void(QWidget *)> &aboutBoxHook()
{
    static std::function<void(QWidget *)> hook;
    return hook;
}
} // namespace

Launcher::Launcher(QWidget &owner, AppRun &appRun) : m_owner(owner), m_appRun(appRun) { }

void Launcher::Shell_Run_Click(int Index)
{
    try {
        if (Index < 0 || Index >= int(CompanionTable.size()) || CompanionTable[size_t(Index)].titlePattern == nullptr) {
            return;
        }
        const Companion &row = CompanionTable[size_t(Index)];
        if (m_appRun.ActivateRunning(QString::fromLatin1(row.titlePattern))) {
            return; // it runs, and is in front now
        }
        // a launcher found nowhere leaves the empty path, and its start fails
        const QString launcher = Common::LocateProgram(Runtime::programFolder() + LauncherName);
        ProgramStart::shell(Quote + launcher + Quote + QLatin1String(row.launcherArgument), NormalFocus);
    } catch (const RuntimeError &error) {
        ReportError(error);
    }
}

void Launcher::helpp1_Click()
{
    try {
        // both are found before anything starts, one search after the other
        const QString viewer = Common::LocateProgram(Runtime::programFolder() + HelpViewerName);
        const QString document = Common::LocateProgram(Runtime::programFolder() + HelpDocumentName);
        // the document goes as it is, unquoted
        ProgramStart::shell(Quote + viewer + Quote + QLatin1Char(' ') + document, NormalFocus);
    } catch (const RuntimeError &error) {
        ReportError(error);
    }
}

void Launcher::helpp3_Click()
{
    if (aboutBoxHook()) {
        aboutBoxHook()(&m_owner);
        return;
    }
    showAboutBox(&m_owner);
}

void Launcher::setAboutBoxHookForTesting(std::function<void(QWidget *)> hook)
{
    aboutBoxHook() = std::move(hook);
}
