// Plays the launcher's part against the stand-in game (load, patch, run or
// serve) for a few scenarios, and compares the trace and console files with
// what the stand-in must have recorded.
// Usage: standin_run_check <directory of the libraries, with trailing separator>
// Runs in the current directory, which it uses as the game folder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// On Windows the engine's methods use thiscall, so the object pointer goes in a register;
// elsewhere MEMBER is empty and the object is the first ordinary argument.
#define MEMBER __attribute__((thiscall))
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#define MEMBER
#endif

namespace {

#ifdef _WIN32
// Number of vtable slots ahead of the first interface method; exports_vtable below pads its own
// table the same way, with one leading null on Windows and two on Linux.
constexpr int reserved = 1;
// COL picks the first value on Linux and the second on Windows, so each site below is an offset
// from the library's load base on that platform.
#define COL(l, w) w
#else
constexpr int reserved = 2;
#define COL(l, w) l
#endif

// Only the places this check patches.
constexpr uintptr_t dynlib_client_site = COL(0x17B80B, 0x1B444);
// Both library-loading call sites are redirected to hookDynlibLoad, which is why the patched trace
// shows hook_dynlib_load where the unpatched one shows orig_dynlib_load.
constexpr uintptr_t dynlib_server_site = COL(0xFE785, 0xBA4E7);
// Start of a function that gets a single return byte once patched; the patched scenario still asks
// for clear_io_states, and the expected trace then has no such line.
constexpr uintptr_t clear_io_states = COL(0x100560, 0xBB440);
// Used only on Linux; the second is an offset inside libMiles.so rather than hw.
constexpr uintptr_t setlocale_site = 0x1003A8;
constexpr uintptr_t miles_stack_site = 0x6344E;

using Factory = void* (*)(const char*, int*);

// Used as a plain prefix for library names, so it must end in a separator.
std::string g_dir;
// Raised once per failed check in runCase; main turns it into the exit status.
int g_failures = 0;

void* openLibrary(const std::string& name)
{
#ifdef _WIN32
    // Both branches give null when the library cannot be loaded, which main tests.
    return reinterpret_cast<void*>(LoadLibraryA((g_dir + name).c_str()));
#else
    // RTLD_NOW resolves every symbol at load, so a library with a missing symbol fails here rather
    // than at a later call.
    return dlopen((g_dir + name).c_str(), RTLD_NOW);
#endif
}

void* symbol(void* library, const char* name)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

uintptr_t baseOf(void* library)
{
#ifdef _WIN32
    return reinterpret_cast<uintptr_t>(library);
#else
    // A dlopen handle points to glibc's link_map, whose first field is the library's load address;
    // on Windows the module handle is the base itself.
    return *static_cast<uintptr_t*>(library);
#endif
}

void writeCode(uintptr_t at, const void* bytes, size_t len)
{
#ifdef _WIN32
    DWORD old;
    // The old protection is kept so it can be put back afterwards, and the instruction cache is
    // flushed so the new bytes are the ones executed.
    VirtualProtect(reinterpret_cast<void*>(at), len, PAGE_EXECUTE_READWRITE, &old);
    memcpy(reinterpret_cast<void*>(at), bytes, len);
    VirtualProtect(reinterpret_cast<void*>(at), len, old, &old);
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(at), len);
#else
    // mprotect needs a page-aligned range: for at 0x12345FFE and len 5, page is 0x12345000 and the
    // length rounds 0x1003 up to 0x2000, covering both pages the write touches.
    uintptr_t page = at & ~uintptr_t(0xFFF);
    mprotect(reinterpret_cast<void*>(page), (at + len - page + 0xFFF) & ~uintptr_t(0xFFF),
        PROT_READ | PROT_WRITE | PROT_EXEC);
    memcpy(reinterpret_cast<void*>(at), bytes, len);
    // Unlike Windows, the pages end up readable and executable whatever their protection was
    // before.
    mprotect(reinterpret_cast<void*>(page), (at + len - page + 0xFFF) & ~uintptr_t(0xFFF), PROT_READ | PROT_EXEC);
#endif
}

void redirectCall(uintptr_t site, const void* handler)
{
    // A 5-byte near call: the opcode, then a 32-bit displacement measured from the end of the
    // instruction.
    unsigned char bytes[5] = {0xE8};
    // For a site at 0x1000 and a handler at 0x3000 the displacement is 0x3000 - 0x1005 = 0x1FFB.
    int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(handler) - (site + 5));
    memcpy(bytes + 1, &rel, 4);
    writeCode(site, bytes, 5);
}

void traceLine(const char* line)
{
    FILE* file = fopen("standin_trace.log", "ab");
    if (!file)
        return;
    fprintf(file, "%s\n", line);
    fclose(file);
}

