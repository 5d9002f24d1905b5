// The scenario file: one command per line, run in order inside run or init.
// A line that cannot be run is recorded as scenario_error and skipped.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine.hpp"
#include "tables.hpp"

namespace standin {

namespace {

// Opened relative to the current directory. When the file is absent, run and init skip the
// scenario without tracing anything.
constexpr const char* scenario_file = "standin_scenario.txt";

// raw is a copy of the whole line, used only for error traces. args points into the caller's
// buffer, and words and unescape change that buffer in place.
struct Line {
    int number;
    const char* raw;
    char* args;  // after the command word and one space; null if none
};

// ---- argument helpers ----

// The rest of the line as one text, escapes undone.
bool textArg(Line& line, const char** text)
{
    // Fails when there are no arguments or an escape cannot be undone. Because unescape works in
    // place, each line's arguments can be read this way only once.
    if (!line.args || !unescape(line.args))
        return false;
    *text = line.args;
    return true;
}

// Splits the arguments at spaces; each word has its escapes undone.
int words(Line& line, char** out, int max)
{
    if (!line.args)
        return 0;
    // Returns the number of words, 0 when there are no arguments, or -1 when there are more than
    // max words or a word's escapes fail. Runs of spaces count as one separator, so "a   b" gives
    // two words. Words are ended in place with NULs.
    int count = 0;
    char* p = line.args;
    while (*p) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        char* word = p;
        while (*p && *p != ' ')
            ++p;
        if (*p)
            *p++ = '\0';
        // The count is checked before the word is stored, so with max 0 any word at all gives -1.
        // noArgs relies on this to reject arguments.
        if (count == max || !unescape(word))
            return -1;
        out[count++] = word;
    }
    return count;
}

bool noArgs(Line& line)
{
    char* unused[1];
    // Succeeds only when there are no arguments or only spaces. A single stray word makes words
    // return -1.
    return words(line, unused, 0) == 0;
}

// Decimal, or hexadecimal with 0x.
bool parseNumber(const char* text, long long min, long long max, long long* value)
{
    if (!text || !*text)
        return false;
    // Hex needs at least one digit after 0x, so "0x" alone fails. A negative hex value such as
    // "0x-5" is rejected, while a decimal "-5" passes if the range allows it.
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex && !text[2])
        return false;
    errno = 0;
    char* end = nullptr;
    long long parsed = strtoll(hex ? text + 2 : text, &end, hex ? 16 : 10);
    // errno catches values outside long long, and *end rejects trailing characters, so "12a" or
    // "0x1g" fails.
    if (errno || *end || end == text || (hex && text[2] == '-'))
        return false;
    // Both bounds are inclusive. With min 0 and max 4, "4" passes and "5" fails.
    if (parsed < min || parsed > max)
        return false;
    *value = parsed;
    return true;
}

bool numberArg(Line& line, long long min, long long max, long long* value)
{
    char* w[1];
    // Exactly one word is required, so "frames 3 4" fails.
    return words(line, w, 1) == 1 && parseNumber(w[0], min, max, value);
}

bool boolArg(Line& line, bool* value)
{
    char* w[1];
    if (words(line, w, 1) != 1)
        return false;
    // Only the lowercase words true and false are accepted. "1" or "TRUE" fails.
    if (strcmp(w[0], "true") == 0)
        *value = true;
    else if (strcmp(w[0], "false") == 0)
        *value = false;
    else
        return false;
    return true;
}

// ---- engine actions ----

void* askLauncher(const char* name, bool null_code)
{
    // code starts at -1, so a factory that never writes it shows -1 in the trace. With null_code
    // the launcher is handed a null pointer in place of &code.
    int code = -1;
    // Before run or init has stored a factory, the result is null and nothing is called.
    void* object = engine.launcher_factory ? engine.launcher_factory(name, null_code ? nullptr : &code) : nullptr;
    trace("factory", name, object ? "object" : "null", null_code ? "nullptr" : dec(code).text);
    return object;
}

