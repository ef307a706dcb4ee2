// Where the small dialogs first appear.
#pragma once

class QWidget;

// Moves the window to the middle of the available area of its owner's screen
// (the primary screen without an owner): the dialogs open centred on the
// desktop rather than over their owner.
void CentreOnScreen(QWidget* window);
