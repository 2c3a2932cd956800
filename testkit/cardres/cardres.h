#pragma once

// Registers ":/res/cardBoth.png" and ":/res/wm.png" in this process, as the
// plug-in does when it loads. Safe to call more than once.
namespace CardRes {
void init();
// Puts Qt on the offscreen platform when there is no display, so that a GUI
// application object (needed to draw the card image's text) can be created.
void preferOffscreenWithoutDisplay();
} // namespace CardRes
