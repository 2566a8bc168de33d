// port! values (type 48, parent object!): objects made from `system/standard/port` whose
// actions are forwarded by name to the functions of their scheme's actor.
//
// Forwarding runs actor functions, so every forwarded action may evaluate Zel code (and
// collect); arguments travel in value-stack cells.
#pragma once
#include "core/cell.h"

namespace zel::port {

// `port/make`: a port from a spec object (copied) or a block made into an object on
// `system/standard/url-parts`. Raises access/no-scheme, unknown-scheme, invalid-actor.
// May evaluate (the spec block).
void make(Cell* out, const Cell* spec);

// `port/read`: open, copy (with /part when part is given), close; the copy goes to out.
void read(Cell* out, const Cell* port, const Cell* part);
// `port/write`: open, insert the data, copy, close; the copy goes to out.
void write(Cell* out, const Cell* port, const Cell* data);

// Calls the function named action of the actor of the port in args[0] with the argc cells
// from args on (the port, then the action's arguments, each refinement as its flag followed by
// its arguments); an actor function! receives the refinements in its own. The result goes to
// out. Raises access/invalid-port and no-port-action.
void call_action(Cell* out, const char* action, const Cell* args, int32_t argc);

// Registers port! and puts the forwarding in front of the forwarded actions' dispatchers
// (start-up, after the dispatchers exist).
void init();

}  // namespace zel::port
