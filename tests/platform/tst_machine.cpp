#include "platform/machine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Files of a control group tree: "relative/path=content" entries.
void writeTree(const QString &root, const QStringList &files)
{
    for (const QString &entry : files) {
        const qsizetype equals = entry.indexOf(u'=');
        const QString path = root + u'/' + entry.left(equals);
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entry.mid(equals + 1).toUtf8() + '\n');
    }
}
} // namespace

class TestMachine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quotaCores_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("membership");
        QTest::addColumn<int>("cores");
        const QByteArray v2 = "0::/app/session\n";
        const QByteArray v1 = "4:memory:/app\n3:cpu,cpuacct:/app\n0::/\n";
        QTest::newRow("v2 without a quota") << QStringList{u"app/session/cpu.max=max 100000"_s} << v2 << 0;
        QTest::newRow("v2 whole cores") << QStringList{u"app/session/cpu.max=400000 100000"_s} << v2 << 4;
        QTest::newRow("v2 a fraction counts whole") << QStringList{u"app/session/cpu.max=150000 100000"_s} << v2 << 2;
        QTest::newRow("v2 less than a core") << QStringList{u"app/session/cpu.max=20000 100000"_s} << v2 << 1;
        QTest::newRow("v2 the parent's quota binds") << QStringList{u"app/session/cpu.max=max 100000"_s, u"app/cpu.max=300000 100000"_s} << v2 << 3;
        QTest::newRow("v2 the tighter of two") << QStringList{u"app/session/cpu.max=200000 100000"_s, u"app/cpu.max=600000 100000"_s} << v2 << 2;
        // in a container the path names the host's group; the mount shows only the container's
        QTest::newRow("v2 a path the mount does not show") << QStringList{u"cpu.max=500000 100000"_s} << v2 << 5;
        QTest::newRow("v2 garbage") << QStringList{u"app/session/cpu.max=lots"_s} << v2 << 0;
        QTest::newRow("v1 without a quota") << QStringList{u"cpu,cpuacct/app/cpu.cfs_quota_us=-1"_s, u"cpu,cpuacct/app/cpu.cfs_period_us=100000"_s} << v1 << 0;
        QTest::newRow("v1 a quota") << QStringList{u"cpu,cpuacct/app/cpu.cfs_quota_us=250000"_s, u"cpu,cpuacct/app/cpu.cfs_period_us=100000"_s} << v1 << 3;
        QTest::newRow("v1 the mount named cpu") << QStringList{u"cpu/app/cpu.cfs_quota_us=100000"_s, u"cpu/app/cpu.cfs_period_us=50000"_s} << v1 << 2;
        QTest::newRow("nothing mounted") << QStringList{} << v2 << 0;
    }

    void quotaCores()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, membership);
        QFETCH(int, cores);
        QTemporaryDir root;
        writeTree(root.path(), files);
        QCOMPARE(Machine::quotaCores(root.path(), membership), cores);
    }

    void memoryLeft_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("membership");
        QTest::addColumn<qint64>("left");
        const QByteArray v2 = "0::/app\n";
        const QByteArray v1 = "4:memory:/app\n3:cpu,cpuacct:/app\n0::/\n";
        constexpr qint64 MB = 1 << 20;
        QTest::newRow("v2 without a limit") << QStringList{u"app/memory.max=max"_s, u"app/memory.current=1000"_s} << v2 << qint64(-1);
        // the page cache that the group holds is given back: only its anonymous memory counts
        QTest::newRow("v2 a limit") << QStringList{u"app/memory.max=%1"_s.arg(1024 * MB),
                                                   u"app/memory.current=%1"_s.arg(900 * MB),
                                                   u"app/memory.stat=file 700000000\nanon %1\nkernel 5"_s.arg(200 * MB)}
                                    << v2 << 824 * MB;
        QTest::newRow("v2 without its statistics") << QStringList{u"app/memory.max=%1"_s.arg(1024 * MB), u"app/memory.current=%1"_s.arg(900 * MB)} << v2
                                                   << 124 * MB;
        QTest::newRow("v2 over the limit") << QStringList{u"app/memory.max=%1"_s.arg(100 * MB), u"app/memory.current=%1"_s.arg(150 * MB)} << v2 << qint64(0);
        QTest::newRow("v1 without a limit") << QStringList{u"memory/app/memory.limit_in_bytes=9223372036854771712"_s,
                                                           u"memory/app/memory.usage_in_bytes=5000"_s}
                                            << v1 << qint64(-1);
        QTest::newRow("v1 a limit") << QStringList{u"memory/app/memory.limit_in_bytes=%1"_s.arg(2048 * MB),
                                                   u"memory/app/memory.usage_in_bytes=%1"_s.arg(1500 * MB),
                                                   u"memory/app/memory.stat=cache 1\nrss 2\ntotal_cache 3\ntotal_rss %1"_s.arg(500 * MB)}
                                    << v1 << 1548 * MB;
    }

    void memoryLeft()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, membership);
        QFETCH(qint64, left);
        QTemporaryDir root;
        writeTree(root.path(), files);
        QCOMPARE(Machine::memoryLeft(root.path(), membership), left);
    }

    // This machine: no more cores than the process may run on, no more memory than it has.
    void thisMachine()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        QCOMPARE(sched_getaffinity(0, sizeof set, &set), 0);
        const int cores = Machine::usableCores();
        QVERIFY(cores >= 1);
        QVERIFY(cores <= CPU_COUNT(&set));
        const qint64 memory = Machine::availableMemory();
        QVERIFY(memory >= qint64(1) << 20);
        QVERIFY(memory <= qint64(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
    }
};

QTEST_GUILESS_MAIN(TestMachine)
#include "tst_machine.moc"
