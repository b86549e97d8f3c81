// The display layer's share of the background tick.
#pragma once

// Refreshes displays that are due, on the main thread.
void displayio_background(void);
