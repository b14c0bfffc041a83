// Bounds-checked memory and string functions.
#include "guardc.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Implements bounds-checked copy, fill, append, print and scan functions on top of the C library.
// Outside sscanf_s, the destination is checked first, so a null, zero-sized or oversized one is
// not written; later failures zero the buffer or empty the string, with the exceptions noted
// below. The copying and appending string functions measure their source within the space at hand
// and hand over to put_string for the fit and overlap checks. Memory and string functions return
// GUARDC_ codes, print functions a length or -1, and sscanf_s a count of assignments.
bool bad_dest(const void *dest, size_t destMax)
{
    return dest == nullptr || destMax == 0 || destMax > GUARDC_MAX_SIZE;
}

// Treats both ranges as half-open, so neighbours do not overlap: 8 bytes at 100 and a range
// starting at 108 give 108 < 108, which is false. The addresses are compared as integers because
// C++ gives no dependable order for pointers into unrelated objects.
bool overlaps(const void *a, size_t alen, const void *b, size_t blen)
{
    uintptr_t pa = reinterpret_cast<uintptr_t>(a);
    uintptr_t pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + blen && pb < pa + alen;
}

// Copies n characters of src after the dlen characters already in dest.
int put_string(char *dest, size_t destMax, size_t dlen, const char *src, size_t n)
{
    // The extra 1 is the terminator. With destMax 8 and dlen 5, two characters fit exactly (5 + 2
    // + 1), and a third is refused.
    if (dlen + n + 1 > destMax) {
        dest[0] = '\0';
        return GUARDC_ERANGE;
    }
    // Tests the whole destination, not just the bytes about to be written, so a source anywhere
    // inside the buffer is refused. When appending, the text already there is lost too.
    if (overlaps(dest, destMax, src, n + 1)) {
        dest[0] = '\0';
        return GUARDC_EOVERLAP;
    }
    memcpy(dest + dlen, src, n);
    dest[dlen + n] = '\0';
    return GUARDC_EOK;
}

} // namespace

