// The About box and its System Info button: the registry value reader, the search for the system
// information tool in a Wine prefix's machine hive (or the desktop's own tool where there is no
// registry), the start of what it finds, and the box's own behaviour.

#include "companions/about.h"
#include "companions/aboutbox.h"
#include "controls/graphicalbutton.h"
#include "controls/picturebox.h"
#include "platform/programstart.h"
#include "platform/registry.h"
#include "platform/runtime.h"
#include "support/formtesting.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace {
const QString Unavailable = u"System Information Is Unavailable At This Time"_s;
const QString ValuesKey = u"Software\\Vexmira\\Values"_s;
const QString ToolFolder = u"C:\\Program Files\\Common Files\\Microsoft Shared\\MSInfo"_s;
// Where Wine keeps that folder: names as the installer wrote them, compared case-insensitively.
const QString ToolFolderOnDisk = u"drive_c/Program Files/Common Files/Microsoft Shared/MSInfo"_s;

// Text as the hive file escapes it: backslashes and quotes behind a backslash.
QByteArray escaped(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace("\\", "\\\\");
    bytes.replace("\"", "\\\"");
    return bytes;
}

// One key of a machine hive as Wine writes it, with its value lines.
QByteArray key(const QString &path, const QList<QByteArray> &values)
{
    QByteArray block = "\n[" + escaped(path) + "] 1766000000\n#time=1dc70a1b2c3d4e5\n";
    for (const QByteArray &value : values) {
        block += value + '\n';
    }
    return block;
}

QByteArray text(const QString &name, const QString &value)
{
    return '"' + escaped(name) + "\"=\"" + escaped(value) + '"';
}

// A value written in the hex form, as Wine writes one without its terminator: UTF-16LE units,
// 25 bytes a line, continued with a backslash.
QByteArray hexValue(const QString &name, int type, const QByteArray &data)
{
    QByteArray line = '"' + escaped(name) + "\"=hex(" + QByteArray::number(type, 16) + "):";
    for (qsizetype i = 0; i < data.size(); ++i) {
        line += QByteArray::number(uchar(data[i]), 16).rightJustified(2, '0');
        if (i + 1 < data.size()) {
            line += ',';
            if ((i + 1) % 25 == 0) {
                line += "\\\n  ";
            }
        }
    }
    return line;
}

QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

QByteArray machineHive(const QByteArray &keys)
{
    return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n" + keys;
}

// The values GetKeyValue is read against.
QByteArray valuesHive()
{
    const QString long1023(1023, u'x');
    const QString long1024(1024, u'y');
    return machineHive(key(ValuesKey,
                           {
                               text(u"Terminated"_s, u"hello world"_s),
                               hexValue(u"Unterminated"_s, 1, utf16(u"hello world"_s)),
                               text(u"Accented"_s, u"caf\u00e9 cr\u00e8me"_s),
                               text(u"Empty"_s, QString()),
                               text(u"Fills the buffer"_s, long1023),
                               hexValue(u"Fills it unterminated"_s, 1, utf16(long1024)),
                               text(u"One byte over"_s, long1024),
                               "\"Minus two\"=dword:fffffffe",
                               "\"Largest\"=dword:7fffffff",
                               "\"Smallest\"=dword:80000000",
                               "\"Byte order\"=dword:00000102",
                               hexValue(u"Dword as hex"_s, 4, QByteArray("\x01\x02\x00\x00", 4)),
                               "\"Expandable\"=str(2):\"%SystemRoot%\\\\system32\"",
                               "\"Binary\"=hex:01,02,03",
                           }));
}

// A script the tool's start runs: it records its arguments and folder in the file record.
void writeTool(const QString &path, const QString &record)
{
    writeTestScript(path, recordingScript("tool", record));
}

// Every start the program-start service makes while it lives.
class StartRecorder
{
public:
    StartRecorder()
    {
        ProgramStart::setStartObserver([this](const ProgramStart::Start &start) { starts.append(start); });
    }
    ~StartRecorder() { ProgramStart::setStartObserver(nullptr); }
    StartRecorder(const StartRecorder &) = delete;
    StartRecorder &operator=(const StartRecorder &) = delete;

