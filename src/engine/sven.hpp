// The engine's plain functions, and console-only printing through the
// engine's console print.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/MutexWrapper.hpp"
#include "core/fmt.hpp"

namespace sven {

// Serialises every text the launcher hands to the engine's console print.
extern MutexWrapper con_lock;

// Formats prefix pieces, the template with its values and the suffix into one
// text and hands it to the engine's console print as the argument of "%s".
// A text that cannot be formatted (no memory) is dropped.
void vconPrintf(std::initializer_list<std::string_view> prefix, std::string_view tmpl,
    std::initializer_list<fmt::Arg> args, std::string_view suffix);

// Console-only message; adds nothing, so a line break must be in the template.
template <class... Args>
void conPrintf(std::string_view tmpl, const Args&... args)
{
    vconPrintf({}, tmpl, {fmt::Arg(args)...}, {});
}

std::string_view clGetLevelName();
void cbufAddText(const char* text);
void stopLoadingProgressBar();
void setSecondaryProgressBarText(const char* text);
void setSecondaryProgressBarProgress(float fraction);
void setLoadingProgressBarStatusText(const char* text);
void clSetVoiceStatus(int32_t entity_index, int32_t speaking);
bool fileExists(const char* path);

}  // namespace sven
