// The steering file: a free header closed by a line beginning with "=", then question and answer
// lines ("Q", "A" in column 1) in a fixed order. Each routine reads its entry strictly forward.
#pragma once

#include <string>

namespace steering {

/// Skips the header through the line after the "=" line, whose first 60 characters it returns.
/// No "=" line: bell, console report, wait for Enter, stop "Kop ontbreekt in invoerfile".
void HEAD_I(int unit, std::string& closing_line);

/// Reads a real-number entry from columns 3 to 17 of its answer line (fixed-field real rule).
/// Stops with "Error in steering file, no real was read" (no question line, or no number) or
/// "Error in steering file" (no answer line).
void GET_RL(int unit, float& value);

/// Reads a text entry: columns 4 to 60 of the answer line and three blanks; a first line that is
/// not a question line is the text itself. Stops with "Error in steering file!" when the answer
/// line is missing.
void GET_C60(int unit, std::string& text);

/// Reads an input-file entry, opens the named existing file on `file_unit` and logs it. A missing
/// question or answer line or a missing file is logged and ends the run silently.
void STR_IN200_B(int steering_unit, int file_unit, std::string& file_name, int log_unit);

/// Reads an output-file entry and creates the file on `file_unit`. An existing file is deleted
/// only when the user agrees; otherwise the user types another name (FIL_OUT200). Stops with
/// "Error in steering file" on a malformed entry.
void STR_UIT200(int steering_unit, int file_unit, std::string& file_name);

/// Reads an output-file entry as STR_UIT200 does, with its stops, and makes no file: for a run
/// that writes nothing.
void read_output_entry(int steering_unit, std::string& file_name);

/// The console question of STR_UIT200 before an existing file is deleted.
inline constexpr const char* kDeleteQuestion = "Already exists. Delete? (Y/N): ";

/// Reads a file name typed at the console and creates that file on `file_unit`, asking (in Dutch)
/// before an existing file is deleted, and asking again for a name after a refusal.
void FIL_OUT200(int file_unit, std::string& file_name);

}  // namespace steering