bool loadGameLibrary(const char* which, const char* path, void*& library)
{
    // Any which other than "client" goes to the server load site.
    void* handle =
        strcmp(which, "client") == 0 ? standin_site_dynlib_load_client(path) : standin_site_dynlib_load_server(path);
    trace("load", which, path, handle ? "handle_ok" : "null");
    // A failed load is traced but still counts as success for the command. The stored library
    // pointer keeps its earlier value.
    if (!handle)
        return true;
    library = handle;
    // Hand the library the engine's tables through its entry, as the game does.
    bool is_client = strcmp(which, "client") == 0;
    void* entry = librarySymbol(handle, is_client ? "standin_client_entry" : "standin_server_entry");
    if (!entry) {
        trace("entry_missing", which);
        return true;
    }
    if (is_client) {
        reinterpret_cast<void (*)(void**, void**)>(entry)(standin_client_engine_funcs, standin_studio_api);
    } else {
        // Static, so the table handed to the library stays valid after this function returns. It
        // is filled again on every server load.
        static void* server_funcs[server_engine_func_count];
        fillServerEngineFuncs(server_funcs);
        reinterpret_cast<void (*)(void**, int)>(entry)(server_funcs, server_engine_func_count);
    }
    return true;
}

bool soundThread(void* library, const char* entry_name, Line& line)
{
    long long size;
    // Both a bad size and a missing library fail the command. The size must fit in an unsigned
    // 32-bit value.
    if (!numberArg(line, 0, 0xFFFFFFFFLL, &size) || !library)
        return false;
    auto entry = reinterpret_cast<bool (*)(unsigned)>(librarySymbol(library, entry_name));
    // The command fails when the entry is missing or when it returns false.
    return entry && entry(static_cast<unsigned>(size));
}

bool setText(char* field, size_t field_size, Line& line)
{
    const char* text;
    // The text must be shorter than the field so its terminator fits. The field is zeroed first,
    // so no bytes of a longer earlier value remain after the terminator.
    if (!textArg(line, &text) || strlen(text) >= field_size)
        return false;
    memset(field, 0, field_size);
    strcpy(field, text);
    return true;
}

// ---- commands ----

bool cmdRunResult(Line& line)
{
    long long value;
    // Accepts -2147483648 through 4294967295. Values above the signed range wrap through unsigned:
    // 0xFFFFFFFF becomes -1 and 0x80000000 becomes -2147483648.
    if (!numberArg(line, -0x80000000LL, 0xFFFFFFFFLL, &value))
        return false;
    engine.run_result = static_cast<int>(static_cast<unsigned>(value));
    return true;
}

bool cmdInitResult(Line& line)
{
    return boolArg(line, &engine.init_result);
}

bool cmdFrames(Line& line)
{
    long long value;
    // 0 through 2147483647. This is how many runFrame calls return true.
    if (!numberArg(line, 0, 0x7FFFFFFF, &value))
        return false;
    engine.frames = static_cast<int>(value);
    return true;
}

bool cmdSysPrintf(Line& line)
{
    const char* text;
    if (!textArg(line, &text))
        return false;
    // The launcher is asked once and the object is kept. A factory command for the same name also
    // fills this field, and it is cleared by run and init.
    if (!engine.dedicated_exports)
        engine.dedicated_exports = askLauncher("VENGINE_DEDICATEDEXPORTS_API_VERSION001", false);
    if (!engine.dedicated_exports)
        return false;
    using SysPrintf = STANDIN_MEMBER void (*)(void*, const char*);
    void* const* vtable = *static_cast<void* const* const*>(engine.dedicated_exports);
    trace("sysPrintf", text);
    // Calls the first function after the reserved slots in the object's table, with the object
    // itself as the first argument.
    reinterpret_cast<SysPrintf>(vtable[vtable_reserved])(engine.dedicated_exports, text);
    return true;
}

bool cmdFactory(Line& line)
{
    char* w[2];
    int count = words(line, w, 2);
    // Allows "factory NAME" or "factory NAME nullcode". Any other second word fails.
    if (count < 1 || (count == 2 && strcmp(w[1], "nullcode") != 0))
        return false;
    void* object = askLauncher(w[0], count == 2);
    if (object && strcmp(w[0], "VENGINE_DEDICATEDEXPORTS_API_VERSION001") == 0)
        engine.dedicated_exports = object;
    return true;
}