extern "C" void* hookDynlibLoad(const char* path)
{
    // Records the requested path, then loads it the same way as openLibrary, so the library still
    // loads and its own load line follows.
    traceLine((std::string("hook_dynlib_load\t") + path).c_str());
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(path));
#else
    return dlopen(path, RTLD_NOW);
#endif
}

#ifndef _WIN32
extern "C" int hookSetstacksize(pthread_attr_t* attr, size_t size)
{
    // Grows every requested stack by 0x10000: the scenario's miles_thread 0x8000 is expected to
    // come back as 0x18000.
    return pthread_attr_setstacksize(attr, size + 0x10000);
}
#endif

struct DedicatedExports {
    // The object's first word is its vtable pointer, as the engine expects of an interface object.
    void* const* vtable;
};
MEMBER void sysPrintf(void*, const char* text)
{
    traceLine((std::string("launcher_sysprintf\t") + text).c_str());
}
void* const exports_vtable[] = {
#ifndef _WIN32
    nullptr,
#endif
    nullptr, reinterpret_cast<void*>(&sysPrintf)};
DedicatedExports exports_object = {exports_vtable};

void* launcherFactory(const char* name, int* code)
{
    // Case-sensitive, so the lower-case name in the patched scenario gets null.
    bool match = strcmp(name, "VENGINE_DEDICATEDEXPORTS_API_VERSION001") == 0;
    // The code is left alone when the caller passes no pointer, which the expected trace shows as
    // nullptr.
    if (code)
        *code = match ? 0 : 1;
    return match ? &exports_object : nullptr;
}

// A missing file yields an empty string, so a case expecting an empty console passes when no
// console file was written.
std::string readFile(const char* path)
{
    std::string data;
    FILE* file = fopen(path, "rb");
    if (!file)
        return data;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        data.append(buffer, got);
    fclose(file);
    return data;
}

void writeFile(const char* path, const std::string& data)
{
    FILE* file = fopen(path, "wb");
    if (!file)
        return;
    fwrite(data.data(), 1, data.size(), file);
    fclose(file);
}

struct Case {
    const char* name;
    bool dedicated;
    bool patch;
    const char* scenario;  // null: no scenario file
    // Matched line by line with lineMatches; the number of lines must match as well.
    std::vector<const char*> trace;  // lines expected, in order; a trailing '*' matches any rest
    const char* console;
};

bool lineMatches(const std::string& line, const char* expected)
{
    size_t len = strlen(expected);
    if (len > 0 && expected[len - 1] == '*')
        return line.compare(0, len - 1, expected, len - 1) == 0;
    return line == expected;
}

