// vexmira-probe: drives the program's real code paths from the command line, headless, for
// diagnosis, benchmarks and checks from outside. The program itself takes no arguments.
#include "app/workrun.h"
#include "catalogue/classify.h"
#include "catalogue/listing.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/runtimeerror.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {
int usage()
{
    std::fputs("usage: vexmira-probe list DIR [PATTERN]\n"
               "       vexmira-probe classify NAME...\n"
               "       vexmira-probe screenshot OUT.png [DIR]\n",
               stderr);
    return 2;
}

void writeLine(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
}

QString argumentName(const char *arg)
{
    return FileName::decode(arg, qsizetype(strlen(arg)));
}

// Makes folder the current folder of its drive and that drive the current one.
void enterFolder(WorkRun &form, const QString &folder)
{
    const QString absolute = FileOps::absolutePath(folder, FileOps::workingFolder());
    Drives &drives = Drives::instance();
    const QString drive = drives.driveOf(absolute);
    drives.setCurrentDrive(drive);
    drives.changeFolder(absolute);
    form.Drive1->setDrive(drive);
}

int list(int argc, char **argv)
{
    if (argc < 3) {
        return usage();
    }
    WorkRun form;
    try {
        enterFolder(form, argumentName(argv[2]));
    } catch (const RuntimeError &error) {
        std::fprintf(stderr, "error %d: %s\n", error.number(), error.what());
        return 1;
    }
    if (argc > 3) {
        form.File1->setPattern(argumentName(argv[3]));
    }
    form.listing().View(QString());
    ListViewControl *rows = form.ListView1;
    for (int i = 0; i < rows->itemCount(); ++i) {
        QByteArray line = QByteArray::number(rows->itemIcon(i));
        line += '\t' + rows->subItemText(i, 1).toUtf8();
        line += '\t' + rows->subItemText(i, 2).toUtf8();
        line += '\t' + FileName::printable(rows->itemText(i));
        writeLine(line);
    }
    writeLine("status\t" + form.ObjectCountText.toUtf8() + '\t' + form.ByteTotalText.toUtf8());
    return 0;
}

int classify(int argc, char **argv)
{
    for (int i = 2; i < argc; ++i) {
        writeLine(QByteArray::number(ClassifyListFile(argumentName(argv[i])).picture()));
    }
    return 0;
}

int screenshot(int argc, char **argv)
{
    if (argc < 3) {
        return usage();
    }
    // the listing changes the working folder: take the output's place first
    const QString out = QFileInfo(argumentName(argv[2])).absoluteFilePath();
    auto *form = new WorkRun;
    form->Show();
    form->resize(900, 560);
    if (argc > 3) {
        try {
            enterFolder(*form, argumentName(argv[3]));
        } catch (const RuntimeError &error) {
            std::fprintf(stderr, "error %d: %s\n", error.number(), error.what());
            return 1;
        }
    }
    form->listing().ListView();
    int result = 1;
    QTimer::singleShot(1500, form, [&] {
        if (qEnvironmentVariableIsSet("VEXMIRA_PROBE_GEOMETRY")) {
            for (QWidget *w : form->findChildren<QWidget *>()) {
                if (!w->objectName().isEmpty()) {
                    std::fprintf(stderr,
                                 "%s %d,%d %dx%d %s\n",
                                 qPrintable(w->objectName()),
                                 w->x(),
                                 w->y(),
                                 w->width(),
                                 w->height(),
                                 w->isVisible() ? "shown" : "hidden");
                }
            }
        }
        result = form->grab().save(out) ? 0 : 1;
        QCoreApplication::exit(0);
    });
    QApplication::exec();
    return result;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        return usage();
    }
    const QByteArray command = argv[1];
    if (command != "screenshot" && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (command == "list") {
        return list(argc, argv);
    }
    if (command == "classify") {
        return classify(argc, argv);
    }
    if (command == "screenshot") {
        return screenshot(argc, argv);
    }
    return usage();
}
