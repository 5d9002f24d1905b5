// The program-wide set of named errors. Every fallible operation of the
// launcher returns one of these through std::expected.
#pragma once

#include <expected>
#include <string_view>

#include "voice/voice_errors.hpp"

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
    MOVRIK_VOICE_ERRORS(X)

enum class Error {
#define MOVRIK_ERROR_ENUM(name) name,
    MOVRIK_ERRORS(MOVRIK_ERROR_ENUM)
#undef MOVRIK_ERROR_ENUM
};

// The bare name, e.g. "FileNotFound".
std::string_view errorName(Error e);

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e)
{
    return std::unexpected(e);
}
