/*
 * Paths and bytes convert by plain copy, with no check of their encoding.
 */
#include "platform/native_text.h"

std::string BytesFromNative(NativePathView path) { return std::string(path); }

NativePath NativeFromBytes(std::string_view bytes) { return NativePath(bytes); }

const NativePathChar NativeSeparator = '/';

const bool WindowsFileNames = false;
