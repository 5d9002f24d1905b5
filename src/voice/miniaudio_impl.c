// miniaudio is a single-header library; its implementation lives here alone.
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