    QList<ProgramStart::Start> starts;
};

// Closes any About box left up after ten seconds, so that a test that fails to close its box
// fails instead of hanging.
class FailSafe
{
public:
    FailSafe()
    {
        QTimer::singleShot(10000, &m_context, [this]() {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<About *>(widget); box && box->isVisible()) {
                    m_fired = true;
                    box->reject();
                }
            }
        });
    }
    bool fired() const { return m_fired; }

private:
    QObject m_context;
    bool m_fired = false;
};

// Sets an environment variable while it lives, and puts back what was there.
class EnvironmentValue
{
public:
    EnvironmentValue(const char *name, const QByteArray &value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentValue()
    {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};
} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getKeyValue_data();
    void getKeyValue();
    void getKeyValueOfMissingKeys();
    void startSysInfo_data();
    void startSysInfo();
    void damagedHive_data();
    void damagedHive();
    void desktopToolWithoutRegistry_data();
    void desktopToolWithoutRegistry();

    void boxIsModalWithCaptionAndIcon();
    void systemInfoLeavesTheBoxOpen();
    void boxLayout();

private:
    void writeHive(const QByteArray &content);
    QString prefixPath(const QString &relative) const { return m_prefix + u'/' + relative; }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_prefix;
    QString m_record;
    std::unique_ptr<EnvironmentValue> m_winePrefix;
    std::unique_ptr<EnvironmentValue> m_dataHome;
    std::unique_ptr<EnvironmentValue> m_dataDirs;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
};

void TestAbout::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString root = QDir(m_dir->path()).canonicalPath();
    m_prefix = root + u"/prefix"_s;
    m_record = root + u"/started"_s;
    makeTestFolder(prefixPath(u"drive_c"_s));
    m_winePrefix = std::make_unique<EnvironmentValue>("WINEPREFIX", QFile::encodeName(m_prefix));
    // the desktop's entries are the test's own, none of this machine's
    m_dataHome = std::make_unique<EnvironmentValue>("XDG_DATA_HOME", QFile::encodeName(root + u"/home-share"_s));
    m_dataDirs = std::make_unique<EnvironmentValue>("XDG_DATA_DIRS", QFile::encodeName(root + u"/share"_s));
    m_boxes = std::make_unique<MsgBoxRecorder>();
}

void TestAbout::cleanup()
{
    m_boxes.reset();
    m_dataDirs.reset();
    m_dataHome.reset();
    m_winePrefix.reset();
    m_dir.reset();
}

void TestAbout::writeHive(const QByteArray &content)
{
    writeTestFile(prefixPath(u"system.reg"_s), content);
}

void TestAbout::getKeyValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("expected");

    // a text stored with its terminator (12 bytes) and the same without it (11 bytes)
    QTest::newRow("text with terminator") << u"Terminated"_s << true << u"hello world"_s;
    QTest::newRow("text without terminator") << u"Unterminated"_s << true << u"hello world"_s;
    QTest::newRow("text beyond ASCII") << u"Accented"_s << true << u"caf\u00e9 cr\u00e8me"_s;
    QTest::newRow("empty text") << u"Empty"_s << true << QString();
    // 1023 characters and the terminator fill the 1024 bytes; so do 1024 without one
    QTest::newRow("text filling the buffer") << u"Fills the buffer"_s << true << QString(1023, u'x');
    QTest::newRow("unterminated text filling the buffer") << u"Fills it unterminated"_s << true << QString(1024, u'y');
    QTest::newRow("text over the buffer") << u"One byte over"_s << false << QString();
    QTest::newRow("dword negative") << u"Minus two"_s << true << u"-2"_s;
    QTest::newRow("dword largest") << u"Largest"_s << true << u"2147483647"_s;
    QTest::newRow("dword smallest") << u"Smallest"_s << true << u"-2147483648"_s;
    QTest::newRow("dword byte order") << u"Byte order"_s << true << u"258"_s;
    QTest::newRow("dword in hex form") << u"Dword as hex"_s << true << u"513"_s;
    // types the lookup has no use for: read, but the text stays what it was
    QTest::newRow("expandable text") << u"Expandable"_s << true << u"before"_s;
    QTest::newRow("binary") << u"Binary"_s << true << u"before"_s;
    QTest::newRow("missing value") << u"Absent"_s << false << QString();
}

