#include "about.h"

#include "companions/aboutartwork.h"
#include "controls/graphicalbutton.h"
#include "controls/picturebox.h"
#include "controls/twips.h"
#include "formats/runtimeerror.h"
#include "platform/desktopentry.h"
#include "platform/fileops.h"
#include "platform/messagebox.h"
#include "platform/programstart.h"
#include "platform/registry.h"
#include "platform/runtime.h"

#include <QFileInfo>
#include <QFont>
#include <QPixmap>

#include <cmath>
#include <exception>

namespace {
// The registry's places for the system information tool: its full path, else the folder that
// holds it.
const QString ToolPathKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString ToolPathValue = QStringLiteral("PATH");
const QString ToolFolderKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");
const QString ToolFolderValue = QStringLiteral("MSINFO");
const QString ToolFileName = QStringLiteral("\\MSINFO32.EXE");

const QString Unavailable = QStringLiteral("System Information Is Unavailable At This Time");
const QString ProgramTitle = QStringLiteral("Vexmira");

constexpr uint32_t ValueBufferSize = 1024;
constexpr uint32_t TextType = 1;
constexpr uint32_t NumberType = 4;
constexpr int NormalFocus = 1;

// The inner area of the box, in twips.
constexpr float InnerWidth = 4515;
constexpr float InnerHeight = 5985;

// Why the tool cannot be started; StartSysInfo turns every one into its single message.
struct Unstartable
{
};

bool isFile(const QString &path)
{
    const int attributes = FileOps::attributes(path, std::nothrow);
    return attributes >= 0 && (attributes & (FileOps::Directory | FileOps::System | FileOps::Hidden)) == 0;
}

// A system without a registry: no Wine prefix, or one that never got its machine hive.
bool hasRegistry()
{
    return QFileInfo::exists(Registry::winePrefix() + QStringLiteral("/system.reg"));
}

// The registry's tool as the path of a program of the prefix, in Windows form.
QString registeredTool()
{
    QString path;
    if (About::GetKeyValue(Registry::Root::LocalMachine, ToolPathKey, ToolPathValue, path)) {
        return path;
    }
    if (About::GetKeyValue(Registry::Root::LocalMachine, ToolFolderKey, ToolFolderValue, path)) {
        const QString tool = path + ToolFileName;
        const QString onLinux = Registry::linuxPath(tool);
        if (!onLinux.isEmpty() && isFile(onLinux)) {
            return tool;
        }
    }
    throw Unstartable();
}

void startRegisteredTool()
{
    const QString path = Registry::linuxPath(registeredTool());
    if (path.isEmpty()) {
        throw Unstartable(); // a path that names no place of the prefix
    }
    ProgramStart::startFile(path, NormalFocus);
}

// The desktop's information program, started with the arguments its entry gives.
void startDesktopTool()
{
    const std::optional<DesktopEntry::Application> tool = DesktopEntry::findApplication(About::systemInfoDesktopIds());
    if (!tool) {
        throw Unstartable();
    }
    // a command line of the quoted program and its arguments, quoted where they hold blanks
    QString commandLine = QLatin1Char('"') + tool->program + QLatin1Char('"');
    for (const QString &argument : tool->arguments) {
        if (argument.contains(QLatin1Char('"'))) {
            throw Unstartable(); // no command line carries it
        }
        const bool blank = argument.isEmpty() || argument.contains(QLatin1Char(' ')) || argument.contains(QLatin1Char('\t'));
        commandLine += QLatin1Char(' ') + (blank ? QLatin1Char('"') + argument + QLatin1Char('"') : argument);
    }
    ProgramStart::shell(commandLine, NormalFocus);
}
} // namespace

About::About(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(int(std::lround(InnerWidth / Runtime::twipsPerPixelX())), int(std::lround(InnerHeight / Runtime::twipsPerPixelY())));

    FxOrder = new PictureBox(this);
    FxOrder->setObjectName(QStringLiteral("FxOrder"));
    placeInTwips(FxOrder, 0, 0, 4530, 6000);
    FxOrder->setPicture(QPixmap::fromImage(AboutArtwork::product(FxOrder->size())));

    QFont arial(QStringLiteral("Arial"));
    arial.setStyleHint(QFont::SansSerif);
    arial.setPointSize(8);

    Command1 = new GraphicalButton(this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setFont(arial);
    Command1->setAccessibleName(QStringLiteral("System Info"));
    Command1->setPicture(QPixmap::fromImage(AboutArtwork::systemInfoButton()));
    placeInTwips(Command1, 1290, 5430, 1491, 348);

    OK = new GraphicalButton(this);
    OK->setObjectName(QStringLiteral("OK"));
    OK->setFont(arial);
    OK->setText(QStringLiteral("OK"));
    OK->setPicture(QPixmap::fromImage(AboutArtwork::okButton()));
    placeInTwips(OK, 2880, 5430, 1491, 348);

    connect(Command1, &QAbstractButton::clicked, this, &About::Command1_Click);
    connect(OK, &QAbstractButton::clicked, this, &About::OK_Click);
    OK->setFocus();
}

About::~About() = default;

void About::OK_Click()
{
    accept();
}

void About::Command1_Click()
{
    StartSysInfo();
}

const QStringList &About::systemInfoDesktopIds()
{
    // the information centres first, then the system monitors that show the system's details
    static const QStringList ids{
        QStringLiteral("hardinfo2.desktop"),
        QStringLiteral("hardinfo.desktop"),
        QStringLiteral("org.kde.kinfocenter.desktop"),
        QStringLiteral("org.gnome.SystemMonitor.desktop"),
        QStringLiteral("gnome-system-monitor.desktop"),
        QStringLiteral("mate-system-monitor.desktop"),
    };
    return ids;
}

void About::StartSysInfo()
{
    try {
        if (hasRegistry()) {
            startRegisteredTool();
        } else {
            startDesktopTool();
        }
        return;
    } catch (const Unstartable &) {
    } catch (const RuntimeError &) {
    } catch (const std::exception &) {
    }
    msgBox(Unavailable, 0, ProgramTitle);
}

bool About::GetKeyValue(uint32_t KeyRoot, const QString &KeyName, const QString &SubKeyRef, QString &KeyVal)
{
    Registry::Key key = 0;
    if (Registry::openKey(KeyRoot, KeyName, &key) != Registry::Code::Success) {
        KeyVal.clear();
        return false;
    }
    char buffer[ValueBufferSize] = {};
    uint32_t size = ValueBufferSize;
    uint32_t type = 0;
    // a value longer than the buffer fails here too
    if (Registry::queryValue(key, SubKeyRef, &type, buffer, &size) != Registry::Code::Success) {
        KeyVal.clear();
        Registry::closeKey(key);
        return false;
    }
    // a text stored with its terminating zero ends in it; one stored without keeps every byte
    const qsizetype kept = size > 0 && buffer[size - 1] == '\0' ? qsizetype(size) - 1 : qsizetype(size);
    switch (type) {
    case TextType:
        KeyVal = QString::fromUtf8(buffer, kept);
        break;
    case NumberType: {
        // little-endian whatever the machine; a shorter value reads the buffer's zeros after it
        const uint32_t bits
            = uint32_t(uchar(buffer[0])) | uint32_t(uchar(buffer[1])) << 8 | uint32_t(uchar(buffer[2])) << 16 | uint32_t(uchar(buffer[3])) << 24;
        KeyVal = QString::number(int32_t(bits));
        break;
    }
    default:
        // a type the tool's lookup has no use for leaves the text as it was
        break;
    }
    Registry::closeKey(key);
    return true;
}
