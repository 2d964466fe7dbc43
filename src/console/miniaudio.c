// The audio library's one translation unit; its settings come from the build.
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"