void TestAbout::getKeyValue()
{
    QFETCH(QString, value);
    QFETCH(bool, read);
    QFETCH(QString, expected);

    writeHive(valuesHive());
    QString keyVal = u"before"_s;
    QCOMPARE(About::GetKeyValue(Registry::Root::LocalMachine, ValuesKey, value, keyVal), read);
    QCOMPARE(keyVal, expected);
}

void TestAbout::getKeyValueOfMissingKeys()
{
    writeHive(valuesHive());
    QString keyVal = u"before"_s;
    QVERIFY(!About::GetKeyValue(Registry::Root::LocalMachine, u"Software\\Vexmira\\Elsewhere"_s, u"Terminated"_s, keyVal));
    QVERIFY(keyVal.isEmpty());
    // the values' key exists only under the machine root
    keyVal = u"before"_s;
    QVERIFY(!About::GetKeyValue(Registry::Root::CurrentUser, ValuesKey, u"Terminated"_s, keyVal));
    QVERIFY(keyVal.isEmpty());
    // a handle that is no root
    keyVal = u"before"_s;
    QVERIFY(!About::GetKeyValue(0x1234, ValuesKey, u"Terminated"_s, keyVal));
    QVERIFY(keyVal.isEmpty());
    // no key stays open behind a failure: the same read succeeds right after
    QVERIFY(About::GetKeyValue(Registry::Root::LocalMachine, ValuesKey, u"Terminated"_s, keyVal));
    QCOMPARE(keyVal, u"hello world"_s);
}

void TestAbout::startSysInfo_data()
{
    QTest::addColumn<QByteArray>("hive");
    QTest::addColumn<QStringList>("tools"); // scripts to write, relative to the prefix
    QTest::addColumn<QStringList>("plainFiles"); // files that are no programs
    QTest::addColumn<QString>("started"); // relative to the prefix; empty: the message instead

    const QString firstKey = u"Software\\Microsoft\\Shared Tools\\MSINFO"_s;
    const QString secondKey = u"Software\\Microsoft\\Shared Tools Location"_s;
    const QByteArray secondToTool = key(secondKey, {text(u"MSINFO"_s, ToolFolder)});
    // the file as Wine's installers leave it: in lower case, found whatever case the path asks for
    const QString tool = ToolFolderOnDisk + u"/msinfo32.exe"_s;

    QTest::newRow("second key, tool in its folder") << machineHive(secondToTool) << QStringList{tool} << QStringList() << tool;
    QTest::newRow("second key, folder without the tool") << machineHive(secondToTool) << QStringList() << QStringList() << QString();
    QTest::newRow("second key, the tool's name a folder")
        << machineHive(secondToTool) << QStringList() << QStringList{ToolFolderOnDisk + u"/MSINFO32.EXE/inside"_s} << QString();
    QTest::newRow("second key naming no folder of the prefix")
        << machineHive(key(secondKey, {text(u"MSINFO"_s, u"Q:\\MSInfo"_s)})) << QStringList{tool} << QStringList() << QString();
    QTest::newRow("second key with a number") << machineHive(key(secondKey, {"\"MSINFO\"=dword:00000001"})) << QStringList{tool} << QStringList() << QString();

    // the first key wins over the second, and a tool it names that is gone is not looked for in
    // the second's folder
    QTest::newRow("first key") << machineHive(key(firstKey, {text(u"PATH"_s, u"C:\\Tools\\Info.exe"_s)}) + secondToTool)
                               << QStringList{u"drive_c/Tools/Info.exe"_s, tool} << QStringList() << u"drive_c/Tools/Info.exe"_s;
    QTest::newRow("first key naming a missing file") << machineHive(key(firstKey, {text(u"PATH"_s, u"C:\\Tools\\Gone.exe"_s)}) + secondToTool)
                                                     << QStringList{tool} << QStringList() << QString();
    QTest::newRow("first key naming a file that cannot start") << machineHive(key(firstKey, {text(u"PATH"_s, u"C:\\Tools\\Info.exe"_s)}) + secondToTool)
                                                               << QStringList{tool} << QStringList{u"drive_c/Tools/Info.exe"_s} << QString();
    QTest::newRow("first key without its value") << machineHive(key(firstKey, {text(u"Other"_s, u"C:\\Tools\\Info.exe"_s)}) + secondToTool) << QStringList{tool}
                                                 << QStringList() << tool;
    QTest::newRow("neither key") << machineHive(key(u"Software\\Other"_s, {text(u"PATH"_s, u"C:\\Tools\\Info.exe"_s)})) << QStringList{tool} << QStringList()
                                 << QString();
}

