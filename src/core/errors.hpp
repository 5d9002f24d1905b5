// The program-wide set of named errors. Every fallible operation of the
// launcher returns one of these through std::expected.
#pragma once

#include <expected>
#include <string_view>

// The single list of error names, expanded by passing a one-argument macro as X. This header turns
// it into the enumerators of Error, and errors.cpp turns it into errorName's switch cases, so one
// new entry gets both an enumerator and a printable name. Enumerator values follow list order from
// zero: Unexpected is 0, Unknown 1, OutOfMemory 2. Inserting an entry mid-list renumbers every
// later one, which matters only to code that keeps the numbers. The final entry has no trailing
// backslash, so appending means adding one to the line above.
#define MOVRIK_ERRORS(X)                                                                                               \
    X(Unexpected)                                                                                                      \
    X(Unknown)                                                                                                         \
    X(OutOfMemory)                                                                                                     \
    X(FileNotFound)                                                                                                    \
    X(AccessDenied)                                                                                                    \
    X(PermissionDenied)                                                                                                \
    X(ReadFailed)                                                                                                      \
    X(NoSpaceLeft)                                                                                                     \
    X(Canceled)                                                                                                        \
    X(SystemResources)                                                                                                 \
    X(NameTooLong)                                                                                                     \
    X(ParseZon)                                                                                                        \
    X(InvalidBitrate)                                                                                                  \
    X(MilesLibraryNotFound)                                                                                            \
    X(FmodLibraryNotFound)                                                                                             \
    X(IsDir)                                                                                                           \
    X(SymLinkLoop)                                                                                                     \
    X(ProcessFdQuotaExceeded)                                                                                          \
    X(SystemFdQuotaExceeded)                                                                                           \
    X(CrossesPageBoundary)                                                                                             \
    X(EmptyDownloadUrl)                                                                                                \
    X(InvalidResourcePath)                                                                                             \
    X(DownloadFailed)                                                                                                  \
    X(DownloadAlreadyFailed)                                                                                           \
    X(CurlInitFailed)                                                                                                  \
    X(NotDir)                                                                                                          \
    X(InvalidModelName)                                                                                                \
    /* voice: the ring and frame errors and libopus results */                                                         \
    X(Full)                                                                                                            \
    X(ReadLengthInvalid)                                                                                               \
    X(EndOfStream)                                                                                                     \
    X(WriteFailed)                                                                                                     \
    X(DeviceInitFailed)                                                                                                \
    X(BadArgument)                                                                                                     \
    X(BufferTooSmall)                                                                                                  \
    X(InternalError)                                                                                                   \
    X(InvalidPacket)                                                                                                   \
    X(Unimplemented)                                                                                                   \
    X(InvalidState)                                                                                                    \
    X(AllocFailed)                                                                                                     \
    /* voice: the audio library's results, named after its codes (some, like OutOfMemory, are shared above) */         \
    X(GenericError)                                                                                                    \
    X(InvalidArgs)                                                                                                     \
    X(InvalidOperation)                                                                                                \
    X(OutOfRange)                                                                                                      \
    X(DoesNotExist)                                                                                                    \
    X(AlreadyExists)                                                                                                   \
    X(TooManyOpenFiles)                                                                                                \
    X(InvalidFile)                                                                                                     \
    X(TooBig)                                                                                                          \
    X(PathTooLong)                                                                                                     \
    X(NotDirectory)                                                                                                    \
    X(IsDirectory)                                                                                                     \
    X(DirectoryNotEmpty)                                                                                               \
    X(AtEnd)                                                                                                           \
    X(NoSpace)                                                                                                         \
    X(Busy)                                                                                                            \
    X(IoError)                                                                                                         \
    X(Interrupt)                                                                                                       \
    X(Unavailable)                                                                                                     \
    X(AlreadyInUse)                                                                                                    \
    X(BadAddress)                                                                                                      \
    X(BadSeek)                                                                                                         \
    X(BadPipe)                                                                                                         \
    X(Deadlock)                                                                                                        \
    X(TooManyLinks)                                                                                                    \
    X(NotImplemented)                                                                                                  \
    X(NoMessage)                                                                                                       \
    X(BadMessage)                                                                                                      \
    X(NoDataAvailable)                                                                                                 \
    X(InvalidData)                                                                                                     \
    X(Timeout)                                                                                                         \
    X(NoNetwork)                                                                                                       \
    X(NotUnique)                                                                                                       \
    X(NotSocket)                                                                                                       \
    X(NoAddress)                                                                                                       \
    X(BadProtocol)                                                                                                     \
    X(ProtocolUnavailable)                                                                                             \
    X(ProtocolNotSupported)                                                                                            \
    X(ProtocolFamilyNotSupported)                                                                                      \
    X(AddressFamilyNotSupported)                                                                                       \
    X(SocketNotSupported)                                                                                              \
    X(ConnectionReset)                                                                                                 \
    X(AlreadyConnected)                                                                                                \
    X(NotConnected)                                                                                                    \
    X(ConnectionRefused)                                                                                               \
    X(NoHost)                                                                                                          \
    X(InProgress)                                                                                                      \
    X(Cancelled)                                                                                                       \
    X(MemoryAlreadyMapped)                                                                                             \
    X(CrcNotMatch)                                                                                                     \
    X(FormatNotSupported)                                                                                              \
    X(DeviceTypeNotSupported)                                                                                          \
    X(ShareModeNotSupported)                                                                                           \
    X(NoBackend)                                                                                                       \
    X(NoDevice)                                                                                                        \
    X(ApiNotFound)                                                                                                     \
    X(InvalidDeviceConfig)                                                                                             \
    X(Loop)                                                                                                            \
    X(BackendNotEnabled)                                                                                               \
    X(DeviceNotInitialized)                                                                                            \
    X(DeviceAlreadyInitialized)                                                                                        \
    X(DeviceNotStarted)                                                                                                \
    X(DeviceNotStopped)                                                                                                \
    X(FailedToInitBackend)                                                                                             \
    X(FailedToOpenBackendDevice)                                                                                       \
    X(FailedToStartBackendDevice)                                                                                      \
    X(FailedToStopBackendDevice)

