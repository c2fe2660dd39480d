#include "grid/grid.h"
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

// Integer division truncates toward zero: a point less than a cell left of or below the grid
// still lands in its first column or bottom row.
CellPosition locate(std::int64_t xllcorner, std::int64_t yllcorner, std::int64_t IDX,
                    std::int64_t IDY, std::int64_t NX, std::int64_t NY, std::int64_t IX,
                    std::int64_t IY) {
  std::int64_t IYPOS = (IY - yllcorner) / IDY;
  std::int64_t IXPOS = (IX - xllcorner) / IDX + 1;
  return {IXPOS, IYPOS, cell_number(NX, IYPOS, IXPOS),
          IXPOS >= 1 && IXPOS <= NX && IYPOS >= 0 && IYPOS <= NY - 1};
}

}  // namespace

void RASNR2(std::int64_t xllcorner, std::int64_t yllcorner, std::int64_t IDX, std::int64_t IDY,
            std::int64_t NX, std::int64_t NY, std::int64_t IX, std::int64_t IY, std::int64_t& ICEL,
            bool& inside) {
  CellPosition cell = locate(xllcorner, yllcorner, IDX, IDY, NX, NY, IX, IY);
  ICEL = cell.ICEL;
  inside = cell.inside;
}

void RASNR(std::int64_t xllcorner, std::int64_t yllcorner, std::int64_t IDX, std::int64_t IDY,
           std::int64_t NX, std::int64_t NY, std::int64_t IX, std::int64_t IY, std::int64_t& ICEL) {
  CellPosition cell = locate(xllcorner, yllcorner, IDX, IDY, NX, NY, IX, IY);
  ICEL = cell.ICEL;
  if (cell.inside) return;
  textio::Routine routine("RASNR");
  textio::BELL(1);
  constexpr int kConsole = textio::kConsoleOut;
  textio::write_free(kConsole, {"IX=", IX, " IY=", IY});
  textio::write_free(kConsole, {"IDX=", IDX, " IDY=", IDY});
  textio::write_free(kConsole, {"NX=", NX, " NY=", NY});
  textio::write_free(kConsole, {"IXPOS=", cell.IXPOS, " IYPOS=", cell.IYPOS});
  textio::write_free(kConsole, {"ICEL=", cell.ICEL});
  textio::pause("");
  textio::stop("FOUT RASNR", textio::kErrorStopCode);
}

}  // namespace grid
