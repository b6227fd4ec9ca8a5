// The one word that tells the two builds apart in banners, reports and dumps.
#pragma once

#if defined(_WIN64)
#define VSM_PLATFORM_NAME "x64"
#else
#define VSM_PLATFORM_NAME "x86"
#endif
#define VSM_PLATFORM_WIDEN2(text) L##text
#define VSM_PLATFORM_WIDEN(text) VSM_PLATFORM_WIDEN2(text)
#define VSM_PLATFORM_WORD VSM_PLATFORM_WIDEN(VSM_PLATFORM_NAME)
