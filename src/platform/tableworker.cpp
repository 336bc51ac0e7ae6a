#include "tableworker.h"

#include "formats/runtimeerror.h"

namespace TableWorker {
std::unique_ptr<TableDatabase> openAccess(const QString &)
{
    throw RuntimeError::dataEngine(ErrorNumber::NoInstallableIsam);
}

std::unique_ptr<TableDatabase> openParadox(const QString &)
{
    throw RuntimeError::dataEngine(ErrorNumber::NoInstallableIsam);
}
} // namespace TableWorker
