// The program's one window, built and torn down the same way by the program, the gallery, the
// session tests and the benchmarks, so a change to the screen's set-up is made here once.
#pragma once

class PlaybackViewController3;
class ZephrolaAppDelegate;

// The window (320 × 480 at first; the screen scales with it) and the playback screen at the root
// of a navigation controller with the black bar, handed to `delegate` (which owns them from then
// on) and laid out; nothing is shown and no session starts until the delegate's
// applicationDidFinishLaunching. Returns the screen.
PlaybackViewController3* buildZephrolaWindow(ZephrolaAppDelegate& delegate);

// Ends what the window started and deletes it, for a caller that goes on living afterwards
// (a program's end is the delegate's requestTermination): alerts still open are dismissed with
// nobody told, the session is stopped and its file deleted, the play job's end and the notices
// it queued are awaited, reports are let out for up to `reportWaitMs`, then the navigation
// controller, its screens and the window go, with what they left for deferred deletion.
void tearDownZephrolaWindow(ZephrolaAppDelegate& delegate, int reportWaitMs);
