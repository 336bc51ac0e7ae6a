#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The object container: a link to a document, which the desktop's program registered for the
// document's type presents when the show verb is performed. The container shows the linked
// file's icon and name.
class ObjectContainer : public QWidget
{
    Q_OBJECT
public:
    explicit ObjectContainer(QWidget *parent = nullptr);

    // Links the file source (a relative path is taken against the working folder); fails with 53
    // when there is no such file.
    void CreateLink(const QString &source);
    QString sourceDoc() const { return m_source; }
    // Verb -1 (show) and 0 (primary) open the linked file with its registered program and return
    // at once (445 when there is no opener; an opener that fails later is reported as the
    // platform's open reports it); without a link the call fails with 5.
    void DoVerb(int verb);

private:
    QString m_source;
    QLabel *m_icon;
    QLabel *m_name;
};
