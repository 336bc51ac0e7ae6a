#include "app/mainwindow.h"
#include "platform/mediabackend.h"
#include "platform/runtime.h"
#include "preview/mediaviewers.h"
#include "preview/preview.h"
#include "support/audiofixtures.h"
#include "support/clipfixtures.h"
#include "support/flicwriter.h"
#include "support/formtesting.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Sound, clips and animations previewed through the real dispatcher and the real controls, with
// files made here: what plays, what stays in the pane, which device and size a clip gets, and
// what a file that cannot play says.
class TestMediaViewers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_media;
    std::unique_ptr<FormFixture> m_fixture;
    MainWindow *m_form = nullptr;

    QString media(const QString &name) const { return m_media.filePath(name); }

    // A copy of a made file under another name (the extension is what the preview goes by).
    QString copyAs(const QString &from, const QString &name) const
    {
        const QString to = media(name);
        QFile::remove(to);
        return QFile::copy(media(from), to) ? to : QString();
    }

    void preview(const QString &path) { m_form->preview().PreView(path); }

    QStringList shownViewers() const
    {
        QStringList shown;
        for (QWidget *viewer : m_form->visualViewers()) {
            if (!viewer->isHidden()) {
                shown.append(viewer->objectName());
            }
        }
        return shown;
    }

    QStringList reported() const
    {
        QStringList texts;
        for (const MsgBoxRecorder::Asked &asked : m_fixture->boxes().asked) {
            texts.append(asked.text);
        }
        return texts;
    }

    void setFit(bool fit)
    {
        (fit ? m_form->pic_show2 : m_form->pic_show1)->trigger();
        QCOMPARE(m_form->pic_show2->isChecked(), fit);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(AudioFixtures::haveFfmpeg(), "the media tests need ffmpeg");
        for (const ClipFixtures::Clip &clip : ClipFixtures::clips()) {
            if (QLatin1String(clip.name) == QLatin1String("msvideo1.avi") || QLatin1String(clip.name) == QLatin1String("qtrle.mov")
                || QLatin1String(clip.name) == QLatin1String("mpeg1.mpg")) {
                const QString failure = ClipFixtures::make(clip, m_media.path());
                QVERIFY2(failure.isEmpty(), qPrintable(failure));
            }
        }
        QVERIFY(AudioFixtures::ffmpegWave(QStringLiteral("pcm_s16le"), media(QStringLiteral("voice.wav")), 1500));
        QVERIFY(AudioFixtures::writeFile(media(QStringLiteral("song.mid")), AudioFixtures::smallSong(1500)));
        // an animation of three frames of 40 x 30 that differ
        const QList<QRgb> palette = FlicWriter::testPalette(3);
        QByteArray picture = FlicWriter::testPicture(40, 30, 1);
        QList<FlicWriter::Frame> frames;
        for (int i = 0; i < 3; ++i) {
            frames.append({picture, palette});
            picture = FlicWriter::changedPicture(picture, 40, 30, quint32(i + 2));
        }
        FlicWriter::Options options;
        options.kind = FlicWriter::Kind::Fli;
        QVERIFY(AudioFixtures::writeFile(media(QStringLiteral("spin.fli")), FlicWriter::animation(40, 30, frames, options)));
        options.kind = FlicWriter::Kind::Flc;
        options.speed = 40;
        QVERIFY(AudioFixtures::writeFile(media(QStringLiteral("spin.flc")), FlicWriter::animation(40, 30, frames, options)));
        QVERIFY(AudioFixtures::writeFile(media(QStringLiteral("x.mp")), "not a clip"));
    }

    void init()
    {
        m_fixture = std::make_unique<FormFixture>();
        m_form = m_fixture->buildForm();
    }

    void cleanup()
    {
        m_form = nullptr;
        m_fixture.reset();
        qunsetenv("VEXMIRA_SOUNDFONT");
    }

    // A sound plays over whatever the pane shows, and a MIDI piece plays beside a wave sound.
    void soundLeavesThePaneAndTheOtherSound()
    {
        m_form->Lead1->show();
        preview(media(QStringLiteral("voice.wav")));
        QVERIFY(m_form->AWAV->isPlaying());
        preview(media(QStringLiteral("song.mid")));
        QVERIFY(m_form->AMID->isPlaying());
        QVERIFY(m_form->AWAV->isPlaying());
        QCOMPARE(shownViewers(), QStringList{QStringLiteral("Lead1")});
        QTRY_VERIFY_WITH_TIMEOUT(m_form->AWAV->position() >= 200 && m_form->AMID->position() >= 200, 3000);
        QVERIFY(reported().isEmpty());
    }

    // The device a clip opens with: .avs sets none and keeps the one of the clip before.
    void deviceType_data()
    {
        QTest::addColumn<QStringList>("clips");
        QTest::addColumn<QString>("device");
        QTest::newRow("a fresh avs") << QStringList{QStringLiteral("clip.avs")} << QStringLiteral("AVIVideo");
        QTest::newRow("mov then avs") << QStringList{QStringLiteral("qtrle.mov"), QStringLiteral("clip.avs")} << QStringLiteral("MpegVideo");
        QTest::newRow("mpg then avs") << QStringList{QStringLiteral("mpeg1.mpg"), QStringLiteral("clip.avs")} << QStringLiteral("MpegVideo");
        QTest::newRow("mov, avi, avs") << QStringList{QStringLiteral("qtrle.mov"), QStringLiteral("msvideo1.avi"), QStringLiteral("clip.avs")}
                                       << QStringLiteral("AVIVideo");
        QTest::newRow("avi then mov") << QStringList{QStringLiteral("msvideo1.avi"), QStringLiteral("qtrle.mov")} << QStringLiteral("MpegVideo");
    }

    void deviceType()
    {
        QFETCH(QStringList, clips);
        QFETCH(QString, device);
        QVERIFY(!copyAs(QStringLiteral("msvideo1.avi"), QStringLiteral("clip.avs")).isEmpty());
        for (const QString &clip : clips) {
            preview(media(clip));
        }
        QCOMPARE(m_form->VIDEO1->deviceType(), device);
        QCOMPARE(m_form->VIDEO1->videoFile(), media(clips.last()));
        QVERIFY(m_form->VIDEO1->isPlaying());
        QCOMPARE(shownViewers(), QStringList{QStringLiteral("VIDEO1")});
        QVERIFY(reported().isEmpty());
    }

    // With "Fit image to window" the control fills the pane, less the pane's border, and
    // stretches its picture; with "Original size" it keeps the size it had and does not stretch.
    void fitRule_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("fit");
        QTest::newRow("fli fitted") << QStringLiteral("spin.fli") << true;
        QTest::newRow("fli at its own size") << QStringLiteral("spin.fli") << false;
        QTest::newRow("flc fitted") << QStringLiteral("spin.flc") << true;
        QTest::newRow("avi fitted") << QStringLiteral("msvideo1.avi") << true;
        QTest::newRow("avi at its own size") << QStringLiteral("msvideo1.avi") << false;
    }

    void fitRule()
    {
        QFETCH(QString, clip);
        QFETCH(bool, fit);
        QCOMPARE(Runtime::twipsPerPixelX(), 15.0f);
        QCOMPARE(Runtime::twipsPerPixelY(), 15.0f);
        m_form->Frame1->resize(400, 300);
        QWidget *control = clip.endsWith(QLatin1String(".avi")) ? static_cast<QWidget *>(m_form->VIDEO1) : m_form->VIDEO2;
        control->resize(123, 45); // the size an earlier clip left
        setFit(fit);
        preview(media(clip));
        QVERIFY(reported().isEmpty());
        QVERIFY(!control->isHidden());
        // (400 - 10) x 15 by (300 - 22) x 15 twips
        QCOMPARE(control->size(), fit ? QSize(390, 278) : QSize(123, 45));
        const bool stretch = control == m_form->VIDEO1 ? m_form->VIDEO1->stretch() : m_form->VIDEO2->stretch();
        QCOMPARE(stretch, fit);
    }

    // A name that only partly matches a clip's extension shows and plays nothing, and says nothing.
    void partialMatchShowsNothing()
    {
        m_form->Lead1->show();
        preview(media(QStringLiteral("x.mp")));
        QVERIFY(shownViewers().isEmpty());
        QVERIFY(!m_form->VIDEO1->isPlaying());
        QVERIFY(!m_form->VIDEO2->isPlaying());
        QVERIFY(m_form->VIDEO1->videoFile().isEmpty());
        QVERIFY(m_form->VIDEO2->animationFile().isEmpty());
        QVERIFY(reported().isEmpty());
    }

    // A clip really plays in the pane: its frames come and show the picture the file holds, the
    // end comes; a picture previewed next stops it and hides it.
    void clipPlaysToItsEnd()
    {
        setFit(false);
        QSignalSpy ended(m_form->VIDEO1, &VideoControl::playbackEnded);
        preview(media(QStringLiteral("msvideo1.avi")));
        QTRY_VERIFY_WITH_TIMEOUT(m_form->VIDEO1->framesShown() >= 5, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_form->VIDEO1->position() >= 300, 3000);
        const QImage shown = m_form->VIDEO1->grab().toImage();
        for (const ClipFixtures::Quadrant &quadrant : ClipFixtures::quadrants()) {
            const QColor got = shown.pixelColor(quadrant.centre);
            const int difference = std::max(
                {std::abs(got.red() - quadrant.colour.red()), std::abs(got.green() - quadrant.colour.green()), std::abs(got.blue() - quadrant.colour.blue())});
            QVERIFY2(difference <= 24, qPrintable(got.name() + QStringLiteral(" for ") + quadrant.colour.name()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 5000);

        preview(media(QStringLiteral("spin.flc")));
        QVERIFY(m_form->VIDEO1->isHidden());
        QVERIFY(!m_form->VIDEO1->isPlaying());
        QSignalSpy frames(m_form->VIDEO2, &AnimationControl::frameShown);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 4, 3000); // three frames and round again
        QVERIFY(reported().isEmpty());
    }

    // Stop silences both sounds and the clip, and empties the pane.
    void stopEndsEverything()
    {
        preview(media(QStringLiteral("voice.wav")));
        preview(media(QStringLiteral("song.mid")));
        preview(media(QStringLiteral("msvideo1.avi")));
        QVERIFY(m_form->AWAV->isPlaying() && m_form->AMID->isPlaying() && m_form->VIDEO1->isPlaying());
        m_form->SS3->click();
        QVERIFY(!m_form->AWAV->isPlaying());
        QVERIFY(!m_form->AMID->isPlaying());
        QVERIFY(!m_form->VIDEO1->isPlaying());
        QVERIFY(shownViewers().isEmpty());
        const qint64 position = m_form->AWAV->position();
        QTest::qWait(200);
        QCOMPARE(m_form->AWAV->position(), position);

        preview(media(QStringLiteral("spin.fli")));
        QVERIFY(m_form->VIDEO2->isPlaying());
        m_form->filestop->trigger();
        QVERIFY(!m_form->VIDEO2->isPlaying());
        QVERIFY(m_form->VIDEO2->animationFile().isEmpty());
        QVERIFY(shownViewers().isEmpty());
        QVERIFY(reported().isEmpty());
    }

    // A file that cannot play is reported with its reason; a clip's control stays shown, empty.
    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("control"); // the control that stays shown, or empty
        QTest::addColumn<QString>("report");
        QTest::newRow("damaged clip") << QStringLiteral("damaged.avi") << QStringLiteral("VIDEO1") << QStringLiteral("Invalid file format: ");
        QTest::newRow("codec without a decoder") << QStringLiteral("unknown.avi") << QStringLiteral("VIDEO1")
                                                 << QStringLiteral("Object doesn't support this action: no decoder for the video codec 'QZV1' is installed");
        QTest::newRow("truncated wave") << QStringLiteral("short.wav") << QString() << QStringLiteral("Invalid file format: the file ends after 4,000 of ");
        QTest::newRow("no soundfont") << QStringLiteral("song.mid") << QString() << QStringLiteral("Object doesn't support this action: ");
        QTest::newRow("missing animation") << QStringLiteral("gone.flc") << QStringLiteral("VIDEO2") << QStringLiteral("File not found");
        QTest::newRow("damaged animation") << QStringLiteral("damaged.flc") << QStringLiteral("VIDEO2") << QStringLiteral("Invalid file format: ");
    }

    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QString, control);
        QFETCH(QString, report);
        QByteArray avi = ClipFixtures::readAll(media(QStringLiteral("msvideo1.avi")));
        if (name == QLatin1String("damaged.avi")) {
            QByteArray bytes(avi.size(), '\0');
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                bytes[i] = char((i * 7919 + 13) % 251);
            }
            bytes.replace(0, 4, "RIFF");
            QVERIFY(AudioFixtures::writeFile(media(name), bytes));
        } else if (name == QLatin1String("unknown.avi")) {
            QVERIFY(ClipFixtures::patchAviCodec(avi, "QZV1"));
            QVERIFY(AudioFixtures::writeFile(media(name), avi));
        } else if (name == QLatin1String("short.wav")) {
            QVERIFY(AudioFixtures::writeFile(media(name), ClipFixtures::readAll(media(QStringLiteral("voice.wav"))).left(4000)));
        } else if (name == QLatin1String("song.mid")) {
            qputenv("VEXMIRA_SOUNDFONT", QFile::encodeName(media(QStringLiteral("no-such-font.sf2"))));
        } else if (name == QLatin1String("damaged.flc")) {
            QByteArray flc = ClipFixtures::readAll(media(QStringLiteral("spin.flc")));
            QVERIFY(AudioFixtures::writeFile(media(name), flc.left(flc.size() / 2)));
        }
        preview(media(name));
        const QStringList texts = reported();
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.at(0).startsWith(QStringLiteral("Error occurred. \rReason ") + report), qPrintable(texts.at(0)));
        QCOMPARE(shownViewers(), control.isEmpty() ? QStringList() : QStringList{control});
        QVERIFY(!m_form->VIDEO1->isPlaying() && !m_form->VIDEO2->isPlaying());
        QVERIFY(m_form->VIDEO1->videoFile().isEmpty());
        QVERIFY(m_form->VIDEO2->animationFile().isEmpty());
        QVERIFY(m_form->AWAV->audioFile().isEmpty() && !m_form->AWAV->isPlaying());
        QVERIFY(m_form->AMID->audioFile().isEmpty() && !m_form->AMID->isPlaying());
    }
};

int main(int argc, char **argv)
{
    chooseMediaBackend();
    // no sound server, also on a desktop that has one: the tests need no sound card
    qputenv("PULSE_SERVER", "unix:/nonexistent/vexmira-tests-play-without-a-sound-server");
    QApplication app(argc, argv);
    TestMediaViewers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mediaviewers.moc"
