#pragma once

#include "foundation/counted_string.h"

// The body of a JSON string for text (null allowed), in printable ASCII only:
// every UTF-16 unit outside U+0020..U+007E becomes an escape of its own.
// Never returns a null value.
CCountedStringW JsonEscape(const wchar_t* text);
