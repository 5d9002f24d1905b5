// A small formatter that streams "{}" templates into a sink without
// allocating, so log lines and fatal messages can be written from any state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/errors.hpp"

namespace fmt {

struct Sink {
    // False when the bytes could not be taken; formatting stops there.
    virtual bool write(std::string_view bytes) = 0;

protected:
    ~Sink() = default;
};

struct Hex {  // lower-case hexadecimal without leading zeros
    uint64_t value;
};
struct ErrorValue {  // "error." followed by the name
    Error error;
};
struct Errno {  // the symbolic name without its leading E, e.g. "INVAL"
    int value;
};

class Arg {
public:
    enum class Kind { text, signed_int, unsigned_int, hex, error_name, error_value, errno_name };

    Arg(std::string_view s) : kind_(Kind::text), text_(s) { }
    Arg(const char* s) : kind_(Kind::text), text_(s ? s : "(null)") { }
    Arg(char* s) : Arg(static_cast<const char*>(s)) { }
    Arg(int v) : kind_(Kind::signed_int), i_(v) { }
    Arg(long v) : kind_(Kind::signed_int), i_(v) { }
    Arg(long long v) : kind_(Kind::signed_int), i_(v) { }
    Arg(unsigned v) : kind_(Kind::unsigned_int), u_(v) { }
    Arg(unsigned long v) : kind_(Kind::unsigned_int), u_(v) { }
    Arg(unsigned long long v) : kind_(Kind::unsigned_int), u_(v) { }
    Arg(Hex h) : kind_(Kind::hex), u_(h.value) { }
    Arg(Error e) : kind_(Kind::error_name), error_(e) { }
    Arg(ErrorValue e) : kind_(Kind::error_value), error_(e.error) { }
    Arg(Errno e) : kind_(Kind::errno_name), i_(e.value) { }

    bool writeTo(Sink& sink) const;

private:
    Kind kind_;
    std::string_view text_;
    long long i_ = 0;
    unsigned long long u_ = 0;
    Error error_ = Error::Unexpected;
};

// Replaces each "{}" of the template with the next argument.
bool vformat(Sink& sink, std::string_view tmpl, std::initializer_list<Arg> args);

template <class... Args>
bool format(Sink& sink, std::string_view tmpl, const Args&... args)
{
    return vformat(sink, tmpl, {Arg(args)...});
}

// A sink over a fixed buffer that remembers whether everything fitted.
class FixedSink final : public Sink {
public:
    FixedSink(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) { }
    bool write(std::string_view bytes) override;
    std::string_view text() const { return {buffer_, length_}; }
    bool overflowed() const { return overflowed_; }

private:
    char* buffer_;
    size_t capacity_;
    size_t length_ = 0;
    bool overflowed_ = false;
};

std::string_view errnoName(int value);

}  // namespace fmt
