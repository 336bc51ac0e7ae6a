// tools/check-layers.py run on small trees made here: it passes a tree whose includes and links
// point down, and names the place of each that reaches up, sideways or through "../".
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}
} // namespace

class TestCheckLayers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // file: a path in the tree and its text; fault: the place the check names, or empty when
    // the tree passes.
    void check_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("fault");

        QTest::newRow("down to a lower floor") << "src/form/a.cpp" << QByteArray("#include \"controls/b.h\"\n#include \"formats/c.h\"\n") << QByteArray();
        QTest::newRow("its own folder and a plain name") << "src/preview/a.cpp" << QByteArray("#include \"a.h\"\n#include \"preview/b.h\"\n") << QByteArray();
        QTest::newRow("a subsystem to one it calls") << "src/catalogue/a.cpp" << QByteArray("#include \"preview/b.h\"\n") << QByteArray();
        QTest::newRow("the start to everything") << "src/main.cpp" << QByteArray("#include \"app/b.h\"\n#include \"catalogue/c.h\"\n") << QByteArray();
        QTest::newRow("a test to any folder") << "tests/form/a.cpp" << QByteArray("#include \"app/b.h\"\n") << QByteArray();
        QTest::newRow("up one floor") << "src/controls/a.cpp" << QByteArray("#include \"x.h\"\n\n#include \"form/b.h\"\n")
                                      << QByteArray("src/controls/a.cpp:3:");
        QTest::newRow("a subsystem up to app") << "src/preview/a.h" << QByteArray("  #  include \"app/b.h\"\n") << QByteArray("src/preview/a.h:1:");
        QTest::newRow("a subsystem back to its caller")
            << "src/preview/a.cpp" << QByteArray("#include \"catalogue/b.h\"\n") << QByteArray("src/preview/a.cpp:1:");
        QTest::newRow("through ../ in src") << "src/platform/a.cpp" << QByteArray("#include \"../../tools/b.h\"\n") << QByteArray("src/platform/a.cpp:1:");
        QTest::newRow("through ../ in a test") << "tests/platform/a.cpp" << QByteArray("#include \"support/../b.h\"\n")
                                               << QByteArray("tests/platform/a.cpp:1:");
        QTest::newRow("a library linking up") << "src/preview/CMakeLists.txt" << QByteArray("vexmira_library(preview LINKS vexmira_form\n    vexmira_app)\n")
                                              << QByteArray("src/preview/CMakeLists.txt: preview links app");
        QTest::newRow("a library linking sideways") << "src/iconstrip/CMakeLists.txt"
                                                    << QByteArray("target_link_libraries(vexmira_iconstrip PUBLIC vexmira_catalogue)\n")
                                                    << QByteArray("src/iconstrip/CMakeLists.txt: iconstrip links catalogue");
        QTest::newRow("a folder without a floor") << "src/extras/a.cpp" << QByteArray("#include \"formats/b.h\"\n") << QByteArray("src/extras/a.cpp:");
    }

    void check()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, fault);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // a sound tree around the file under test
        writeFile(root.filePath(QStringLiteral("src/catalogue/CMakeLists.txt")), "vexmira_library(catalogue LINKS vexmira_form vexmira_preview)\n");
        writeFile(root.filePath(QStringLiteral("src/catalogue/listing.cpp")), "#include \"listing.h\"\n#include \"form/workrun.h\"\n#include <QString>\n");
        writeFile(root.filePath(file), text);

        QProcess check;
        check.start(QStringLiteral("python3"), {QStringLiteral(VEXMIRA_CHECK_LAYERS), root.path()});
        QVERIFY(check.waitForFinished(60000));
        const QByteArray output = check.readAllStandardOutput();
        if (fault.isEmpty()) {
            QCOMPARE(check.exitCode(), 0);
            QVERIFY2(output.contains("every include and link points down"), output.constData());
        } else {
            QCOMPARE(check.exitCode(), 1);
            QVERIFY2(output.startsWith(fault), output.constData());
            QVERIFY2(output.contains("layers: 1 upward"), output.constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestCheckLayers)
#include "tst_checklayers.moc"
