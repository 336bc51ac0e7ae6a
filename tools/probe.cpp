// vexmira-probe: drives the program's real code paths from the command line, headless, for
// diagnosis, benchmarks and checks from outside. The program itself takes no arguments.
#include "app/workrun.h"
#include "catalogue/classify.h"
#include "catalogue/listing.h"
#include "catalogue/thumbnails.h"
#include "controls/imagefiles.h"
#include "controls/richtextbox.h"
#include "controls/richtextbuilder.h"
#include "formats/runtimeerror.h"
#include "iconstrip/cexecicons.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/messagebox.h"
#include "preview/textviewers.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QSet>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

namespace {
int usage()
{
    std::fputs("usage: vexmira-probe list DIR [PATTERN]\n"
               "       vexmira-probe classify NAME...\n"
               "       vexmira-probe icons FILE [INDEX OUT.png]\n"
               "       vexmira-probe decode FILE OUT.png\n"
               "       vexmira-probe thumbs DIR\n"
               "       vexmira-probe screenshot OUT.png [DIR]\n"
               "       vexmira-probe text FILE FORMAT\n"
               "       vexmira-probe logvalue FILE\n",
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

// Makes the folder named by the argument the current folder of its drive and that drive the
// current one; says why on standard error when it cannot.
bool enterFolder(WorkRun &form, const char *argument)
{
    try {
        const QString folder = argumentName(argument);
        const QString absolute = FileOps::absolutePath(folder, FileOps::workingFolder());
        Drives &drives = Drives::instance();
        const QString drive = drives.driveOf(absolute);
        drives.setCurrentDrive(drive);
        drives.changeFolder(absolute);
        form.Drive1->setDrive(drive);
    } catch (const RuntimeError &error) {
        std::fprintf(stderr, "error %d: %s\n", error.number(), error.what());
        return false;
    }
    return true;
}

int list(int argc, char **argv)
{
    if (argc < 3) {
        return usage();
    }
    WorkRun form;
    form.Form_Load();
    if (!enterFolder(form, argv[2])) {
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

// The icon count of a file as the icon strip gives it; with an index and an output file, that
// icon as the strip draws it, 32 by 32 with its transparency.
int icons(int argc, char **argv)
{
    if (argc != 3 && argc != 5) {
        return usage();
    }
    int shown = 0;
    setMsgBoxHook([&](const QString &text, int, const QString &) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        ++shown;
        return 1;
    });
    const QString file = argumentName(argv[2]);
    CExecIcons strip;
    const int count = strip.CountIcons(file);
    std::printf("%d\n", count);
    if (argc == 3) {
        return 0;
    }
    bool ok = false;
    const int index = QByteArray(argv[3]).toInt(&ok);
    if (!ok || index < 0) {
        return usage();
    }
    if (index >= count) {
        std::fprintf(stderr, "no icon %d: the file has %d\n", index, count);
        return 1;
    }
    PictureBox box;
    box.setFrameShape(QFrame::NoFrame);
    box.resize(32, 32);
    strip.setContainer(&box);
    strip.ShowIcons(file, qint16(index + 1));
    if (shown > 0) {
        return 1;
    }
    return box.image().copy(0, 0, 32, 32).save(argumentName(argv[4]), "PNG") ? 0 : 1;
}

// An image file through the image view's loading (the decoding workers included), at its own size.
int decode(int argc, char **argv)
{
    if (argc != 4) {
        return usage();
    }
    try {
        const QImage image = ImageFiles::load(argumentName(argv[2]));
        return image.save(argumentName(argv[3]), "PNG") ? 0 : 1;
    } catch (const RuntimeError &error) {
        std::printf("error %d: %s\n", error.number(), error.description().toUtf8().constData());
        return 1;
    }
}

// A listing with "Image file preview" on, waiting for the small pictures.
int thumbs(int argc, char **argv)
{
    if (argc != 3) {
        return usage();
    }
    WorkRun form;
    form.Form_Load();
    if (!enterFolder(form, argv[2])) {
        return 1;
    }
    QSet<int> arrived;
    QObject::connect(&form.listing().thumbnails(), &Thumbnails::arrived, [&](int position, bool made) {
        if (made) {
            arrived.insert(position);
        }
    });
    form.FileView->trigger();
    form.listing().View(QString());
    const bool done = form.listing().thumbnails().waitForDone(60000);
    ListViewControl *rows = form.ListView1;
    for (int i = 0; i < rows->itemCount(); ++i) {
        const int picture = rows->itemIcon(i);
        QByteArray line = QByteArray::number(picture) + '\t';
        line += picture > 16 ? (arrived.contains(picture) ? "arrived" : "generic") : "-";
        line += '\t' + FileName::printable(rows->itemText(i));
        writeLine(line);
    }
    return done ? 0 : 1;
}

int classify(int argc, char **argv)
{
    for (int i = 2; i < argc; ++i) {
        writeLine(QByteArray::number(ClassifyListFile(argumentName(argv[i])).picture()));
    }
    return 0;
}

// Loads a file into Text1 as rich text (0) or plain text (1) and prints what it holds, then its
// background colour.
int text(int argc, char **argv)
{
    bool ok = false;
    const int format = argc == 4 ? QByteArray(argv[3]).toInt(&ok) : -1;
    if (!ok) {
        return usage();
    }
    WorkRun form;
    RichTextBox *box = form.Text1;
    try {
        box->LoadFile(argumentName(argv[2]), format);
    } catch (const RuntimeError &error) {
        std::printf("error %d: %s\n", error.number(), error.description().toUtf8().constData());
        return 1;
    }
    if (const QTextDocument *document = box->document()) {
        // each paragraph a line, each table row a line of tab-separated cells
        writeLine(RichTextBuilder::plainText(*document).toUtf8());
    } else {
        const QByteArray text = box->Text().toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        if (!text.isEmpty() && !text.endsWith('\n')) {
            std::fputc('\n', stdout);
        }
    }
    writeLine("backcolor\t" + QByteArray::number(box->BackColor()));
    return 0;
}

// The colour number that the companion file of a rich text file gives.
int logvalue(int argc, char **argv)
{
    if (argc != 3) {
        return usage();
    }
    try {
        std::printf("%.15g\n", TextViewers::ReadLogValue(argumentName(argv[2])));
        return 0;
    } catch (const RuntimeError &error) {
        std::printf("error %d: %s\n", error.number(), error.description().toUtf8().constData());
        return 1;
    }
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
        if (!enterFolder(*form, argv[3])) {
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
    if (command == "decode") {
        return decode(argc, argv);
    }
    if (command == "thumbs") {
        return thumbs(argc, argv);
    }
    if (command == "icons") {
        return icons(argc, argv);
    }
    if (command == "classify") {
        return classify(argc, argv);
    }
    if (command == "screenshot") {
        return screenshot(argc, argv);
    }
    if (command == "text") {
        return text(argc, argv);
    }
    if (command == "logvalue") {
        return logvalue(argc, argv);
    }
    return usage();
}
