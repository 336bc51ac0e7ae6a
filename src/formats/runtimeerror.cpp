#include "runtimeerror.h"

#include <cerrno>
#include <cstring>

RuntimeError::RuntimeError(int32_t number, const QString &description)
    : m_number(number), m_description(description.isNull() ? standardDescription(number) : description), m_what(m_description.toStdString())
{
}

RuntimeError RuntimeError::withDetail(int32_t number, const QString &detail)
{
    if (detail.isEmpty()) {
        return RuntimeError(number);
    }
    return RuntimeError(number, standardDescription(number) + QStringLiteral(": ") + detail);
}

namespace {

// The data engine's texts, %1 where the name goes.
QString dataEngineText(int32_t number)
{
    switch (number) {
    case 3024:
        return QStringLiteral("Couldn't find file '%1'.");
    case 3031:
        return QStringLiteral("Not a valid password.");
    case 3044:
        return QStringLiteral("'%1' isn't a valid path.");
    case 3051:
        return QStringLiteral(
            "The database engine could not open the file '%1'. It is already opened exclusively by another user, or you need permission to view its data.");
    case 3078:
        return QStringLiteral("Cannot find the input table or query '%1'.");
    case 3170:
        return QStringLiteral("Couldn't find installable ISAM.");
    case 3343:
        return QStringLiteral("Unrecognized database format '%1'.");
    default:
        return QString();
    }
}

} // namespace

RuntimeError RuntimeError::dataEngine(int32_t number, const QString &argument)
{
    const QString text = dataEngineText(number);
    if (text.isNull()) {
        return RuntimeError(number);
    }
    return RuntimeError(number, text.contains(QLatin1String("%1")) ? text.arg(argument) : text);
}

RuntimeError RuntimeError::fromErrno(int error, bool onFolder, const QString &detail)
{
    int32_t number = ErrorNumber::PathFileAccessError;
    switch (error) {
    case EINVAL:
        number = ErrorNumber::InvalidProcedureCall;
        break;
    case ENOMEM:
        number = ErrorNumber::OutOfMemory;
        break;
    case ENAMETOOLONG:
        number = ErrorNumber::BadFileName;
        break;
    case ENOENT:
        number = onFolder ? ErrorNumber::PathNotFound : ErrorNumber::FileNotFound;
        break;
    case ENOTDIR:
        number = ErrorNumber::PathNotFound;
        break;
    case EIO:
        number = ErrorNumber::DeviceIoError;
        break;
    case EEXIST:
    case ENOTEMPTY:
        number = ErrorNumber::FileAlreadyExists;
        break;
    case ENOSPC:
    case EDQUOT:
        number = ErrorNumber::DiskFull;
        break;
    case ENODEV:
    case ENXIO:
        number = ErrorNumber::DeviceUnavailable;
        break;
    case EACCES:
    case EPERM:
        number = ErrorNumber::PermissionDenied;
        break;
    case ENOMEDIUM:
        number = ErrorNumber::DiskNotReady;
        break;
    case EXDEV:
        number = ErrorNumber::RenameAcrossDrives;
        break;
    default:
        number = ErrorNumber::PathFileAccessError;
        break;
    }
    return withDetail(number, detail);
}

QString RuntimeError::standardDescription(int32_t number)
{
    switch (number) {
    case 5:
        return QStringLiteral("Invalid procedure call or argument");
    case 6:
        return QStringLiteral("Overflow");
    case 7:
        return QStringLiteral("Out of memory");
    case 13:
        return QStringLiteral("Type mismatch");
    case 52:
        return QStringLiteral("Bad file name or number");
    case 53:
        return QStringLiteral("File not found");
    case 57:
        return QStringLiteral("Device I/O error");
    case 58:
        return QStringLiteral("File already exists");
    case 61:
        return QStringLiteral("Disk full");
    case 62:
        return QStringLiteral("Input past end of file");
    case 68:
        return QStringLiteral("Device unavailable");
    case 70:
        return QStringLiteral("Permission denied");
    case 71:
        return QStringLiteral("Disk not ready");
    case 74:
        return QStringLiteral("Can't rename with different drive");
    case 75:
        return QStringLiteral("Path/File access error");
    case 76:
        return QStringLiteral("Path not found");
    case 91:
        return QStringLiteral("Object variable or With block variable not set");
    case 93:
        return QStringLiteral("Invalid pattern string");
    case 445:
        return QStringLiteral("Object doesn't support this action");
    case 481:
        return QStringLiteral("Invalid picture");
    case 3024:
    case 3031:
    case 3044:
    case 3051:
    case 3078:
    case 3170:
    case 3343: {
        const QString text = dataEngineText(number);
        return text.contains(QLatin1String("%1")) ? text.arg(QString()) : text;
    }
    case 20009:
        return QStringLiteral("Invalid file format");
    case 32755:
        return QStringLiteral("Cancel was selected.");
    default:
        return QStringLiteral("Application-defined or object-defined error");
    }
}