bool cmdConPrint(Line& line)
{
    const char* text;
    if (!textArg(line, &text))
        return false;
    // Passed through "%s", so percent signs in the text are printed as written and are not read as
    // format codes.
    standin_fn_con_printf("%s", text);
    return true;
}

bool cmdCbuf(Line& line)
{
    const char* text;
    if (!textArg(line, &text))
        return false;
    standin_fn_cbuf_add_text(text);
    return true;
}

bool cmdLoadClient(Line& line)
{
    const char* path;
    // Fails only when the path is missing. A load that returns null still succeeds; see
    // loadGameLibrary.
    return textArg(line, &path) && loadGameLibrary("client", path, engine.client_library);
}

bool cmdLoadServer(Line& line)
{
    const char* path;
    return textArg(line, &path) && loadGameLibrary("server", path, engine.server_library);
}

bool cmdMilesThread(Line& line)
{
    return soundThread(engine.miles_library, "standin_sound_start_thread", line);
}

// libfmodex belongs to the client library, which starts its thread.
bool cmdFmodThread(Line& line)
{
    return soundThread(engine.client_library, "standin_client_fmod_thread", line);
}

bool cmdSysInitGame(Line& line)
{
    if (!noArgs(line))
        return false;
    sysInitGame();
    return true;
}

bool cmdClearIoStates(Line& line)
{
    if (!noArgs(line))
        return false;
    standin_fn_clear_io_states();
    return true;
}

bool cmdCommand(Line& line)
{
    char* w[1];
    // Exactly one word is passed on, and runCommand's result decides whether the line succeeds.
    return words(line, w, 1) == 1 && runCommand(w[0]);
}

bool cmdLevelName(Line& line)
{
    // Up to 40 characters are accepted.
    return setText(standin_level_name, 41, line);
}
bool cmdDownloadUrl(Line& line)
{
    // Up to 128 characters are accepted.
    return setText(standin_http_download_url, 129, line);
}

bool cmdLocalPlayer(Line& line)
{
    long long value;
    // 0 through 32 inclusive.
    if (!numberArg(line, 0, 32, &value))
        return false;
    setLocalPlayer(static_cast<int>(value));
    return true;
}

bool cmdRecording(Line& line)
{
    return boolArg(line, &engine.recording);
}

bool cmdVoiceScale(Line& line)
{
    char* w[1];
    if (words(line, w, 1) != 1)
        return false;
    char* end = nullptr;
    float value = strtof(w[0], &end);
    // The whole word must parse as a float. "1.5x" fails and so does a word with no number.
    if (*end || end == w[0])
        return false;
    setCvar(value);
    return true;
}

// find_word FOLDER WORD [SITE]: the client library looks up a word sound.
bool cmdFindWord(Line& line)
{
    char* w[3];
    int count = words(line, w, 3);
    long long site = 1;
    // SITE defaults to 1 and may only be 1 or 2. The command also fails when no client library has
    // been loaded.
    if (count < 2 || (count == 3 && !parseNumber(w[2], 1, 2, &site)) || !engine.client_library)
        return false;
    auto find = reinterpret_cast<bool (*)(int, const char*, const char*)>(
        librarySymbol(engine.client_library, "standin_client_find_word"));
    // Fails when the library lacks the symbol or the lookup returns false.
    return find && find(static_cast<int>(site), w[0], w[1]);
}

bool cmdServerPrecache(Line& line)
{
    if (!noArgs(line) || !engine.server_library)
        return false;
    auto precache = reinterpret_cast<bool (*)()>(librarySymbol(engine.server_library, "standin_server_precache"));
    // Fails when the symbol is missing or precache returns false.
    return precache && precache();
}

// ---- the engine's other call sites and entries, one command each ----

bool parseHexBytes(const char* text, uint8_t* out, size_t max, size_t* len)
{
    size_t n = strlen(text);
    // Needs an even number of hex digits and at most max bytes. "0a1" fails; "0aFF" gives the two
    // bytes 0x0a and 0xff.
    if (n % 2 != 0 || n / 2 > max)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], '\0'};
        char* end = nullptr;
        unsigned long value = strtoul(pair, &end, 16);
        // Each pair is parsed on its own, so one bad character such as the g in "0g" fails the
        // whole text.
        if (*end)
            return false;
        out[i / 2] = static_cast<uint8_t>(value);
    }
    *len = n / 2;
    return true;
}

