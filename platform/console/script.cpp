// Parsing the steps of a console script.
#include "platform/console/script.h"

#include <cctype>
#include <cstdlib>

namespace console {

namespace {

enum class Rest { None, Text, Words };

// Verb, required words before any rest, optional words, and what the rest of the line is.
struct StepSpec {
  const char* verb;
  int required;
  int optional;
  Rest rest;
};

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
  if (i == s.size() || s.size() - i > 9) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

bool parse_step(std::string_view line, ScriptStep& step, std::string& error) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  size_t i = 0;
  skip_blanks(line, i);
  step.verb.clear();
  step.args.clear();
  if (i == line.size() || line[i] == '#') return true;
  size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  for (size_t k = start; k < i; ++k)
    step.verb += static_cast<char>(std::tolower(static_cast<unsigned char>(line[k])));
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
  if (words < spec->required || (spec->rest == Rest::Text && step.args.size() == size_t(words))) {
    error = "\"" + step.verb + "\" needs more arguments";
    return false;
  }
  // Numbers where numbers are meant.
  auto need_int = [&](size_t index, const char* what) {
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
    step.args = {ScriptArg{verb, false}, value};
  }
  return true;
}

ScriptParse parse_script(std::string_view text) {
  ScriptParse result;
  int line_number = 0;
  size_t pos = 0;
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
      result.steps.clear();
      return result;
    }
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
