// The style sheets and the help page are compiled into the ui library; a
// static library drops the resource registration unless someone calls it.
#pragma once

// Registers the library's resources (":/skins/...", ":/help/..."); cheap and
// safe to call more than once, from any thread.
void ServicesInitResources();
