#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class GraphicalButton;
class PictureBox;

// The About box: the product's artwork filling a small fixed dialog, with OK and a button that
// starts the system's information tool.
class About : public QDialog
{
    Q_OBJECT
public:
    explicit About(QWidget *owner = nullptr);
    ~About() override;

    void OK_Click();
    void Command1_Click();

    // Starts the system information tool: the one the registry names in its first place, else
    // the one in the folder its second place names, else (on a system without any registry) the
    // desktop's own system information program. When none can be started, says so in a message
    // box and returns; it never fails.
    static void StartSysInfo();

    // Reads the value SubKeyRef of the key KeyName under KeyRoot into KeyVal, through a buffer of
    // 1024 characters: a text as it is, without its terminating zero character when it was
    // stored with one; a 32-bit number as its signed decimal text; a value of any other type
    // leaves KeyVal as it was. Returns false with KeyVal empty when the key or the value cannot
    // be read, or the value does not fit the buffer.
    static bool GetKeyValue(uint32_t KeyRoot, const QString &KeyName, const QString &SubKeyRef, QString &KeyVal);

    // The desktop file ids of the programs that stand for the system information tool on a system
    // without a registry, in the order they are looked for.
    static const QStringList &systemInfoDesktopIds();

    PictureBox *FxOrder = nullptr;
    GraphicalButton *Command1 = nullptr;
    GraphicalButton *OK = nullptr;
};
