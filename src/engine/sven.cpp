#include "engine/sven.hpp"

#include <cstdlib>
#include <cstring>

#include "core/globals.hpp"
#include "core/io.hpp"
#include "engine/offsets.hpp"

namespace sven {

MutexWrapper con_lock;

namespace {

// The text of one console message. Its memory is kept between messages, so
// steady logging asks the system for nothing; only touched under con_lock.
class ConsoleText final : public fmt::Sink {
public:
    bool write(std::string_view bytes) override
    {
        if (!reserve(length_ + bytes.size() + 1))
            return false;
        if (bytes.empty())  // an empty view may have no data at all, which memcpy must not get
            return true;
        std::memcpy(data_ + length_, bytes.data(), bytes.size());
        length_ += bytes.size();
        return true;
    }
    const char* terminated()
    {
        data_[length_] = '\0';
        return data_;
    }
    void reset() { length_ = 0; }

private:
    bool reserve(size_t needed)
    {
        if (needed <= capacity_)
            return true;
        size_t capacity = capacity_ ? capacity_ : 256;
        while (capacity < needed)
            capacity *= 2;
        auto* grown = static_cast<char*>(std::realloc(data_, capacity));
        if (!grown)
            return false;
        data_ = grown;
        capacity_ = capacity;
        return true;
    }

    char* data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

ConsoleText con_text;

template <class Fn>
Fn engineFunction(offsets::Offset offset)
{
    return reinterpret_cast<Fn>(globals::hw_base + offset);
}

}  // namespace

void vconPrintf(std::initializer_list<std::string_view> prefix, std::string_view tmpl,
    std::initializer_list<fmt::Arg> args, std::string_view suffix)
{
    if (!globals::hw_base)
        return;  // no engine yet, so no console to print to
    con_lock.lockUncancelable(*globals::io);
    bool ok = true;
    for (std::string_view piece : prefix)
        ok = ok && con_text.write(piece);
    ok = ok && fmt::vformat(con_text, tmpl, args) && con_text.write(suffix) && con_text.write({});
    if (ok) {
        // The text is never the format: it may hold '%' from a server or a path.
        auto print = engineFunction<void (*)(const char*, ...)>(offsets::con_printf);
        print("%s", con_text.terminated());
    }
    con_text.reset();
    con_lock.unlock(*globals::io);
}

std::string_view clGetLevelName()
{
    return reinterpret_cast<const char*>(globals::hw_base + offsets::cl_level_name);
}

void cbufAddText(const char* text)
{
    engineFunction<void (*)(const char*)>(offsets::cbuf_add_text)(text);
}

void stopLoadingProgressBar()
{
    engineFunction<void (*)()>(offsets::stop_loading_progress_bar)();
}

void setSecondaryProgressBarText(const char* text)
{
    engineFunction<void (*)(const char*)>(offsets::set_secondary_progress_bar_text)(text);
}

void setSecondaryProgressBarProgress(float fraction)
{
    engineFunction<void (*)(float)>(offsets::set_secondary_progress_bar_progress)(fraction);
}

void setLoadingProgressBarStatusText(const char* text)
{
    engineFunction<void (*)(const char*)>(offsets::set_loading_progress_bar_status_text)(text);
}

void clSetVoiceStatus(int32_t entity_index, int32_t speaking)
{
    engineFunction<void (*)(int32_t, int32_t)>(offsets::cl_set_voice_status)(entity_index, speaking);
}

bool fileExists(const char* path)
{
    return engineFunction<bool (*)(const char*)>(offsets::file_exists)(path);
}

}  // namespace sven
