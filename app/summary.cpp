#include "summary.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {
namespace {

using json = nlohmann::ordered_json;

// Raised by one whenever a field changes its meaning or goes away; new fields keep it.
constexpr int kSchemaVersion = 1;

// A figure as the shortest decimal that reads back as the same 32-bit real (0.36, not
// 0.36000001430511475); not a number and the infinities, which JSON lacks, as null.
json figure(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::strtod(std::string(text, end).c_str(), nullptr);
}

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// A corner or cell size as a JSON number: whole, or the nearest double to its exact value.
json map_value(const grid::Decimal& value) { return json::parse(grid::decimal_text(value)); }

json geometry(const grid::GridHeader& h) {
  json cells = h.square() ? json{{"cellsize", map_value(h.dx)}}
                          : json{{"dx", map_value(h.dx)}, {"dy", map_value(h.dy)}};
  json all = {{"ncols", h.ncols},
              {"nrows", h.nrows},
              {"xllcorner", map_value(h.xllcorner)},
              {"yllcorner", map_value(h.yllcorner)},
              {"nodata_value", figure(h.nodata)}};
  all.update(cells);
  return all;
}

// The levels' range; those of a rewritten grid as it holds them.
json range(const run::LevelFigures::Range& levels, bool rewritten) {
  if (levels.count == 0) return nullptr;
  auto shown = [rewritten](float level) {
    return figure(rewritten ? run::as_written(level) : level);
  };
  return {{"min", shown(levels.min)},
          {"max", shown(levels.max)},
          {"mean", shown(static_cast<float>(levels.mean()))}};
}

json level_grid(const run::LevelRecord& level) {
  const run::LevelFigures& f = level.figures;
  return {{"input", level.input},
          {"output", level.output},
          {"geometry", geometry(level.header)},
          {"fits_mask", level.fits},
          {"warning", level.fits ? json(nullptr) : json("Dimensions map do not fit mask")},
          {"complete", level.done},
          {"replaced", level.replaced},
          {"cells",
           {{"lowered", f.lowered},
            {"clamped", f.clamped},
            {"unchanged", f.unchanged},
            {"without_level", f.without_level}}},
          {"before", range(f.before, false)},
          {"after", range(f.after, true)}};
}

// A time on the local clock in ISO 8601, with its offset from UTC: 2026-12-14T20:31:05.123+01:00.
std::string iso_time(const platform::LocalTime& time) {
  const std::tm& t = time.fields;
  int offset = std::abs(time.utc_offset_minutes);
  char text[100];  // room for any int the fields may hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                time.milliseconds, time.utc_offset_minutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

// The outcome: the message as plain text on one line, and the routines of a failure report's
// trace ("  in routine GET_HEADGIS, called from Tarvelin") in a field of their own.
json outcome(const Outcome& ended) {
  static constexpr std::string_view kTrace = "  in routine ";
  std::string message;
  json trace = nullptr;
  std::string_view rest = ended.message;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(kTrace)) {
      trace = json::array();
      for (line.remove_prefix(kTrace.size()); !line.empty();) {
        std::size_t comma = line.find(", called from ");
        trace.push_back(std::string(line.substr(0, comma)));
        line = comma == std::string_view::npos ? std::string_view()
                                               : line.substr(comma + sizeof ", called from " - 1);
      }
    } else if (!line.empty()) {
      if (!message.empty()) {
        message += ' ';
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      }
      message += line;
    }
  }
  std::erase(message, '\r');
  return {{"exit_code", ended.exit_code}, {"message", message}, {"trace", trace}};
}

// The length of the valid UTF-8 sequence at the start of `text`; 0 when it starts with a byte
// that is not part of one.
std::size_t utf8_length(std::string_view text) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || text.size() < length) return 0;
  // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t at = 2; at < length; ++at) {
    if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
  }
  return length;
}

// A JSON string. A byte that is not part of valid UTF-8 (a file name made on a system of another
// character set) is written as the escape \udcXX, XX its value: the lone surrogate by which
// Python's surrogateescape reads it back as the same byte.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    std::size_t length = utf8_length(text);
    auto c = static_cast<unsigned char>(text[0]);
    char escape[8];
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\udc%02x", c);
      out += escape;
      length = 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  out += '"';
}

