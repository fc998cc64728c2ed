#include "diff/key_table.h"

KeyTable::KeyTable(size_t keys) {
  size_t slots = 16;
  while (slots / 3 * 2 < keys) slots *= 2;
  // Zeroed pages fault in as keys land: the threads that fill the table share that out.
  block_ = LargeBlock::Zeroed(slots * sizeof(uint64_t));
  words_ = reinterpret_cast<uint64_t*>(block_.data());
  mask_ = slots - 1;
}
