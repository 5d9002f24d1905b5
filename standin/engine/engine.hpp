// The stand-in engine: its state and the functions that live at the engine's
// fixed places (layout.def).
#pragma once

#include <cstddef>
#include <cstdint>

#include "../common/record.hpp"

namespace standin {

using CreateInterfaceFn = void* (*)(const char* name, int* return_code);

// Reserved slots of the interface tables come first: two on Linux, one on Windows.
#ifdef _WIN32
inline constexpr int vtable_reserved = 1;
#else
inline constexpr int vtable_reserved = 2;
#endif

struct Cvar {
    const char* name;
    const char* string;
    int flags;
    float value;
    Cvar* next;
};
static_assert(sizeof(Cvar) == 20);

struct EngineState {
    CreateInterfaceFn launcher_factory = nullptr;
    CreateInterfaceFn fs_factory = nullptr;
    void* dedicated_exports = nullptr;
    void* client_library = nullptr;
    void* server_library = nullptr;
    void* miles_library = nullptr;
    int run_result = 0;
    bool init_result = true;
    int frames = 0;
    int frames_run = 0;
    bool recording = false;
    bool retry_received = false;  // the command buffer got "retry\n"
};

extern EngineState engine STANDIN_HIDDEN;

// Runs the scenario file of the game folder, if any (inside run or init).
void runScenario() STANDIN_HIDDEN;

// Sys_InitGame: on Linux the hand-written code around the locale message.
void sysInitGame() STANDIN_HIDDEN;

// Loads the sound library next to the engine, as the game does.
void loadMiles() STANDIN_HIDDEN;

// The system's library calls, used by the engine's own loader.
void* openLibrary(const char* path) STANDIN_HIDDEN;
void* librarySymbol(void* library, const char* name) STANDIN_HIDDEN;

// Puts the engine's functions into its tables.
void fillEngineTables() STANDIN_HIDDEN;

}  // namespace standin

// Engine places reached from C++ (defined in layout.S).
extern "C" {
STANDIN_HIDDEN void* standin_site_dynlib_load_client(const char* path) STANDIN_SYMBOL(standin_int_dynlib_load_client);
STANDIN_HIDDEN void* standin_site_dynlib_load_server(const char* path) STANDIN_SYMBOL(standin_int_dynlib_load_server);
STANDIN_HIDDEN uint32_t standin_site_voice_get_compressed_data(uint8_t* out, uint32_t max_len)
    STANDIN_SYMBOL(standin_int_voice_get_compressed_data);
STANDIN_HIDDEN void standin_site_voice_add_incoming_data_1(uint32_t channel, const uint8_t* data, uint32_t len)
    STANDIN_SYMBOL(standin_int_voice_add_incoming_data_1);
STANDIN_HIDDEN void standin_site_voice_add_incoming_data_2(uint32_t channel, const uint8_t* data, uint32_t len)
    STANDIN_SYMBOL(standin_int_voice_add_incoming_data_2);
STANDIN_HIDDEN int standin_site_cl_can_use_http_download() STANDIN_SYMBOL(standin_int_cl_can_use_http_download);
STANDIN_HIDDEN void standin_site_cl_http_update() STANDIN_SYMBOL(standin_int_cl_http_update);
STANDIN_HIDDEN void standin_site_cl_mark_map_as_using_http_download()
    STANDIN_SYMBOL(standin_int_cl_mark_map_as_using_http_download);
STANDIN_HIDDEN void standin_site_cl_queue_http_download(const char* path)
    STANDIN_SYMBOL(standin_int_cl_queue_http_download);
STANDIN_HIDDEN void standin_site_cl_disconnect_1() STANDIN_SYMBOL(standin_int_cl_disconnect_1);
STANDIN_HIDDEN void standin_site_cl_disconnect_2() STANDIN_SYMBOL(standin_int_cl_disconnect_2);
#ifdef _WIN32
STANDIN_HIDDEN void standin_site_cl_disconnect_3() STANDIN_SYMBOL(standin_int_cl_disconnect_3);
STANDIN_HIDDEN void standin_site_cl_disconnect_4() STANDIN_SYMBOL(standin_int_cl_disconnect_4);
#else
STANDIN_HIDDEN void* standin_site_get_entity_init(const char* class_name)
    STANDIN_SYMBOL(standin_int_get_entity_init_site);
#endif
STANDIN_HIDDEN int standin_fn_cl_get_download_queue_size() STANDIN_SYMBOL(standin_int_cl_get_download_queue_size);
STANDIN_HIDDEN void standin_fn_cl_http_stop_f() STANDIN_SYMBOL(standin_int_cl_http_stop_f);
STANDIN_HIDDEN void standin_fn_cl_http_cancel_f() STANDIN_SYMBOL(standin_int_cl_http_cancel_f);
STANDIN_HIDDEN void standin_fn_con_printf(const char* format, ...) STANDIN_SYMBOL(standin_int_con_printf);
STANDIN_HIDDEN void standin_fn_cbuf_add_text(const char* text) STANDIN_SYMBOL(standin_int_cbuf_add_text);
STANDIN_HIDDEN bool standin_fn_file_exists(const char* path) STANDIN_SYMBOL(standin_int_file_exists);
STANDIN_HIDDEN void standin_fn_clear_io_states() STANDIN_SYMBOL(standin_int_clear_io_states);
#ifndef _WIN32
STANDIN_HIDDEN void standin_fn_sys_initgame() STANDIN_SYMBOL(standin_int_sys_initgame);
#endif
STANDIN_HIDDEN extern char standin_level_name[64] STANDIN_SYMBOL(standin_int_level_name);
STANDIN_HIDDEN extern unsigned char standin_voice_channels[5 * 22144] STANDIN_SYMBOL(standin_int_voice_channels);
STANDIN_HIDDEN extern char standin_http_download_url[256] STANDIN_SYMBOL(standin_int_http_download_url);
STANDIN_HIDDEN extern void* standin_client_engine_funcs[134] STANDIN_SYMBOL(standin_int_client_engine_funcs);
STANDIN_HIDDEN extern void* standin_studio_api[47] STANDIN_SYMBOL(standin_int_studio_api);
}
