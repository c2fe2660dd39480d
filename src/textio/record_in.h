// Reading records: whole lines into fixed-length texts and free-form lists of values, from a
// unit or from a text, in one of three status modes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "textio/number_token.h"

namespace textio {

enum class ReadMode {
  kPlain,        // every failure ends the run
  kEndStatus,    // the end of the file returns -1; other failures end the run
  kErrorStatus,  // conversion and syntax errors return their number; the end of the file and a
                 // refused read end the run
};

/// Copies `source` into the fixed-length `text`: cut at its length, filled up with blanks.
void fill_text(std::string_view source, std::string& text);

/// Reads the next line into the fixed-length `text` (its size is the text's length).
/// Returns 0, or -1 at the end of the file in kEndStatus mode.
int read_text(int unit, std::string& text, ReadMode mode = ReadMode::kPlain);

/// Reads the next line as it stands (the pause's command line).
std::string read_whole_line(int unit);

/// Fills `items` in order from a free-form list that starts on the unit's next line. Items that
/// a slash or a null value leaves out keep their values. Returns 0, or the status of `mode`.
int read_list(int unit, std::span<std::int32_t> items, ReadMode mode = ReadMode::kPlain);
int read_list(int unit, std::span<float> items, ReadMode mode = ReadMode::kPlain);
int read_list(int unit, std::span<std::string> items, ReadMode mode = ReadMode::kPlain);

// Whole numbers of a grid row written in another way than as plain whole numbers.
class WholeValues {
 public:
  /// The value of a text that is no plain whole number, or why it has none.
  virtual NumberFault convert(std::string_view text, std::int32_t& value) const = 0;

 protected:
  ~WholeValues() = default;
};

// What a grid row's reading knows besides its lines.
struct RowPlace {
  std::int64_t row = 0;  // counted from 1 at the file's first row; 0: not named in reports
  const WholeValues* whole = nullptr;  // takes whole numbers in other spellings
};

/// Reads one grid row as read_list does, from the lines of `pending` (lines already taken from
/// the unit, each ended by a line feed but perhaps the last) and then from the unit's; the lines
/// it takes leave `pending`. Every item that the row leaves unset (a null value, or one after a
/// slash) gets `unset`: no item keeps a value of another row. A value that does not convert ends
/// the run with its failure report, followed by a line naming the file, the row of `place`, the
/// value's column and its text.
void read_row(int unit, std::string_view& pending, std::span<std::int32_t> items,
              std::int32_t unset, const RowPlace& place = {});
void read_row(int unit, std::string_view& pending, std::span<float> items, float unset,
              const RowPlace& place = {});

/// Lines taken from a unit, each ended by a line feed: `count` of them, or -1 when they were not
/// counted. The last of counted lines is read without a search for its end.
struct TakenLines {
  std::string_view text;
  std::int64_t count = -1;
};

/// Reads one grid row as read_row does from `lines` alone, which begin where the row begins in
/// the unit's file; failures are the unit's. Returns the length of the lines the row took, or -1,
/// with nothing reported, when it needs more lines than there are.
std::ptrdiff_t read_row_part(int unit, TakenLines lines, std::span<std::int32_t> items,
                             std::int32_t unset, const RowPlace& place = {});
std::ptrdiff_t read_row_part(int unit, TakenLines lines, std::span<float> items, float unset,
                             const RowPlace& place = {});

/// The same from a text, which is read as a file of one line.
int read_list(std::string_view text, std::span<std::int32_t> items,
              ReadMode mode = ReadMode::kPlain);
int read_list(std::string_view text, std::span<float> items, ReadMode mode = ReadMode::kPlain);
int read_list(std::string_view text, std::span<std::string> items,
              ReadMode mode = ReadMode::kPlain);

}  // namespace textio
