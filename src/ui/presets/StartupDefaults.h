#pragma once

class MasteringChainEditor;

// The preset menu's START-UP DEFAULTS commands. Message thread only; a failed write or deletion is not
// reported.

// Saves theme, logo tint, zoom, output meter scale, the two monitor-row flags, the view state and the
// image-view parameters as startup-defaults.xml, keeping a saved analyser view; the theme list's
// bullet follows.
void saveStartupDefaults (MasteringChainEditor& editor);

// Deletes startup-defaults.xml and forgets every default, the analyser view included.
void clearStartupDefaults (MasteringChainEditor& editor);
