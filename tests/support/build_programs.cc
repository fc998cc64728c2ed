/*
 * Splits the comma-separated MANIFEST_PROGRAMS macro at each comma, keeping the names in their
 * order.
 */
#include <sstream>

#include "support/build_locations.h"

std::vector<std::string> BuiltPrograms() {
  std::vector<std::string> names;
  std::istringstream list(MANIFEST_PROGRAMS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}
