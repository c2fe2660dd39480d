/*
 * Reads a level grid's header and decides whether the grid covers the mask with equal cell sizes.
 * Both geometries are first brought to integers of one common scale, so the edge comparisons are
 * exact and do not depend on rounding. A grid that fits returns silently; one that does not leaves
 * a warning block in the log and a line on the console, after which control returns to the caller
 * with the header filled in.
 */
#include "grid/grid.h"

#include <algorithm>
#include <array>

#include "textio/clock.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace grid {
namespace {

// Every value a placing computes (corners, far edges, their differences) stays within 2^126.
constexpr Wide kLargest = Wide{1} << 125;

bool within(Wide value) { return value >= -kLargest && value <= kLargest; }

// origin + step * count, in range.
bool edge(Wide origin, Wide step, std::int64_t count, Wide& end) {
  // The checked operations matter because a large step times a large count can pass 128 bits,
  // where plain signed arithmetic is undefined. `end` is meaningful only when the result is true.
  Wide extent = 0;
  return !__builtin_mul_overflow(step, Wide{count}, &extent) &&
         !__builtin_add_overflow(origin, extent, &end) && within(end);
}

// A value of the log's warning block: right-aligned in 12 columns where it fits with a blank
// before it, else a blank and the value.
std::string block_value(const Decimal& value) {
  std::string text = decimal_text(value);
  // A text of 11 characters gets one blank and fills the 12 columns; one of 12 characters takes
  // 13, so neighbouring values never run together.
  if (text.size() < 12) return std::string(12 - text.size(), ' ') + text;
  return " " + text;
}

void write_block_line(int log_unit, std::string_view label, const Decimal& mask,
                      const Decimal& level) {
  textio::write_texts(log_unit, {label, block_value(mask), block_value(level)});
}

}  // namespace

std::optional<Placing> placing(const GridHeader& level, const GridHeader& mask) {
  Placing p;
  const std::array<const Decimal*, 8> values = {&level.xllcorner, &level.yllcorner, &level.dx,
                                                &level.dy,        &mask.xllcorner,  &mask.yllcorner,
                                                &mask.dx,         &mask.dy};
  // The finest scale of the eight values becomes the common one: a corner of 0.5 and a cell size
  // of 25 become 5 and 250 at scale 1.
  for (const Decimal* value : values) p.scale = std::max(p.scale, value->scale);
  // The order must match `values`, since the loop below pairs the two arrays by index.
  std::array<Wide*, 8> out = {&p.xllcorner,      &p.yllcorner,      &p.dx,      &p.dy,
                              &p.mask_xllcorner, &p.mask_yllcorner, &p.mask_dx, &p.mask_dy};
  for (std::size_t n = 0; n < values.size(); ++n) {
    std::optional<Wide> units = scaled(*values[n], p.scale);
    if (!units || !within(*units)) return std::nullopt;
    *out[n] = *units;
  }
  // The far edges are computed for their range check alone and then dropped.
  Wide end = 0;
  if (!edge(p.xllcorner, p.dx, level.ncols, end) || !edge(p.yllcorner, p.dy, level.nrows, end) ||
      !edge(p.mask_xllcorner, p.mask_dx, mask.ncols, end) ||
      !edge(p.mask_yllcorner, p.mask_dy, mask.nrows, end)) {
    return std::nullopt;
  }
  return p;
}

bool covers(const GridHeader& level, const GridHeader& mask) {
  std::optional<Placing> p = placing(level, mask);
  if (!p) return false;
  // Unchecked arithmetic is enough here, because placing has already formed these same sums within
  // range.
  auto end = [](Wide origin, Wide step, std::int64_t count) { return origin + step * count; };
  // Shared edges count as covered. Cell sizes can be compared as Decimals because equal values
  // have one representation.
  return p->xllcorner <= p->mask_xllcorner &&
         end(p->xllcorner, p->dx, level.ncols) >= end(p->mask_xllcorner, p->mask_dx, mask.ncols) &&
         p->yllcorner <= p->mask_yllcorner &&
         end(p->yllcorner, p->dy, level.nrows) >= end(p->mask_yllcorner, p->mask_dy, mask.nrows) &&
         level.dx == mask.dx && level.dy == mask.dy;
}

void CHECK_HEADGIS(int unit, GridHeader& level, const GridHeader& mask, int log_unit,
                   const std::string& log_name) {
  textio::Routine routine("CHECK_HEADGIS");
  // This must come first: it fills `level`, which the check and the warning use.
  GET_HEADGIS(unit, level);
  if (covers(level, mask)) return;
  textio::open_append(log_unit, log_name);
  textio::write_texts(log_unit, {"WARNING: Dimensions map do not fit mask:"});
  textio::write_text_numbers(log_unit, "NCOLS    ", mask.ncols, level.ncols);
  textio::write_text_numbers(log_unit, "ROWS     ", mask.nrows, level.nrows);
  write_block_line(log_unit, "XLLCORNER", mask.xllcorner, level.xllcorner);
  write_block_line(log_unit, "YLLCORNER", mask.yllcorner, level.yllcorner);
  // One CELLSIZE line can describe both grids only if both are square; otherwise widths and
  // heights are listed separately, mask value first.
  if (mask.square() && level.square()) {
    write_block_line(log_unit, "CELLSIZE ", mask.dx, level.dx);
  } else {
    write_block_line(log_unit, "DX       ", mask.dx, level.dx);
    write_block_line(log_unit, "DY       ", mask.dy, level.dy);
  }
  textio::DateTime stamp = textio::date_and_time();
  textio::write_texts(log_unit, {stamp.date, " ", stamp.time, " Input error"});
  textio::write_texts(textio::kConsoleOut, {"Dimensions map do not fit mask"});
}

}  // namespace grid
