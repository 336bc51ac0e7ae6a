#pragma once

#include <QObject>
#include <QString>

// The common dialog control, for its help function: a help file, a help command and showing
// help. Help files open with the program the desktop registers for them.
class CommonDialog : public QObject
{
    Q_OBJECT
public:
    // The help engine's commands that matter here.
    enum HelpCommands : qint16
    {
        HelpContext = 1,
        HelpQuit = 2,
        HelpContents = 3,
    };

    explicit CommonDialog(QObject *parent = nullptr);

    QString HelpFile() const { return m_helpFile; }
    void setHelpFile(const QString &path) { m_helpFile = path; }
    qint16 HelpCommand() const { return m_helpCommand; }
    void setHelpCommand(qint16 command) { m_helpCommand = command; }

    // Opens the help file with the desktop's registered program and returns at once; the quit
    // command does nothing (the help window belongs to that program). Fails with 5 without a help
    // file and with 445 when there is no opener; an opener that fails later is reported as the
    // platform's open reports it.
    void ShowHelp();

private:
    QString m_helpFile;
    qint16 m_helpCommand = 0;
};
