#pragma once

#include "formats/runtimeerror.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class PlainTextView;
class QStackedLayout;
class QThreadPool;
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
    //
    // Rich text is read and made into a document on a worker thread, so that the window goes on
    // while a big document is read: LoadFile reads the file and checks that it is rich text (a
    // file that cannot be read, is too big or is no rich text fails at once), and the box keeps
    // what it shows until the document is made. Then it shows the document (richTextLoaded), or
    // keeps its content and reports the failure (richTextFailed). Any later change of the
    // content (another LoadFile, setText, releaseFile) supersedes a rich load still running: its
    // document never shows and its failure is not reported. A long document shows its first part
    // (RichTextBuilder::FirstPageBlocks) while the rest is made; should the rest fail, or be
    // superseded, the content is again what it was before.
    void LoadFile(const QString &path, int format);
    // A rich text load is running.
    bool isLoading() const { return m_loading != nullptr; }

    // Lets go of the file behind the content while the box is hidden: the plain file's mapping
    // (the text shows again, read anew, when the box shows it before it gets another content),
    // and a rich file still being read (its document never shows).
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

Q_SIGNALS:
    // The first part of a long document shows while the rest is made.
    void richTextFirstPart();
    // A rich load finished: its document shows.
    void richTextLoaded();
    // A rich load failed on its worker thread; the content is as it was.
    void richTextFailed(const RuntimeError &error);

private:
    struct RichLoad;

    void showDocument(std::unique_ptr<QTextDocument> document);
    void startRichLoad(QByteArray bytes);
    // Supersedes the rich load that runs, if any.
    void cancelRichLoad();
    void finishRichLoad(const std::shared_ptr<RichLoad> &load);
    void showFirstPart(const std::shared_ptr<RichLoad> &load, std::shared_ptr<QTextDocument> part);
    // Shows the content of before the first part again.
    void dropFirstPart();

    QStackedLayout *m_stack = nullptr;
    QTextEdit *m_rich = nullptr;
    PlainTextView *m_plain = nullptr;
    std::unique_ptr<QTextDocument> m_document;
    QThreadPool *m_workers = nullptr;
    std::shared_ptr<RichLoad> m_loading;
    std::shared_ptr<QTextDocument> m_firstPart; // shown while the rest of its document is made
    qint32 m_backColor = 0xFFFFFF;
    qint32 m_selColor = 0;
    double m_selFontSize = 10;
};