extern "C" {

int memcpy_s(void *dest, size_t destMax, const void *src, size_t count)
{
    if (bad_dest(dest, destMax))
        return GUARDC_EINVAL;
    if (src == nullptr) {
        memset(dest, 0, destMax);
        return GUARDC_EINVAL;
    }
    if (count > destMax) {
        memset(dest, 0, destMax);
        return GUARDC_ERANGE;
    }
    if (count == 0)
        return GUARDC_EOK;
    // Only the count bytes in use are compared, not destMax. Unlike the failures above, this one
    // leaves the destination as it was.
    if (overlaps(dest, count, src, count))
        return GUARDC_EOVERLAP;
    memcpy(dest, src, count);
    return GUARDC_EOK;
}

int memset_s(void *dest, size_t destMax, int c, size_t count)
{
    if (bad_dest(dest, destMax))
        return GUARDC_EINVAL;
    // A count that is too large still fills the whole destination before the error is returned.
    if (count > destMax) {
        memset(dest, c, destMax);
        return GUARDC_ERANGE;
    }
    memset(dest, c, count);
    return GUARDC_EOK;
}

int strcpy_s(char *dest, size_t destMax, const char *src)
{
    if (bad_dest(dest, destMax))
        return GUARDC_EINVAL;
    if (src == nullptr) {
        dest[0] = '\0';
        return GUARDC_EINVAL;
    }
    // Copying a string onto itself is a success; without this test put_string would see an overlap
    // and empty it.
    if (src == dest)
        return GUARDC_EOK;
    // The length is capped at destMax, so an overlong source is not read to its end; the capped
    // value plus the terminator no longer fits, and put_string refuses it.
    return put_string(dest, destMax, 0, src, strnlen(src, destMax));
}

int strncpy_s(char *dest, size_t destMax, const char *src, size_t count)
{
    if (bad_dest(dest, destMax))
        return GUARDC_EINVAL;
    if (src == nullptr) {
        dest[0] = '\0';
        return GUARDC_EINVAL;
    }
    // Count cuts the source, but the result must still fit: with destMax 4, "abcdef" and count 3
    // store "abc", while count 4 needs 5 bytes and returns GUARDC_ERANGE.
    size_t n = strnlen(src, count < destMax ? count : destMax);
    return put_string(dest, destMax, 0, src, n);
}

int strcat_s(char *dest, size_t destMax, const char *src)
{
    if (bad_dest(dest, destMax))
        return GUARDC_EINVAL;
    size_t dlen = strnlen(dest, destMax);
    // A dlen equal to destMax means the destination has no terminator within its bounds, so there
    // is no string to append to.
    if (src == nullptr || dlen == destMax) {
        dest[0] = '\0';
        return GUARDC_EINVAL;
    }
    return put_string(dest, destMax, dlen, src, strnlen(src, destMax - dlen));
}

int strncat_s(char *dest, size_t destMax, const char *src, size_t count)
{
    if (bad_dest(dest, destMax))
        return GUARDC_EINVAL;
    size_t dlen = strnlen(dest, destMax);
    if (src == nullptr || dlen == destMax) {
        dest[0] = '\0';
        return GUARDC_EINVAL;
    }
    // The room includes the terminator's byte. With "hello" in 8 bytes it is 3, so two more
    // characters fit and n = 3 is refused.
    size_t room = destMax - dlen;
    size_t n = strnlen(src, count < room ? count : room);
    return put_string(dest, destMax, dlen, src, n);
}

int sprintf_s(char *dest, size_t destMax, const char *format, ...)
{
    if (bad_dest(dest, destMax))
        return -1;
    if (format == nullptr) {
        dest[0] = '\0';
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(dest, destMax, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text needs, so a value of destMax or more means it was
    // cut. Cut text is discarded, not returned.
    if (n < 0 || static_cast<size_t>(n) >= destMax) {
        dest[0] = '\0';
        return -1;
    }
    return n;
}

int snprintf_s(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    if (bad_dest(dest, destMax))
        return -1;
    if (format == nullptr) {
        dest[0] = '\0';
        return -1;
    }
    // Both cases leave one byte for the terminator. With destMax 8 and count 3, "hello" is stored
    // as "hel" and the call returns -1; with count 8 the limit is 7, and longer text empties the
    // destination.
    size_t limit = count < destMax ? count : destMax - 1;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(dest, limit + 1, format, ap);
    va_end(ap);
    if (n < 0) {
        dest[0] = '\0';
        return -1;
    }
    if (static_cast<size_t>(n) > limit) {
        if (count >= destMax)
            dest[0] = '\0'; // does not fit the destination at all
        return -1;          // truncated to count: the text is kept
    }
    return n;
}

namespace {

struct ScanSet {
    bool member[256];
};

// Parses a %[ set starting after '['; returns the position after ']' or null.
const char *parse_scanset(const char *f, ScanSet *set)
{
    bool invert = false;
    if (*f == '^') {
        invert = true;
        ++f;
    }
    bool in[256] = {};
    // A ']' directly after '[' or '[^' is a member, not the end of the set; this flag keeps the
    // loop going past it.
    bool first = true;
    while (*f != '\0' && (first || *f != ']')) {
        unsigned char c = static_cast<unsigned char>(*f);
        // A '-' makes a range only between two characters: "a-c" adds a, b and c, while in "a-]"
        // the '-' is taken as itself.
        if (f[1] == '-' && f[2] != ']' && f[2] != '\0') {
            unsigned char e = static_cast<unsigned char>(f[2]);
            for (unsigned v = c; v <= e; ++v)
                in[v] = true;
            f += 3;
        } else {
            in[c] = true;
            ++f;
        }
        first = false;
    }
    if (*f != ']')
        return nullptr;
    for (int i = 0; i < 256; ++i)
        set->member[i] = invert ? !in[i] : in[i];
    // The terminator must stay out even of an inverted set such as [^,], so that a scan stops at
    // the end of the input.
    set->member[0] = false;
    return f + 1;
}

} // namespace

// Walks the format and the input side by side and returns the number of stored conversions. For
// %s, %c and %[ the caller passes a pointer followed by its size as size_t, unless '*' suppresses
// the store. A mismatch leaves the loop and keeps what was assigned before it.
int sscanf_s(const char *buffer, const char *format, ...)
{
    if (buffer == nullptr || format == nullptr)
        return -1;
    va_list ap;
    va_start(ap, format);
    const char *in = buffer;
    const char *f = format;
    int assigned = 0;
    bool converted = false;
    bool input_failure = false;

    while (*f != '\0') {
        if (isspace(static_cast<unsigned char>(*f))) {
            while (isspace(static_cast<unsigned char>(*in)))
                ++in;
            ++f;
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            // For %% this skips input blanks and steps to the second '%', which is then matched
            // like an ordinary character.
            if (*f == '%') {
                while (isspace(static_cast<unsigned char>(*in)))
                    ++in;
                ++f;
            }
            if (*in == '\0') {
                input_failure = true;
                break;
            }
            if (*in != *f)
                break;
            ++in;
            ++f;
            continue;
        }
        const char *directive = f++;
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            ++f;
        }
        size_t width = 0;
        while (isdigit(static_cast<unsigned char>(*f)))
            width = width * 10 + static_cast<size_t>(*f++ - '0');
        const char *len_start = f;
        while (*f == 'h' || *f == 'l' || *f == 'L' || *f == 'j' || *f == 'z' || *f == 't' || *f == 'q')
            ++f;
        size_t len_chars = static_cast<size_t>(f - len_start);
        char conv = *f;
        if (conv == '\0')
            break;
        ++f;

        if (conv == 's' || conv == 'c' || conv == '[') {
            if (len_chars != 0)
                break; // wide forms are not supported
            ScanSet set;
            if (conv == '[') {
                f = parse_scanset(f, &set);
                if (f == nullptr)
                    break;
            }
            char *out = nullptr;
            size_t size = 0;
            if (!suppress) {
                out = va_arg(ap, char *);
                size = va_arg(ap, size_t);
                if (out == nullptr || size == 0)
                    break;
            }
            // %c and %[ take blanks as data, so only %s skips them.
            if (conv != 'c' && conv != '[') {
                while (isspace(static_cast<unsigned char>(*in)))
                    ++in;
            }
            if (*in == '\0') {
                input_failure = true;
                break;
            }
            size_t n = 0;
            if (conv == 'c') {
                // %c needs its full width of characters and adds no terminator, so its buffer may
                // be exactly that size.
                size_t want = width == 0 ? 1 : width;
                while (n < want && in[n] != '\0')
                    ++n;
                if (n < want) {
                    input_failure = true;
                    break;
                }
                if (!suppress) {
                    if (want > size)
                        break;
                    memcpy(out, in, want);
                }
            } else {
                size_t limit = width == 0 ? SIZE_MAX : width;
                while (n < limit && in[n] != '\0' &&
                       (conv == 's' ? !isspace(static_cast<unsigned char>(in[n]))
                                    : set.member[static_cast<unsigned char>(in[n])]))
                    ++n;
                if (n == 0)
                    break;
                if (!suppress) {
                    // The terminator counts: four characters into a size of 4 empty the buffer and
                    // end the scan.
                    if (n + 1 > size) {
                        out[0] = '\0';
                        break;
                    }
                    memcpy(out, in, n);
                    out[n] = '\0';
                }
            }
            in += n;
            converted = true;
            if (!suppress)
                ++assigned;
            continue;
        }

        // %n stores the input offset reached so far in the type its length modifier names. It
        // reads no input and does not count as an assignment.
        if (conv == 'n') {
            if (!suppress) {
                long long pos = in - buffer;
                std::string_view lm(len_start, len_chars);
                void *p = va_arg(ap, void *);
                if (lm == "hh")
                    *static_cast<signed char *>(p) = static_cast<signed char>(pos);
                else if (lm == "h")
                    *static_cast<short *>(p) = static_cast<short>(pos);
                else if (lm == "l")
                    *static_cast<long *>(p) = static_cast<long>(pos);
                else if (lm == "ll" || lm == "j" || lm == "q")
                    *static_cast<long long *>(p) = pos;
                else if (lm == "z" || lm == "t")
                    *static_cast<size_t *>(p) = static_cast<size_t>(pos);
                else
                    *static_cast<int *>(p) = static_cast<int>(pos);
            }
            continue;
        }

        if (strchr("diuoxXfFeEgGaAp", conv) == nullptr)
            break;
        // One numeric conversion, delegated to the C library.
        char one[48];
        // Stays -1 unless the appended %n is reached, which tells a failed match from a successful
        // one even when the store is suppressed.
        int consumed = -1;
        int r;
        // The directive is copied with its '*', width and length modifier, so "%5d" becomes
        // "%5d%n". One that does not fit the buffer ends the scan.
        int fl = snprintf(one, sizeof one, "%.*s%%n", static_cast<int>(f - directive), directive);
        if (fl < 0 || static_cast<size_t>(fl) >= sizeof one)
            break;
        if (suppress) {
            r = sscanf(in, one, &consumed);
        } else {
            void *p = va_arg(ap, void *);
            r = sscanf(in, one, p, &consumed);
        }
        if (r == EOF) {
            input_failure = true;
            break;
        }
        if (consumed < 0)
            break;
        in += consumed;
        converted = true;
        if (!suppress)
            ++assigned;
    }
    va_end(ap);
    // Running out of input gives -1 only if nothing was converted before, suppressed conversions
    // included: "%d%d" on "5" returns 1, on an empty string -1.
    if (input_failure && !converted)
        return -1;
    return assigned;
}

} // extern "C"
