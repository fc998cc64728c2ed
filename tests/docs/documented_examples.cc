#include "docs/documented_examples.h"

#include <stdexcept>
#include <string_view>

namespace {

bool IsMarkdown(const std::string& document) {
  // The size test comes first because size() - 3 would wrap around for a shorter name. The match
  // is case-sensitive.
  return document.size() >= 3 && document.compare(document.size() - 3, 3, ".md") == 0;
}

// Blank lines are kept, so index + 1 is the line's number in the page. A final line feed adds no
// empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

[[noreturn]] void Fail(const std::string& document, size_t line, const std::string& what) {
  throw std::runtime_error(document + ":" + std::to_string(line) + ": " + what);
}

// A roff text line of a block as it reads on the page.
std::string Unescaped(const std::string& document, size_t number, const std::string& line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      text += line[i];
      continue;
    }
    // For a backslash at the line's end `rest` is empty, matches no escape and reaches Fail.
    const std::string_view rest = std::string_view(line).substr(i + 1);
    if (StartsWith(rest, "-")) {
      text += '-';
    } else if (StartsWith(rest, "e")) {
      text += '\\';
    } else if (StartsWith(rest, "&")) {
    } else if (StartsWith(rest, "(dq")) {
      text += '"';
    } else if (StartsWith(rest, "(rs")) {
      text += '\\';
    } else if (StartsWith(rest, "(aq")) {
      text += '\'';
    } else {
      Fail(document, number, "an escape that examples do not use: \\" + std::string(rest.substr(0, 1)));
    }
    // Skips the escape's name, and the loop's own step passes the backslash: \(dq is four
    // characters, 3 + 1, and \- is two, 1 + 1.
    i += StartsWith(rest, "(") ? 3 : 1;
  }
  return text;
}

bool IsProgram(const std::string& word) {
  return word == "manifest-dump" || word == "manifest-verify" || word == "manifest-diff" || word == "manifest-build" ||
         word == "manifest-update" || word == "manifest-store" || word == "cat";
}

// The commands and outputs of a block's lines, lines[first] to lines[last - 1] as the page
// shows them.
std::vector<Command> Commands(const std::string& document, const std::vector<std::string>& shown, size_t first_line) {
  std::vector<Command> commands;
  for (size_t i = 0; i < shown.size(); ++i) {
    const std::string& line = shown[i];
    const size_t number = first_line + i;
    if (!StartsWith(line, "$ ")) {
      if (commands.empty()) Fail(document, number, "an example's block starts with a \"$ \" command line");
      commands.back().output += line + "\n";
      continue;
    }
    const std::string command = line.substr(2);
    // Checked before the program's name, so "ls | head" is reported as shell syntax. In roff the
    // escapes are already undone, so a backslash found here is one the page shows.
    if (command.find_first_of("|<>&;$`\"'*?~#(){}\\") != std::string::npos)
      Fail(document, number, "shell syntax cannot run on every platform: " + command);
    Command parsed;
    size_t start = 0;
    while (start < command.size()) {
      // Without a further space, find gives npos and min makes that the command's end. Two spaces
      // in a row give end == start, which adds no empty word.
      const size_t end = std::min(command.find(' ', start), command.size());
      if (end > start) parsed.words.push_back(command.substr(start, end - start));
      start = end + 1;
    }
    const std::string program = parsed.words.empty() ? std::string() : parsed.words[0];
    if (!IsProgram(program)) {
      std::string message = "\"";
      message.append(program).append("\" is not a program an example may run");
      Fail(document, number, message);
    }
    commands.push_back(std::move(parsed));
  }
  return commands;
}

// "example", "example linux", "example continued" or "example script" after `prefix`, read into `example`, or
// false when the line is no marker.
bool ReadMarker(const std::string& document, size_t number, const std::string& line, std::string_view prefix,
                std::string_view suffix, Example& example) {
  const std::string marker = std::string(prefix) + "example";
  if (!StartsWith(line, marker)) return false;
  if (line == marker + std::string(suffix)) {
  } else if (line == marker + " linux" + std::string(suffix)) {
    example.linux_only = true;
  } else if (line == marker + " continued" + std::string(suffix)) {
    example.continued = true;
  } else if (line == marker + " script" + std::string(suffix)) {
    example.script = true;
  } else {
    Fail(document, number, "unknown marker: " + line);
  }
  return true;
}

}  // namespace

