// The voice feature's set-up and teardown, its devices and their callbacks, and the update thread.
#include "voice/voice.hpp"

#include <cstdlib>
#include <cstring>

#include "core/audio_alloc.hpp"
#include "core/io.hpp"
#include "engine/console_log.hpp"
#include "engine/offsets.hpp"
#include "patching/hook.hpp"
#include "voice/receive_ring.hpp"

namespace voice {

State state;

namespace {

constexpr const char* kScope = "voice";

// Uses the program's audio allocation callbacks when they supply onMalloc, and malloc otherwise;
// deviceFree makes the same choice between onFree and free.
void* deviceAlloc(size_t size)
{
    const auto& callbacks = audio_alloc::callbacks();
    return callbacks.onMalloc ? callbacks.onMalloc(size, callbacks.pUserData) : std::malloc(size);
}

void deviceFree(void* block)
{
    const auto& callbacks = audio_alloc::callbacks();
    if (callbacks.onFree)
        callbacks.onFree(block, callbacks.pUserData);
    else
        std::free(block);
}

// Builds a mono 32-bit float device of the given direction at sample_rate, without starting it.
// The ma_device block itself is allocated here, so callers release it with destroyDevice.
Result<ma_device*> createDevice(ma_device_type type, ma_device_data_proc callback)
{
    ma_device_config config = ma_device_config_init(type);
    if (type == ma_device_type_capture) {
        config.capture.format = ma_format_f32;
        config.capture.channels = 1;
    } else {
        config.playback.format = ma_format_f32;
        config.playback.channels = 1;
    }
    config.sampleRate = sample_rate;
    config.dataCallback = callback;

    auto* device = static_cast<ma_device*>(deviceAlloc(sizeof(ma_device)));
    if (!device)
        return fail(Error::OutOfMemory);
    // The device's own context allocates through the same callbacks as the device object.
    ma_context_config context_config = ma_context_config_init();
    context_config.allocationCallbacks = audio_alloc::callbacks();
    ma_result result = ma_device_init_ex(nullptr, 0, &context_config, &config, device);
    if (result != MA_SUCCESS) {
        // On init failure the block is released here, so the caller gets only an error and owns
        // nothing.
        deviceFree(device);
        return fail(deviceError(result));
    }
    return device;
}

// Takes the pointer by reference and nulls it, so a second call, or a call for a device never
// created, does nothing.
void destroyDevice(ma_device*& device)
{
    if (!device)
        return;
    ma_device_uninit(device);
    deviceFree(device);
    device = nullptr;
}

// Releases the first decoders decoders and the first rings rings to undo a partly built receive
// side. The ring loop passes i rings and no decoders; the decoder loop passes every ring and i
// decoders.
void freeReceiveSide(size_t rings, size_t decoders)
{
    for (size_t i = 0; i < decoders; ++i)
        state.opus_decoders[i].deinit();
    for (size_t i = 0; i < rings; ++i)
        state.receive_rings[i].deinit(pageAllocator());
}

// The playback device is created first but is started only after every ring, decoder and lock is
// ready, since its callback reads all of them. A failed start is only logged, and the function
// still returns success with the device stored for deinit.
Result<> initOutput()
{
    auto device = createDevice(ma_device_type_playback, onPlaybackDeviceRead);
    if (!device) {
        consoleLog(Level::err, kScope, "Failed to init capture device with {}", device.error());
        return fail(Error::DeviceInitFailed);
    }
    for (size_t i = 0; i < channel_count; ++i) {
        auto ring = RingBuffer::init(pageAllocator(), ring_capacity);
        if (!ring) {
            consoleLog(Level::err, kScope, "Failed to init receive ring buffer with {}", ring.error());
            freeReceiveSide(i, 0);
            destroyDevice(*device);
            return fail(Error::OutOfMemory);
        }
        state.receive_rings[i] = *ring;
    }
    for (size_t i = 0; i < channel_count; ++i) {
        auto decoder = opus::Decoder::init(sample_rate, opus::Channels::mono);
        if (!decoder) {
            consoleLog(Level::err, kScope, "Failed to create Opus decoder with {}", decoder.error());
            freeReceiveSide(channel_count, i);
            destroyDevice(*device);
            return fail(decoder.error());
        }
        state.opus_decoders[i] = *decoder;
    }
    // Each receive lock's impl is cleared before the device can start calling back.
    for (auto& lock : state.receive_ring_mtx)
        lock.impl.store(0);
    state.output_device = *device;
    if (ma_result r = ma_device_start(state.output_device); r != MA_SUCCESS)
        consoleLog(Level::err, kScope, "Failed to output voice device with error code {}", deviceError(r));
    return {};
}

// A missing capture device is not an error. It returns success with input_device and the encoder
// handle left null, and frameUpdate and getCompressedData check these before touching them. An
// encoder failure, by contrast, releases the device and ring and fails.
Result<> initInputDevice(uint16_t bitrate)
{
    auto ring = RingBuffer::init(pageAllocator(), ring_capacity);
    if (!ring) {
        consoleLog(Level::err, kScope, "Failed to init capture ring buffer with {}", ring.error());
        return fail(Error::OutOfMemory);
    }
    auto device = createDevice(ma_device_type_capture, onCaptureDeviceWrite);
    if (!device) {
        consoleLog(Level::err, kScope, "Failed to init capture device with code {}", device.error());
        ring->deinit(pageAllocator());
        consoleLog(Level::warn, kScope, "Movrik: Audio input device is unavailable");
        return {};
    }
    auto encoder = opus::Encoder::init(sample_rate, opus::Channels::mono);
    if (!encoder) {
        consoleLog(Level::err, kScope, "Failed to create Opus encoder with {}", encoder.error());
        destroyDevice(*device);
        ring->deinit(pageAllocator());
        return fail(encoder.error());
    }
    encoder->setBitrate(bitrate);
    encoder->setDtx(true);
    // Nothing is stored in state until every part exists, so a failure above leaves the input side
    // empty.
    state.input_device = *device;
    state.input_ring = *ring;
    state.opus_encoder = *encoder;
    state.input_ring_mtx.impl.store(0);
    return {};
}

// Runs frameUpdate about every 34 ms until deinit sets should_thread_stop. A failed update is
// logged and the loop keeps going; the sleep's result is ignored.
void voiceThread(void* context) noexcept
{
    Io& io = *static_cast<Io*>(context);
    while (!state.should_thread_stop.load()) {
        if (auto r = frameUpdate(); !r)
            consoleLog(Level::err, kScope, "Voice update failed with {}", r.error());
        (void)io.sleep(update_period_ns);
    }
}

}  // namespace

// Each listed audio result maps to the error of the same name, with MA_CRC_MISMATCH mapped to
// CrcNotMatch. MA_SUCCESS and any result not listed become Unexpected.
Error deviceError(ma_result result) noexcept
{
    switch (result) {
    case MA_ERROR: return Error::GenericError;
    case MA_INVALID_ARGS: return Error::InvalidArgs;
    case MA_INVALID_OPERATION: return Error::InvalidOperation;
    case MA_OUT_OF_MEMORY: return Error::OutOfMemory;
    case MA_OUT_OF_RANGE: return Error::OutOfRange;
    case MA_ACCESS_DENIED: return Error::AccessDenied;
    case MA_DOES_NOT_EXIST: return Error::DoesNotExist;
    case MA_ALREADY_EXISTS: return Error::AlreadyExists;
    case MA_TOO_MANY_OPEN_FILES: return Error::TooManyOpenFiles;
    case MA_INVALID_FILE: return Error::InvalidFile;
    case MA_TOO_BIG: return Error::TooBig;
    case MA_PATH_TOO_LONG: return Error::PathTooLong;
    case MA_NAME_TOO_LONG: return Error::NameTooLong;
    case MA_NOT_DIRECTORY: return Error::NotDirectory;
    case MA_IS_DIRECTORY: return Error::IsDirectory;
    case MA_DIRECTORY_NOT_EMPTY: return Error::DirectoryNotEmpty;
    case MA_AT_END: return Error::AtEnd;
    case MA_NO_SPACE: return Error::NoSpace;
    case MA_BUSY: return Error::Busy;
    case MA_IO_ERROR: return Error::IoError;
    case MA_INTERRUPT: return Error::Interrupt;
    case MA_UNAVAILABLE: return Error::Unavailable;
    case MA_ALREADY_IN_USE: return Error::AlreadyInUse;
    case MA_BAD_ADDRESS: return Error::BadAddress;
    case MA_BAD_SEEK: return Error::BadSeek;
    case MA_BAD_PIPE: return Error::BadPipe;
    case MA_DEADLOCK: return Error::Deadlock;
    case MA_TOO_MANY_LINKS: return Error::TooManyLinks;
    case MA_NOT_IMPLEMENTED: return Error::NotImplemented;
    case MA_NO_MESSAGE: return Error::NoMessage;
    case MA_BAD_MESSAGE: return Error::BadMessage;
    case MA_NO_DATA_AVAILABLE: return Error::NoDataAvailable;
    case MA_INVALID_DATA: return Error::InvalidData;
    case MA_TIMEOUT: return Error::Timeout;
    case MA_NO_NETWORK: return Error::NoNetwork;
    case MA_NOT_UNIQUE: return Error::NotUnique;
    case MA_NOT_SOCKET: return Error::NotSocket;
    case MA_NO_ADDRESS: return Error::NoAddress;
    case MA_BAD_PROTOCOL: return Error::BadProtocol;
    case MA_PROTOCOL_UNAVAILABLE: return Error::ProtocolUnavailable;
    case MA_PROTOCOL_NOT_SUPPORTED: return Error::ProtocolNotSupported;
    case MA_PROTOCOL_FAMILY_NOT_SUPPORTED: return Error::ProtocolFamilyNotSupported;
    case MA_ADDRESS_FAMILY_NOT_SUPPORTED: return Error::AddressFamilyNotSupported;
    case MA_SOCKET_NOT_SUPPORTED: return Error::SocketNotSupported;
    case MA_CONNECTION_RESET: return Error::ConnectionReset;
    case MA_ALREADY_CONNECTED: return Error::AlreadyConnected;
    case MA_NOT_CONNECTED: return Error::NotConnected;
    case MA_CONNECTION_REFUSED: return Error::ConnectionRefused;
    case MA_NO_HOST: return Error::NoHost;
    case MA_IN_PROGRESS: return Error::InProgress;
    case MA_CANCELLED: return Error::Cancelled;
    case MA_MEMORY_ALREADY_MAPPED: return Error::MemoryAlreadyMapped;
    case MA_CRC_MISMATCH: return Error::CrcNotMatch;
    case MA_FORMAT_NOT_SUPPORTED: return Error::FormatNotSupported;
    case MA_DEVICE_TYPE_NOT_SUPPORTED: return Error::DeviceTypeNotSupported;
    case MA_SHARE_MODE_NOT_SUPPORTED: return Error::ShareModeNotSupported;
    case MA_NO_BACKEND: return Error::NoBackend;
    case MA_NO_DEVICE: return Error::NoDevice;
    case MA_API_NOT_FOUND: return Error::ApiNotFound;
    case MA_INVALID_DEVICE_CONFIG: return Error::InvalidDeviceConfig;
    case MA_LOOP: return Error::Loop;
    case MA_BACKEND_NOT_ENABLED: return Error::BackendNotEnabled;
    case MA_DEVICE_NOT_INITIALIZED: return Error::DeviceNotInitialized;
    case MA_DEVICE_ALREADY_INITIALIZED: return Error::DeviceAlreadyInitialized;
    case MA_DEVICE_NOT_STARTED: return Error::DeviceNotStarted;
    case MA_DEVICE_NOT_STOPPED: return Error::DeviceNotStopped;
    case MA_FAILED_TO_INIT_BACKEND: return Error::FailedToInitBackend;
    case MA_FAILED_TO_OPEN_BACKEND_DEVICE: return Error::FailedToOpenBackendDevice;
    case MA_FAILED_TO_START_BACKEND_DEVICE: return Error::FailedToStartBackendDevice;
    case MA_FAILED_TO_STOP_BACKEND_DEVICE: return Error::FailedToStopBackendDevice;
    default: return Error::Unexpected;
    }
}

// A call while already initialized returns success and does nothing. A hook failure returns at
// once, before any device exists. The playback callback treats a null voice_scale lookup as a
// scale of 1.
Result<> init(Io& io, uintptr_t hw_base, const Config& cfg)
{
    if (state.initialized)
        return {};
    state.io = &io;
    state.hw_base = hw_base;

    if (auto r = hook::relCall(hw_base + offsets::voice_get_compressed_data_site,
            reinterpret_cast<const void*>(hkVoice_GetCompressedData));
        !r) {
        consoleLog(Level::err, kScope, "Failed to hook Voice_GetCompressedData with {}", r.error());
        return r;
    }
    auto* funcs = reinterpret_cast<engine::ClEngineFuncs*>(hw_base + offsets::client_engine_funcs);
    state.voice_scale = funcs->findCvar("voice_scale");
    for (int n = 0; n < 2; ++n) {
        if (auto r = hook::relCall(hw_base + offsets::voice_add_incoming_data_sites[n],
                reinterpret_cast<const void*>(hkVoice_AddIncomingData));
            !r) {
            consoleLog(Level::err, kScope, "Failed to hook Voice_AddIncomingData #{} with {}", n + 1, r.error());
            return r;
        }
    }
    if (cfg.input.disable_focus_key_clear) {
        // 0xC3 is the x86 RET opcode, so writing it at the function's entry makes the function
        // return at once. A failed patch only warns.
        const uint8_t ret = 0xC3;
        if (auto r = hook::writeValueRwx(hw_base + offsets::clear_io_states, ret); !r)
            consoleLog(Level::warn, kScope, "Failed to patch ClearIOStates with {}, continuing...", r.error());
    }

    if (auto r = initOutput(); !r)
        return r;
    // initialized is set once the output side exists and before the input side is tried, so from
    // here on deinit treats the module as set up even if a later step fails.
    state.initialized = true;
    if (auto r = initInputDevice(cfg.voice.bitrate); !r)
        return r;

    state.should_thread_stop.store(false);
    // The update thread gets a 16 MiB stack and the Io as its context. It is spawned only after
    // both sides are set up, since frameUpdate reads the input device.
    auto thread = Thread::spawn(update_thread_stack, hook::kPageSize, voiceThread, &io);
    if (!thread)
        return fail(thread.error());
    state.update_thread = *thread;
    return {};
}

void deinit() noexcept
{
    // Teardown runs in order. The update thread is stopped and joined first, so frameUpdate no
    // longer touches the input device. Both devices are then destroyed, so no callback runs, and
    // only after that are the decoders, encoder and rings they read freed. paused_last_frame is
    // set back to its initial value for a later init.
    if (!state.initialized)
        return;
    state.should_thread_stop.store(true);
    state.update_thread.join();
    destroyDevice(state.input_device);
    destroyDevice(state.output_device);
    for (auto& decoder : state.opus_decoders)
        decoder.deinit();
    state.opus_encoder.deinit();
    state.paused_last_frame = true;
    state.input_ring.deinit(pageAllocator());
    for (auto& ring : state.receive_rings)
        ring.deinit(pageAllocator());
    state.initialized = false;
}

// Returns the largest Opus frame size, from 5760 down to 240 samples, that fits in src_frames;
// anything below 240, including 0, gives 120. For example, 1000 samples gives 960 and 5000 gives
// 4800.
uint16_t getAllowedOpusFrameSize(size_t src_frames) noexcept
{
    static constexpr uint16_t sizes[] = {5760, 4800, 3840, 2880, 1920, 960, 480, 240};
    for (uint16_t size : sizes)
        if (src_frames >= size)
            return size;
    return 120;
}

VoiceChannel* getVoiceChannels() noexcept
{
    // The engine's channel table sits at a fixed offset from hw_base, so this is valid only after
    // init has stored hw_base.
    return reinterpret_cast<VoiceChannel*>(state.hw_base + offsets::voice_channels);
}

bool isRecording() noexcept
{
    auto query = reinterpret_cast<uint32_t (*)()>(state.hw_base + offsets::voice_is_recording);
    // Only the low byte of the engine function's result is tested.
    return (query() & 0xFF) != 0;
}

// Acts only when the recording state differs from the one last acted on, which is held in
// paused_last_frame. Each change empties the capture ring so that samples from before the change
// are not sent. If the lock cannot be taken, the stored state stays as it was and the next tick
// retries.
Result<> frameUpdate() noexcept
{
    bool rec = isRecording();
    if (rec == state.paused_last_frame)
        return {};
    if (!state.input_device)
        return {};
    if (!state.input_ring_mtx.lock(*state.io))
        return {};
    state.input_ring.reset();
    state.input_ring_mtx.unlock(*state.io);
    if (rec) {
        if (ma_result r = ma_device_start(state.input_device); r != MA_SUCCESS)
            return fail(deviceError(r));
        // Starting capture sets the flag that getCompressedData hands to the frame writer.
        state.should_send_decoder_reset.store(true);
    } else {
        if (ma_result r = ma_device_stop(state.input_device); r != MA_SUCCESS)
            return fail(deviceError(r));
    }
    state.paused_last_frame = rec;
    return {};
}

// Capture runs as mono f32, so frame_count frames are frame_count*4 bytes. If the lock cannot be
// taken, the block is dropped. When the ring cannot take the block, it is emptied and refilled
// with this block alone, provided the block fits the capacity of 192000 bytes.
void onCaptureDeviceWrite(ma_device*, void*, const void* input, ma_uint32 frame_count) noexcept
{
    size_t n = static_cast<size_t>(frame_count) * sizeof(float);
    std::span<const uint8_t> bytes{static_cast<const uint8_t*>(input), n};
    if (!state.input_ring_mtx.lock(*state.io))
        return;
    if (auto r = state.input_ring.writeSlice(bytes); !r) {
        // The send path has fallen a second behind: start again from this block.
        state.input_ring.reset();
        if (n <= state.input_ring.capacity())
            state.input_ring.writeSliceAssumeCapacity(bytes);
        consoleLog(Level::err, kScope, "Failed to put {} bytes of audio into the input stream with {}", n, r.error());
    }
    state.input_ring_mtx.unlock(*state.io);
}

// Mixes every channel's received audio into the output by adding sample times voice_scale to what
// the output already holds. Each channel gives at most frame_count frames, or fewer if its ring
// holds less, so a short channel covers only the start of the buffer. A channel whose lock is not
// taken is skipped for this callback.
void onPlaybackDeviceRead(ma_device*, void* output, const void*, ma_uint32 frame_count) noexcept
{
    auto* out = static_cast<float*>(output);
    // The engine owns the variable; a torn read of a float is not possible on x86.
    const float scale = state.voice_scale ? *static_cast<volatile float*>(&state.voice_scale->value) : 1.0f;
    for (uint32_t channel = 0; channel < channel_count; ++channel) {
        RingBuffer& ring = state.receive_rings[channel];
        MutexWrapper& lock = state.receive_ring_mtx[channel];
        if (!lock.lock(*state.io))
            continue;
        size_t avail = ring.len();
        size_t frames = avail / sizeof(float) < frame_count ? avail / sizeof(float) : frame_count;
        size_t offset = 0;
        // Reads go through playback_temp_pcm_buffer in chunks of at most 4096 bytes (1024 floats).
        // For example, 2000 frames are 8000 bytes, read as 4096 and then 3904. A failed read ends
        // this channel's mixing, keeping what was already added.
        while (offset < frames) {
            size_t bytes = (frames - offset) * sizeof(float);
            if (bytes > playback_chunk_bytes)
                bytes = playback_chunk_bytes;
            if (auto r = ring.readFirst(reinterpret_cast<uint8_t*>(state.playback_temp_pcm_buffer), bytes); !r) {
                consoleLog(Level::err, kScope, "Failed to read {} frames from received voice data ring buffer with {}",
                    frames, r.error());
                break;
            }
            size_t count = bytes / sizeof(float);
            for (size_t j = 0; j < count; ++j)
                out[offset + j] = state.playback_temp_pcm_buffer[j] * scale + out[offset + j];
            offset += count;
        }
        lock.unlock(*state.io);
    }
}

}  // namespace voice
