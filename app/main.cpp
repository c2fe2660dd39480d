#include <csignal>

#include "run/tarvelin.h"
#include "textio/run_end.h"
#include "textio/units.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);  // a closed console is reported as a failed write
  try {
    run::Tarvelin();
  } catch (const textio::RunEnd& end) {
    textio::write_error_stream(end.message);
    return textio::close_all(end.code);
  }
  return textio::close_all(0);
}
