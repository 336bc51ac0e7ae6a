#include "formats/runtimeerror.h"
#include "platform/filename.h"
#include "platform/fileops.h"
#include "support/errorof.h"
#include "support/formtesting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class TestRename : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_folder;

    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private Q_SLOTS:
    void init()
    {
        m_folder = m_tmp.path() + QStringLiteral("/work");
        removeTestTree(m_folder);
        makeTestFolder(m_folder);
    }

    void cleanup()
    {
        chmod(QFile::encodeName(m_folder).constData(), 0755);
        removeTestTree(m_folder);
    }

    void renames_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("error"); // 0: renamed
        QTest::addColumn<bool>("folder");

        QTest::newRow("file") << "a.txt"
                              << "b.txt" << 0 << false;
        QTest::newRow("folder") << "sub"
                                << "renamed" << 0 << true;
        QTest::newRow("only the case changes") << "a.txt"
                                               << "A.TXT" << 0 << false;
        QTest::newRow("blanks are kept as typed") << "a.txt"
                                                  << " a b " << 0 << false;
        QTest::newRow("file exists") << "a.txt"
                                     << "taken.txt" << 58 << false;
        QTest::newRow("folder over a file") << "sub"
                                            << "taken.txt" << 58 << true;
        QTest::newRow("file over a folder") << "a.txt"
                                            << "emptyfolder" << 58 << false;
        QTest::newRow("folder over an empty folder") << "sub"
                                                     << "emptyfolder" << 58 << true;
        QTest::newRow("empty name") << "a.txt"
                                    << "" << 52 << false;
        QTest::newRow("dot") << "a.txt"
                             << "." << 52 << false;
        QTest::newRow("dot dot") << "a.txt"
                                 << ".." << 52 << false;
        QTest::newRow("slash leaves the folder") << "a.txt"
                                                 << "../escaped.txt" << 52 << false;
        QTest::newRow("slash into a subfolder") << "a.txt"
                                                << "sub/inside.txt" << 52 << false;
        QTest::newRow("NUL") << "a.txt" << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << 52 << false;
        QTest::newRow("missing source") << "nothere.txt"
                                        << "b.txt" << 53 << false;
        QTest::newRow("name too long") << "a.txt" << QString(300, QLatin1Char('n')) << 52 << false;
    }

    void renames()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, error);
        QFETCH(bool, folder);
        writeTestFile(m_folder + QStringLiteral("/a.txt"), "source");
        writeTestFile(m_folder + QStringLiteral("/taken.txt"), "taken");
        writeTestFile(m_folder + QStringLiteral("/sub/keep.txt"), "kept");
        makeTestFolder(m_folder + QStringLiteral("/emptyfolder"));
        const QStringList before = QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
        const QStringList outside = QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);

        QCOMPARE(errorOf([&] { FileOps::renameEntry(m_folder, from, to); }), error);
        if (error == 0) {
            QVERIFY(!QFileInfo::exists(m_folder + QLatin1Char('/') + from) || from.compare(to, Qt::CaseInsensitive) == 0);
            if (folder) {
                QCOMPARE(contentOf(m_folder + QLatin1Char('/') + to + QStringLiteral("/keep.txt")), QByteArray("kept"));
            } else {
                QCOMPARE(contentOf(m_folder + QLatin1Char('/') + to), QByteArray("source"));
            }
        } else {
            // nothing changed, inside the folder or beside it
            QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), before);
            QCOMPARE(QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), outside);
            QCOMPARE(contentOf(m_folder + QStringLiteral("/a.txt")), QByteArray("source"));
            QCOMPARE(contentOf(m_folder + QStringLiteral("/taken.txt")), QByteArray("taken"));
            QCOMPARE(contentOf(m_folder + QStringLiteral("/sub/keep.txt")), QByteArray("kept"));
        }
    }

    void readOnlyFolderRefuses()
    {
        if (geteuid() == 0) {
            QSKIP("the super-user may rename in a read-only folder");
        }
        writeTestFile(m_folder + QStringLiteral("/a.txt"), "source");
        QCOMPARE(chmod(QFile::encodeName(m_folder).constData(), 0555), 0);
        QCOMPARE(errorOf([&] { FileOps::renameEntry(m_folder, QStringLiteral("a.txt"), QStringLiteral("b.txt")); }), 70);
        QCOMPARE(contentOf(m_folder + QStringLiteral("/a.txt")), QByteArray("source"));
    }

    void namesWithUndecodableBytes()
    {
        const QByteArray raw = QFile::encodeName(m_folder) + "/caf\xe9.txt";
        const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        const QString name = FileName::decode(QByteArray("caf\xe9.txt"));
        FileOps::renameEntry(m_folder, name, name + QStringLiteral(".bak"));
        QVERIFY(access((raw + ".bak").constData(), F_OK) == 0);
        QVERIFY(access(raw.constData(), F_OK) != 0);
    }

    // Another program keeps making the target name: the rename never replaces its file.
    void neverReplacesATargetThatAppears()
    {
        const QByteArray target = QFile::encodeName(m_folder + QStringLiteral("/target.txt"));
        std::atomic<bool> stop = false;
        std::atomic<int> made = 0;
        std::thread maker([&] {
            while (!stop) {
                const int fd = ::open(target.constData(), O_CREAT | O_EXCL | O_WRONLY, 0644);
                if (fd >= 0) {
                    if (::write(fd, "theirs", 6) == 6) {
                        ++made;
                    }
                    ::close(fd);
                    // the other program reads its file back later: it must still hold its bytes
                    std::this_thread::yield();
                    QFile check(QString::fromLocal8Bit(target));
                    if (check.open(QIODevice::ReadOnly)) {
                        const QByteArray bytes = check.readAll();
                        if (bytes != "theirs") {
                            made = -1000000;
                        }
                    }
                    ::unlink(target.constData());
                }
            }
        });
        int renamed = 0;
        int refused = 0;
        for (int i = 0; i < 2000; ++i) {
            const QString source = QStringLiteral("mine%1.txt").arg(i);
            writeTestFile(m_folder + QLatin1Char('/') + source, "mine");
            try {
                FileOps::renameEntry(m_folder, source, QStringLiteral("target.txt"));
                ++renamed;
                // ours now holds the name; take it away again so the other program goes on
                QFile::remove(m_folder + QStringLiteral("/target.txt"));
            } catch (const RuntimeError &e) {
                QCOMPARE(e.number(), 58);
                ++refused;
                QCOMPARE(contentOf(m_folder + QLatin1Char('/') + source), QByteArray("mine"));
                QFile::remove(m_folder + QLatin1Char('/') + source);
            }
        }
        stop = true;
        maker.join();
        QVERIFY2(made >= 0, "a file of the other program was replaced");
        QVERIFY(refused > 0);
        qInfo("renamed %d, refused %d, the other made %d", renamed, refused, int(made));
    }
};

QTEST_GUILESS_MAIN(TestRename)
#include "tst_rename.moc"
