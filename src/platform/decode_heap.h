#pragma once

#include <cstddef>

// Readies the heap for decoding a manifest file of `file_size` bytes. The decoded messages
// live on the decode arena, but protobuf keeps the characters of every string longer than
// 15 bytes (file names, hashes) on the heap, one small block each: over a million of them
// in a large manifest. Where the heap allows it, it grows here, once, by room for all of
// them, and that stretch is advised for transparent huge pages, so that it faults in once per
// 2 MiB rather than once per 4 KiB page and its blocks are found through few TLB entries when
// the report and the release walk them. Blocks up to 32 MiB come from the heap as well, and
// the heap keeps what is freed for the rest of the run.
//
// Advice only: where it does not take, or the platform's heap has no such knobs, the heap
// works as before. Sanitizer builds leave the heap alone.
//
// Calls on several threads at once (manifest-diff loads two manifests so) are safe: each of
// the heap's calls takes its own locks, and the huge-page advice covers only the top of the
// main heap, which advice never harms, even where other blocks are in use. The settings are
// the process's, so the last call's stand.
void PrepareHeapForDecode(size_t file_size);
