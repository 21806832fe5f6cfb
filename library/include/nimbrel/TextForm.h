/// @file
/// The library's text forms of typed values and its UTF-16/UTF-8 conversions. They are exact and
/// ignore the C library's locale: the decimal point is always a period.
#pragma once

#include <nimbrel/Export.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Nimbrel::TextForm {

/// Decimal digits with a minus sign when negative ("%d", "%ld", "%lld").
NIMBREL_API std::u16string FromInt(long long value);
/// Decimal digits of an unsigned value ("%u", "%lu").
NIMBREL_API std::u16string FromUnsigned(unsigned long long value);
/// Fixed notation with six digits after the point ("%f"): 5.02 gives "5.020000".
NIMBREL_API std::u16string FromFixed(double value);
/// One digit, the point, six digits, "e", sign and at least three exponent digits ("%e"): "2.585290e+001".
NIMBREL_API std::u16string FromExponent(double value);
/// "1" for true, "0" for false.
NIMBREL_API std::u16string FromBool(bool value);
/// "0x" and two upper-case hexadecimal digits ("0x%02X").
NIMBREL_API std::u16string FromHexByte(std::uint8_t value);

///@{
/// Base-10 integer parses: leading white space, an optional sign, digits up to the first non-digit.
/// No digits gives 0; values beyond the type give its nearest limit.
NIMBREL_API std::int32_t ToInt32(std::u16string_view text);
NIMBREL_API std::int64_t ToInt64(std::u16string_view text);
///@}
/// As ToInt32 for the magnitude (saturating at 4294967295); a minus sign negates in 32-bit unsigned arithmetic.
NIMBREL_API std::uint32_t ToUInt32(std::u16string_view text);
/// Leading white space, optional sign, digits with an optional point, optional exponent; stops at the first
/// character that does not fit. No number (also "inf" or "nan") gives 0; overflow gives an infinity.
NIMBREL_API double ToDouble(std::u16string_view text);

/// UTF-16 to UTF-8. FALSE (and out unspecified) for an unpaired surrogate.
NIMBREL_API bool ToUtf8(std::u16string_view text, std::string& out);
/// UTF-8 to UTF-16. FALSE (and out unspecified) for bytes that are not UTF-8.
NIMBREL_API bool FromUtf8(std::string_view text, std::u16string& out);

} // namespace Nimbrel::TextForm
