#include "richtextbox.h"

#include "controls/plaintextview.h"
#include "controls/richtextbuilder.h"
#include "formats/runtimeerror.h"
#include "platform/fileops.h"

#include <QStackedLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <cerrno>
#include <unistd.h>

namespace {
// The whole file, at most limit bytes.
QByteArray readWholeFile(const QString &path, qint64 limit)
{
    const FileOps::InputFile file(path);
    const int fd = file.fd();
    const qint64 size = file.regularFileSize();
    if (size > limit) {
        throw RuntimeError::withDetail(ErrorNumber::OutOfMemory, path);
    }
    QByteArray bytes;
    bytes.resize(qsizetype(size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw RuntimeError::fromErrno(errno, false, path);
        }
        if (got == 0) {
            break; // the file shrank
        }
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}
} // namespace

RichTextBox::RichTextBox(QWidget *parent) : QWidget(parent)
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_rich = new QTextEdit(this);
    m_rich->setReadOnly(true);
    m_rich->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_rich->setUndoRedoEnabled(false);
    m_plain = new PlainTextView(this);
    m_stack->addWidget(m_rich);
    m_stack->addWidget(m_plain);
    setText(QString());
    setBackColor(m_backColor);
    setVisible(false);
}

RichTextBox::~RichTextBox()
{
    // the view lets go of the document before it goes
    m_rich->setDocument(nullptr);
}

QColor RichTextBox::colorOf(qint32 color)
{
    const auto value = quint32(color);
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

QString RichTextBox::Text() const
{
    if (showsPlainText()) {
        return m_plain->text();
    }
    return m_document ? m_document->toPlainText() : QString();
}

void RichTextBox::setText(const QString &text)
{
    auto document = std::make_unique<QTextDocument>();
    QTextCharFormat format;
    format.setForeground(colorOf(m_selColor));
    format.setFontPointSize(m_selFontSize);
    QTextCursor cursor(document.get());
    cursor.setCharFormat(format);
    cursor.insertText(text, format);
    showDocument(std::move(document));
}

void RichTextBox::setBackColor(qint32 color)
{
    m_backColor = color;
    const QColor background = colorOf(color);
    QPalette palette = m_rich->palette();
    palette.setColor(QPalette::Base, background);
    m_rich->setPalette(palette);
    m_plain->setBackgroundColor(background);
}

void RichTextBox::setSelColor(qint32 color)
{
    m_selColor = color;
    m_plain->setTextColor(colorOf(color));
}

void RichTextBox::setSelFontSize(double points)
{
    if (!(points > 0 && points <= 2048)) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    m_selFontSize = points;
    m_plain->setPointSize(points);
}

void RichTextBox::LoadFile(const QString &path, int format)
{
    if (format == RichText) {
        // nothing changes until the document is made
        showDocument(RichTextBuilder::build(readWholeFile(path, RichFileLimit)));
        return;
    }
    if (format != PlainText) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    try {
        m_plain->open(path);
    } catch (const RuntimeError &) {
        showDocument(std::make_unique<QTextDocument>());
        throw;
    }
    // the rich view keeps an empty document while the plain one shows
    auto empty = std::make_unique<QTextDocument>();
    m_rich->setDocument(empty.get());
    m_document = std::move(empty);
    m_stack->setCurrentWidget(m_plain);
}

void RichTextBox::releaseFile()
{
    m_plain->release();
}

void RichTextBox::showDocument(std::unique_ptr<QTextDocument> document)
{
    m_plain->close();
    m_rich->setDocument(document.get());
    m_document = std::move(document);
    m_stack->setCurrentWidget(m_rich);
}

const QTextDocument *RichTextBox::document() const
{
    return showsPlainText() ? nullptr : m_document.get();
}

bool RichTextBox::showsPlainText() const
{
    return m_stack->currentWidget() == m_plain;
}
