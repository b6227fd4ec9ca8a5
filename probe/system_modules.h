// The system's DLLs a plug-in brings in stay loaded after it is freed, as
// they stay loaded in a host that had them already. Loading and starting
// them again for every plug-in (the common controls, COM, the shell, OpenGL)
// can cost more than the plug-in itself, and under Wine much of that work
// goes through the one wineserver every server shares. DLLs of the plug-in's
// own, wherever they lie outside the Windows folder, are freed with it.
#pragma once

// Pins every loaded module that lies inside the Windows folder and is not
// pinned yet. Called before a plug-in's library is freed.
void KeepSystemModulesLoaded();
