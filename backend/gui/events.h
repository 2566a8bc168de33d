// Events and the event loop on the runtime's side: the host's records become event! values
// handed to system/view/awake, outside every Qt frame; the loop's counters; sent events.
//
// No unwinding crosses a Qt frame: the host never calls the runtime, so Zel code runs only
// here, between two calls into the host. A record's dispatch is a catch frame: an error, throw
// or halt that the handlers let out stops there, and the loop goes on.
#pragma once
#include "core/cell.h"

namespace zel::gui {

// do-event-loop: handles one record without waiting (no_wait), or waits for records and
// handles them until a quit ends this loop. True when a record was handled.
bool do_events(bool no_wait);
// A face painted anew (a base or rich-text face without a draw block): its drawing event comes
// with the next records, before them. While its handlers run, draw-face draws over that face.
void queue_drawing_event(uint32_t view);
// The view whose drawing event runs now, 0 outside one.
uint32_t drawing_event_view();
// Runs the queued drawing event of a view at once (a face redrawn while code runs shows what
// its handlers draw before the code goes on); false when none was due or the view is the one
// drawing now.
bool draw_now(uint32_t view);
// The window console's window while it evaluates a command (0 while it waits for input):
// ten times a second the evaluation lets the window paint, move, resize and close, and
// Escape or Ctrl+Break halts it; no other input of the user runs meanwhile.
void set_busy_window(uint32_t window_view);
// exit-event-loop: ends the innermost waiting loop (once, however often it is asked).
void exit_loop();
// destroy-view of a window a loop waits on: that loop ends.
void loop_view_destroyed();
// send-event-os: the event's input sent to its face's view, handled at once or queued (post).
bool send_event(const Cell* event, bool post);
// A user's input at a face, as the window system brings it (tests drive the GUI with it); its
// records wait in the queue for the loop. key_word (may be null) names a key that types no
// character (left, F5, left-shift ...), or is the string an input method composes for an ime
// event (invalid-arg for any other event).
bool user_input(const Cell* face, const Cell* event, const Cell* key_word);

}  // namespace zel::gui
