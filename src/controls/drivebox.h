#pragma once

#include <QComboBox>

// The drive box: the mounted volumes, each shown by its mount point and label.
class DriveBox : public QComboBox
{
    Q_OBJECT
public:
    explicit DriveBox(QWidget *parent = nullptr);

    // Reads the volumes again, keeping the chosen one when it is still there.
    void refreshVolumes();
    // The chosen drive: its mount point.
    QString drive() const;
    // Chooses a drive without raising the change event.
    void setDrive(const QString &root);

Q_SIGNALS:
    // The user picked another drive.
    void driveChanged();

protected:
    void showPopup() override;

private:
    bool m_quiet = false;
};
