/*
 * Streams formatted text into a Sink. vformat walks a template, writes the literal text between
 * "{}" markers, and lets each Arg print itself in turn, stopping at the first failed write.
 * Numbers are converted by hand into a small stack buffer. FixedSink copies into a caller's
 * buffer, keeps whatever fits, and remembers whether anything was cut off.
 */
#include "core/fmt.hpp"

#include <cerrno>
#include <cstring>

namespace fmt {

namespace {
bool writeUnsigned(Sink& sink, unsigned long long v, unsigned base)
{
    // The largest 64-bit value needs 20 decimal or 16 hex digits, so 24 leaves room.
    char digits[24];
    size_t n = 0;
    do {
        // Digits fill from the end backwards, so no reversal is needed: 255 in base 16 stores 'f'
        // twice and writes "ff".
        digits[sizeof digits - 1 - n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v != 0);
    return sink.write({digits + sizeof digits - n, n});
}
}  // namespace

bool Arg::writeTo(Sink& sink) const
{
    switch (kind_) {
    case Kind::text: return sink.write(text_);
    case Kind::signed_int:
        if (i_ < 0) {
            // Negating in unsigned arithmetic also handles the most negative long long, whose
            // negation would overflow as a signed value.
            return sink.write("-") && writeUnsigned(sink, 0ull - static_cast<unsigned long long>(i_), 10);
        }
        return writeUnsigned(sink, static_cast<unsigned long long>(i_), 10);
    case Kind::unsigned_int: return writeUnsigned(sink, u_, 10);
    case Kind::hex: return writeUnsigned(sink, u_, 16);
    case Kind::error_name: return sink.write(errorName(error_));
    case Kind::error_value: return sink.write("error.") && sink.write(errorName(error_));
    case Kind::errno_name: return sink.write(errnoName(static_cast<int>(i_)));
    }
    return false;
}

bool vformat(Sink& sink, std::string_view tmpl, std::initializer_list<Arg> args)
{
    const Arg* next = args.begin();
    for (;;) {
        size_t at = tmpl.find("{}");
        // Surplus arguments are ignored, and surplus markers stay literal: "{} and {}" with the
        // single argument 5 writes "5 and {}".
        if (at == std::string_view::npos || next == args.end())
            return sink.write(tmpl);
        if (!sink.write(tmpl.substr(0, at)) || !next->writeTo(sink))
            return false;
        ++next;
        tmpl.remove_prefix(at + 2);
    }
}

bool FixedSink::write(std::string_view bytes)
{
    size_t room = capacity_ - length_;
    // Writes what fits and cuts off the rest: with capacity 4 and length 2, writing "abc" stores
    // "ab" and returns false. Once overflowed, every later write returns false.
    size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(buffer_ + length_, bytes.data(), n);
    length_ += n;
    if (n < bytes.size())
        overflowed_ = true;
    return !overflowed_;
}

std::string_view errnoName(int value)
{
    // Only the listed codes have names; any other value yields "UNKNOWN".
    switch (value) {
#define NAME(e)                                                                                                        \
    case E##e: return #e;
        NAME(PERM)
        NAME(NOENT)
        NAME(SRCH) NAME(INTR) NAME(IO) NAME(NXIO) NAME(2BIG) NAME(NOEXEC) NAME(BADF) NAME(CHILD) NAME(AGAIN) NAME(NOMEM)
            NAME(ACCES) NAME(FAULT) NAME(BUSY) NAME(EXIST) NAME(XDEV) NAME(NODEV) NAME(NOTDIR) NAME(ISDIR) NAME(INVAL)
                NAME(NFILE) NAME(MFILE) NAME(NOTTY) NAME(FBIG) NAME(NOSPC) NAME(SPIPE) NAME(ROFS) NAME(MLINK) NAME(PIPE)
                    NAME(DOM) NAME(RANGE) NAME(DEADLK) NAME(NAMETOOLONG) NAME(NOSYS) NAME(NOTEMPTY) NAME(TIMEDOUT)
#undef NAME
                        default : return "UNKNOWN";
    }
}

}  // namespace fmt