// What the send path last returned, for voice_loopback.
uint8_t last_voice_data[8192];
// Zero until voice_get_compressed_data runs, so a loopback before that passes no bytes.
uint32_t last_voice_len = 0;

// voice_get_compressed_data MAXLEN (at most 8192)
bool cmdVoiceGetCompressedData(Line& line)
{
    long long max_len;
    if (!numberArg(line, 0, 8192, &max_len))
        return false;
    static uint8_t buffer[8192];
    uint32_t got = standin_site_voice_get_compressed_data(buffer, static_cast<uint32_t>(max_len));
    // The call site may report more bytes than it was given room for. The count is clamped to
    // max_len, which keeps the copy and the hex dump inside the 8192-byte buffers.
    if (got > max_len)
        got = static_cast<uint32_t>(max_len);
    memcpy(last_voice_data, buffer, got);
    last_voice_len = got;
    // Two hex digits per byte plus the terminator. With got 3 that is 7 bytes.
    char* hex_text = static_cast<char*>(malloc(2 * got + 1));
    if (!hex_text)
        return false;
    for (uint32_t i = 0; i < got; ++i)
        snprintf(hex_text + 2 * i, 3, "%02x", buffer[i]);
    hex_text[2 * got] = '\0';
    trace("voice_compressed_data", dec(got).text, hex_text);
    free(hex_text);
    return true;
}

// voice_add_incoming_data SITE CHANNEL HEXBYTES (SITE 1 or 2; HEXBYTES may be "-" for none)
bool cmdVoiceAddIncomingData(Line& line)
{
    char* w[3];
    long long site, channel;
    static uint8_t data[8192];
    size_t len = 0;
    // "-" leaves len at 0, so the call site receives zero bytes. Otherwise up to 8192 bytes are
    // parsed into the static buffer.
    if (words(line, w, 3) != 3 || !parseNumber(w[0], 1, 2, &site) || !parseNumber(w[1], 0, 0xFFFFFFFFLL, &channel) ||
        (strcmp(w[2], "-") != 0 && !parseHexBytes(w[2], data, sizeof data, &len)))
        return false;
    // Sites 1 and 2 are two engine call sites that take the same arguments.
    auto add = site == 1 ? standin_site_voice_add_incoming_data_1 : standin_site_voice_add_incoming_data_2;
    add(static_cast<uint32_t>(channel), data, static_cast<uint32_t>(len));
    return true;
}

// The engine's five voice channel records: the speaker's entity index first, and the
// two fields the engine's own decoder keeps for the speaking status.
#ifdef _WIN32
constexpr size_t voice_channel_size = 22144, voice_finished_at = 22090, voice_remaining_at = 22092;
#else
constexpr size_t voice_channel_size = 22136, voice_finished_at = 22082, voice_remaining_at = 22084;
#endif

unsigned char* voiceChannel(long long channel)
{
    // Does no bounds check itself. Every caller first limits channel to 0 through 4.
    return standin_voice_channels + channel * voice_channel_size;
}

// voice_channel CHANNEL ENTITY: who speaks on a channel; the record starts out "finished".
bool cmdVoiceChannel(Line& line)
{
    char* w[2];
    long long channel, entity;
    if (words(line, w, 2) != 2 || !parseNumber(w[0], 0, 4, &channel) || !parseNumber(w[1], 0, 32, &entity))
        return false;
    // The entity goes into the first four bytes of the record as a 32-bit integer. memcpy avoids
    // an unaligned write.
    int32_t index = static_cast<int32_t>(entity);
    float remaining = 0.0f;
    memcpy(voiceChannel(channel), &index, sizeof index);
    // Sets the finished flag and zero seconds remaining, the state a channel has before any speech
    // arrives.
    voiceChannel(channel)[voice_finished_at] = 1;
    memcpy(voiceChannel(channel) + voice_remaining_at, &remaining, sizeof remaining);
    return true;
}