void TestAbout::startSysInfo()
{
    QFETCH(QByteArray, hive);
    QFETCH(QStringList, tools);
    QFETCH(QStringList, plainFiles);
    QFETCH(QString, started);

    writeHive(hive);
    for (const QString &tool : std::as_const(tools)) {
        writeTool(prefixPath(tool), m_record);
    }
    for (const QString &file : std::as_const(plainFiles)) {
        writeTestFile(prefixPath(file), "not a program\n");
    }
    StartRecorder recorder;
    About::StartSysInfo();

    if (started.isEmpty()) {
        QCOMPARE(recorder.starts.size(), 0);
        QCOMPARE(m_boxes->asked.size(), 1);
        QCOMPARE(m_boxes->asked[0].text, Unavailable);
        QCOMPARE(m_boxes->asked[0].style, 0); // OK alone, no icon
        QCOMPARE(m_boxes->asked[0].title, u"Vexmira"_s);
        QVERIFY(!QFile::exists(m_record));
        return;
    }
    QCOMPARE(m_boxes->asked.size(), 0);
    QCOMPARE(recorder.starts.size(), 1);
    QCOMPARE(QFile::decodeName(recorder.starts[0].program), prefixPath(started));
    QVERIFY(recorder.starts[0].arguments.isEmpty());
    // it really ran, in its own folder
    const QString folder = prefixPath(started).section(u'/', 0, -2);
    QCOMPARE(waitForRecord(m_record), "tool||" + QFile::encodeName(folder) + '\n');
}

void TestAbout::damagedHive_data()
{
    QTest::addColumn<QByteArray>("hive");

    const QByteArray whole = machineHive(key(u"Software\\Microsoft\\Shared Tools Location"_s, {text(u"MSINFO"_s, ToolFolder)}));
    QTest::newRow("cut inside the key line") << whole.left(whole.indexOf("Tools Location"));
    QTest::newRow("cut inside the value") << whole.left(whole.indexOf("Common Files"));
    QTest::newRow("header damaged") << QByteArray(whole).replace("REGISTRY", "REGSTRY");
    QTest::newRow("value without its closing quote") << QByteArray(whole).replace("MSInfo\"\n", "MSInfo\n");
    QByteArray noise(4096, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i) {
        noise[i] = char((i * 7919 + 13) % 251);
    }
    QTest::newRow("not text at all") << noise;
    QTest::newRow("empty file") << QByteArray();
}

void TestAbout::damagedHive()
{
    QFETCH(QByteArray, hive);

    writeHive(hive);
    writeTool(prefixPath(ToolFolderOnDisk + u"/msinfo32.exe"_s), m_record);
    QString keyVal = u"before"_s;
    QVERIFY(!About::GetKeyValue(Registry::Root::LocalMachine, u"Software\\Microsoft\\Shared Tools Location"_s, u"MSINFO"_s, keyVal));
    QVERIFY(keyVal.isEmpty());

    StartRecorder recorder;
    About::StartSysInfo();
    QCOMPARE(recorder.starts.size(), 0);
    QCOMPARE(m_boxes->asked.size(), 1);
    QCOMPARE(m_boxes->asked[0].text, Unavailable);
}

