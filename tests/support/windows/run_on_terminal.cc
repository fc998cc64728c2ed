/*
 * Windows counterpart of the terminal runner: it throws before starting anything.
 */
#include <stdexcept>

#include "support/run_tool.h"

RunResult RunOnTerminal(const std::string& name, const std::vector<std::string>&, unsigned short, size_t) {
  throw std::logic_error("no pseudo-terminal on Windows: cannot run " + name + " on one");
}
