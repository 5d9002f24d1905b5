// UTF-16 to WTF-8 and back: unpaired surrogates survive the round trip, as
// Windows file names and arguments may hold them.
#pragma once

#include <string>
#include <string_view>

std::string wtf8FromUtf16(std::u16string_view units);
std::u16string utf16FromWtf8(std::string_view bytes);
