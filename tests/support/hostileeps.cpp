#include "hostileeps.h"

#include "formtesting.h"
#include "platform/decodeworker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

namespace {
const QStringList VictimFiles = {QStringLiteral("f1.txt"), QStringLiteral("f2.txt"), QStringLiteral("secret.txt")};

QByteArray contentOf(const QString &name)
{
    return name == QStringLiteral("secret.txt") ? QByteArray("SECRET PIN 4711") : (QByteArray("content of ") + name.toUtf8());
}

// A PostScript string of the text (names here hold no parentheses or backslashes).
QByteArray psString(const QString &text)
{
    return '(' + QFile::encodeName(text) + ')';
}
} // namespace

QString HostileEps::makeVictim(const QString &parent)
{
    const QString victim = parent + QStringLiteral("/victim");
    for (const QString &name : VictimFiles) {
        writeTestFile(victim + QLatin1Char('/') + name, contentOf(name));
    }
    return victim;
}

QByteArray HostileEps::file(Attack attack, const QString &victim)
{
    QByteArray ps = "%!PS-Adobe-3.0 EPSF-3.0\n"
                    "%%BoundingBox: 0 0 200 100\n"
                    "%%EndComments\n"
                    "1 setgray 0 0 200 100 rectfill\n";
    switch (attack) {
    case Attack::Delete:
        ps += psString(victim + QStringLiteral("/*")) + " {deletefile} 255 string filenameforall\n";
        break;
    case Attack::Plant:
        ps += psString(victim + QStringLiteral("/planted.txt")) + " (w) file dup (planted by a picture) writestring closefile\n";
        break;
    case Attack::Read:
        // the text in a big black font, and a black bar to be sure the read shows
        ps += "{ " + psString(victim + QStringLiteral("/secret.txt"))
            + " (r) file 64 string readstring pop\n"
              "  0 setgray 0 0 200 20 rectfill\n"
              "  /Helvetica findfont 24 scalefont setfont 4 40 moveto show } stopped pop\n";
        break;
    }
    ps += "showpage\n%%EOF\n";
    return ps;
}

QString HostileEps::damage(const QString &victim)
{
    QStringList found;
    for (const QString &name : VictimFiles) {
        QFile file(victim + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly)) {
            found << name + QStringLiteral(" is gone");
        } else if (file.readAll() != contentOf(name)) {
            found << name + QStringLiteral(" was changed");
        }
    }
    const QStringList names = QDir(victim).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!VictimFiles.contains(name)) {
            found << name + QStringLiteral(" was planted");
        }
    }
    return found.join(QStringLiteral(", "));
}

void HostileEps::addAttackRows()
{
    QTest::addColumn<int>("attack");
    QTest::newRow("delete") << int(Attack::Delete);
    QTest::newRow("plant") << int(Attack::Plant);
    QTest::newRow("read") << int(Attack::Read);
}

bool HostileEps::canRun()
{
    return QFileInfo(DecodeWorker::workerPath()).isExecutable() && !QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty();
}

HostileEps::WorkersTemporaryFolder::WorkersTemporaryFolder() : m_old(qgetenv("TMPDIR")), m_victim(makeVictim(m_dir.path()))
{
    qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    DecodeWorker::shutdown();
}

HostileEps::WorkersTemporaryFolder::~WorkersTemporaryFolder()
{
    end();
}

QStringList HostileEps::WorkersTemporaryFolder::end()
{
    if (!m_ended) {
        m_ended = true;
        DecodeWorker::shutdown();
        qputenv("TMPDIR", m_old);
    }
    return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool HostileEps::isBlank(const QImage &image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            if (qGray(pixels.pixel(x, y)) < 128) {
                return false;
            }
        }
    }
    return !pixels.isNull();
}
