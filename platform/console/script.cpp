// Parsing the steps of a console script.
#include "platform/console/script.h"

#include <cctype>
#include <cstdlib>

namespace console {

namespace {

// Text takes the remainder as one argument, Words splits it into any number of arguments, and None
// allows nothing more.
enum class Rest { None, Text, Words };

// Verb, required words before any rest, optional words, and what the rest of the line is.
struct StepSpec {
  const char* verb;
  int required;
  int optional;
  Rest rest;
};

// For example, rightclick needs a key and may have a shift, while type has no separate words, so
// its text starts right after the verb.
constexpr StepSpec kSteps[] = {
    {"select", 0, 0, Rest::Text}, {"expand", 0, 0, Rest::Text}, {"rightclick", 1, 1, Rest::None},
    {"tool", 0, 0, Rest::Text},   {"tab", 0, 0, Rest::Text},    {"row", 1, 0, Rest::None},
    {"col", 1, 0, Rest::None},    {"type", 0, 0, Rest::Text},   {"toggle", 1, 0, Rest::None},
    {"commit", 0, 0, Rest::None}, {"escape", 0, 0, Rest::None}, {"cellbutton", 1, 0, Rest::None},
    {"answer", 0, 0, Rest::Text}, {"menu", 0, 0, Rest::Text},   {"call", 1, 0, Rest::Words},
    {"wait", 1, 0, Rest::None},   {"dump", 0, 1, Rest::None},   {"chart", 3, 0, Rest::None},
    {"resize", 2, 0, Rest::None},
};

void skip_blanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// One word at i: quoted or up to the next blank. False for an unterminated quote.
bool next_word(std::string_view s, size_t& i, ScriptArg& out, std::string& error) {
  out = {};
  if (s[i] != '"') {
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    out.text = std::string(s.substr(start, i - start));
    return true;
  }
  out.quoted = true;
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
      out.text += s[++i];
    } else if (s[i] == '"') {
      ++i;
      if (i < s.size() && s[i] != ' ' && s[i] != '\t') {
        error = "a quoted word must end at a blank";
        return false;
      }
      return true;
    } else {
      out.text += s[i];
    }
  }
  error = "a quote is not closed";
  return false;
}

