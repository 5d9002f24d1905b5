// The voice feature's members of the program-wide error set: the ring and
// frame errors, libopus results and the audio library's results, each audio
// result named after its code (OutOfMemory, AccessDenied and NameTooLong are
// shared with the rest of the program).
#pragma once

// This is an X-macro: the including code defines X, and the list expands into one X(name) per
// error in the order written. Full, ReadLengthInvalid and EndOfStream serve the rings and frame
// reading, and the names after them cover the rest. From GenericError on, the names are the
// targets of deviceError, one per audio result, with CrcNotMatch for the CRC mismatch. A name
// added or removed here changes every expansion at once, so deviceError's switch must be kept in
// step with this list.
#define MOVRIK_VOICE_ERRORS(X)                                                                                         \
    X(Full)                                                                                                            \
    X(ReadLengthInvalid)                                                                                               \
    X(EndOfStream) X(WriteFailed) X(DeviceInitFailed) X(BadArgument) X(BufferTooSmall) X(InternalError)                \
        X(InvalidPacket) X(Unimplemented) X(InvalidState) X(AllocFailed) X(GenericError) X(InvalidArgs)                \
            X(InvalidOperation) X(OutOfRange) X(DoesNotExist) X(AlreadyExists) X(TooManyOpenFiles) X(InvalidFile) X(   \
                TooBig) X(PathTooLong) X(NotDirectory) X(IsDirectory) X(DirectoryNotEmpty) X(AtEnd) X(NoSpace) X(Busy) \
                X(IoError) X(Interrupt) X(Unavailable) X(AlreadyInUse) X(BadAddress) X(BadSeek) X(BadPipe) X(Deadlock) \
                    X(TooManyLinks) X(NotImplemented) X(NoMessage) X(BadMessage) X(NoDataAvailable) X(InvalidData)     \
                        X(Timeout) X(NoNetwork) X(NotUnique) X(NotSocket) X(NoAddress) X(BadProtocol)                  \
                            X(ProtocolUnavailable) X(ProtocolNotSupported) X(ProtocolFamilyNotSupported)               \
                                X(AddressFamilyNotSupported) X(SocketNotSupported) X(ConnectionReset)                  \
                                    X(AlreadyConnected) X(NotConnected) X(ConnectionRefused) X(NoHost) X(InProgress)   \
                                        X(Cancelled) X(MemoryAlreadyMapped) X(CrcNotMatch) X(FormatNotSupported) X(    \
                                            DeviceTypeNotSupported) X(ShareModeNotSupported) X(NoBackend) X(NoDevice)  \
                                            X(ApiNotFound) X(InvalidDeviceConfig) X(Loop) X(BackendNotEnabled)         \
                                                X(DeviceNotInitialized) X(DeviceAlreadyInitialized)                    \
                                                    X(DeviceNotStarted) X(DeviceNotStopped) X(FailedToInitBackend)     \
                                                        X(FailedToOpenBackendDevice) X(FailedToStartBackendDevice)     \
                                                            X(FailedToStopBackendDevice)