// The JSON text of a value, two blanks of indentation a level, members in the order made.
void append_json(std::string& out, const json& value, int depth) {
  auto indent = [&](int level) { out.append(2 * static_cast<std::size_t>(level), ' '); };
  switch (value.type()) {
    case json::value_t::object:
    case json::value_t::array: {
      bool object = value.is_object();
      out += object ? '{' : '[';
      if (value.empty()) {
        out += object ? '}' : ']';
        return;
      }
      bool first = true;
      for (auto item = value.begin(); item != value.end(); ++item) {
        out += first ? "\n" : ",\n";
        first = false;
        indent(depth + 1);
        if (object) {
          append_string(out, item.key());
          out += ": ";
        }
        append_json(out, *item, depth + 1);
      }
      out += '\n';
      indent(depth);
      out += object ? '}' : ']';
      return;
    }
    case json::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case json::value_t::number_float: {
      char text[32];
      auto [end, error] = std::to_chars(text, text + sizeof text, value.get<double>());
      out.append(text, end);
      return;
    }
    default: out += value.dump(); return;  // null, true, false and whole numbers
  }
}

// How every summary starts: an earlier one is known by it.
constexpr std::string_view kSummaryStart = R"({
  "schema_version": )";
constexpr std::string_view kProgramLine = R"(,
  "program": "tarvelin",)";

}  // namespace

bool write_summary(const std::string& path, const SummaryFacts& facts) {
  const run::RunRecord& record = facts.record;
  json levels = json::array();
  for (const run::LevelRecord& level : record.levels) levels.push_back(level_grid(level));
  json questions = json::array();
  for (const run::ConsoleQuestion& asked : record.questions) {
    questions.push_back({{"question", asked.question},
                         {"file", asked.file},
                         {"exit_code_without_input", asked.exit_code_without_input}});
  }
  json mask = nullptr;
  if (record.mask) {
    mask = geometry(*record.mask);
    mask["active_cells"] = record.active_cells;
  }
  json summary = {
      {"schema_version", kSchemaVersion},
      {"program", "tarvelin"},
      {"version", TARVELIN_VERSION},
      {"mode", facts.check ? "check" : "run"},
      {"started", iso_time(facts.times.started)},
      {"ended", iso_time(facts.times.ended)},
      {"duration_seconds", std::round(facts.times.seconds * 1000) / 1000},
      {"working_folder", facts.working_folder},
      {"steering_file", record.steering_file},
      {"log_file", optional_text(record.log_file)},
      {"mask_file", optional_text(record.mask_file)},
      {"author", optional_text(record.author)},
      {"delta", record.delta ? figure(*record.delta) : json(nullptr)},
      {"full_run", record.full_run},
      {"mask", mask},
      {"level_grids", levels},
      {"questions", questions},
      {"unconfirmed_folders", record.unconfirmed_folders},
      {"outcome", outcome(facts.outcome)},
  };
  std::string text;
  append_json(text, summary, 0);
  text += '\n';

  return platform::replace_whole_file(path, text);
}

bool may_write_early_summary(const std::string& path, const std::string& steering_file) {
  platform::FileIdentity identity = platform::identify(path);
  if (path == steering_file || identity.same_file(platform::identify(steering_file))) return false;
  if (!identity.exists) return true;
  if (!identity.regular) return false;
  platform::Opened opened = platform::open_file(path, platform::OpenMode::kRead);
  if (opened.handle == platform::kNoHandle) return false;
  char start[64];
  std::size_t size = 0;
  while (size < sizeof start) {
    std::int64_t got = platform::read_some(opened.handle, start + size, sizeof start - size);
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  platform::close_file(opened.handle);
  // The start, the schema version's digits, and the program's line.
  std::string_view text(start, size);
  if (!text.starts_with(kSummaryStart)) return false;
  text.remove_prefix(kSummaryStart.size());
  std::size_t digits = text.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string_view::npos &&
         text.substr(digits).starts_with(kProgramLine);
}

}  // namespace app