bool is_integer(const std::string& s) {
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  // At most nine digits, so that atoi on an accepted text always fits an int. A lone "-" is
  // refused too.
  if (i == s.size() || s.size() - i > 9) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The rest of an `at` line after its verb: the cell's five words, then the grid step.
bool parse_at(std::string_view line, ScriptStep& step, std::string& error) {
  ScriptArg words[5];
  size_t i = 0;
  for (ScriptArg& w : words) {
    skip_blanks(line, i);
    if (i == line.size()) {
      error = "\"at\" names a node, a tab, a grid, a row and a column, then a grid step";
      return false;
    }
    if (!next_word(line, i, w, error)) return false;
  }
  // The words are node, tab, grid, row and column in that order; node and grid are names and may
  // be any text.
  for (int k : {1, 3, 4})
    if (!is_integer(words[k].text)) {
      error = std::string(k == 1 ? "the tab" : k == 3 ? "the row" : "the column") + " must be a whole number";
      return false;
    }
  std::optional<std::vector<std::string>> shows;
  // Checks for the end of the line first, because next_word may not be called there.
  auto word = [&](ScriptArg& w) {
    skip_blanks(line, i);
    if (i == line.size()) {
      error = "\"showing\" names as many cells as it says, then a grid step";
      return false;
    }
    return next_word(line, i, w, error);
  };
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  skip_blanks(line, i);
  // An unquoted word here is either "showing" or already the grid step, so its start is kept and
  // the scan goes back to it when it is the step.
  if (size_t mark = i; i < line.size() && line[i] != '"') {
    ScriptArg keyword, count;
    if (!next_word(line, i, keyword, error)) return false;
    if (lower(keyword.text) != "showing") {
      i = mark;
    } else {
      if (!word(count)) return false;
      if (!is_integer(count.text) || std::atoi(count.text.c_str()) < 0) {
        error = "the number of cells shown must be a whole number";
        return false;
      }
      // Set even for a count of 0: an empty list is still a list to compare with, unlike no
      // "showing" at all.
      shows.emplace();
      // With "showing 2 a "b c" toggle" this takes a and b c, and leaves toggle as the step.
      for (int n = std::atoi(count.text.c_str()); n > 0; --n) {
        ScriptArg cell;
        if (!word(cell)) return false;
        shows->push_back(std::move(cell.text));
      }
      skip_blanks(line, i);
    }
  }
  std::string_view rest = line.substr(i);
  std::string verb = lower(std::string(rest.substr(0, rest.find_first_of(" \t"))));
  std::string_view after = rest.substr(verb.size());
  while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
  ScriptStep inner;
  // Text goes through the plain type step, so quoting follows the same rules in both forms. A type
  // without text is refused there, while a bare commit is handled below.
  if (verb == "type" || (verb == "commit" && !after.empty())) {
    if (!parse_step("type " + std::string(after), inner, error)) return false;
  } else if (verb == "commit" || verb == "toggle" || verb == "escape" || verb == "cellbutton") {
    if (!after.empty()) {
      error = "too many arguments for \"" + verb + "\"";
      return false;
    }
    // Toggle and cell button take the cell's column, as their plain forms name it.
    if (verb == "toggle" || verb == "cellbutton") inner.args.push_back(words[4]);
  } else {
    error = "\"at\" takes type, commit, toggle, escape or cellbutton, not \"" + verb + "\"";
    return false;
  }
  // From here the step carries the grid verb instead of "at", and the cell is what sets it apart
  // from the plain form.
  step.verb = verb;
  step.args = std::move(inner.args);
  step.cell = CellAddress{words[0].text,
                          std::atoi(words[1].text.c_str()),
                          words[2].text,
                          std::atoi(words[3].text.c_str()),
                          std::atoi(words[4].text.c_str()),
                          std::move(shows)};
  return true;
}

}  // namespace

