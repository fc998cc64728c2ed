#pragma once

// Examples of output in README.md and the manual pages, taken out of the pages so that a test
// can run them. A page marks each example that shows what the programs print:
//
//   README.md (Markdown)                man/*.1 (roff)
//     <!-- example -->                    .\" example
//     ```text                             .RS            (other requests may come between)
//     $ manifest-diff A B                 .nf
//     what it prints                      $ manifest\-diff A B
//     ```                                 what it prints
//                                         .fi
//
// Each line that begins with "$ " is a command, and the lines up to the next command or the
// end of the block are what it prints (standard output, then standard error). A command is one
// of the programs or `cat FILE`, its words split at spaces; shell syntax is refused, so the
// same examples run on every platform. "example linux" marks one whose output holds the C
// library's texts, which Windows words otherwise. "example continued" marks one that goes on
// where the example before it on the page left off: its commands run after that one's, in
// the same folder, so that a walkthrough of several blocks runs as a reader pastes it.
// "example script" marks a block of commands alone, one to a line without "$ ", to paste at
// once: they must be the commands of the example after it and of those that continue it, in
// order. In roff the block may use \- \e \& \(dq \(rs \(aq and nothing else.

#include <cstddef>
#include <string>
#include <vector>

struct Command {
  std::vector<std::string> words;  // program, then arguments
  std::string output;              // with LF line ends, each line ended
};

struct Example {
  std::string document;  // as named, e.g. "man/manifest-diff.1"
  size_t line = 0;       // of the marker, from 1
  size_t opening = 0;    // the block's opening and closing lines (``` or .nf, ``` or .fi)
  size_t closing = 0;
  std::vector<Command> commands;
  bool linux_only = false;
  bool continued = false;  // runs after the example before it, in its folder
  bool script = false;     // commands alone, those of the examples that follow
};

// The marked examples of a page. `document` names it in messages and says its kind: a name
// that ends in ".md" is Markdown, any other roff. Raises std::runtime_error, naming the line,
// for a marker not followed by a block, a block that does not end, a block that does not
// start with a command, a command of another program or with shell syntax, a page's first
// example marked as continued, a script that no example follows, and, in roff, a request
// inside the block or an escape not listed above.
std::vector<Example> ExtractExamples(const std::string& document, const std::string& text);

// The block as it would stand in `document` for `commands`, from its opening line to its
// closing one, escaped for roff where the page is roff: what to paste into the page.
std::string FormatExample(const std::string& document, const std::vector<Command>& commands);

// A script block of `commands` (their words only), from its opening line to its closing one.
std::string FormatScript(const std::string& document, const std::vector<Command>& commands);

// `text` with its lines `first` to `last` (from 1) replaced by `lines`, which ends in a line
// feed; the other lines stay as they are.
std::string ReplaceLines(const std::string& text, size_t first, size_t last, const std::string& lines);
