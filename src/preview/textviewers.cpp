#include "textviewers.h"

#include "controls/commondialog.h"
#include "controls/richtextbox.h"
#include "form/workrun.h"
#include "formats/runtimeerror.h"
#include "platform/conversions.h"
#include "platform/fileops.h"
#include "platform/messagebox.h"
#include "platform/valtext.h"

#include <cerrno>
#include <unistd.h>

namespace {
constexpr qint32 White = 0xFFFFFF;

// An existing plain file: not a folder, not hidden, not a device or pipe.
bool plainFileExists(const QString &path)
{
    try {
        const int attributes = FileOps::attributes(path);
        return (attributes & (FileOps::Directory | FileOps::Hidden | FileOps::System)) == 0;
    } catch (const RuntimeError &) {
        return false;
    }
}
} // namespace

TextViewers::TextViewers(WorkRun &form) : m_form(form)
{
    // rich text is made on a worker thread: its failure comes after ShowRichText returned, and
    // is reported as the preview's own error exit would
    QObject::connect(m_form.Text1, &RichTextBox::richTextFailed, m_form.Text1, [](const RuntimeError &error) { ReportError(error); });
}

void TextViewers::ShowText(const QString &path)
{
    RichTextBox *box = m_form.Text1;
    box->setVisible(true);
    box->setText(QString());
    box->setBackColor(White);
    box->setSelColor(0);
    box->setSelFontSize(10);
    box->LoadFile(path, RichTextBox::PlainText);
}

void TextViewers::ShowRichText(const QString &path)
{
    RichTextBox *box = m_form.Text1;
    box->setVisible(true);
    box->setBackColor(toLong(ReadLogValue(path)));
    box->LoadFile(path, RichTextBox::RichText);
}

void TextViewers::ShowHelpFile(const QString &path)
{
    CommonDialog *help = m_form.comhelp;
    help->setHelpFile(path);
    help->setHelpCommand(CommonDialog::HelpContents);
    help->ShowHelp();
}

double TextViewers::ReadLogValue(const QString &path)
{
    if (path.size() < 4) {
        throw RuntimeError(ErrorNumber::InvalidProcedureCall);
    }
    const QString companion = path.left(path.size() - 4) + QStringLiteral(".log");
    if (!plainFileExists(companion)) {
        return White;
    }
    return Val(readFirstLine(companion));
}

QString TextViewers::readFirstLine(const QString &path)
{
    const FileOps::InputFile file(path);
    const int fd = file.fd();
    QByteArray line;
    char buffer[4096];
    bool any = false;
    while (line.size() < FirstLineLimit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw RuntimeError::fromErrno(errno, false, path);
        }
        if (got == 0) {
            break;
        }
        any = true;
        const QByteArrayView chunk(buffer, got);
        const qsizetype cr = chunk.indexOf('\r');
        const qsizetype lf = chunk.indexOf('\n');
        const qsizetype end = cr < 0 ? lf : lf < 0 ? cr : std::min(cr, lf);
        if (end >= 0) {
            line += chunk.first(end);
            break;
        }
        line += chunk;
    }
    if (!any) {
        throw RuntimeError(ErrorNumber::InputPastEndOfFile);
    }
    return QString::fromLatin1(line.left(FirstLineLimit));
}

qint32 TextViewers::toLong(double value)
{
    return roundToInt32(value);
}