bool parse_step(std::string_view line, ScriptStep& step, std::string& error) {
  // Removes the \r of a CRLF line end. Trailing blanks go as well, so text that must end in one
  // has to be quoted.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  size_t i = 0;
  skip_blanks(line, i);
  // A step object may be used again, so nothing of an earlier line may stay. The line number is
  // left to parse_script.
  step.verb.clear();
  step.args.clear();
  step.cell.reset();
  // A # counts as a comment only as the first character after blanks; later in a line it is
  // ordinary text.
  if (i == line.size() || line[i] == '#') return true;
  size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  for (size_t k = start; k < i; ++k)
    step.verb += static_cast<char>(std::tolower(static_cast<unsigned char>(line[k])));
  if (step.verb == "at") return parse_at(line.substr(i), step, error);
  const StepSpec* spec = nullptr;
  for (const auto& s : kSteps)
    if (step.verb == s.verb) spec = &s;
  if (!spec) {
    error = "unknown step \"" + step.verb + "\"";
    return false;
  }
  int words = 0;
  for (;;) {
    skip_blanks(line, i);
    if (i == line.size()) break;
    // Once the separate words are read, the remainder is one argument. A leading quote makes it a
    // quoted word; otherwise it is kept as written, so type a "b" keeps its quotes.
    if (words >= spec->required + spec->optional && spec->rest == Rest::Text) {
      ScriptArg rest;
      if (line[i] == '"') {
        if (!next_word(line, i, rest, error)) return false;
        skip_blanks(line, i);
        if (i != line.size()) {
          error = "nothing may follow the quoted text";
          return false;
        }
      } else {
        rest.text = std::string(line.substr(i));
        i = line.size();
      }
      step.args.push_back(std::move(rest));
      break;
    }
    if (words >= spec->required + spec->optional && spec->rest == Rest::None) {
      error = "too many arguments for \"" + step.verb + "\"";
      return false;
    }
    ScriptArg word;
    if (!next_word(line, i, word, error)) return false;
    step.args.push_back(std::move(word));
    ++words;
  }
  // For a text step, an argument count equal to the word count means no text came. An empty quoted
  // text is still an argument, so type "" passes.
  if (words < spec->required || (spec->rest == Rest::Text && step.args.size() == size_t(words))) {
    error = "\"" + step.verb + "\" needs more arguments";
    return false;
  }
  // Numbers where numbers are meant.
  auto need_int = [&](size_t index, const char* what) {
    // A missing argument passes, which lets rightclick go without its shift; missing required
    // words were refused above.
    if (index < step.args.size() && !is_integer(step.args[index].text)) {
      error = std::string(what) + " must be a whole number";
      return false;
    }
    return true;
  };
  if (step.verb == "row" || step.verb == "col" || step.verb == "toggle" || step.verb == "cellbutton")
    return need_int(0, step.verb == "row" ? "the row" : "the column");
  if (step.verb == "rightclick") return need_int(1, "shift");
  if (step.verb == "wait") {
    if (!need_int(0, "the time")) return false;
    // The integer check lets a minus sign through, so the sign is tested here.
    if (std::atol(step.args[0].text.c_str()) < 0) {
      error = "the time must not be negative";
      return false;
    }
  }
  if (step.verb == "chart") {
    if (!need_int(0, "the chart number")) return false;
    if (step.args[1].text != "svg" && step.args[1].text != "png") {
      error = "a chart is written as svg or png";
      return false;
    }
  }
  if (step.verb == "answer") {
    static const char* kVerbs[] = {"ok", "yes", "no", "cancel", "text", "file", "click", "set", "menu"};
    std::string& text = step.args[0].text;
    // "answer" keeps its text whole: split the verb from its argument here.
    size_t blank = text.find_first_of(" \t");
    // Both parts are copies, because text refers into step.args, which is replaced at the end.
    std::string verb = text.substr(0, blank), rest;
    if (blank != std::string::npos) {
      size_t b = text.find_first_not_of(" \t", blank);
      rest = b == std::string::npos ? "" : text.substr(b);
    }
    bool known = false;
    for (const char* v : kVerbs) known = known || verb == v;
    if (!known) {
      error = "unknown answer \"" + verb + "\"";
      return false;
    }
    bool takes_arg = verb == "text" || verb == "file" || verb == "click" || verb == "set" || verb == "menu";
    // Only text may come without an argument and then answers with an empty one.
    if (takes_arg && rest.empty() && verb != "text") {
      error = "\"answer " + verb + "\" needs its argument";
      return false;
    }
    if (!takes_arg && !rest.empty()) {
      error = "\"answer " + verb + "\" takes no argument";
      return false;
    }
    ScriptArg value{rest, false};
    if (!rest.empty() && rest[0] == '"') {
      size_t at = 0;
      if (!next_word(rest, at, value, error)) return false;
      skip_blanks(rest, at);
      if (at != rest.size()) {
        error = "nothing may follow the quoted text";
        return false;
      }
    }
    // An answer always ends up with two arguments, the verb and its value: "answer set port=80"
    // gives set and port=80, and "answer ok" gives ok and an empty value.
    step.args = {ScriptArg{verb, false}, value};
  }
  return true;
}

ScriptParse parse_script(std::string_view text) {
  ScriptParse result;
  int line_number = 0;
  size_t pos = 0;
  // The last line needs no line feed. A text that ends in one yields one more empty line, which
  // adds no step.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    ++line_number;
    ScriptStep step;
    std::string error;
    if (!parse_step(line, step, error)) {
      result.error_line = line_number;
      result.error = error;
      // Nothing of a bad script is handed on, so no step runs before the error is known.
      result.steps.clear();
      return result;
    }
    // Blank and comment lines add no step but were counted, so the numbers match the script as
    // written.
    if (!step.verb.empty()) {
      step.line = line_number;
      result.steps.push_back(std::move(step));
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return result;
}

}  // namespace console