// voice_channel_state CHANNEL: traces the record's entity, finished flag and remaining seconds.
bool cmdVoiceChannelState(Line& line)
{
    long long channel;
    if (!numberArg(line, 0, 4, &channel))
        return false;
    int32_t index;
    float remaining;
    memcpy(&index, voiceChannel(channel), sizeof index);
    memcpy(&remaining, voiceChannel(channel) + voice_remaining_at, sizeof remaining);
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(remaining));
    trace("voice_channel", dec(channel).text, dec(index).text, dec(voiceChannel(channel)[voice_finished_at]).text,
        seconds);
    return true;
}

// voice_loopback SITE CHANNEL: hands the bytes the send path last returned to a receive call site.
bool cmdVoiceLoopback(Line& line)
{
    char* w[2];
    long long site, channel;
    if (words(line, w, 2) != 2 || !parseNumber(w[0], 1, 2, &site) || !parseNumber(w[1], 0, 0xFFFFFFFFLL, &channel))
        return false;
    auto add = site == 1 ? standin_site_voice_add_incoming_data_1 : standin_site_voice_add_incoming_data_2;
    // Sends the bytes the send path last returned, possibly none, to the chosen receive site.
    // Nothing is copied or changed on the way.
    add(static_cast<uint32_t>(channel), last_voice_data, last_voice_len);
    return true;
}

// sleep MS: the engine's frame goes on without calling anything (for the launcher's threads).

bool cmdHttpCanUse(Line& line)
{
    if (!noArgs(line))
        return false;
    trace("cl_can_use_http_download", dec(standin_site_cl_can_use_http_download()).text);
    return true;
}

bool cmdHttpUpdate(Line& line)
{
    if (!noArgs(line))
        return false;
    standin_site_cl_http_update();
    return true;
}

bool cmdHttpMarkMap(Line& line)
{
    if (!noArgs(line))
        return false;
    standin_site_cl_mark_map_as_using_http_download();
    return true;
}

bool cmdHttpQueue(Line& line)
{
    const char* path;
    if (!textArg(line, &path))
        return false;
    standin_site_cl_queue_http_download(path);
    return true;
}

bool cmdHttpQueueSize(Line& line)
{
    if (!noArgs(line))
        return false;
    trace("cl_get_download_queue_size", dec(standin_fn_cl_get_download_queue_size()).text);
    return true;
}

bool cmdHttpStop(Line& line)
{
    if (!noArgs(line))
        return false;
    standin_fn_cl_http_stop_f();
    return true;
}

bool cmdHttpCancel(Line& line)
{
    if (!noArgs(line))
        return false;
    standin_fn_cl_http_cancel_f();
    return true;
}

void sleepMs(long long ms)
{
#ifdef _WIN32
    // On Windows, Sleep waits the whole time and is not cut short by signals.
    Sleep(static_cast<DWORD>(ms));
#else
    struct timespec ts {
        static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
    };
    // If a signal interrupts the wait, it resumes with the remaining time that nanosleep wrote
    // back into ts. For example, 1500 ms becomes 1 s plus 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
#endif
}

long long nowMs()
{
#ifdef _WIN32
    // A millisecond counter that never goes backwards. Only differences between readings are used.
    return static_cast<long long>(GetTickCount64());
#else
    struct timespec ts;
    // CLOCK_MONOTONIC is used so changes to the wall clock cannot stretch or cut short the waits
    // below.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
#endif
}

// sleep MS: the engine is busy elsewhere for a while.
bool cmdSleep(Line& line)
{
    long long ms;
    // 0 through 600000 ms, so at most ten minutes.
    if (!numberArg(line, 0, 600000, &ms))
        return false;
    sleepMs(ms);
    return true;
}

// http_update_until_retry MS: calls the update call site once per frame (about 10 ms apart) until the
// command buffer has received "retry\n", for at most MS milliseconds; traces how it ended.
bool cmdHttpUpdateUntilRetry(Line& line)
{
    long long limit;
    if (!numberArg(line, 0, 600000, &limit))
        return false;
    // Cleared first, so a retry that arrived before this command cannot end the wait at once.
    engine.retry_received = false;
    long long end = nowMs() + limit;
    while (!engine.retry_received && nowMs() < end) {
        standin_site_cl_http_update();
        // There is no sleep after the update that brought the retry, so the command returns at
        // once. With MS 0 no update is made and the trace says timeout.
        if (!engine.retry_received)
            sleepMs(10);
    }
    trace("http_update_until_retry", engine.retry_received ? "retry" : "timeout");
    return true;
}

