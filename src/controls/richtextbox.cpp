#include "richtextbox.h"

#include "controls/plaintextview.h"
#include "controls/richtextbuilder.h"
#include "formats/runtimeerror.h"
#include "platform/fileops.h"

#include "formats/rtfreader.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <optional>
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

// One rich load: what the worker made of the bytes, handed to the window's thread.
struct RichTextBox::RichLoad
{
    std::atomic<bool> cancel = false;
    std::unique_ptr<QTextDocument> document;
    std::optional<RuntimeError> error;
};

RichTextBox::RichTextBox(QWidget *parent) : QWidget(parent), m_workers(new QThreadPool(this))
{
    // one document at a time; a superseded one stops soon after its load is cancelled
    m_workers->setMaxThreadCount(1);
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
    cancelRichLoad();
    m_workers->waitForDone();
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
    const QTextDocument *shown = document();
    return shown ? shown->toPlainText() : QString();
}

void RichTextBox::setText(const QString &text)
{
    cancelRichLoad();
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
        QByteArray bytes = readWholeFile(path, RichFileLimit);
        if (!RtfReader::hasSignature(bytes)) {
            throw RuntimeError::withDetail(ErrorNumber::InvalidFileFormat, QStringLiteral("the document does not start with {\\rtf"));
        }
        startRichLoad(std::move(bytes));
        return;
    }
    if (format != PlainText) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    cancelRichLoad();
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
    cancelRichLoad();
    m_plain->release();
}

void RichTextBox::startRichLoad(QByteArray bytes)
{
    cancelRichLoad();
    auto load = std::make_shared<RichLoad>();
    m_loading = load;
    const double dotsPerInch = RichTextBuilder::screenDotsPerInch();
    QThread *const windowThread = thread();
    m_workers->start([this, load, bytes = std::move(bytes), dotsPerInch, windowThread] {
        if (load->cancel) {
            return;
        }
        RichTextBuilder::Options options;
        options.dotsPerInch = dotsPerInch;
        options.cancel = &load->cancel;
        options.firstPage = [this, load, windowThread](std::unique_ptr<QTextDocument> part) {
            part->moveToThread(windowThread);
            std::shared_ptr<QTextDocument> shared(part.release(), [](QTextDocument *document) {
                // gone on the window's thread, where it belongs now, whoever lets go of it last
                QMetaObject::invokeMethod(
                    qApp,
                    [document] { delete document; },
                    Qt::QueuedConnection);
            });
            QMetaObject::invokeMethod(
                this,
                [this, load, shared] { showFirstPart(load, shared); },
                Qt::QueuedConnection);
        };
        try {
            load->document = RichTextBuilder::build(bytes, options);
            load->document->moveToThread(windowThread);
        } catch (const RtfReader::Cancelled &) {
            return;
        } catch (const RuntimeError &error) {
            load->error = error;
        } catch (const std::bad_alloc &) {
            load->error = RuntimeError(ErrorNumber::OutOfMemory);
        }
        // the box outlives its workers (it waits for them), and a call queued for it goes with it
        QMetaObject::invokeMethod(
            this,
            [this, load] { finishRichLoad(load); },
            Qt::QueuedConnection);
    });
}

void RichTextBox::cancelRichLoad()
{
    if (m_loading) {
        m_loading->cancel = true;
        m_loading.reset();
    }
    dropFirstPart();
}

void RichTextBox::showFirstPart(const std::shared_ptr<RichLoad> &load, std::shared_ptr<QTextDocument> part)
{
    if (load != m_loading) {
        return;
    }
    // the content of before stays behind it, the plain file open, until the whole document comes
    m_firstPart = std::move(part);
    m_rich->setDocument(m_firstPart.get());
    m_stack->setCurrentWidget(m_rich);
    Q_EMIT richTextFirstPart();
}

void RichTextBox::dropFirstPart()
{
    if (!m_firstPart) {
        return;
    }
    m_rich->setDocument(m_document.get());
    m_stack->setCurrentWidget(m_plain->isOpen() ? static_cast<QWidget *>(m_plain) : m_rich);
    m_firstPart.reset();
}

void RichTextBox::finishRichLoad(const std::shared_ptr<RichLoad> &load)
{
    if (load != m_loading) {
        load->document.reset(); // superseded; it goes here, on the thread it belongs to now
        return;
    }
    m_loading.reset();
    if (load->error) {
        dropFirstPart();
        Q_EMIT richTextFailed(*load->error);
        return;
    }
    // where the first part was scrolled to, the whole document shows too
    const int scrolled = m_firstPart ? m_rich->verticalScrollBar()->value() : 0;
    showDocument(std::move(load->document));
    m_firstPart.reset();
    if (scrolled > 0) {
        m_rich->document()->documentLayout()->documentSize();
        m_rich->verticalScrollBar()->setValue(scrolled);
    }
    Q_EMIT richTextLoaded();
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
    if (showsPlainText()) {
        return nullptr;
    }
    return m_firstPart ? m_firstPart.get() : m_document.get();
}

bool RichTextBox::showsPlainText() const
{
    return m_stack->currentWidget() == m_plain;
}
