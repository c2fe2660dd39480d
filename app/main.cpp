#include <cstddef>
#include <span>

#include "command_line.h"
#include "platform/platform.h"
#include "run/tarvelin.h"
#include "textio/run_end.h"
#include "textio/units.h"

int main(int argc, char* argv[]) {
  platform::ignore_broken_pipes();  // a closed console is reported as a failed write
  platform::remove_temporaries_on_interrupt();
  try {
    // The command line is settled before the steering file or any grid is opened.
    std::span<const char* const> command_line(argv, static_cast<std::size_t>(argc));
    auto arguments = command_line.empty() ? command_line : command_line.subspan(1);
    if (app::handle_command_line(arguments)) run::Tarvelin();
  } catch (const textio::RunEnd& end) {
    textio::write_error_stream(end.message);
    return textio::close_all(end.code);
  }
  return textio::close_all(0);
}
