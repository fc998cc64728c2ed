/*
 * Tells what an entry of a store folder is from its name alone: a SHA-1 in 40 hex digits, then
 * whatever follows it.
 */
#include "store/store_names.h"

bool IsStoreSubfolderName(std::string_view name) {
  return name.size() == 2 && LowerHexDigit(name[0]) >= 0 && LowerHexDigit(name[1]) >= 0;
}

StoreName ParseStoreName(std::string_view folder, std::string_view name) {
  StoreName parsed;
  const std::optional<Sha1> sha = Sha1FromHex(name.substr(0, 40));
  if (!sha) return {};
  parsed.sha = *sha;
  const bool in_place = name.substr(0, 2) == folder;
  const std::string_view rest = name.substr(40);
  if (rest.empty()) {
    parsed.kind = StoreNameKind::Chunk;
    parsed.misplaced = !in_place;
    return parsed;
  }
  // Only a bare chunk name can be misplaced; the others in a wrong folder are strays.
  if (!in_place) return {};
  // Strictly longer: HEX.tmp- with nothing after it is a stray.
  if (rest.size() > sizeof StagedInfix - 1 && rest.substr(0, sizeof StagedInfix - 1) == StagedInfix)
    parsed.kind = StoreNameKind::Staged;
  else if (rest.size() > sizeof SetAsideInfix - 1 && rest.substr(0, sizeof SetAsideInfix - 1) == SetAsideInfix)
    parsed.kind = StoreNameKind::SetAside;
  else
    return {};
  return parsed;
}
