#include "drivebox.h"

#include "platform/drives.h"
#include "platform/filename.h"

DriveBox::DriveBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    refreshVolumes();
    setDrive(Drives::instance().currentDrive());
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_quiet) {
            Q_EMIT driveChanged();
        }
    });
}

void DriveBox::refreshVolumes()
{
    const QString chosen = drive();
    m_quiet = true;
    clear();
    const QList<Drives::Volume> volumes = Drives::instance().volumes();
    for (const Drives::Volume &volume : volumes) {
        QString caption = FileName::display(volume.root);
        if (!volume.label.isEmpty()) {
            caption += QStringLiteral("  [") + volume.label + QLatin1Char(']');
        }
        addItem(caption, volume.root);
    }
    const int index = findData(chosen);
    setCurrentIndex(index >= 0 ? index : 0);
    m_quiet = false;
}

QString DriveBox::drive() const
{
    return currentIndex() >= 0 ? currentData().toString() : QStringLiteral("/");
}

void DriveBox::setDrive(const QString &root)
{
    if (findData(root) < 0) {
        refreshVolumes(); // mounted since the box was filled: show it with its label
    }
    m_quiet = true;
    int index = findData(root);
    if (index < 0) {
        addItem(FileName::display(root), root);
        index = count() - 1;
    }
    setCurrentIndex(index);
    m_quiet = false;
}

void DriveBox::showPopup()
{
    // volumes come and go: read them each time the list opens
    const QString chosen = drive();
    refreshVolumes();
    setDrive(chosen);
    QComboBox::showPopup();
}
