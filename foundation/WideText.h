// Text across the exported C functions: callers pass wide strings (UTF-32 here, UTF-16 where
// wchar_t is 16 bits) and receive results in buffers they own.
#pragma once

#include <cstdint>
#include <string>

namespace foundation {

// A null pointer is empty text.
std::string WideToUtf8(const wchar_t* Text);
// Bytes that are not UTF-8 become U+FFFD.
std::wstring Utf8ToWide(const std::string& Text);

// Writes at most Capacity characters into Buffer, the terminating zero included (nothing when
// Buffer is null or Capacity is not positive); returns the whole text's length without the zero,
// so a caller can ask again with room enough.
int32_t CopyToCaller(const std::wstring& Text, wchar_t* Buffer, int32_t Capacity);

} // namespace foundation
