#include "richtextbuilder.h"

#include "formats/runtimeerror.h"

#include <QTextDocument>

namespace RichTextBuilder {
std::unique_ptr<QTextDocument> build(const QByteArray &)
{
    throw RuntimeError(ErrorNumber::NotSupported);
}
} // namespace RichTextBuilder
