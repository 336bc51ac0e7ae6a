// vexmira-probe: drives the program's real code paths from the command line, headless, for
// diagnosis, benchmarks and checks from outside. The program itself takes no arguments.
#include "app/mainwindow.h"
#include "catalogue/classify.h"
#include "catalogue/listing.h"
#include "catalogue/listinteractions.h"
#include "catalogue/thumbnails.h"
#include "controls/animationcontrol.h"
#include "controls/audiocontrol.h"
#include "controls/datacontrol.h"
#include "controls/datagrid.h"
#include "controls/richtextbox.h"
#include "controls/richtextbuilder.h"
#include "controls/videocontrol.h"
#include "formats/runtimeerror.h"
#include "iconstrip/cexecicons.h"
#include "platform/drives.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "platform/imagefiles.h"
#include "platform/mediabackend.h"
#include "platform/messagebox.h"
#include "platform/programstart.h"
#include "preview/mediaviewers.h"
#include "preview/preview.h"
#include "preview/textviewers.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {
int usage()
{
    std::fputs("usage: vexmira-probe list DIR [PATTERN]\n"
               "       vexmira-probe classify NAME...\n"
               "       vexmira-probe icons FILE [INDEX OUT.png]\n"
               "       vexmira-probe decode [--pause SECONDS] FILE OUT.png [FILE OUT.png ...]\n"
               "       vexmira-probe thumbs DIR\n"
               "       vexmira-probe screenshot OUT.png [DIR]\n"
               "       vexmira-probe text FILE FORMAT\n"
               "       vexmira-probe logvalue FILE\n"
               "       vexmira-probe preview FILE\n"
               "       vexmira-probe media FILE\n"
               "         plays FILE to its end (at most 10 s) on the control a preview would choose;\n"
               "         prints \"control\\t<name>\" (\"none\" when no control takes the file), the\n"
               "         device or format, then \"duration_ms\\t<n>\", \"video_frames\\t<n>\" and\n"
               "         \"audio\\tyes|no\", or \"error <number>: <description>\"\n"
               "       vexmira-probe table FILE\n"
               "         previews FILE as a table; prints \"table\\t<name>\" for each table of its\n"
               "         database in order, \"chosen\\t<name>\", then the grid's column names and\n"
               "         first 100 rows as CSV (lines end in LF), or \"error <number>: <description>\"\n"
               "       vexmira-probe walk DIR NAME...\n"
               "         lists DIR, then opens each NAME as a double click on its entry does\n"
               "         (a NAME with a \"/\" is a typed path); prints \"caption\\t<caption>\"\n"
               "         after the listing and after each NAME, \"branch\\t<name>\" for each\n"
               "         preview, \"error <number>: <description>\" for each error reported,\n"
               "         then the final list as list prints it\n",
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

// The file the argument names, as an absolute path; a null string, with the reason on standard
// error, when it cannot be made one.
QString absoluteArgument(const char *arg)
{
    try {
        return FileOps::absolutePath(argumentName(arg), FileOps::workingFolder());
    } catch (const RuntimeError &error) {
        std::fprintf(stderr, "error %d: %s\n", error.number(), error.what());
        return QString();
    }
}

// Makes the folder named by the argument the current folder of its drive and that drive the
// current one; says why on standard error when it cannot.
bool enterFolder(MainWindow &form, const QString &folder)
{
    try {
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

bool enterFolder(MainWindow &form, const char *argument)
{
    return enterFolder(form, argumentName(argument));
}

// The rows of the list, one a line (<picture>\t<size>\t<date>\t<name>), then the status texts.
void writeListing(const MainWindow &form)
{
    const ListViewControl *rows = form.ListView1;
    for (int i = 0; i < rows->itemCount(); ++i) {
        QByteArray line = QByteArray::number(rows->itemIcon(i));
        line += '\t' + rows->subItemText(i, 1).toUtf8();
        line += '\t' + rows->subItemText(i, 2).toUtf8();
        line += '\t' + FileName::printable(rows->itemText(i));
        writeLine(line);
    }
    writeLine("status\t" + form.ObjectCountText.toUtf8() + '\t' + form.ByteTotalText.toUtf8());
}

int list(int argc, char **argv)
{
    if (argc < 3) {
        return usage();
    }
    MainWindow form;
    form.Form_Load();
    if (!enterFolder(form, argv[2])) {
        return 1;
    }
    if (argc > 3) {
        form.File1->setPattern(argumentName(argv[3]));
    }
    form.listing().View(QString());
    writeListing(form);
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

// Image files through the image view's loading (the decoding workers included), at their own
// size: the pairs in order in this one process, so through the same kept workers, with a pause
// between them (a soak of the kept workers). One pair prints only its failure; several print a
// line each, "FILE<tab>ok" or "FILE<tab>error ...". The result is 1 when any pair failed.
int decode(int argc, char **argv)
{
    int first = 2;
    unsigned long pauseMs = 0;
    if (argc > 3 && std::strcmp(argv[2], "--pause") == 0) {
        char *end = nullptr;
        const double seconds = std::strtod(argv[3], &end);
        if (end == argv[3] || *end != '\0' || !(seconds >= 0) || seconds > 86400) {
            return usage();
        }
        pauseMs = static_cast<unsigned long>(seconds * 1000);
        first = 4;
    }
    if (argc - first < 2 || (argc - first) % 2 != 0) {
        return usage();
    }
    const bool several = argc - first > 2;
    int result = 0;
    for (int i = first; i < argc; i += 2) {
        if (i > first && pauseMs > 0) {
            QThread::msleep(pauseMs);
        }
        QByteArray line;
        try {
            const QImage image = ImageFiles::load(argumentName(argv[i]));
            line = image.save(argumentName(argv[i + 1]), "PNG") ? QByteArray("ok") : QByteArray("error: the picture could not be written");
        } catch (const RuntimeError &error) {
            line = "error " + QByteArray::number(error.number()) + ": " + error.description().toUtf8();
        }
        if (line != "ok") {
            result = 1;
        }
        if (several) {
            line = QByteArray(argv[i]) + '\t' + line;
        }
        if (several || line != "ok") {
            writeLine(line);
        }
        std::fflush(stdout);
    }
    return result;
}

// A listing with "Image file preview" on, waiting for the small pictures.
int thumbs(int argc, char **argv)
{
    if (argc != 3) {
        return usage();
    }
    MainWindow form;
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
    MainWindow form;
    RichTextBox *box = form.Text1;
    std::optional<RuntimeError> failure;
    QObject::connect(box, &RichTextBox::richTextFailed, box, [&](const RuntimeError &error) { failure = error; });
    try {
        box->LoadFile(argumentName(argv[2]), format);
        // rich text is made on a worker thread
        while (box->isLoading()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    } catch (const RuntimeError &error) {
        failure = error;
    }
    if (failure) {
        std::printf("error %d: %s\n", failure->number(), failure->description().toUtf8().constData());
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

QByteArray branchName(const std::optional<PreviewBranch> &branch)
{
    if (!branch) {
        return "none";
    }
    switch (*branch) {
    case PreviewBranch::PlayAudio:
        return "PlayAudio";
    case PreviewBranch::PlayMotion:
        return "PlayMotion";
    case PreviewBranch::ShowTable:
        return "ShowTable";
    case PreviewBranch::ShowImage:
        return "ShowImage";
    case PreviewBranch::ShowIconImage:
        return "ShowIconImage";
    case PreviewBranch::ShowText:
        return "ShowText";
    case PreviewBranch::ShowRichText:
        return "ShowRichText";
    case PreviewBranch::RunProgram:
        return "RunProgram";
    case PreviewBranch::ShowHelpFile:
        return "ShowHelpFile";
    case PreviewBranch::LinkObject:
        return "LinkObject";
    }
    return "none";
}

// Offscreen, the desktop services say on every open that they cannot open anything; the probe
// opens through its own start of the desktop's opener, so that remark only misleads.
QtMessageHandler previousMessageHandler = nullptr;

void dropDesktopServicesRemark(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.startsWith(QLatin1String("This plugin does not support")) && previousMessageHandler) {
        previousMessageHandler(type, context, message);
    }
}

// Prints what a preview starts (the exact bytes of the program and its arguments) or opens.
void observeStartsAndOpens()
{
    ProgramStart::setStartObserver([](const ProgramStart::Start &start) {
        QByteArray line = "started\t" + FileName::printable(FileName::decode(start.program));
        for (const QByteArray &argument : start.arguments) {
            line += '\t' + FileName::printable(FileName::decode(argument));
        }
        writeLine(line);
    });
    ProgramStart::setOpenObserver([](const QByteArray &url) { writeLine("opened\t" + url); });
}

// FILE previewed for real as a double click in the list would: its folder listed, then the entry
// viewed, not stepping. Prints the branch taken, what was started or opened, and every error
// reported, waiting a few seconds for an opener to end so that its failure shows too.
int preview(int argc, char **argv)
{
    if (argc != 3) {
        return usage();
    }
    previousMessageHandler = qInstallMessageHandler(dropDesktopServicesRemark);
    int errors = 0;
    setMsgBoxHook([](const QString &, int, const QString &) { return 1; });
    setReportObserver([&](int number, const QString &description) {
        writeLine("error " + QByteArray::number(number) + ": " + description.toUtf8());
        ++errors;
    });
    observeStartsAndOpens();

    const QString file = absoluteArgument(argv[2]);
    if (file.isNull()) {
        return 1;
    }
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    const QString name = file.mid(slash + 1);
    MainWindow form;
    form.Form_Load();
    if (!enterFolder(form, slash > 0 ? file.left(slash) : QStringLiteral("/"))) {
        return 1;
    }
    form.listing().View(QString());
    bool previewed = false;
    form.preview().setBranchObserver([&](std::optional<PreviewBranch> branch) {
        writeLine("branch\t" + branchName(branch));
        previewed = true;
    });
    form.listing().View(name);
    if (!previewed) {
        writeLine("branch\tnone"); // the entry was no file to preview
    }
    ProgramStart::waitForOpeners(10000);
    return errors > 0 ? 1 : 0;
}

// How long media plays at most before it is stopped and described as far as it got.
constexpr int MediaPlayLimitMs = 10000;

// FILE opened as a preview opens it, on the control the preview chooses by the extension and
// through the window's own controls, then played to its end headless. Prints the control, the
// device type or animation format it held when it opened the file, then the length, the frames
// shown and whether there is sound; or, when opening or playing fails, the error as the preview
// reports it. A file no control takes prints "control\tnone" only.
int media(int argc, char **argv)
{
    if (argc != 3) {
        return usage();
    }
    previousMessageHandler = qInstallMessageHandler(dropDesktopServicesRemark);
    setMsgBoxHook([](const QString &, int, const QString &) { return 1; });
    QByteArrayList errors;
    setReportObserver([&](int number, const QString &description) { errors << "error " + QByteArray::number(number) + ": " + description.toUtf8(); });

    const QString file = absoluteArgument(argv[2]);
    if (file.isNull()) {
        return 1;
    }
    const QString extension = Preview::previewExtension(file);
    const Preview::Choice choice = Preview::choose(extension, false);
    const bool sound = choice.branch == PreviewBranch::PlayAudio;
    const MediaViewers::Target motion = choice.branch == PreviewBranch::PlayMotion ? MediaViewers::choose(extension).target : MediaViewers::Target::None;
    if (!sound && motion == MediaViewers::Target::None) {
        writeLine("control\tnone");
        return 0;
    }

    MainWindow form;
    form.Form_Load();
    AudioControl *audio = sound ? (choice.wave ? form.AWAV : form.AMID) : nullptr;
    VideoControl *video = motion == MediaViewers::Target::Video ? form.VIDEO1 : nullptr;
    AnimationControl *animation = motion == MediaViewers::Target::Animation ? form.VIDEO2 : nullptr;

    QEventLoop loop;
    bool ended = false;
    const auto end = [&] {
        ended = true;
        loop.quit();
    };
    // an animation loops: one pass ends at its last frame; the first is shown when it opens
    int animationFrames = 0;
    if (audio) {
        QObject::connect(audio, &AudioControl::playbackEnded, &loop, end);
    } else if (video) {
        QObject::connect(video, &VideoControl::playbackEnded, &loop, end);
    } else {
        QObject::connect(animation, &AnimationControl::frameShown, &loop, [&](int index) {
            ++animationFrames;
            if (index == animation->frameCount() - 1 && animation->isPlaying()) {
                animation->stop();
                end();
            }
        });
        QObject::connect(animation, &AnimationControl::playbackFailed, &loop, [&](const QString &description) {
            errors << "error " + QByteArray::number(int(ErrorNumber::InvalidFileFormat)) + ": " + description.toUtf8();
            end();
        });
    }

    form.preview().PreView(file);
    const auto playing = [&] { return audio ? audio->isPlaying() : video ? video->isPlaying() : animation->isPlaying(); };
    const bool opened = audio ? !audio->audioFile().isEmpty() : video ? !video->videoFile().isEmpty() : !animation->animationFile().isEmpty();
    // a single frame is the whole animation as soon as it is open
    if (animation && opened && animation->frameCount() <= 1) {
        animation->stop();
        ended = true;
    }
    if (opened && errors.isEmpty() && !ended) {
        QElapsedTimer clock;
        clock.start();
        // the player may also stop without saying it ended (an error in the middle of the stream)
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            if (!playing() || clock.elapsed() >= MediaPlayLimitMs) {
                loop.quit();
            }
        });
        watch.start(50);
        loop.exec();
        if (!ended && clock.elapsed() >= MediaPlayLimitMs) {
            std::fprintf(stderr, "the media did not end within %d s\n", MediaPlayLimitMs / 1000);
        }
    }

    if (audio) {
        writeLine("control\t" + audio->objectName().toUtf8());
        writeLine("device\t" + audio->device().toUtf8());
    } else if (video) {
        writeLine("control\tVIDEO1");
        writeLine("device\t" + video->deviceType().toUtf8());
    } else {
        writeLine("control\tVIDEO2");
        writeLine("format\t" + animation->animationFormat().toUtf8());
    }
    if (!errors.isEmpty()) {
        writeLine(errors.first());
        return 1;
    }
    if (!opened) {
        // nothing was reported, yet the control holds nothing: say so rather than describe nothing
        writeLine("error " + QByteArray::number(int(ErrorNumber::InvalidFileFormat)) + ": the control did not open the file");
        return 1;
    }
    qint64 duration = 0;
    int frames = 0;
    bool hasSound = false;
    if (audio) {
        duration = audio->duration();
        hasSound = true;
        audio->stop();
    } else if (video) {
        duration = video->duration();
        frames = video->framesShown();
        hasSound = video->clip().hasAudio;
        video->stop();
    } else {
        duration = animation->duration();
        frames = animationFrames;
        animation->stop();
    }
    writeLine("duration_ms\t" + QByteArray::number(duration));
    writeLine("video_frames\t" + QByteArray::number(frames));
    writeLine(QByteArray("audio\t") + (hasSound ? "yes" : "no"));
    return 0;
}

// One field of a CSV line: quoted when it holds a comma, a quote or a line end, its quotes doubled.
QByteArray csvField(const QString &text)
{
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\r') || field.contains('\n')) {
        field.replace("\"", "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

// How many rows of the chosen table `table` prints.
constexpr int TableRowsShown = 100;

// FILE previewed as the preview dispatches it, on the window's own data control and grid; then
// the tables of its database, the table chosen and the grid's cells as CSV.
int table(int argc, char **argv)
{
    if (argc != 3) {
        return usage();
    }
    setMsgBoxHook([](const QString &, int, const QString &) { return 1; });
    QByteArrayList errors;
    setReportObserver([&](int number, const QString &description) { errors << "error " + QByteArray::number(number) + ": " + description.toUtf8(); });
    const QString file = absoluteArgument(argv[2]);
    if (file.isNull()) {
        return 1;
    }
    MainWindow form;
    form.Form_Load();
    form.preview().PreView(file);
    if (!errors.isEmpty()) {
        writeLine(errors.first());
        return 1;
    }
    if (!form.Data1->hasDatabase()) {
        // the file went to no table viewer
        writeLine("error " + QByteArray::number(int(ErrorNumber::ObjectNotSet)) + ": " + RuntimeError(ErrorNumber::ObjectNotSet).description().toUtf8());
        return 1;
    }
    const TableDefs tables = form.Data1->Database().TableDefs();
    for (int i = 0; i < tables.Count(); ++i) {
        writeLine("table\t" + tables.Item(i).Name().toUtf8());
    }
    writeLine("chosen\t" + form.Data1->RecordSource().toUtf8());
    const DataGrid &grid = *form.DBGrid1;
    const QAbstractItemModel &model = *grid.model();
    if (model.columnCount() == 0) {
        return 0;
    }
    const auto line = [&](const std::function<QString(int)> &cell) {
        QByteArray text;
        for (int c = 0; c < model.columnCount(); ++c) {
            text += (c > 0 ? "," : "") + csvField(cell(c));
        }
        writeLine(text);
    };
    line([&](int c) { return model.headerData(c, Qt::Horizontal).toString(); });
    for (qint64 r = 0; r < std::min<qint64>(grid.tableRowCount(), TableRowsShown); ++r) {
        line([&](int c) { return grid.cellText(r, c); });
    }
    return 0;
}

// The entry of the list whose text is exactly name, or -1.
int entryNamed(const ListViewControl &list, const QString &name)
{
    for (int i = 0; i < list.itemCount(); ++i) {
        if (list.itemText(i) == name) {
            return i;
        }
    }
    return -1;
}

// DIR listed as picking its drive and folder would, then each NAME opened in turn as a double click
// on its entry does (a folder is entered, a file previewed); a NAME with a "/" is a path typed
// for an entry (relative to the listed folder, or absolute). Prints the caption after the listing
// and after each step, the branch of each preview and every error reported, then the final list
// as `list` prints it.
int walk(int argc, char **argv)
{
    if (argc < 3) {
        return usage();
    }
    previousMessageHandler = qInstallMessageHandler(dropDesktopServicesRemark);
    setMsgBoxHook([](const QString &, int, const QString &) { return 1; });
    setReportObserver([](int number, const QString &description) { writeLine("error " + QByteArray::number(number) + ": " + description.toUtf8()); });
    observeStartsAndOpens();
    MainWindow window;
    MainWindow *form = &window;
    form->Show();
    if (!enterFolder(*form, argv[2])) {
        return 1;
    }
    form->listing().ListView();
    form->preview().setBranchObserver([](std::optional<PreviewBranch> branch) { writeLine("branch\t" + branchName(branch)); });
    const auto caption = [&] { writeLine("caption\t" + form->windowTitle().toUtf8()); };
    caption();
    ListViewControl *list = form->ListView1;
    for (int i = 3; i < argc; ++i) {
        const QString name = argumentName(argv[i]);
        const int entry = entryNamed(*list, name);
        if (entry >= 0) {
            // a double click on the entry: the press at its middle, then the double click
            list->ensureVisible(entry);
            const QPoint at = list->visualRect(list->rows()->index(entry)).center();
            form->listInteractions().ListView1_MouseDown(1, 0, float(at.x()), float(at.y()));
            form->listInteractions().ListView1_DblClick();
        } else if (name.contains(QLatin1Char('/'))) {
            form->listing().View(name);
        } else {
            std::fprintf(stderr, "no entry %s in the list\n", FileName::printable(name).constData());
            return 1;
        }
        caption();
    }
    writeListing(*form);
    ProgramStart::waitForOpeners(10000);
    return 0;
}

int screenshot(int argc, char **argv)
{
    if (argc < 3) {
        return usage();
    }
    // the listing changes the working folder: take the output's place first
    const QString out = QFileInfo(argumentName(argv[2])).absoluteFilePath();
    auto *form = new MainWindow;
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
    const bool headless = command != "screenshot" && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    chooseMediaBackend();
    QApplication app(argc, argv);
    if (headless) {
        // the programs a preview starts show their windows on the user's display
        qunsetenv("QT_QPA_PLATFORM");
    }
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
    if (command == "preview") {
        return preview(argc, argv);
    }
    if (command == "media") {
        return media(argc, argv);
    }
    if (command == "table") {
        return table(argc, argv);
    }
    if (command == "walk") {
        return walk(argc, argv);
    }
    return usage();
}