// disconnect SITE (1 or 2; Windows also 3 and 4)
bool cmdDisconnect(Line& line)
{
#ifdef _WIN32
    void (*const sites[])() = {standin_site_cl_disconnect_1, standin_site_cl_disconnect_2, standin_site_cl_disconnect_3,
        standin_site_cl_disconnect_4};
#else
    void (*const sites[])() = {standin_site_cl_disconnect_1, standin_site_cl_disconnect_2};
#endif
    long long site;
    // The allowed range follows the table size: 1 to 2 on Linux, 1 to 4 on Windows. site counts
    // from 1, hence site - 1 below.
    if (!numberArg(line, 1, sizeof sites / sizeof sites[0], &site))
        return false;
    sites[site - 1]();
    return true;
}

// get_entity_init CLASS (Linux)
bool cmdGetEntityInit(Line& line)
{
#ifdef _WIN32
    // On Windows this command always fails.
    return false;
#else
    char* w[1];
    if (words(line, w, 1) != 1)
        return false;
    void* factory = standin_site_get_entity_init(w[0]);
    trace("entity_init", w[0], factory ? "nonnull" : "null");
    return true;
#endif
}

// player SLOT NAME: the model name player SLOT (0..31) asks for
bool cmdPlayer(Line& line)
{
    char* w[2];
    long long slot;
    // SLOT must be 0 through 31, and the name at most 259 characters.
    if (words(line, w, 2) != 2 || !parseNumber(w[0], 0, 31, &slot) || strlen(w[1]) >= 260)
        return false;
    setPlayerChoice(static_cast<int>(slot), w[1]);
    return true;
}

// draw_player SLOT [ENTITY|none]: one model set-up of player SLOT while an
// entity (by default SLOT + 1) is drawn
bool cmdDrawPlayer(Line& line)
{
    char* w[2];
    int count = words(line, w, 2);
    long long slot, entity = 0;
    if (count < 1 || !parseNumber(w[0], -0x80000000LL, 0x7FFFFFFF, &slot))
        return false;
    // has_entity is false only for the word none. With one word, the entity defaults to SLOT + 1,
    // so slot 0 is drawn with entity 1.
    bool has_entity = !(count == 2 && strcmp(w[1], "none") == 0);
    entity = slot + 1;
    if (count == 2 && has_entity && !parseNumber(w[1], -0x80000000LL, 0x7FFFFFFF, &entity))
        return false;
    const char* result = drawPlayer(static_cast<int>(slot), static_cast<int>(entity), has_entity);
    trace("draw_player", dec(slot).text, result);
    return true;
}

// draw_player_until SLOT RESULT MS: draws player SLOT once per frame (about 10 ms apart) until the
// set-up returns RESULT, for at most MS milliseconds; traces the last result and the number of frames.
bool cmdDrawPlayerUntil(Line& line)
{
    char* w[3];
    long long slot, limit;
    if (words(line, w, 3) != 3 || !parseNumber(w[0], 0, 31, &slot) || !parseNumber(w[2], 0, 600000, &limit))
        return false;
    long long end = nowMs() + limit;
    const char* result = "";
    int frames = 0;
    do {
        // The first draw happens with no sleep, even when MS is 0. If RESULT never comes, the
        // trace shows the last result and how many frames were drawn.
        if (frames > 0)
            sleepMs(10);
        result = drawPlayer(static_cast<int>(slot), static_cast<int>(slot) + 1, true);
        ++frames;
    } while (strcmp(result, w[1]) != 0 && nowMs() < end);
    trace("draw_player_until", dec(slot).text, result, dec(frames).text);
    return true;
}

// wait_file PATH MS: waits (checking about every 10 ms) until the file PATH, relative to the game folder,
// can be opened, for at most MS milliseconds; traces the path and how the wait ended.
bool cmdWaitFile(Line& line)
{
    char* w[2];
    long long limit;
    if (words(line, w, 2) != 2 || !parseNumber(w[1], 0, 600000, &limit))
        return false;
    long long end = nowMs() + limit;
    bool found = false;
    for (;;) {
        // The file counts as present once it can be opened. It is always checked at least once,
        // even with MS 0.
        if (FILE* file = fopen(w[0], "rb")) {
            fclose(file);
            found = true;
            break;
        }
        if (nowMs() >= end)
            break;
        sleepMs(10);
    }
    trace("wait_file", w[0], found ? "found" : "timeout");
    return true;
}