std::vector<Example> ExtractExamples(const std::string& document, const std::string& text) {
  const bool markdown = IsMarkdown(document);
  const std::vector<std::string> lines = Lines(text);
  std::vector<Example> examples;
  for (size_t i = 0; i < lines.size(); ++i) {
    Example example;
    example.document = document;
    example.line = i + 1;
    const bool marked = markdown ? ReadMarker(document, i + 1, lines[i], "<!-- ", " -->", example)
                                 : ReadMarker(document, i + 1, lines[i], ".\\\" ", "", example);
    if (!marked) continue;
    if (example.continued && examples.empty()) Fail(document, i + 1, "the page's first example continues none");
    size_t open = i + 1;
    if (markdown) {
      if (open >= lines.size() || !StartsWith(lines[open], "```"))
        Fail(document, i + 1, "a marked example must be followed by a ``` block");
    } else {
      while (open < lines.size() && StartsWith(lines[open], ".") && lines[open] != ".nf") ++open;
      if (open >= lines.size() || lines[open] != ".nf")
        Fail(document, i + 1, "a marked example must be followed by a .nf block");
    }
    const std::string close = markdown ? "```" : ".fi";
    std::vector<std::string> shown;
    size_t end = open + 1;
    for (; end < lines.size() && lines[end] != close; ++end) {
      if (!markdown && (StartsWith(lines[end], ".") || StartsWith(lines[end], "'")))
        Fail(document, end + 1, "a request inside an example's block");
      shown.push_back(markdown ? lines[end] : Unescaped(document, end + 1, lines[end]));
    }
    if (end >= lines.size()) Fail(document, i + 1, "the example's block does not end");
    example.opening = open + 1;
    example.closing = end + 1;
    if (example.script)
      for (std::string& line : shown) line = "$ " + line;
    if (!examples.empty() && examples.back().script && (example.script || example.continued))
      Fail(document, i + 1, "the example after a script must start a run of its own");
    example.commands = Commands(document, shown, open + 2);
    examples.push_back(std::move(example));
    i = end;
  }
  if (!examples.empty() && examples.back().script) Fail(document, examples.back().line, "no example follows the script");
  return examples;
}

std::string FormatExample(const std::string& document, const std::vector<Command>& commands) {
  const bool markdown = IsMarkdown(document);
  auto line = [&](const std::string& shown) {
    if (markdown) return shown + "\n";
    // A leading dot or apostrophe would make roff take the line as a request; \& prints nothing
    // and prevents that. Double quotes stay plain, so \(dq in a page comes back as a bare quote.
    std::string escaped = StartsWith(shown, ".") || StartsWith(shown, "'") ? "\\&" : "";
    for (const char c : shown) {
      if (c == '\\')
        escaped += "\\e";
      else if (c == '-')
        escaped += "\\-";
      else
        escaped += c;
    }
    return escaped + "\n";
  };
  std::string block = markdown ? "```text\n" : ".nf\n";
  for (const Command& command : commands) {
    std::string words;
    // Words are joined by one space, so wider spacing in the page's command is not kept.
    for (const std::string& word : command.words) words += (words.empty() ? "" : " ") + word;
    block += line("$ " + words);
    size_t start = 0;
    while (start < command.output.size()) {
      // Output whose last line has no line feed still gets one, which keeps the closing line on
      // its own. Empty output adds no line.
      const size_t end = std::min(command.output.find('\n', start), command.output.size());
      block += line(command.output.substr(start, end - start));
      start = end + 1;
    }
  }
  return block + (markdown ? "```\n" : ".fi\n");
}

std::string FormatScript(const std::string& document, const std::vector<Command>& commands) {
  const bool markdown = IsMarkdown(document);
  std::string block = markdown ? "```sh\n" : ".nf\n";
  for (const Command& command : commands) {
    std::string words;
    for (const std::string& word : command.words) {
      for (const char c : word) words += !markdown && c == '-' ? std::string("\\-") : std::string(1, c);
      words += ' ';
    }
    words.pop_back();
    block += words + "\n";
  }
  return block + (markdown ? "```\n" : ".fi\n");
}

std::string ReplaceLines(const std::string& text, size_t first, size_t last, const std::string& lines) {
  size_t begin = 0;
  for (size_t line = 1; line < first && begin != std::string::npos; ++line) begin = text.find('\n', begin) + 1;
  size_t end = begin;
  for (size_t line = first; line <= last && end < text.size(); ++line) {
    end = text.find('\n', end);
    end = end == std::string::npos ? text.size() : end + 1;
  }
  return text.substr(0, begin) + lines + text.substr(end);
}
