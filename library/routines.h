// The C++ routines the library exposes (quit-return, ...), defined before the library source
// runs.
#pragma once

namespace zel::library {
void define_routines();
// The routines that reach the operating system (os_routines.cpp).
void define_os_routines();
// The type tests (none?, any-block? ...) and the collector's report routines (type_tests.cpp).
void define_type_tests();
void define_gc_routines();
// find-flag? and the handle maker of the GUI backend's stand-in (view_routines.cpp).
void define_view_routines();
// tracing?, the tracing switch, collect-calls and the value-stack readers (debug_routines.cpp).
void define_debug_routines();
// The bit shifts, the tuple builders and count-chars (value_routines.cpp).
void define_value_routines();
// split-text and csv-read, behind split and load-csv (text_routines.cpp).
void define_text_routines();
}
