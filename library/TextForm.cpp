/*
 * Converts numbers, flags and bytes to UTF-16 text and back, and whole strings between UTF-16 and
 * UTF-8, without keeping any state. The writers use std::to_chars, so the locale has no influence
 * on the text. The numeric parsers skip leading white space, read the longest prefix that looks
 * like a number and ignore what follows; text without digits gives 0, and integers out of range
 * are clamped.
 */
#include <nimbrel/TextForm.h>

#include "engine/Utf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace Nimbrel::TextForm {

namespace {
// Turns each char into one UTF-16 unit, which is right only for ASCII, as to_chars produces.
std::u16string Widen(const char* first, const char* last) { return std::u16string(first, last); }

// What the C library's isspace accepts in the C locale.
bool IsSpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Skips white space and an optional sign; returns whether the sign was a minus.
bool SkipSpaceAndSign(std::u16string_view text, std::size_t& i) noexcept {
    while (i < text.size() && IsSpace(text[i])) ++i;
    // No space may follow the sign: "- 5" stops at the space and parses as 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) return text[i++] == u'-';
    return false;
}

// The magnitude of the leading digits, saturating at limit; overflow tells whether it did.
std::uint64_t Magnitude(std::u16string_view text, std::size_t i, std::uint64_t limit, bool& overflow) noexcept {
    std::uint64_t value = 0;
    overflow = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const std::uint64_t digit = text[i] - u'0';
        // Rearranged so that nothing can wrap: value * 10 + digit is computed only if it fits.
        // With limit 2147483647 and value 214748364, digit 7 passes, since 2147483640 / 10 is
        // 214748364, while digit 8 gives 214748363 and saturates. The limit must be at least 9.
        if (value > (limit - digit) / 10) {
            overflow = true;
            value = limit;
        } else if (!overflow) {
            value = value * 10 + digit;
        }
    }
    return value;
}

template <class T> T SignedParse(std::u16string_view text) noexcept {
    std::size_t i = 0;
    const bool negative = SkipSpaceAndSign(text, i);
    // Two's complement reaches one further below zero, so for 32 bits the limit is 2147483648 with
    // a minus and 2147483647 without.
    const std::uint64_t limit =
        negative ? std::uint64_t(std::numeric_limits<T>::max()) + 1 : std::uint64_t(std::numeric_limits<T>::max());
    bool overflow = false;
    const std::uint64_t magnitude = Magnitude(text, i, limit, overflow);
    if (!negative) return static_cast<T>(magnitude);
    // The minimum is returned directly because its magnitude does not fit in T and could not be
    // negated there. Saturated values equal the limit too, so "-9999999999" ends here as well.
    return magnitude == limit ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(magnitude));
}
} // namespace

std::u16string FromInt(long long value) {
    // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no terminator,
    // so r.ptr marks the end.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Widen(buffer, r.ptr);
}

std::u16string FromUnsigned(unsigned long long value) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Widen(buffer, r.ptr);
}

std::u16string FromFixed(double value) {
    // The sign of a NaN must come from signbit, since comparing a NaN with 0 is false either way.
    if (std::isnan(value)) return std::signbit(value) ? u"-nan" : u"nan";
    if (std::isinf(value)) return value < 0 ? u"-inf" : u"inf";
    char buffer[400]; // the largest double has 309 integer digits
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return Widen(buffer, r.ptr);
}

std::u16string FromExponent(double value) {
    if (std::isnan(value)) return std::signbit(value) ? u"-nan" : u"nan";
    if (std::isinf(value)) return value < 0 ? u"-inf" : u"inf";
    // The longest result has 14 characters: sign, digit, point, six decimals, "e", sign and three
    // exponent digits.
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 6);
    std::u16string text = Widen(buffer, r.ptr);
    // to_chars writes at least two exponent digits; the text form has at least three.
    const std::size_t e = text.find(u'e');
    // e + 2 is the first exponent digit, past the "e" and its sign. 1.5 arrives as "1.500000e+00"
    // and gets one zero inserted, giving "1.500000e+000".
    if (e != std::u16string::npos && text.size() - (e + 2) < 3) text.insert(e + 2, 3 - (text.size() - (e + 2)), u'0');
    return text;
}

std::u16string FromBool(bool value) { return value ? u"1" : u"0"; }

std::u16string FromHexByte(std::uint8_t value) {
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    // High half first and always two digits: 10 becomes "0x0A".
    return {u'0', u'x', digits[value >> 4], digits[value & 0xF]};
}

