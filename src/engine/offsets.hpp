// Where the launcher changes and uses the game's libraries: offsets from each
// library's load address, for the one game build per system that this
// program is made for. Another game build needs another set of values.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define MOVRIK_OFFSET(linux_value, windows_value) windows_value
#else
#define MOVRIK_OFFSET(linux_value, windows_value) linux_value
#endif

namespace offsets {
using Offset = uintptr_t;

// Engine library (hw).
inline constexpr Offset dynlib_load_client_site = MOVRIK_OFFSET(0x17B80B, 0x1B444);
inline constexpr Offset dynlib_load_server_site = MOVRIK_OFFSET(0xFE785, 0xBA4E7);
inline constexpr Offset voice_get_compressed_data_site = MOVRIK_OFFSET(0xC9E04, 0x66628);
inline constexpr Offset voice_add_incoming_data_sites[] = {MOVRIK_OFFSET(0x151BD1, 0x2FAD4), MOVRIK_OFFSET(0x1BDA8A, 0xCD669)};
inline constexpr Offset clear_io_states = MOVRIK_OFFSET(0x100560, 0xBB440);
inline constexpr Offset cl_get_download_queue_size = MOVRIK_OFFSET(0x141E40, 0x4A340);
inline constexpr Offset cl_can_use_http_download_site = MOVRIK_OFFSET(0x16E672, 0x2CCB3);
inline constexpr Offset cl_http_update_site = MOVRIK_OFFSET(0xCA0D8, 0x67545);
inline constexpr Offset cl_mark_map_as_using_http_download_site = MOVRIK_OFFSET(0x16FA38, 0x2D787);
inline constexpr Offset cl_queue_http_download_site = MOVRIK_OFFSET(0x16E705, 0x2CCC1);
inline constexpr Offset cl_http_stop_f = MOVRIK_OFFSET(0x141D30, 0x4A2A0);
inline constexpr Offset cl_http_cancel_f = MOVRIK_OFFSET(0x141D50, 0x4A2B0);
#if defined(_WIN32)
inline constexpr Offset cl_disconnect_sites[] = {0x2C2E5, 0x26772, 0x267B6, 0x2678C};
#else
inline constexpr Offset cl_disconnect_sites[] = {0x16EE6B, 0x1605CB};
#endif
inline constexpr Offset cl_disconnect = MOVRIK_OFFSET(0x15FDE0, 0x26010);
inline constexpr Offset con_printf = MOVRIK_OFFSET(0x1ADD50, 0x3AC0);
inline constexpr Offset cbuf_add_text = MOVRIK_OFFSET(0xA5F70, 0x39280);
inline constexpr Offset stop_loading_progress_bar = MOVRIK_OFFSET(0x1AC8A0, 0x172F0);
inline constexpr Offset set_secondary_progress_bar_text = MOVRIK_OFFSET(0x1ACA30, 0x173D0);
inline constexpr Offset set_secondary_progress_bar_progress = MOVRIK_OFFSET(0x1AC9F0, 0x173B0);
inline constexpr Offset set_loading_progress_bar_status_text = MOVRIK_OFFSET(0x1AC850, 0x172D0);
inline constexpr Offset cl_set_voice_status = MOVRIK_OFFSET(0x17BA60, 0x1A670);
inline constexpr Offset file_exists = MOVRIK_OFFSET(0xBE960, 0x4E5C0);
inline constexpr Offset voice_is_recording = MOVRIK_OFFSET(0x1BC780, 0xCD820);
inline constexpr Offset cl_level_name = MOVRIK_OFFSET(0x1BEF558, 0x9CBC4C);
inline constexpr Offset cl_http_download_url = MOVRIK_OFFSET(0x1BFB68C, 0x9D7D80);
inline constexpr Offset dm_player_models = MOVRIK_OFFSET(0xD27A20, 0x6826180);
inline constexpr Offset voice_channels = MOVRIK_OFFSET(0x79A3060, 0x7983018);
inline constexpr Offset client_engine_funcs = MOVRIK_OFFSET(0x33EDE0, 0x1D6B80);
inline constexpr Offset engine_studio_api = MOVRIK_OFFSET(0x33CE20, 0x1DA960);

#if !defined(_WIN32)
// Linux only: engine.
inline constexpr Offset sys_init_game_setlocale_site = 0x1003A8;
inline constexpr uint8_t sys_init_game_setlocale_jump[5] = {0xE9, 0x6F, 0xFE, 0xFF, 0xFF};  // to engine + 0x10021C
inline constexpr Offset get_entity_init_site = 0xE82B4;
inline constexpr Offset get_entity_init = 0xFE5B0;

// Server library.
inline constexpr Offset weapon_precache_site = 0x5B13D1;
inline constexpr Offset weapon_precache = 0x5A8508;
inline constexpr Offset util_precache_other_weapon = 0x5A8332;
inline constexpr Offset base_entity_constructor = 0x3842BE;
inline constexpr Offset base_player_weapon_on_create = 0x5A617C;
inline constexpr Offset flame_vtable = 0x87BFE4;
inline constexpr Offset weapon_flamethrower_vtable = 0x87C180;
inline constexpr Offset server_engine_funcs = 0x9A2100;

// Sound libraries.
inline constexpr Offset miles_setstacksize_site = 0x6344E;
inline constexpr Offset fmodex_setstacksize_site = 0xCFFE9;
#endif

// Client library.
#if defined(_WIN32)
inline constexpr Offset find_word_audio_file_sites[] = {0x5AA94, 0x5AD19};
#else
inline constexpr Offset find_word_audio_file_sites[] = {0x11D753};
#endif

}  // namespace offsets

#undef MOVRIK_OFFSET