// edict N free|used [stale]: sets up entry N of the entity dictionary
bool cmdEdict(Line& line)
{
    char* w[3];
    int count = words(line, w, 3);
    long long index;
    // The index must lie within the dictionary, from 0 to edictCount() - 1, and the second word
    // must be free or used.
    if (count < 2 || !parseNumber(w[0], 0, edictCount() - 1, &index))
        return false;
    bool is_free = strcmp(w[1], "free") == 0;
    if (!is_free && strcmp(w[1], "used") != 0)
        return false;
    if (count == 3 && strcmp(w[2], "stale") != 0)
        return false;
    setEdict(static_cast<int>(index), is_free, count == 3);
    return true;
}

// spawn CLASS [N]: the engine finds the class's factory and calls it with
// entry N's variables, or with none (the factory then makes its own entry)
bool cmdSpawn(Line& line)
{
#ifdef _WIN32
    return false;
#else
    char* w[2];
    int count = words(line, w, 2);
    long long index = -1;
    // index stays -1 when no entry is given, and the factory is then called with null.
    if (count < 1 || (count == 2 && !parseNumber(w[1], 0, edictCount() - 1, &index)))
        return false;
    void* factory = standin_site_get_entity_init(w[0]);
    trace("entity_init", w[0], factory ? "nonnull" : "null");
    if (!factory)
        return true;
    // Remembered before the call, so a change afterwards shows the entry the factory made for
    // itself.
    int before = lastCreatedEdict();
    reinterpret_cast<void (*)(void*)>(factory)(index >= 0 ? edictVars(static_cast<int>(index)) : nullptr);
    // Only applies when no entry was given. A given entry is always kept as the one to report.
    if (index < 0 && lastCreatedEdict() != before)
        index = lastCreatedEdict();
    if (index < 0) {
        trace("spawn", w[0], "-", "none", "-");
        return true;
    }
    void* object = edictObject(static_cast<int>(index));
    const char* kind = "none";
    const char* pev = "-";
    // The stale check comes first, so a stale object is never passed to the class lookup or read
    // below.
    if (isStaleObject(object)) {
        kind = "stale";
    } else if (object) {
        auto describe = engine.server_library ? reinterpret_cast<const char* (*)(void*)>(
                                                    librarySymbol(engine.server_library, "standin_server_object_class"))
                                              : nullptr;
        kind = describe ? describe(object) : "unknown";
        void* object_pev;
        // Copies a pointer from 4 bytes into the object and compares it with the entry's
        // variables. memcpy avoids an unaligned or type-punned read.
        memcpy(&object_pev, static_cast<unsigned char*>(object) + 4, sizeof object_pev);
        pev = object_pev == edictVars(static_cast<int>(index)) ? "pev_ok" : "pev_bad";
    }
    trace("spawn", w[0], dec(index).text, kind, pev);
    return true;
#endif
}

struct Command {
    const char* name;
    bool (*run)(Line&);
};

