// The one place that says the version: the servers' and the scanner's version
// resources, the scanner's --version, and the release archive's name
// (scripts/package.sh reads the four numbers) all come from here.
#ifndef VSM_RESOURCES_VERSION_H
#define VSM_RESOURCES_VERSION_H

#define VSM_VERSION_MAJOR 1
#define VSM_VERSION_MINOR 0
#define VSM_VERSION_PATCH 0
#define VSM_VERSION_BUILD 0

#define VSM_VERSION_QUOTE_(x) #x
#define VSM_VERSION_QUOTE(x) VSM_VERSION_QUOTE_(x)
// "1.0.0.0"
#define VSM_VERSION_TEXT \
    VSM_VERSION_QUOTE(VSM_VERSION_MAJOR.VSM_VERSION_MINOR.VSM_VERSION_PATCH.VSM_VERSION_BUILD)

#endif