void TestAbout::desktopToolWithoutRegistry_data()
{
    QTest::addColumn<QStringList>("entries"); // "<folder>/<id>|<Exec>|<extra keys>"; $TOOL is the script
    QTest::addColumn<bool>("starts"); // else the message comes instead
    QTest::addColumn<QStringList>("arguments"); // those of the start

    QTest::newRow("hardinfo") << QStringList{u"share/hardinfo.desktop|$TOOL|"_s} << true << QStringList();
    QTest::newRow("arguments and field codes") << QStringList{u"share/hardinfo.desktop|$TOOL --sum \"two words\" 50%% %U|"_s} << true
                                               << QStringList{u"--sum"_s, u"two words"_s, u"50%"_s};
    QTest::newRow("the first accepted name wins") << QStringList{u"share/gnome-system-monitor.desktop|$TOOL monitor|"_s,
                                                                 u"share/org.kde.kinfocenter.desktop|$TOOL centre|"_s}
                                                  << true << QStringList{u"centre"_s};
    QTest::newRow("the user's entry hides the system's") << QStringList{u"home-share/hardinfo.desktop|$TOOL user|Hidden=true"_s,
                                                                        u"share/hardinfo.desktop|$TOOL system|"_s,
                                                                        u"share/mate-system-monitor.desktop|$TOOL mate|"_s}
                                                         << true << QStringList{u"mate"_s};
    QTest::newRow("an entry whose TryExec is missing")
        << QStringList{u"share/hardinfo2.desktop|$TOOL two|TryExec=/nonexistent/hardinfo2"_s, u"share/hardinfo.desktop|$TOOL one|"_s} << true
        << QStringList{u"one"_s};
    QTest::newRow("a program that is missing") << QStringList{u"share/hardinfo.desktop|/nonexistent/hardinfo|"_s} << false << QStringList();
    QTest::newRow("no accepted name") << QStringList{u"share/htop.desktop|$TOOL|"_s} << false << QStringList();
    QTest::newRow("no entries") << QStringList() << false << QStringList();
}

void TestAbout::desktopToolWithoutRegistry()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, starts);
    QFETCH(QStringList, arguments);

    // no system.reg: the prefix has no registry at all
    const QString root = m_prefix.section(u'/', 0, -2);
    const QString tool = root + u"/bin/info tool"_s;
    writeTool(tool, m_record);
    for (const QString &entry : std::as_const(entries)) {
        const QStringList parts = entry.split(u'|');
        QString exec = parts[1];
        exec.replace(u"$TOOL"_s, u'"' + tool + u'"');
        QByteArray content = "[Desktop Entry]\nType=Application\nName=Information\nExec=" + exec.toUtf8() + '\n';
        if (!parts[2].isEmpty()) {
            content += parts[2].toUtf8() + '\n';
        }
        content += "\n[Desktop Action Other]\nName=Other\nExec=/nonexistent/other\n";
        const QString folder = parts[0].section(u'/', 0, 0);
        writeTestFile(root + u'/' + folder + u"/applications/"_s + parts[0].section(u'/', 1), content);
    }

    StartRecorder recorder;
    About::StartSysInfo();

    if (!starts) {
        QCOMPARE(recorder.starts.size(), 0);
        QCOMPARE(m_boxes->asked.size(), 1);
        QCOMPARE(m_boxes->asked[0].text, Unavailable);
        return;
    }
    QCOMPARE(m_boxes->asked.size(), 0);
    QCOMPARE(recorder.starts.size(), 1);
    QCOMPARE(QFile::decodeName(recorder.starts[0].program), tool);
    QStringList started;
    for (const QByteArray &argument : std::as_const(recorder.starts[0].arguments)) {
        started.append(QFile::decodeName(argument));
    }
    QCOMPARE(started, arguments);
    QCOMPARE(waitForRecord(m_record), "tool|" + arguments.join(u' ').toUtf8() + '|' + QFile::encodeName(root + u"/bin"_s) + '\n');
}