// Searched front to back by exact name. Each name appears once, so the order does not change which
// command runs.
const Command commands[] = {
    {"run_result", cmdRunResult},
    {"init_result", cmdInitResult},
    {"frames", cmdFrames},
    {"sysprintf", cmdSysPrintf},
    {"factory", cmdFactory},
    {"conprint", cmdConPrint},
    {"cbuf", cmdCbuf},
    {"load_client", cmdLoadClient},
    {"load_server", cmdLoadServer},
    {"miles_thread", cmdMilesThread},
    {"fmod_thread", cmdFmodThread},
    {"sys_initgame", cmdSysInitGame},
    {"clear_io_states", cmdClearIoStates},
    {"command", cmdCommand},
    {"level_name", cmdLevelName},
    {"download_url", cmdDownloadUrl},
    {"local_player", cmdLocalPlayer},
    {"recording", cmdRecording},
    {"voice_scale", cmdVoiceScale},
    {"find_word", cmdFindWord},
    {"server_precache", cmdServerPrecache},
    {"voice_get_compressed_data", cmdVoiceGetCompressedData},
    {"voice_add_incoming_data", cmdVoiceAddIncomingData},
    {"http_can_use", cmdHttpCanUse},
    {"http_update", cmdHttpUpdate},
    {"http_update_until_retry", cmdHttpUpdateUntilRetry},
    {"http_mark_map", cmdHttpMarkMap},
    {"http_queue", cmdHttpQueue},
    {"http_queue_size", cmdHttpQueueSize},
    {"http_stop", cmdHttpStop},
    {"http_cancel", cmdHttpCancel},
    {"disconnect", cmdDisconnect},
    {"get_entity_init", cmdGetEntityInit},
    {"voice_channel", cmdVoiceChannel},
    {"voice_channel_state", cmdVoiceChannelState},
    {"voice_loopback", cmdVoiceLoopback},
    {"sleep", cmdSleep},
    {"player", cmdPlayer},
    {"draw_player", cmdDrawPlayer},
    {"draw_player_until", cmdDrawPlayerUntil},
    {"wait_file", cmdWaitFile},
    {"edict", cmdEdict},
    {"spawn", cmdSpawn},
};

void runLine(int number, char* text)
{
    char* start = text;
    // Leading spaces and tabs are skipped. A line that is then empty, or starts with #, is a
    // comment and produces no trace, not even an error.
    while (*start == ' ' || *start == '\t')
        ++start;
    if (*start == '\0' || *start == '#')
        return;

    char raw[512];
    // Copied before the command word is cut off in text, so error traces show the line as written,
    // leading blanks included, up to 511 characters.
    snprintf(raw, sizeof raw, "%s", text);
    Line line{number, raw, nullptr};
    // Only a space ends the command word. A tab after the word stays part of the name, so the
    // lookup fails.
    char* space = strchr(start, ' ');
    if (space) {
        *space = '\0';
        line.args = space + 1;
    }
    for (const Command& command : commands) {
        if (strcmp(command.name, start) == 0) {
            // A known command that rejects its line and an unknown command both trace
            // scenario_error with the line number and raw text. Later lines still run.
            if (!command.run(line))
                trace("scenario_error", dec(number).text, raw);
            return;
        }
    }
    trace("scenario_error", dec(number).text, raw);
}

}  // namespace

void runScenario()
{
    FILE* file = fopen(scenario_file, "rb");
    if (!file)
        return;
    // Reads the whole file into one buffer, keeping one byte free for the terminator. The buffer
    // doubles when that point is reached: after 4095 bytes, 4096 grows to 8192.
    size_t cap = 4096, len = 0;
    char* data = static_cast<char*>(malloc(cap));
    while (data) {
        size_t got = fread(data + len, 1, cap - len - 1, file);
        len += got;
        // A zero read means end of file or a read error. Both end the loop, keeping what was read
        // so far.
        if (got == 0)
            break;
        if (len + 1 == cap) {
            char* bigger = static_cast<char*>(realloc(data, cap * 2));
            // If the buffer cannot grow, the data read so far is dropped and the whole scenario is
            // reported unreadable under line number 0, so no line runs.
            if (!bigger) {
                free(data);
                data = nullptr;
                break;
            }
            data = bigger;
            cap *= 2;
        }
    }
    fclose(file);
    if (!data) {
        trace("scenario_error", "0", "cannot read the scenario");
        return;
    }
    data[len] = '\0';
    // A NUL inside the file ends it; the lines before still run.
    int number = 0;
    char* save = data;
    // Lines are numbered from 1 in file order, counting blank and comment lines, so error numbers
    // match the file's own lines.
    while (save && *save) {
        char* line = save;
        char* newline = strchr(line, '\n');
        if (newline) {
            *newline = '\0';
            save = newline + 1;
        } else {
            // The last line may lack a newline; it still runs, and then the loop ends.
            save = nullptr;
        }
        size_t line_len = strlen(line);
        // Removes one trailing carriage return, so files with CRLF line ends parse the same as LF
        // files.
        if (line_len > 0 && line[line_len - 1] == '\r')
            line[line_len - 1] = '\0';
        runLine(++number, line);
    }
    free(data);
}

}  // namespace standin