void runCase(const Case& c, void* hw, Factory fs_factory)
{
    // Each case starts with no logs and no scenario, so leftovers from the previous case cannot
    // match.
    remove("standin_trace.log");
    remove("standin_console.log");
    remove("standin_scenario.txt");
    if (c.scenario)
        writeFile("standin_scenario.txt", c.scenario);

    auto hw_factory = reinterpret_cast<Factory>(symbol(hw, "CreateInterface"));
    if (c.dedicated) {
        // Dedicated mode uses three methods in a row from slot reserved: init, shutdown,
        // run_frame.
        void** object = static_cast<void**>(hw_factory("VENGINE_HLDS_API_VERSION002", nullptr));
        auto vtable = static_cast<void* const*>(object[0]);
        auto init =
            reinterpret_cast<MEMBER bool (*)(void*, const char*, const char*, Factory, Factory)>(vtable[reserved]);
        auto shutdown = reinterpret_cast<MEMBER void (*)(void*)>(vtable[reserved + 1]);
        auto run_frame = reinterpret_cast<MEMBER bool (*)(void*)>(vtable[reserved + 2]);
        if (init(object, "/game", "prog -dedicated ", &launcherFactory, fs_factory)) {
            // Runs frames until one returns false; with "frames 2" the expected trace is frame 1
            // true, frame 2 true, frame 3 false.
            while (run_frame(object)) {
            }
        }
        // Called even when init fails, and the no-scenario server case expects the shutdown line.
        shutdown(object);
    } else {
        void** object = static_cast<void**>(hw_factory("VENGINE_LAUNCHER_API_VERSION002", nullptr));
        auto vtable = static_cast<void* const*>(object[0]);
        auto run =
            reinterpret_cast<MEMBER int (*)(void*, void*, const char*, const char*, const char*, Factory, Factory)>(
                vtable[reserved]);
        run(object, nullptr, "/game", "prog -game svencoop ", "", &launcherFactory, fs_factory);
    }

    std::string trace = readFile("standin_trace.log");
    std::vector<std::string> lines;
    // A final newline ends the loop without adding an empty line, and an empty or missing trace
    // gives no lines.
    for (size_t start = 0; start < trace.size();) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos)
            end = trace.size();
        lines.push_back(trace.substr(start, end - start));
        start = end + 1;
    }
    bool ok = lines.size() == c.trace.size();
    for (size_t i = 0; ok && i < lines.size(); ++i)
        ok = lineMatches(lines[i], c.trace[i]);
    if (!ok) {
        printf("FAIL %s: trace differs\n--- got\n%s--- expected\n", c.name, trace.c_str());
        for (const char* line : c.trace)
            printf("%s\n", line);
        ++g_failures;
    }
    std::string console = readFile("standin_console.log");
    // The console must match byte for byte, with no wildcard.
    if (console != c.console) {
        printf("FAIL %s: console is \"%s\"\n", c.name, console.c_str());
        ++g_failures;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Exits with 2 on wrong usage, 1 when libraries fail to load or any check fails, 0 otherwise.
    if (argc != 2) {
        fprintf(stderr, "usage: %s <library directory>/\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
#ifdef _WIN32
    const char* ext = ".dll";
#else
    const char* ext = ".so";
#endif
    remove("standin_trace.log");
    void* fs = openLibrary(std::string("filesystem_stdio") + ext);
    // The filesystem library is loaded first and hw only if it loaded, so a null hw covers both
    // failures.
    void* hw = fs ? openLibrary(std::string("hw") + ext) : nullptr;
    if (!hw) {
        printf("FAIL: the libraries do not load\n");
        return 1;
    }
    auto fs_factory = reinterpret_cast<Factory>(symbol(fs, "CreateInterface"));
    std::string client_path = g_dir + "client" + ext;
    std::string server_path = g_dir + "server" + ext;

    // Unpatched first: the engine's own code runs everywhere.
    std::string unpatched = "# engine only\n"
                            "conprint 100%\\t\\x01done\\n\n"
                            "sys_initgame\n"
                            "clear_io_states\n"
                            "load_client " +
        client_path +
        "\n"
        "find_word vox hello\\x7f 1\n"
#ifdef _WIN32
        "find_word vox two 2\n"
#else
        "fmod_thread 0x8000\n"
#endif
        "bogus line\n"
        "frames x\n"
        "run_result 3\n";
    std::string sites = "disconnect 9\n"
                        "voice_get_compressed_data 16\n"
                        "voice_add_incoming_data 1 2 0102\n"
                        "voice_add_incoming_data 2 3 -\n"
                        "http_can_use\n"
                        "http_update\n"
                        "http_mark_map\n"
                        "http_queue maps/a b.bsp\n"
                        "http_queue_size\n"
                        "http_stop\n"
                        "http_cancel\n"
                        "disconnect 1\n"
                        "disconnect 2\n"
#ifdef _WIN32
                        "disconnect 3\n"
                        "disconnect 4\n"
#else
                        "get_entity_init weapon_flamethrower\n"
                        "load_server " +
        server_path +
        "\n"
        "server_precache\n"
#endif
        ;
    // The loads after the first hook only the loading; "/nowhere/client.so" shows a failed load is
    // reported as null rather than aborting the run.
    std::string patched = "load_client " + client_path +
        "\n"
        "load_server " +
        server_path +
        "\n"
        "load_client /nowhere/client.so\n"
        "factory VENGINE_DEDICATEDEXPORTS_API_VERSION001\n"
        "factory vengine_dedicatedexports_api_version001 nullcode\n"
        "factory other\n"
        "sysprintf line\\twith tab\n"
        "cbuf retry\\n\n"
        "clear_io_states\n"
#ifndef _WIN32
        "miles_thread 0x8000\n"
#endif
        "run_result 1\n";
    std::string dedicated = "frames 2\n"
                            "sysprintf hello\n"
                            "init_result true\n";

    const Case unpatched_cases[] = {
        {"no scenario, client", false, false, nullptr,
            {"run\tnull\t/game\tprog -game svencoop \t", "filesystem\tnonnull",
#ifndef _WIN32
                "setlocale_message",
#endif
                "sys_initgame", "run_result\t0"},
            ""},
        {"no scenario, server", true, false, nullptr,
            {"init\t/game\tprog -dedicated ", "filesystem\tnonnull",
#ifndef _WIN32
                "setlocale_message",
#endif
                "sys_initgame", "init_result\ttrue", "frame\t1\tfalse", "shutdown"},
            ""},
        {"unpatched engine", false, false, unpatched.c_str(),
            {"run\tnull\t/game\tprog -game svencoop \t", "filesystem\tnonnull",
#ifndef _WIN32
                "setlocale_message", "sys_initgame", "setlocale_message",
#else
                "sys_initgame",
#endif
                "sys_initgame", "clear_io_states", "orig_dynlib_load\t*",
#ifndef _WIN32
                "sound_library\tlibfmodex\tloaded",
#endif
                "load\tclient\t*", "client_entry\tnonnull\tnonnull", "orig_find_word_audio_file\tvox\thello\\x7f",
                "find_word\t1\tvox\thello\\x7f\tfalse\t",
#ifdef _WIN32
                "orig_find_word_audio_file\tvox\ttwo", "find_word\t2\tvox\ttwo\tfalse\t",
#else
                "fmod_thread\t0x8000\t0x8000",
#endif
                "scenario_error\t8\tbogus line", "scenario_error\t9\tframes x", "run_result\t3"},
            "100%\t\x01"
            "done\n"},
        {"every call site unpatched", false, false, sites.c_str(),
            {"run\tnull\t/game\tprog -game svencoop \t", "filesystem\tnonnull",
#ifndef _WIN32
                "setlocale_message",
#endif
                "sys_initgame", "scenario_error\t1\tdisconnect 9", "orig_voice_get_compressed_data\t16",
                "voice_compressed_data\t0\t", "orig_voice_add_incoming_data\t2\t2",
                "orig_voice_add_incoming_data\t3\t0", "orig_cl_can_use_http_download", "cl_can_use_http_download\t1",
                "orig_cl_http_update", "orig_cl_mark_map_as_using_http_download",
                "orig_cl_queue_http_download\tmaps/a b.bsp", "orig_cl_get_download_queue_size",
                "cl_get_download_queue_size\t0", "orig_cl_http_stop_f", "orig_cl_http_cancel_f", "cl_disconnect",
                "cl_disconnect",
#ifdef _WIN32
                "cl_disconnect", "cl_disconnect",
#else
                "get_entity_init\tweapon_flamethrower", "entity_init\tweapon_flamethrower\tnull", "orig_dynlib_load\t*",
                "load\tserver\t*", "server_entry\tnonnull\t158", "weapon_precache",
#endif
                "run_result\t0"},
            ""},
    };
    // These must run before any patching, since the patches below are never undone and stay in hw
    // for every later case.
    for (const Case& c : unpatched_cases)
        runCase(c, hw, fs_factory);

    // Patch what the launcher patches and run again.
    uintptr_t base = baseOf(hw);
    // Both sites call the same hook; the expected trace tells them apart by the load line that
    // follows.
    redirectCall(base + dynlib_client_site, reinterpret_cast<void*>(&hookDynlibLoad));
    redirectCall(base + dynlib_server_site, reinterpret_cast<void*>(&hookDynlibLoad));
    const unsigned char ret = 0xC3;
    // Makes the engine's clear_io_states return at once.
    writeCode(base + clear_io_states, &ret, 1);
#ifndef _WIN32
    // A fixed jump at setlocale_site; after it no setlocale_message line is expected on Linux.
    const unsigned char jump[5] = {0xE9, 0x6F, 0xFE, 0xFF, 0xFF};
    writeCode(base + setlocale_site, jump, 5);
    // Loaded from the same directory; if it is absent the stack-size call is left as is and the
    // expected 0x18000 cannot appear.
    void* miles = openLibrary("libMiles.so");
    if (miles)
        redirectCall(baseOf(miles) + miles_stack_site, reinterpret_cast<void*>(&hookSetstacksize));
#endif
    const Case patched_cases[] = {
        {"patched engine", false, true, patched.c_str(),
            {"run\tnull\t/game\tprog -game svencoop \t", "filesystem\tnonnull", "sys_initgame", "hook_dynlib_load\t*",
                "load\tclient\t*", "client_entry\tnonnull\tnonnull", "hook_dynlib_load\t*", "load\tserver\t*",
                "server_entry\tnonnull\t158", "hook_dynlib_load\t/nowhere/client.so",
                "load\tclient\t/nowhere/client.so\tnull", "factory\tVENGINE_DEDICATEDEXPORTS_API_VERSION001\tobject\t0",
                "factory\tvengine_dedicatedexports_api_version001\tnull\tnullptr", "factory\tother\tnull\t1",
                "sysPrintf\tline\\twith tab", "launcher_sysprintf\tline\twith tab", "cbuf\tretry\\n",
#ifndef _WIN32
                "miles_thread\t0x8000\t0x18000",
#endif
                "run_result\t1"},
            ""},
        {"dedicated frames", true, true, dedicated.c_str(),
            {"init\t/game\tprog -dedicated ", "filesystem\tnonnull", "sys_initgame",
                "factory\tVENGINE_DEDICATEDEXPORTS_API_VERSION001\tobject\t0", "sysPrintf\thello",
                "launcher_sysprintf\thello", "init_result\ttrue", "frame\t1\ttrue", "frame\t2\ttrue", "frame\t3\tfalse",
                "shutdown"},
            ""},
    };
    for (const Case& c : patched_cases)
        runCase(c, hw, fs_factory);
    printf("%d failures\n", g_failures);
    // Non-zero if any trace or console check failed in any case.
    return g_failures == 0 ? 0 : 1;
}
