#include "grid/grid.h"

#include <algorithm>

#include "textio/console.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace grid {
namespace {

struct CellPosition {
  std::int64_t IXPOS;
  std::int64_t IYPOS;
  std::int64_t ICEL;
  bool inside;
};

// NX * IYPOS + IXPOS. A point far outside the grid (a level grid's top row 2e9 cells of 2e9
// units up) can take it beyond 64 bits; it is then only reported, so it wraps around instead of
// overflowing.
std::int64_t cell_number(std::int64_t NX, std::int64_t IYPOS, std::int64_t IXPOS) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(NX) *
                                       static_cast<std::uint64_t>(IYPOS) +
                                   static_cast<std::uint64_t>(IXPOS));
}

bool fits_64(Wide value) { return value >= INT64_MIN && value <= INT64_MAX; }

// offset / step, truncated toward zero; in 64 bits when both fit (every grid in whole map units),
// and held to the 64-bit range, beyond which a point lies far outside any grid.
std::int64_t quotient(Wide offset, Wide step) {
  if (fits_64(offset) && fits_64(step)) {
    return static_cast<std::int64_t>(offset) / static_cast<std::int64_t>(step);
  }
  Wide whole = offset / step;
  return static_cast<std::int64_t>(std::clamp<Wide>(whole, INT64_MIN, INT64_MAX));
}

// Integer division truncates toward zero: a point less than a cell left of or below the grid
// still lands in its first column or bottom row.
CellPosition locate(Wide xllcorner, Wide yllcorner, Wide IDX, Wide IDY, std::int64_t NX,
                    std::int64_t NY, Wide IX, Wide IY) {
  std::int64_t IYPOS = quotient(IY - yllcorner, IDY);
  std::int64_t IXPOS = quotient(IX - xllcorner, IDX);
  IXPOS += IXPOS < INT64_MAX ? 1 : 0;
  return {IXPOS, IYPOS, cell_number(NX, IYPOS, IXPOS),
          IXPOS >= 1 && IXPOS <= NX && IYPOS >= 0 && IYPOS <= NY - 1};
}

// A coordinate of the report: a whole number where 64 bits hold it.
textio::FreeItem shown(Wide value) {
  return static_cast<std::int64_t>(std::clamp<Wide>(value, INT64_MIN, INT64_MAX));
}

}  // namespace

void RASNR2(Wide xllcorner, Wide yllcorner, Wide IDX, Wide IDY, std::int64_t NX, std::int64_t NY,
            Wide IX, Wide IY, std::int64_t& ICEL, bool& inside) {
  CellPosition cell = locate(xllcorner, yllcorner, IDX, IDY, NX, NY, IX, IY);
  ICEL = cell.ICEL;
  inside = cell.inside;
}

void RASNR(Wide xllcorner, Wide yllcorner, Wide IDX, Wide IDY, std::int64_t NX, std::int64_t NY,
           Wide IX, Wide IY, std::int64_t& ICEL) {
  CellPosition cell = locate(xllcorner, yllcorner, IDX, IDY, NX, NY, IX, IY);
  ICEL = cell.ICEL;
  if (cell.inside) return;
  textio::Routine routine("RASNR");
  textio::BELL(1);
  constexpr int kConsole = textio::kConsoleOut;
  textio::write_free(kConsole, {"IX=", shown(IX), " IY=", shown(IY)});
  textio::write_free(kConsole, {"IDX=", shown(IDX), " IDY=", shown(IDY)});
  textio::write_free(kConsole, {"NX=", NX, " NY=", NY});
  textio::write_free(kConsole, {"IXPOS=", cell.IXPOS, " IYPOS=", cell.IYPOS});
  textio::write_free(kConsole, {"ICEL=", cell.ICEL});
  textio::pause("");
  textio::stop("FOUT RASNR", textio::kErrorStopCode);
}

}  // namespace grid
