// miniaudio for the host ThreadSanitizer build with its null back end only: its devices keep time with a
// timer of their own and run their callbacks on their own threads, with no sound card or ALSA.
#define MA_ENABLE_ONLY_SPECIFIC_BACKENDS
#define MA_ENABLE_NULL
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
