#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <array>

// A status bar of four panels: 1 and 2 show texts, 3 the current date and 4 the current time,
// which the bar keeps up to date itself.
class StatusBarControl : public QWidget
{
    Q_OBJECT
public:
    explicit StatusBarControl(QWidget *parent = nullptr);

    // Panels are numbered from 1.
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);

private:
    void updateClock();

    std::array<QLabel *, 4> m_panels{};
    QTimer m_clock;
};
