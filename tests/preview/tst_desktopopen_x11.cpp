// Under X11 the desktop's registered program is asked through xdg-open: a recording xdg-open
// first on PATH shows what the program asked for.
#include "platform/programstart.h"
#include "support/formtesting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class TestDesktopOpen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void opensThroughXdgOpen()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs an X display");
        }
        QTemporaryDir tmp;
        const QString record = tmp.filePath(QStringLiteral("opened.txt"));
        const QString script = tmp.filePath(QStringLiteral("bin/xdg-open"));
        // the record appears whole: written aside, then renamed into place
        writeTestFile(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n").arg(record).toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", tmp.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));
        const QString document = tmp.filePath(QStringLiteral("letter.doc"));
        writeTestFile(document, "doc");

        ProgramStart::openWithRegisteredProgram(document);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString asked = QString::fromUtf8(file.readAll()).trimmed();
        QVERIFY2(asked == document || asked == QUrl::fromLocalFile(document).toString(), qPrintable(asked));
    }
};

QTEST_MAIN(TestDesktopOpen)
#include "tst_desktopopen_x11.moc"
