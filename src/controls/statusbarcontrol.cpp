#include "statusbarcontrol.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>

StatusBarControl::StatusBarControl(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);
    for (size_t i = 0; i < m_panels.size(); ++i) {
        auto *panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);
        panel->setIndent(3);
        m_panels[i] = panel;
        layout->addWidget(panel, i < 2 ? 3 : 0);
    }
    m_panels[0]->setText(QStringLiteral("sel1"));
    m_panels[1]->setText(QStringLiteral("sel2"));
    m_panels[2]->setAlignment(Qt::AlignCenter);
    m_panels[3]->setAlignment(Qt::AlignCenter);
    updateClock();
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &StatusBarControl::updateClock);
    m_clock.start();
}

QString StatusBarControl::panelText(int panel) const
{
    return panel >= 1 && panel <= 4 ? m_panels[size_t(panel - 1)]->text() : QString();
}

void StatusBarControl::setPanelText(int panel, const QString &text)
{
    if (panel >= 1 && panel <= 2) {
        m_panels[size_t(panel - 1)]->setText(text);
    }
}

void StatusBarControl::updateClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    const QString date = locale.toString(now.date(), QLocale::ShortFormat);
    const QString time = locale.toString(now.time(), QLocale::ShortFormat);
    if (m_panels[2]->text() != date) {
        m_panels[2]->setText(date);
    }
    if (m_panels[3]->text() != time) {
        m_panels[3]->setText(time);
    }
}
