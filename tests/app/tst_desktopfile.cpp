#include "catalogue/classify.h"

#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
const QString entryPath = QStringLiteral(VEXMIRA_SOURCE_DIR "/data/vexmira.desktop");

// The value of key in the entry's main group.
QString entryValue(const QString &key)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    bool inMain = false;
    const QStringList lines = QString::fromUtf8(file.read(1 << 20)).split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(u'[')) {
            inMain = line == u"[Desktop Entry]"_s;
        } else if (inMain && line.startsWith(key + u'=')) {
            return line.mid(key.size() + 1);
        }
    }
    return QString();
}

// Whether the listing shows the kind with a viewer of the program's own (pictures, sound,
// motion, texts and tables); programs are started, and the suite's own documents are no kind the
// desktop knows.
bool previewedKind(ListKind kind)
{
    switch (kind) {
    case ListKind::Text:
    case ListKind::RichText:
    case ListKind::Table:
    case ListKind::Motion:
    case ListKind::Image:
    case ListKind::MidiMusic:
    case ListKind::WaveSound:
    case ListKind::HtmlPage:
        return true;
    default:
        return false;
    }
}
} // namespace

class TestDesktopFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void validates()
    {
        const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
        if (validator.isEmpty()) {
            QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");
        }
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(validator, {entryPath});
        QVERIFY(run.waitForFinished(30000));
        const QByteArray output = run.readAll();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
        // hints are advice; warnings and errors are not
        QVERIFY2(!output.contains("error:") && !output.contains("warning:"), output.constData());
    }

    // Every file kind the program previews is offered to it by the desktop: each extension the
    // listing shows with a viewer maps to at least one of the entry's types, and each of those
    // types is one the desktop knows by that name.
    void offersEveryPreviewedKind()
    {
        const QMimeDatabase mimes;
        const QStringList listed = entryValue(u"MimeType"_s).split(u';', Qt::SkipEmptyParts);
        QVERIFY(listed.contains(u"inode/directory"_s));
        // types the desktop gives a previewed extension that stand for other kinds of file: .img
        // is registered only as a disk image and .ica only as a remote-desktop connection, so
        // offering them would put the viewer on every disk image and connection file
        const QSet<QString> foreign = {u"application/x-raw-disk-image"_s, u"application/x-ica"_s};
        QSet<QString> offered;
        for (const QString &name : listed) {
            const QMimeType type = mimes.mimeTypeForName(name);
            QVERIFY2(type.isValid(), qPrintable(name + u" is no registered type"_s));
            QVERIFY2(type.name() == name, qPrintable(name + u" is an alias of "_s + type.name()));
            QVERIFY2(!foreign.contains(name), qPrintable(name + u" is another kind of file"_s));
            offered.insert(name);
        }

        // the extensions of the listing's lists, and every three-letter one the desktop knows
        // (a single extension the classification tests on its own is among them)
        QSet<QString> candidates;
        for (const char16_t *group :
             {ListGroups::TextGroup, ListGroups::MotionGroup, ListGroups::ImageGroup, ListGroups::IconImageGroup, ListGroups::TableGroup}) {
            const QStringList words = QString::fromUtf16(group).split(u' ', Qt::SkipEmptyParts);
            for (const QString &word : words) {
                candidates.insert(word);
            }
        }
        const QList<QMimeType> all = mimes.allMimeTypes();
        for (const QMimeType &type : all) {
            const QStringList globs = type.globPatterns();
            for (const QString &glob : globs) {
                const QString extension = glob.mid(2);
                const bool plain = std::none_of(extension.cbegin(), extension.cend(), [](QChar c) { return c == u'*' || c == u'?' || c == u'['; });
                if (glob.startsWith(u"*."_s) && extension.size() == 3 && plain) {
                    candidates.insert(extension.toLower());
                }
            }
        }

        QStringList unregistered;
        QStringList missing;
        for (const QString &extension : std::as_const(candidates)) {
            const QString name = u"x."_s + extension;
            if (!previewedKind(ClassifyListFile(name).kind)) {
                continue;
            }
            const QList<QMimeType> types = mimes.mimeTypesForFileName(name);
            if (types.isEmpty()) {
                unregistered.append(extension);
                continue;
            }
            const bool covered = std::any_of(types.cbegin(), types.cend(), [&](const QMimeType &type) {
                return offered.contains(type.name()) || foreign.contains(type.name());
            });
            if (!covered) {
                QStringList names;
                for (const QMimeType &type : types) {
                    names.append(type.name());
                }
                missing.append(extension + u" ("_s + names.join(u", "_s) + u')');
            }
        }
        unregistered.sort();
        missing.sort();
        qInfo("previewed, with no type the desktop knows: %s", qPrintable(unregistered.join(u' ')));
        QVERIFY2(missing.isEmpty(), qPrintable(u"previewed but not offered: "_s + missing.join(u", "_s)));
    }
};

QTEST_MAIN(TestDesktopFile)
#include "tst_desktopfile.moc"
