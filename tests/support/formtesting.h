#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class MainWindow;
class QTemporaryDir;
struct StartTarget;

// Answers message boxes and records what they asked.
class MsgBoxRecorder
{
public:
    struct Asked
    {
        QString text;
        int style = 0;
        QString title;
    };

    explicit MsgBoxRecorder(int answer = 1);
    ~MsgBoxRecorder();
    MsgBoxRecorder(const MsgBoxRecorder &) = delete;
    MsgBoxRecorder &operator=(const MsgBoxRecorder &) = delete;

    void setAnswer(int answer) { m_answer = answer; }
    QList<Asked> asked;

private:
    int m_answer;
};

// What FormFixture::buildForm does beyond making the window.
struct FormSteps
{
    bool load = true; // Form_Load, as the program starts it
    bool show = true;
};

// A main window in a known state with what it needs around it, for a suite's init() and
// cleanup(): a root folder (a fresh temporary one unless given) that is the working folder and
// holds the settings file, the drives started again from it, and message boxes answered and
// recorded. Dropping it undoes all of that in order: the window first, then the boxes, the
// settings file, the drives, and last the temporary root with all it holds.
class FormFixture
{
public:
    // A fresh temporary root; message boxes answer boxAnswer.
    explicit FormFixture(int boxAnswer = 1);
    // An existing root that is left in place (a suite's own, shared by its tests).
    explicit FormFixture(const QString &root, int boxAnswer = 1);
    ~FormFixture();
    FormFixture(const FormFixture &) = delete;
    FormFixture &operator=(const FormFixture &) = delete;

    // Builds the window, dropping the one built before; it lives until closeForm or the end.
    MainWindow *buildForm(FormSteps steps = {});
    // Starts the program as it starts, with target, and keeps the window the start-up made,
    // dropping the one built before.
    MainWindow *startProgram(const StartTarget &target);
    // Drops the window now (what it asks while closing is then in boxes).
    void closeForm();

    MainWindow *form() const { return m_form.get(); }
    // The root folder (a temporary one with its links resolved).
    const QString &root() const { return m_root; }
    MsgBoxRecorder &boxes() { return *m_boxes; }

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_root;
    std::unique_ptr<MsgBoxRecorder> m_boxes;
    std::unique_ptr<MainWindow> m_form;
};

// Records what the desktop was asked to open, once installed with
// QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open").
class OpenRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// Counts the requests to end the program instead of ending it.
class EndProgramRecorder
{
public:
    EndProgramRecorder();
    ~EndProgramRecorder();
    EndProgramRecorder(const EndProgramRecorder &) = delete;
    EndProgramRecorder &operator=(const EndProgramRecorder &) = delete;

    int calls = 0;
};

// Runs a function at every yield of the event loop while it lives.
class YieldHook
{
public:
    explicit YieldHook(std::function<void()> hook);
    ~YieldHook();
    YieldHook(const YieldHook &) = delete;
    YieldHook &operator=(const YieldHook &) = delete;
};

// Writes bytes to a file, creating its folder; fails the test on error.
void writeTestFile(const QString &path, const QByteArray &bytes = QByteArray());
void makeTestFolder(const QString &path);
// Writes an executable shell script; fails the test on error.
void writeTestScript(const QString &path, const QByteArray &body);
// The body of a script that records that it ran, as one line "<label>|<arguments>|<working
// folder>" in the file record (written aside, then renamed into place, so it appears whole).
QByteArray recordingScript(const QByteArray &label, const QString &record);
// The record's content once it exists (waiting up to ten seconds); empty when it never appears.
QByteArray waitForRecord(const QString &record);
// Whether no child of this process has ended without being waited for (no zombie is left).
bool noChildLeftUnreaped();
// Removes a folder tree whatever bytes its names hold.
void removeTestTree(const QString &path);

// Makes folder the current folder of its drive and that drive current, and shows it in the
// drive box, as picking it would.
void enterFolder(MainWindow &form, const QString &folder);

// Opens entry index of the list as the user does: how is "double" (a double click on it),
// "enter" (Enter with it selected) or "typed" (typedPath handed to View in its place).
void openListEntry(MainWindow &form, int index, const QString &how, const QString &typedPath);

// Checks that the form lists folder as a folder of the volume drive: the caption and the folder
// texts name it, the drive box shows the volume, which is the current drive with folder as its
// current folder and the working folder. Check QTest::currentTestFailed() after it.
void verifyListedOnDrive(const MainWindow &form, const QString &folder, const QString &drive);

// Starts the drives again from the working folder (each test begins from a known state).
void resetDrives(const QString &workingFolder = QStringLiteral("/"));

// The rows of the list as "<picture>|<size>|<text>" lines, for comparing with a table.
QStringList listRows(const MainWindow &form);
