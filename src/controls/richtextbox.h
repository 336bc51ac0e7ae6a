#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class PlainTextView;
class QStackedLayout;
class QTextDocument;
class QTextEdit;

// The rich text box (Text1): rich text in a read-only text view, plain text of any size in a
// view of the mapped file, one control. It starts hidden and white.
//
// Colours are numbers as the forms runtime has them: blue * 65536 + green * 256 + red.
class RichTextBox : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint32 BackColor READ BackColor WRITE setBackColor)
public:
    enum FileFormat
    {
        RichText = 0,
        PlainText = 1,
    };

    explicit RichTextBox(QWidget *parent = nullptr);
    ~RichTextBox() override;

    // The plain content: the text of the rich document, or the plain file's text (at most
    // PlainTextView::TextLimit bytes of a huge file, see PlainTextView::text).
    QString Text() const;
    // Replaces the whole content by text in the colour and size for new text.
    void setText(const QString &text);

    qint32 BackColor() const { return m_backColor; }
    void setBackColor(qint32 color);
    // Colour and point size for new text; the plain text view takes them too.
    qint32 SelColor() const { return m_selColor; }
    void setSelColor(qint32 color);
    double SelFontSize() const { return m_selFontSize; }
    void setSelFontSize(double points);

    // Replaces the whole content by the file: format 0 reads it as rich text, 1 shows its bytes
    // as plain text. Fails with a RuntimeError: a rich load that fails leaves the content as it
    // was; a plain load that fails leaves the box empty. Another format fails with 5.
    void LoadFile(const QString &path, int format);

    // Lets go of the plain file's mapping while the box is hidden; the text shows again (read
    // anew) when the box shows it before it gets another content.
    void releaseFile();

    // A rich document larger than this is refused with 7 "Out of memory".
    static constexpr qint64 RichFileLimit = 64 << 20;

    // The document shown, or null while plain text shows.
    const QTextDocument *document() const;
    bool showsPlainText() const;
    PlainTextView *plainView() const { return m_plain; }
    QTextEdit *richView() const { return m_rich; }

    // A colour number as a colour (its low 24 bits).
    static QColor colorOf(qint32 color);

private:
    void showDocument(std::unique_ptr<QTextDocument> document);

    QStackedLayout *m_stack = nullptr;
    QTextEdit *m_rich = nullptr;
    PlainTextView *m_plain = nullptr;
    std::unique_ptr<QTextDocument> m_document;
    qint32 m_backColor = 0xFFFFFF;
    qint32 m_selColor = 0;
    double m_selFontSize = 10;
};
