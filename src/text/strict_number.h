// Strict conversions for fields that must be well-formed, such as the counts
// in a methylation caller's output: the whole field is the number, nothing
// is skipped or guessed, and any other text is refused (the caller then
// reports the line as malformed).
#pragma once
#include <cstdint>
#include <string_view>

namespace cpg {

// Decimal digits only (no sign, no blank), at most max. False otherwise.
bool strict_uint(std::string_view text, std::uint64_t max, std::uint64_t& value);

// A finite decimal number in the whole field ([sign] digits [. digits]
// [exponent]); correctly rounded. False for anything else, "inf" and "nan"
// included.
bool strict_double(std::string_view text, double& value);

// strict_double, with a quicker way for the plain decimals that fill value
// tables ("0.4629", "-1.25"): digits that fit a double's 53-bit mantissa
// over a power of ten up to 10^22, which IEEE division rounds correctly, so
// the result is the same double.
bool quick_double(std::string_view text, double& value);

}  // namespace cpg