void TestAbout::boxIsModalWithCaptionAndIcon()
{
    QWidget owner;
    QPixmap iconPicture(32, 32);
    iconPicture.fill(QColor(0x12, 0x34, 0x56));
    owner.setWindowIcon(QIcon(iconPicture));
    owner.show();

    // what the box was while it was up, read from inside its own event loop
    QPointer<About> box;
    bool visible = false;
    bool modal = false;
    QString caption;
    QRgb icon = 0;
    QTimer::singleShot(0, [&]() {
        box = qobject_cast<About *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        visible = box->isVisible();
        modal = box->isModal() && box->windowModality() == Qt::ApplicationModal;
        caption = box->windowTitle();
        icon = box->windowIcon().pixmap(32, 32).toImage().pixel(16, 16);
        QTest::mouseClick(box->OK, Qt::LeftButton);
    });
    const FailSafe failSafe;
    // returns only once the box is closed, by its OK button
    showAboutBox(&owner);
    QVERIFY(!failSafe.fired());
    QVERIFY(visible);
    QVERIFY(modal);
    QCOMPARE(caption, u"Vexmira"_s);
    QCOMPARE(icon, QColor(0x12, 0x34, 0x56).rgb());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!box); // gone with its close
}

void TestAbout::systemInfoLeavesTheBoxOpen()
{
    // a prefix whose registry names no tool: the button brings up the message
    writeHive(machineHive(key(u"Software\\Other"_s, {})));
    StartRecorder recorder;
    QWidget owner;
    owner.show();
    bool openAfterwards = false;
    qsizetype messages = 0;
    QTimer::singleShot(0, [&]() {
        About *box = qobject_cast<About *>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        QTest::mouseClick(box->Command1, Qt::LeftButton);
        messages = m_boxes->asked.size();
        QTest::qWait(20);
        openAfterwards = box->isVisible() && QApplication::activeModalWidget() == box;
        box->OK_Click();
    });
    const FailSafe failSafe;
    showAboutBox(&owner);
    QVERIFY(!failSafe.fired());
    QCOMPARE(messages, 1);
    QCOMPARE(m_boxes->asked[0].text, Unavailable);
    QVERIFY(openAfterwards);
    QCOMPARE(recorder.starts.size(), 0);
}

void TestAbout::boxLayout()
{
    About box;
    const float tx = Runtime::twipsPerPixelX();
    const float ty = Runtime::twipsPerPixelY();
    // the inner area of 4515 by 5985 twips, which the user cannot resize
    QCOMPARE(box.size(), QSize(int(std::lround(4515 / tx)), int(std::lround(5985 / ty))));
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QCOMPARE(box.FxOrder->geometry(), QRect(0, 0, int(std::lround(4530 / tx)), int(std::lround(6000 / ty))));
    QCOMPARE(box.Command1->geometry(),
             QRect(int(std::lround(1290 / tx)), int(std::lround(5430 / ty)), int(std::lround(1491 / tx)), int(std::lround(348 / ty))));
    QCOMPARE(box.OK->geometry(), QRect(int(std::lround(2880 / tx)), int(std::lround(5430 / ty)), int(std::lround(1491 / tx)), int(std::lround(348 / ty))));
    if (tx == 15 && ty == 15) {
        QCOMPARE(box.size(), QSize(301, 399));
        QCOMPARE(box.FxOrder->picture().size(), QSize(302, 400));
    }
    QCOMPARE(box.Command1->picture().size(), QSize(95, 20));
    QCOMPARE(box.OK->picture().size(), QSize(95, 20));
    QVERIFY(box.Command1->text().isEmpty());
    QCOMPARE(box.OK->text(), u"OK"_s);
    // the buttons stand on the artwork
    QVERIFY(box.FxOrder->geometry().contains(box.Command1->geometry()));
    QCOMPARE(box.childAt(box.Command1->geometry().center()), box.Command1);
    QCOMPARE(box.childAt(box.OK->geometry().center()), box.OK);
    QCOMPARE(box.childAt(QPoint(150, 100)), box.FxOrder);
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
