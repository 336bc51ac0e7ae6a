#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

// A program started from the bytes of its name and arguments, detached from this process (its own
// session, no shell), and watched until it ends so that it never stays behind as a zombie. The
// watch runs on the event loop and never blocks it. The object deletes itself once the program
// has ended.
class ChildWatch : public QObject
{
    Q_OBJECT
public:
    // Starts program with arguments (argument 0 is the program itself), working in folder (empty:
    // this process's working folder). With keepErrors the program's standard error is kept
    // (its first few kilobytes) and its standard output goes nowhere; otherwise both are
    // this process's. Fails with 53 when the program is missing, else 5; either way the message
    // names the program and says in plain words why it did not start.
    static ChildWatch *start(const QByteArray &program, const QList<QByteArray> &arguments, const QByteArray &folder, bool keepErrors);

    // Why the program file could not be started, in plain words, from the error the start or
    // the check of the file gave (an errno value).
    static QString startFailureReason(int error, const QByteArray &program);

    ~ChildWatch() override;

    pid_t pid() const { return m_pid; }
    // Stops keeping the standard error: from now on writes to it fail, also for the programs the
    // child started and that still hold it.
    void dropErrors();

Q_SIGNALS:
    // The program ended: its exit code, or -1 when a signal ended it; what it wrote to its
    // standard error while it was kept.
    void ended(int exitCode, const QByteArray &errors);

private:
    ChildWatch(pid_t pid, int errorFd);
    void poll();
    QByteArray takeErrors();

    pid_t m_pid;
    int m_pidFd = -1;
    int m_errorFd;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_timer = nullptr;
};
