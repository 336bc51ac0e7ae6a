// vexmira-probe driven as a separate program: its preview command on the layouts that attack the
// start of programs and the opening of documents (its output lines and what really ran), and its
// walk through folders and files, its decoding of pictures, its playing of media files and its
// showing of tables.
#include "controls/midisequencer.h"
#include "platform/filename.h"
#include "support/audiofixtures.h"
#include "support/biffwriter.h"
#include "support/clipfixtures.h"
#include "support/dbasewriter.h"
#include "support/flicwriter.h"
#include "support/formtesting.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// files to write: each name with its bytes
using TableFiles = QList<std::pair<QString, QByteArray>>;

class TestProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // files: "<kind>:<name>" with the kinds target and decoy (scripts that record they ran),
    // windows (a file starting with "MZ"), document, picture, and absent (nothing there: a fake
    // wine is there unless "absent:bin/wine" is listed, and then PATH holds nothing else).
    // opener: the xdg-open on PATH (record, fail or none). In the expected output and record "@"
    // stands for the test's folder.
    void preview_data()
    {
        QTest::addColumn<QByteArrayList>("files");
        QTest::addColumn<QByteArray>("opener");
        QTest::addColumn<QByteArray>("previewed");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("record");

        QTest::newRow("a program beside the first word of its name")
            << QByteArrayList{"target:run me.exe", "decoy:run"} << QByteArray("none") << QByteArray("run me.exe")
            << QByteArray("branch\tRunProgram\nstarted\t@/run me.exe\n") << QByteArray("target||@\n");
        QTest::newRow("a Windows program beside the first word of its folder")
            << QByteArrayList{"windows:My Programs/setup.exe", "decoy:My"} << QByteArray("none") << QByteArray("My Programs/setup.exe")
            << QByteArray("branch\tRunProgram\nstarted\t@/bin/wine\t@/My Programs/setup.exe\n") << QByteArray("wine|@/My Programs/setup.exe|@/My Programs\n");
        QTest::newRow("a Windows program and no wine")
            << QByteArrayList{"windows:My Programs/wordpad.exe", "absent:bin/wine"} << QByteArray("none") << QByteArray("My Programs/wordpad.exe")
            << QByteArray("branch\tRunProgram\n"
                          "error 5: Invalid procedure call or argument: @/My Programs/wordpad.exe: no Windows program loader (wine) is installed\n")
            << QByteArray();
        QTest::newRow("a program not marked as executable")
            << QByteArrayList{"document:setup.exe"} << QByteArray("none") << QByteArray("setup.exe")
            << QByteArray("branch\tRunProgram\nerror 5: Invalid procedure call or argument: @/setup.exe: the file is not marked as executable\n")
            << QByteArray();
        QTest::newRow("a program whose name is not UTF-8")
            << QByteArrayList{"target:nat\xFF.exe", "decoy:nat\xEF\xBF\xBD.exe"} << QByteArray("none") << QByteArray("nat\xFF.exe")
            << QByteArray("branch\tRunProgram\nstarted\t@/nat\xFF.exe\n") << QByteArray("target||@\n");
        QTest::newRow("a document whose name is not UTF-8")
            << QByteArrayList{"document:doc\xFF.doc", "document:doc\xEF\xBF\xBD.doc"} << QByteArray("record") << QByteArray("doc\xFF.doc")
            << QByteArray("branch\tLinkObject\nopened\tfile://@/doc%FF.doc\n") << QByteArray("xdg-open|file://@/doc%FF.doc|");
        QTest::newRow("a document that nothing opens")
            << QByteArrayList{"document:letter.doc"} << QByteArray("fail") << QByteArray("letter.doc")
            << QByteArray("branch\tLinkObject\nopened\tfile://@/letter.doc\n"
                          "error 445: Object doesn't support this action: No program is registered to open 'letter.doc'\n")
            << QByteArray();
        QTest::newRow("a help file and no opener")
            << QByteArrayList{"document:manual.hlp"} << QByteArray("none") << QByteArray("manual.hlp")
            << QByteArray("branch\tShowHelpFile\nerror 445: Object doesn't support this action: No program is registered to open 'manual.hlp'\n")
            << QByteArray();
        QTest::newRow("a picture") << QByteArrayList{"picture:photo.bmp"} << QByteArray("none") << QByteArray("photo.bmp") << QByteArray("branch\tShowImage\n")
                                   << QByteArray();
        QTest::newRow("a document that is not there") << QByteArrayList{} << QByteArray("none") << QByteArray("gone.doc") << QByteArray("branch\tnone\n")
                                                      << QByteArray();
    }

    void preview()
    {
        QFETCH(QByteArrayList, files);
        QFETCH(QByteArray, opener);
        QFETCH(QByteArray, previewed);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, record);
        QTemporaryDir tmp;
        const auto removeTree = qScopeGuard([&] { removeTestTree(tmp.path()); });
        const QByteArray root = QFile::encodeName(tmp.path());
        auto at = [&](const QByteArray &name) { return FileName::decode(root + '/' + name); };
        const QString recordFile = tmp.filePath(QStringLiteral("record"));

        for (const QByteArray &entry : files) {
            const QByteArray kind = entry.left(entry.indexOf(':'));
            const QString path = at(entry.mid(kind.size() + 1));
            if (kind == "target" || kind == "decoy") {
                writeTestScript(path, recordingScript(kind, recordFile));
            } else if (kind == "windows") {
                writeTestFile(path, QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8));
            } else if (kind == "absent") {
                continue;
            } else if (kind == "picture") {
                QImage picture(8, 8, QImage::Format_RGB32);
                picture.fill(Qt::darkYellow);
                QVERIFY(picture.save(path, "BMP"));
            } else {
                writeTestFile(path, "document");
            }
        }
        const bool wine = !files.contains("absent:bin/wine");
        if (wine) {
            writeTestScript(at("bin/wine"), recordingScript("wine", recordFile));
        } else {
            makeTestFolder(at("bin"));
        }
        if (opener == "record") {
            writeTestScript(at("bin/xdg-open"), recordingScript("xdg-open", recordFile));
        } else if (opener == "fail") {
            writeTestScript(at("bin/xdg-open"), "#!/bin/sh\nprintf \"xdg-open: no method available for opening '%s'\\n\" \"$1\" >&2\nexit 3\n");
        }

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), tmp.filePath(QStringLiteral("bin")) + (wine ? QStringLiteral(":/usr/bin:/bin") : QString()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(environment);
        probe.setWorkingDirectory(tmp.path());
        // the name as an argument of its very bytes (which a QString cannot carry), relative to
        // the working folder
        QByteArray octal;
        for (const char c : previewed) {
            octal += '\\' + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
        }
        const QString command = QStringLiteral("exec \"$0\" preview \"$(printf '%1')\"").arg(QString::fromLatin1(octal));
        probe.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command, QStringLiteral(VEXMIRA_PROBE)});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.readAllStandardOutput(), QByteArray(output).replace('@', root));
        QCOMPARE(probe.exitCode(), output.contains("\nerror ") ? 1 : 0);
        if (!record.isEmpty()) {
            const QByteArray expected = QByteArray(record).replace('@', root);
            QCOMPARE(waitForRecord(recordFile).left(expected.size()), expected);
        }
    }

    // walk: the caption after the listing and after each step, the branch of each preview, then
    // the last listing as `list` prints it (dates are shown here as D). "@" is the test's folder.
    void walk_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("into a folder, then a file") << QStringList{QStringLiteral("sub"), QStringLiteral("a.txt")}
                                                    << QByteArray("caption\tVexmira  [@]\n"
                                                                  "caption\tVexmira  [@/sub]\n"
                                                                  "branch\tShowText\n"
                                                                  "caption\tVexmira  [@/sub]\n"
                                                                  "3\t\t\t..\n"
                                                                  "1\t\tD\tdeeper\n"
                                                                  "4\t2\tD\ta.txt\n"
                                                                  "status\t2 Object exists\t2 Byte\n")
                                                    << 0;
        QTest::newRow("a typed path, then up") << QStringList{QStringLiteral("sub/deeper"), QStringLiteral("..")}
                                               << QByteArray("caption\tVexmira  [@]\n"
                                                             "caption\tVexmira  [@/sub/deeper]\n"
                                                             "caption\tVexmira  [@/sub]\n"
                                                             "3\t\t\t..\n"
                                                             "1\t\tD\tdeeper\n"
                                                             "4\t2\tD\ta.txt\n"
                                                             "status\t2 Object exists\t2 Byte\n")
                                               << 0;
        QTest::newRow("a name the list does not hold") << QStringList{QStringLiteral("sub"), QStringLiteral("b.txt")}
                                                       << QByteArray("caption\tVexmira  [@]\n"
                                                                     "caption\tVexmira  [@/sub]\n")
                                                       << 1;
    }

    void walk()
    {
        QFETCH(QStringList, names);
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QTemporaryDir tmp;
        const auto removeTree = qScopeGuard([&] { removeTestTree(tmp.path()); });
        const QString root = QFileInfo(tmp.path()).canonicalFilePath();
        writeTestFile(root + QStringLiteral("/sub/a.txt"), "ab");
        makeTestFolder(root + QStringLiteral("/sub/deeper"));
        writeTestFile(root + QStringLiteral("/top.txt"), "top");

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(VEXMIRA_PROBE), QStringList{QStringLiteral("walk"), root} + names);
        QVERIFY(probe.waitForFinished(60000));
        QByteArrayList lines = probe.readAllStandardOutput().split('\n');
        for (QByteArray &line : lines) {
            QByteArrayList fields = line.split('\t');
            bool row = false;
            fields.value(0).toInt(&row);
            if (row && fields.size() == 4 && !fields.at(2).isEmpty()) {
                fields[2] = "D";
                line = fields.join('\t');
            }
        }
        QCOMPARE(lines.join('\n'), QByteArray(output).replace('@', QFile::encodeName(root)));
        QCOMPARE(probe.exitCode(), exitCode);
    }

    // decode: the pairs in order in one process, a line each when there are several; the
    // pictures written. A bottom-left Targa file (red over blue) and a Photoshop file of a
    // version that does not exist, both read by the decoding workers.
    void decode_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("written");

        const QString tga = QStringLiteral("@/red-over-blue.tga");
        const QString psd = QStringLiteral("@/broken.psd");
        QTest::newRow("one pair") << QStringList{tga, QStringLiteral("@/one.png")} << QByteArray() << 0 << QStringList{QStringLiteral("@/one.png")};
        QTest::newRow("one broken pair") << QStringList{psd, QStringLiteral("@/none.png")}
                                         << QByteArray("error 20009: Invalid file format: improper image header\n") << 1 << QStringList{};
        QTest::newRow("pairs with a pause") << QStringList{QStringLiteral("--pause"),
                                                           QStringLiteral("0.3"),
                                                           tga,
                                                           QStringLiteral("@/a.png"),
                                                           psd,
                                                           QStringLiteral("@/b.png"),
                                                           tga,
                                                           QStringLiteral("@/c.png")}
                                            << QByteArray("@/red-over-blue.tga\tok\n@/broken.psd\terror 20009: Invalid file format: improper image header\n"
                                                          "@/red-over-blue.tga\tok\n")
                                            << 1 << QStringList{QStringLiteral("@/a.png"), QStringLiteral("@/c.png")};
        QTest::newRow("an odd argument") << QStringList{tga, QStringLiteral("@/a.png"), tga} << QByteArray() << 2 << QStringList{};
        QTest::newRow("a pause that is no number") << QStringList{QStringLiteral("--pause"), QStringLiteral("soon"), tga, QStringLiteral("@/a.png")}
                                                   << QByteArray() << 2 << QStringList{};
    }

    void decode()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(QStringList, written);
        QTemporaryDir tmp;
        const auto removeTree = qScopeGuard([&] { removeTestTree(tmp.path()); });
        // 4 by 2, stored from the bottom row up: the upper row red, the lower blue
        QByteArray tga("\0\0\x02\0\0\0\0\0\0\0\0\0\x04\0\x02\0\x18\0", 18);
        tga += QByteArray("\xff\0\0", 3).repeated(4) + QByteArray("\0\0\xff", 3).repeated(4);
        writeTestFile(tmp.filePath(QStringLiteral("red-over-blue.tga")), tga);
        QByteArray psd("8BPS\0\x07", 6);
        psd += QByteArray(40, '\0');
        writeTestFile(tmp.filePath(QStringLiteral("broken.psd")), psd);

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(environment);
        QStringList command{QStringLiteral("decode")};
        for (const QString &argument : arguments) {
            command << QString(argument).replace(QLatin1Char('@'), tmp.path());
        }
        probe.start(QStringLiteral(VEXMIRA_PROBE), command);
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.readAllStandardOutput(), QByteArray(output).replace('@', QFile::encodeName(tmp.path())));
        QCOMPARE(probe.exitCode(), exitCode);
        for (const QString &name : written) {
            const QImage picture(QString(name).replace(QLatin1Char('@'), tmp.path()));
            QCOMPARE(picture.size(), QSize(4, 2));
            QCOMPARE(picture.pixel(0, 0), 0xffff0000);
            QCOMPARE(picture.pixel(3, 1), 0xff0000ff);
        }
    }

    // media: FILE played on the control a preview chooses, to its end. made: how the file is
    // made ("flc", "damaged flc", "wav", "avi", "mid" or "" for none). Each expected line is a
    // pattern for the whole line; "@" stands for the test's folder.
    void media_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("made");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<int>("exitCode");

        // 12 frames of 40 ms: one pass is 480 ms and shows every frame once
        QTest::newRow("animation") << QStringLiteral("walk.flc") << QByteArray("flc")
                                   << QByteArrayList{"control\tVIDEO2", "format\tAUTODESK", "duration_ms\t480", "video_frames\t12", "audio\tno"} << 0;
        QTest::newRow("animation damaged in the middle")
            << QStringLiteral("broken.flc") << QByteArray("damaged flc")
            << QByteArrayList{"control\tVIDEO2", "format\tAUTODESK", "error 20009: Invalid file format: frame 3 is damaged: .+"} << 1;
        QTest::newRow("wave") << QStringLiteral("tone.wav") << QByteArray("wav")
                              << QByteArrayList{"control\tAWAV", "device\twaveaudio", "duration_ms\t1000", "video_frames\t0", "audio\tyes"} << 0;
        // the player may drop a frame or two when the machine is busy, never show more
        QTest::newRow("video clip") << QStringLiteral("clip.avi") << QByteArray("avi")
                                    << QByteArrayList{"control\tVIDEO1", "device\tAVIVideo", "duration_ms\t1000", "video_frames\t(2[0-5]|1[0-9])", "audio\tyes"}
                                    << 0;
        QTest::newRow("MIDI song") << QStringLiteral("song.mid") << QByteArray("mid")
                                   << QByteArrayList{"control\tAMID", "device\tsequencer", "duration_ms\t1000", "video_frames\t0", "audio\tyes"} << 0;
        QTest::newRow("a partial clip extension") << QStringLiteral("x.mp") << QByteArray("flc") << QByteArrayList{"control\tnone"} << 0;
        QTest::newRow("no media extension") << QStringLiteral("walk.txt") << QByteArray("flc") << QByteArrayList{"control\tnone"} << 0;
        QTest::newRow("a missing clip") << QStringLiteral("gone.mpg") << QByteArray()
                                        << QByteArrayList{"control\tVIDEO1", "device\tMpegVideo", "error 53: File not found: @/gone\\.mpg"} << 1;
    }

    void media()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, made);
        QFETCH(QByteArrayList, lines);
        QFETCH(int, exitCode);
        QTemporaryDir tmp;
        const auto removeTree = qScopeGuard([&] { removeTestTree(tmp.path()); });
        const QString path = tmp.filePath(name);
        if (made == "flc") {
            QList<FlicWriter::Frame> frames;
            for (int i = 0; i < 12; ++i) {
                frames.append({FlicWriter::testPicture(16, 8, quint32(i)), FlicWriter::testPalette(1)});
            }
            writeTestFile(path, FlicWriter::animation(16, 8, frames, {.kind = FlicWriter::Kind::Flc, .speed = 40}));
        } else if (made == "damaged flc") {
            using namespace FlicWriter;
            const QByteArray first = testPicture(16, 8, 1);
            QByteArray bytes = header(Kind::Flc, 4, 16, 8, 20);
            bytes.append(frame({colours(testPalette(1), false), byteRun(first, 16, 8)}));
            bytes.append(frame({deltaFlc(first, testPicture(16, 8, 2), 16, 8)}));
            bytes.append(frame({chunk(7, QByteArray("\x09\x00", 2))})); // more lines than the picture has
            bytes.append(frame({}));
            setFileSize(bytes);
            writeTestFile(path, bytes);
        } else if (made == "wav") {
            if (!AudioFixtures::haveFfmpeg()) {
                QSKIP("ffmpeg is not installed");
            }
            QVERIFY(AudioFixtures::ffmpegWave(QStringLiteral("pcm_s16le"), path));
        } else if (made == "avi") {
            if (ClipFixtures::ffmpeg().isEmpty()) {
                QSKIP("ffmpeg is not installed");
            }
            const ClipFixtures::Clip &clip = ClipFixtures::clips().at(7); // Microsoft Video 1 with PCM sound
            QVERIFY(clip.withSound);
            const QString problem = ClipFixtures::make(clip, tmp.path());
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY(QFile::rename(tmp.filePath(QString::fromLatin1(clip.name)), path));
        } else if (made == "mid") {
            QVERIFY2(!MidiSequencer::soundfontPath().isEmpty(), "the tests need timgm6mb-soundfont or fluid-soundfont-gm");
            writeTestFile(path, AudioFixtures::smallSong(1000));
        }

        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(environment);
        probe.setWorkingDirectory(tmp.path());
        probe.start(QStringLiteral(VEXMIRA_PROBE), {QStringLiteral("media"), name});
        QVERIFY(probe.waitForFinished(60000));
        const QByteArray output = probe.readAllStandardOutput();
        QVERIFY2(output.endsWith('\n'), output.constData());
        const QByteArrayList got = output.chopped(1).split('\n');
        QCOMPARE(got.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString pattern
                = QString::fromUtf8(QByteArray(lines.at(i)).replace('@', QRegularExpression::escape(QFileInfo(tmp.path()).canonicalFilePath()).toUtf8()));
            const QRegularExpression line(QRegularExpression::anchoredPattern(pattern));
            QVERIFY2(line.match(QString::fromUtf8(got.at(i))).hasMatch(), qPrintable(QStringLiteral("line %1: %2").arg(i).arg(QString::fromUtf8(got.at(i)))));
        }
        QCOMPARE(probe.exitCode(), exitCode);
    }
    // table: the file previewed as a table. files: name and bytes in the test's folder; "@" in
    // the output stands for that folder.
    void table_data()
    {
        QTest::addColumn<TableFiles>("files");
        QTest::addColumn<QString>("previewed");
        QTest::addColumn<QByteArray>("output");

        const auto dbase = [](const std::vector<QVariant> &names) {
            DbaseWriter::Table table;
            table.fields = {{"NAME", 'C', 16}, {"QTY", 'N', 5, 0}};
            qint64 quantity = 0;
            for (const QVariant &name : names) {
                table.records.push_back(DbaseWriter::Record{{name, ++quantity}});
            }
            return DbaseWriter::write(table).table;
        };
        QTest::newRow("dBASE folder") << TableFiles{{u"b.dbf"_s, dbase({u"plain"_s})},
                                                    {u"A.dbf"_s, dbase({u"Smith, \"J\""_s, u"two\nlines"_s, QVariant(), u"Grüße"_s})}}
                                      << u"b.dbf"_s
                                      << QByteArray("table\tA\ntable\tb\nchosen\tA\nNAME,QTY\n\"Smith, \"\"J\"\"\",1\n\"two\nlines\",2\n,3\nGrüße,4\n");
        std::vector<QVariant> many;
        QByteArray firstHundred = "table\tmany\nchosen\tmany\nNAME,QTY\n";
        for (int i = 1; i <= 150; ++i) {
            many.push_back(u"row %1"_s.arg(i));
            if (i <= 100) {
                firstHundred += "row " + QByteArray::number(i) + ',' + QByteArray::number(i) + '\n';
            }
        }
        QTest::newRow("the first 100 rows") << TableFiles{{u"many.dbf"_s, dbase(many)}} << u"many.dbf"_s << firstHundred;

        BiffWriter::Workbook book;
        for (const QString &name : {u"Second"_s, u"First"_s}) {
            BiffWriter::Sheet sheet(8);
            sheet.label(0, 0, u"Sheet"_s);
            sheet.label(0, 1, u"Value"_s);
            sheet.label(1, 0, name);
            sheet.number(1, 1, 2.5);
            book.sheets.push_back({name, sheet.records()});
        }
        QTest::newRow("workbook") << TableFiles{{u"book.xls"_s, BiffWriter::workbookFile(book)}} << u"book.xls"_s
                                  << QByteArray("table\tSecond$\ntable\tFirst$\nchosen\tSecond$\nSheet,Value\nSecond,2.5\n");
        QByteArray damaged = dbase({u"x"_s});
        damaged[10] = 0; // records of no length
        damaged[11] = 0;
        QTest::newRow("damaged table") << TableFiles{{u"broken.dbf"_s, damaged}} << u"broken.dbf"_s
                                       << QByteArray("error 3343: Unrecognized database format '@/broken.dbf'.\n");
        QTest::newRow("missing workbook") << TableFiles{} << u"gone.xls"_s << QByteArray("error 3024: Couldn't find file '@/gone.xls'.\n");
        QTest::newRow("Btrieve dictionary") << TableFiles{{u"file.ddf"_s, "dictionary"}} << u"file.ddf"_s
                                            << QByteArray("error 3170: Couldn't find installable ISAM.\n");
    }

    void table()
    {
        QFETCH(TableFiles, files);
        QFETCH(QString, previewed);
        QFETCH(QByteArray, output);
        QTemporaryDir tmp;
        const auto removeTree = qScopeGuard([&] { removeTestTree(tmp.path()); });
        const QString root = QFileInfo(tmp.path()).canonicalFilePath();
        for (const auto &[name, bytes] : files) {
            writeTestFile(root + u'/' + name, bytes);
        }
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        probe.setProcessEnvironment(environment);
        probe.setWorkingDirectory(root);
        probe.start(QStringLiteral(VEXMIRA_PROBE), {u"table"_s, previewed});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()), QString::fromUtf8(QByteArray(output).replace('@', QFile::encodeName(root))));
        QCOMPARE(probe.exitCode(), output.startsWith("error ") ? 1 : 0);
    }
};

QTEST_MAIN(TestProbe)
#include "tst_probe.moc"
