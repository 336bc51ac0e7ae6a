#include "formtesting.h"

#include "app/mainwindow.h"
#include "app/startm.h"
#include "catalogue/listing.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/messagebox.h"
#include "platform/runtime.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

MsgBoxRecorder::MsgBoxRecorder(int answer) : m_answer(answer)
{
    setMsgBoxHook([this](const QString &text, int style, const QString &title) {
        asked.append({text, style, title});
        return m_answer;
    });
}

MsgBoxRecorder::~MsgBoxRecorder()
{
    setMsgBoxHook(nullptr);
}

FormFixture::FormFixture(int boxAnswer) : m_tmp(std::make_unique<QTemporaryDir>()), m_boxes(std::make_unique<MsgBoxRecorder>(boxAnswer))
{
    if (!m_tmp->isValid()) {
        QFAIL("cannot make the temporary root folder");
    }
    m_root = QDir(m_tmp->path()).canonicalPath();
    resetDrives(m_root);
    MainWindow::setSettingsFileForTesting(m_root + QStringLiteral("/quorlen.ini"));
}

FormFixture::FormFixture(const QString &root, int boxAnswer) : m_root(root), m_boxes(std::make_unique<MsgBoxRecorder>(boxAnswer))
{
    resetDrives(m_root);
    MainWindow::setSettingsFileForTesting(m_root + QStringLiteral("/quorlen.ini"));
}

FormFixture::~FormFixture()
{
    closeForm();
    m_boxes.reset();
    MainWindow::setSettingsFileForTesting(QString());
    resetDrives(QStringLiteral("/"));
    if (m_tmp) {
        removeTestTree(m_root);
        m_tmp.reset();
    }
}

MainWindow *FormFixture::buildForm(FormSteps steps)
{
    m_form.reset();
    m_form = std::make_unique<MainWindow>();
    if (steps.load) {
        m_form->Form_Load();
    }
    if (steps.show) {
        m_form->show();
    }
    return m_form.get();
}

MainWindow *FormFixture::startProgram(const StartTarget &target)
{
    m_form.reset();
    Main(target);
    m_form.reset(MainWindow::instance());
    return m_form.get();
}

void FormFixture::closeForm()
{
    m_form.reset();
}

EndProgramRecorder::EndProgramRecorder()
{
    Runtime::setEndProgramHook([this] { ++calls; });
}

EndProgramRecorder::~EndProgramRecorder()
{
    Runtime::setEndProgramHook(nullptr);
}

YieldHook::YieldHook(std::function<void()> hook)
{
    Runtime::setYieldHook(std::move(hook));
}

YieldHook::~YieldHook()
{
    Runtime::setYieldHook(nullptr);
}

void makeTestFolder(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(FileName::encode(path).toStdString()), error);
    if (error) {
        QFAIL(qPrintable(QStringLiteral("cannot make folder ") + path));
    }
}

void removeTestTree(const QString &path)
{
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(FileName::encode(path).toStdString()), error);
}

void writeTestFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray raw = FileName::encode(path);
    const qsizetype slash = raw.lastIndexOf('/');
    if (slash > 0) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(raw.left(slash).toStdString()), error);
    }
    FILE *f = fopen(raw.constData(), "wb");
    if (!f) {
        QFAIL(qPrintable(QStringLiteral("cannot write ") + path));
    }
    fwrite(bytes.constData(), 1, size_t(bytes.size()), f);
    fclose(f);
}

void writeTestScript(const QString &path, const QByteArray &body)
{
    writeTestFile(path, body);
    if (chmod(FileName::encode(path).constData(), 0700) != 0) {
        QFAIL(qPrintable(QStringLiteral("cannot make executable ") + path));
    }
}

QByteArray recordingScript(const QByteArray &label, const QString &record)
{
    const QByteArray to = FileName::encode(record);
    return "#!/bin/sh\nprintf '%s|%s|%s\\n' '" + label + "' \"$*\" \"$(pwd)\" > '" + to + ".part' && mv '" + to + ".part' '" + to + "'\n";
}

QByteArray waitForRecord(const QString &record)
{
    const QByteArray path = FileName::encode(record);
    QDeadlineTimer deadline(10000);
    while (access(path.constData(), F_OK) != 0 && !deadline.hasExpired()) {
        QTest::qWait(10);
    }
    QByteArray content;
    if (FILE *f = fopen(path.constData(), "rb")) {
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0;) {
            content.append(buffer, qsizetype(got));
        }
        fclose(f);
    }
    return content;
}

bool noChildLeftUnreaped()
{
    siginfo_t info{};
    // WNOWAIT only looks: the child stays to be reaped by its owner
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return true; // no children at all
    }
    return info.si_pid == 0;
}

void enterFolder(MainWindow &form, const QString &folder)
{
    Drives &drives = Drives::instance();
    const QString drive = drives.driveOf(folder);
    drives.setCurrentDrive(drive);
    drives.changeFolder(folder);
    form.Drive1->setDrive(drive);
}

void openListEntry(MainWindow &form, int index, const QString &how, const QString &typedPath)
{
    ListViewControl *list = form.ListView1;
    if (how == QLatin1String("double")) {
        const QPoint at = list->visualRect(list->rows()->index(index)).center();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    } else if (how == QLatin1String("enter")) {
        list->setSelectedItem(index);
        QTest::keyClick(list, Qt::Key_Return);
    } else {
        form.listing().View(typedPath);
    }
}

void verifyListedOnDrive(const MainWindow &form, const QString &folder, const QString &drive)
{
    QCOMPARE(form.Dir1->path(), folder);
    QCOMPARE(form.windowTitle(), QStringLiteral("Vexmira  [%1]").arg(folder));
    QCOMPARE(form.CurrentFolder, Listing::folderPrefix(folder));
    QCOMPARE(form.Drive1->drive(), drive);
    QCOMPARE(Drives::instance().currentDrive(), drive);
    QCOMPARE(Drives::instance().folderOf(drive), folder);
    QCOMPARE(FileOps::workingFolder(), folder);
}

void resetDrives(const QString &workingFolder)
{
    FileOps::setWorkingFolder(workingFolder);
    qunsetenv("PWD");
    Drives::instance().setVolumesForTesting({});
    Drives::instance().setAvailabilityHookForTesting(nullptr);
    Drives::instance().reset();
}

QStringList listRows(const MainWindow &form)
{
    QStringList rows;
    const ListViewControl *list = form.ListView1;
    for (int i = 0; i < list->itemCount(); ++i) {
        rows.append(QStringLiteral("%1|%2|%3").arg(list->itemIcon(i)).arg(list->subItemText(i, 1), list->itemText(i)));
    }
    return rows;
}
