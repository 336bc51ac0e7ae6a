#include "platform/mappedfile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

class TestMappedFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void aPageThatCannotBeReadIsAFailureNotACrash()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath(QStringLiteral("program.exe"));
        const QByteArray content(3 * 4096, 'x');
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const MappedFile mapped(path);
        QVERIFY(mapped.isOpen());
        QCOMPARE(mapped.bytes().size(), content.size());

        char seen = 0;
        QVERIFY(mapped.access([&](QByteArrayView bytes) { seen = bytes.at(5000); }));
        QCOMPARE(seen, 'x');

        // the file shrinks under the mapping, as a medium whose sectors went bad behaves
        QVERIFY(truncate(QFile::encodeName(path).constData(), 0) == 0);
        bool finished = false;
        QVERIFY(!mapped.access([&](QByteArrayView bytes) {
            seen = bytes.at(9000);
            finished = true;
        }));
        QVERIFY(!finished);
        // and the next access works again
        QVERIFY(mapped.access([](QByteArrayView) {}));
    }

    void whatCannotBeMapped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing.exe");
        QTest::newRow("empty") << QStringLiteral("empty.exe");
        QTest::newRow("a folder") << QStringLiteral("folder.exe");
    }

    void whatCannotBeMapped()
    {
        QFETCH(QString, name);
        QTemporaryDir tmp;
        QFile(tmp.filePath(QStringLiteral("empty.exe"))).open(QIODevice::WriteOnly);
        QDir(tmp.path()).mkdir(QStringLiteral("folder.exe"));
        const MappedFile mapped(tmp.filePath(name));
        QVERIFY(!mapped.isOpen());
        QVERIFY(mapped.bytes().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMappedFile)
#include "tst_mappedfile.moc"
