#include "platform/staged_file.h"

// The writes of a staged file, the same on every platform: its File's.

void StagedFile::WriteAll(const uint8_t* data, size_t size) { file_.WriteAll(data, size); }

void StagedFile::SyncAndClose() {
  file_.Sync();
  file_.CloseChecked();
}

void StagedFile::Close() { file_.CloseChecked(); }