// Numbering follows the list, so Error{} is Unexpected, also the default of fmt::Arg's error
// field. Notes inside the list must be block comments: the backslash continuations splice the
// whole list into one line before comments are removed, and a line comment would swallow every
// entry after it. Canceled and Cancelled are separate entries, so a test for one never matches the
// other. io.hpp ties Canceled to cancelable waits.
enum class Error {
// Expands each entry to "name," to form the enumerator list; the trailing comma after the last
// entry is allowed in an enum. A repeated entry would declare the same enumerator twice and stop
// the build, and errorName would gain a duplicate case as well.
#define MOVRIK_ERROR_ENUM(name) name,
    // The helper is undefined right after its one use so the name does not leak into files that
    // include this header. MOVRIK_ERRORS stays the only exported macro, and errors.cpp follows the
    // same define, expand, undefine pattern. There, stringizing makes
    // errorName(Error::FileNotFound) return "FileNotFound", and fmt's ErrorValue prints
    // "error.FileNotFound".
    MOVRIK_ERRORS(MOVRIK_ERROR_ENUM)
#undef MOVRIK_ERROR_ENUM
};

// The bare name, e.g. "FileNotFound".
std::string_view errorName(Error e);

// Result<> is std::expected<void, Error>. A value-initialized Result<>, as in "return {};", means
// success and carries nothing, while a failed one holds a single Error. Callers test it as a bool
// and read error() only when it is false. The form "if (auto r = f(); !r) return r;" forwards the
// whole object, so it suits a caller whose own return type is the same Result<>. A caller
// returning a Result of some other T forwards the failure with fail(r.error()). Result<Thread>
// from Thread::spawn holds either the new Thread or its Error.
template <class T = void>
using Result = std::expected<T, Error>;

// Wraps an Error as the failure alternative that every Result<T> accepts. The same "return
// fail(Error::OutOfMemory);" therefore works in functions returning Result<> and Result<Thread>
// alike, converting to the enclosing return type at the return statement. Defined inline because
// this header is included by many translation units.
inline std::unexpected<Error> fail(Error e)
{
    // Class template argument deduction makes this std::unexpected<Error>, holding the Error by
    // value.
    return std::unexpected(e);
}