std::int32_t ToInt32(std::u16string_view text) { return SignedParse<std::int32_t>(text); }
std::int64_t ToInt64(std::u16string_view text) { return SignedParse<std::int64_t>(text); }

std::uint32_t ToUInt32(std::u16string_view text) {
    std::size_t i = 0;
    const bool negative = SkipSpaceAndSign(text, i);
    bool overflow = false;
    const auto magnitude = static_cast<std::uint32_t>(Magnitude(text, i, 0xFFFFFFFFu, overflow));
    // Too large a magnitude gives the maximum whatever the sign; a smaller negative one wraps
    // modulo 2^32, so "-1" gives 4294967295.
    if (overflow) return 0xFFFFFFFFu;
    return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

double ToDouble(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    // Copy the longest prefix that has the shape of a number, then let from_chars read it.
    std::string number;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        // Only a minus is copied, because from_chars does not accept a leading plus.
        if (text[i] == u'-') number.push_back('-');
        ++i;
    }
    bool digits = false;
    for (; i < text.size() && IsDigit(text[i]); ++i, digits = true) number.push_back(static_cast<char>(text[i]));
    if (i < text.size() && text[i] == u'.') {
        number.push_back('.');
        for (++i; i < text.size() && IsDigit(text[i]); ++i, digits = true) number.push_back(static_cast<char>(text[i]));
    }
    // One digit on either side of the point is enough: ".5" and "5." are numbers, "." is not.
    if (!digits) return 0.0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        std::size_t j = i + 1;
        // The exponent is collected apart and joined only once it has a digit, so "2e+" reads as
        // 2.
        std::string exponent = "e";
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) exponent.push_back(static_cast<char>(text[j++]));
        if (j < text.size() && IsDigit(text[j])) {
            for (; j < text.size() && IsDigit(text[j]); ++j) exponent.push_back(static_cast<char>(text[j]));
            number += exponent;
        }
    }
    double value = 0.0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
        // Like strtod: an infinity for overflow, zero for underflow, told apart by the decimal exponent.
        const bool negative = number[0] == '-';
        // A missing "e" or point is replaced by the end of the part before it, which makes the
        // positions below comparable.
        const std::size_t e = std::min(number.find('e'), number.size());
        const std::size_t point = std::min(number.find('.'), e);
        const std::size_t lead = number.find_first_not_of("-0", 0);
        long long magnitude = 0;
        if (lead < point) {
            // Magnitude is the power of ten in 0.d x 10^magnitude, with d starting at the first
            // nonzero digit. "1e400" gives 1 + 400 = 401, an overflow; "0.001e-400" gives -2 - 400
            // = -402, an underflow.
            magnitude = static_cast<long long>(point - lead);
        } else {
            const std::size_t firstDigit = number.find_first_not_of('0', point + 1);
            magnitude = -static_cast<long long>(std::min(firstDigit, e) - point - 1);
        }
        if (e < number.size()) magnitude += ToInt64(std::u16string(number.begin() + 1 + e, number.end()));
        // At 0 or below the number is less than 1, so being out of range can only mean underflow.
        if (magnitude <= 0) return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    return r.ec == std::errc{} ? value : 0.0;
}

bool ToUtf8(std::u16string_view text, std::string& out) { return Engine::ToUtf8(text, out, Engine::TextRule::Any); }

// On false, out holds the characters decoded before the bad byte, so callers must check the result
// before using it.
bool FromUtf8(std::string_view text, std::u16string& out) {
    // Strict: refuse what the engine's lenient decoder would replace.
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = s[i];
        // The lead byte gives the number of continuation bytes. 0x80 to 0xC1 are refused: they are
        // continuation bytes or could only start an overlong form.
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
        if (extra < 0 || b > 0xF4) return false;
        // Keeps the payload bits of the lead byte: five, four or three for one, two or three extra
        // bytes. E2 82 AC starts with 2 and ends as U+20AC.
        char32_t c = extra ? (b & (0x3F >> extra)) : b;
        for (int k = 1; k <= extra; ++k) {
            if (i + static_cast<std::size_t>(k) >= text.size() || (s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Refuses values that have a shorter encoding, such as E0 80 80 for 0, as well as
        // surrogates and anything past U+10FFFF.
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives D83D and
            // DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

} // namespace Nimbrel::TextForm
