// The fast paths of list reading: runs of plain values, the bulk of every grid, read a layout
// or a word at a time (plain decimals and whole numbers, this program's own 15-column fields, the
// long forms that GIS programs and scripts write). A layout learnt from one value is used for the
// next only after each of its bytes has been checked against it; everything else is left to the
// exact path (exact_number.h), which each value read here matches bit for bit. The list grammar
// around them (separators, nulls, repeat counts, slashes, quoted texts) is record_in's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textio/lanes.h"

namespace textio {

/// Takes a run of numbers with blanks between them, the bulk of a grid, from `p` into the `room`
/// items at `out`: returns how many, with `p` past them and the blanks after them. It stops before
/// anything else (a comma, a slash, a repeat count, a spelling it does not take such as `1.5D2`),
/// which the caller reads as a token. Each number is rounded as parse_real_value rounds it. With
/// Lanes::kVector two values of one layout are converted at once.
template <Lanes lanes = kBestLanes>
std::size_t take_plain_values(const char*& p, const char* end, float* out, std::size_t room);
template <Lanes lanes = kBestLanes>
std::size_t take_plain_values(const char*& p, const char* end, std::int32_t* out, std::size_t room);

}  // namespace textio
