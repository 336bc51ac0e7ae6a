#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

// A failure of an operation: the number and description that the user sees.
// Thrown where it happens, caught by the handler that owns the operation.
class RuntimeError : public std::exception
{
public:
    // Without a description the standard one of the number is used.
    explicit RuntimeError(int32_t number, const QString &description = QString());

    // The standard description followed by ": " and the detail.
    static RuntimeError withDetail(int32_t number, const QString &detail);

    // Maps an errno value; onFolder selects 76 "Path not found" for ENOENT/ENOTDIR.
    static RuntimeError fromErrno(int error, bool onFolder, const QString &detail = QString());

    // One of the data engine's errors, whose text names a file, path or table: argument takes the
    // place of the name in the standard text (numbers without one ignore it).
    static RuntimeError dataEngine(int32_t number, const QString &argument = QString());

    static QString standardDescription(int32_t number);

    int32_t number() const noexcept { return m_number; }
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    int32_t m_number;
    QString m_description;
    std::string m_what;
};

namespace ErrorNumber {
enum : int32_t
{
    InvalidProcedureCall = 5,
    Overflow = 6,
    OutOfMemory = 7,
    TypeMismatch = 13,
    BadFileName = 52,
    FileNotFound = 53,
    DeviceIoError = 57,
    FileAlreadyExists = 58,
    DiskFull = 61,
    InputPastEndOfFile = 62,
    DeviceUnavailable = 68,
    PermissionDenied = 70,
    DiskNotReady = 71,
    RenameAcrossDrives = 74,
    PathFileAccessError = 75,
    PathNotFound = 76,
    ObjectNotSet = 91,
    InvalidPatternString = 93,
    NotSupported = 445,
    InvalidPicture = 481,
    CantFindFile = 3024,
    InvalidPassword = 3031,
    InvalidPath = 3044,
    OpenedExclusively = 3051,
    CantFindTable = 3078,
    NoInstallableIsam = 3170,
    UnrecognizedDatabaseFormat = 3343,
    InvalidFileFormat = 20009,
    CancelSelected = 32755,
};
}
