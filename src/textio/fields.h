// Pure formatting and parsing of single values: the fields of written records and the
// numbers of read ones. No input or output happens here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textio/lanes.h"

namespace textio {

inline constexpr int kRealWidth = 15;  // real field without explicit width: 15 columns, 7 decimals
inline constexpr int kIntegerWidth = 12;  // integer field without explicit width

/// The shortest text of `value` with exactly 7 decimals ("-0.2000000", "Infinity"), the exact
/// value rounded to the nearest (halfway cases to even). `out` needs room for 64 characters.
/// Returns the length.
std::size_t format_fixed7(float value, char* out);

/// The real field: 15 columns right-aligned, or 15 asterisks when the text is wider (returns
/// false then: an output conversion error). `out` needs 15 characters.
bool format_real_field(float value, char* out);

/// A value of a written grid row: right-aligned in 15 columns when it leaves a blank before it,
/// otherwise one blank and the text, so that the row always reads back. Returns the length.
std::size_t format_grid_value(float value, char* out);

/// Four values of a written grid row in the common case, each in 15 columns: 60 characters, as
/// format_grid_value writes them. False when one needs the general path (the vector path takes
/// levels below 99999.99999995 in magnitude, its scalar twin those that leave a blank in their
/// field); what was written at `out` then means nothing.
template <Lanes lanes = kBestLanes>
bool format_four_grid_values(const float* values, char* out);

/// An integer right-aligned in `width` columns, or `width` asterisks when it does not fit
/// (returns false then). `out` needs `width` characters.
bool format_integer_field(std::int64_t value, int width, char* out);

/// The fixed-field real rule: the first 15 characters, cut at a comma, blanks ignored, an
/// all-blank field 0, and without a decimal point the last 7 digits taken as decimals.
/// Returns 0, or the input conversion error's number.
int parse_fixed_field_real(std::string_view source, float& value);

}  // namespace textio
