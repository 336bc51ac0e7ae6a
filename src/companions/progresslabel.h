#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// A label whose text may change far more often than the screen can show it: the text is taken
// at once (text() and textChanged follow every change) while the label paints at most once a
// frame, so that a search that changes it for every folder spends its time searching.
class ProgressLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressLabel(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

Q_SIGNALS:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QElapsedTimer m_sincePaint;
    QTimer m_pending;
    bool m_paintAsked = false; // an update was asked for and its paint has not come yet
};
