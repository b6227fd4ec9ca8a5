// The one word that tells the two builds apart in banners, reports and dumps.
#pragma once

#if defined(_WIN64)
#define VSM_PLATFORM_WORD L"x64"
#else
#define VSM_PLATFORM_WORD L"x86"
#endif
