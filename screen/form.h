// Data-entry forms of formatted fields, read as a whole.
//
// Format elements: '#' a digit, '*' any printable ASCII, 'W' a file-name
// character or wildcard (not ; , = + < > / [ ] | "), '<chars>' one of the
// listed characters, 'text' in single quotes a literal (shown, not stored).
// Any other character, an unclosed quote or list, an empty list, or a
// format without an input position makes the format invalid.
// Buffers hold exactly one character per input position plus a NUL: the
// caller's buffer must have room for that many bytes.
//
// A form belongs to the window that is current at form_begin; field rows
// and columns are relative to it. The form works on copies; the caller's
// buffers change only when the form is accepted (and, for FieldMode::Clear,
// when the field is defined). Reading shows the cursor (small: overtype, large:
// insert); callers that want it hidden hide it afterwards.
//
// Keys while reading (traps run first: F1 opens help, the quit keys end
// the program): printable characters (converted, then tested against the
// position; a blank always goes in), Enter (next field; on the last field
// accept), Ctrl-Enter (accept), Tab / Shift-Tab (next / previous field,
// wrapping), Up / Down (field on the nearest row above / below, closest to
// the cursor's column, at its input position nearest that column), Ctrl-Home,
// Ctrl-End, Home, End, Left, Right, Ctrl-Left, Ctrl-Right, Ins, Del,
// Backspace, Ctrl-Backspace, Ctrl-T, Ctrl-U, Ctrl-Y, Ctrl-R (the field as
// it was when defined), Esc (every field as it was, return 1). Other keys
// are ignored.
//
// Leaving a field (a move to another field, or accepting) checks it: an
// all-blank field passes; otherwise every position must hold a character
// its element takes (a blank fails in '#', and in a list that does not name
// it). A failing field keeps the cursor, at its first failing position.
//
// While a field is current its help category is current (help.h).
// On a monochrome console the inactive attribute is replaced by the reverse
// of the translated active one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "screen/console.h"

namespace kv {

// What a field does to a character typed into it.
enum class Conversion : char { None = 0, Upper = 'U' };
// What a field starts from: blanks (the caller's buffer is blanked when the
// field is defined) or the caller's buffer as it stands.
enum class FieldMode { Clear = 0, Keep = 1 };

// Begins a form in the current window (a form begun earlier and not read
// is dropped).
void form_begin(std::uint8_t inactive_attr, std::uint8_t active_attr);
// Defines a field at a window position; FieldMode::Clear blanks the
// caller's buffer, FieldMode::Keep keeps it (padded or cut to the field
// length). Shown at once in the inactive attribute. `help_category` is
// current while the field is (0: none). Returns 0, or -1 for an invalid
// format (the field is not defined).
int form_field(int row, int col, char* buffer, std::string_view format, Conversion conversion,
               FieldMode mode, int help_category);
// Optional key filter: sees every key before the form; returns the key to
// act on, or 0 to end the form at once with that key left in
// *terminating_key (the comments editor's F5/F10). A form ended by the
// filter counts as accepted (form_read returns 0, buffers updated) without
// the whole-field check. *terminating_key also receives the key that ended
// the form in every other way (Enter, Ctrl-Enter, Esc).
void form_key_filter(std::function<Key(Key)> filter, Key* terminating_key);
// Reads the form: 0 accepted (buffers updated), 1 left with ESC (buffers
// unchanged). Reading ends the form, also when a trap ends the program
// while it is read. A form without fields is accepted at once.
int form_read();
// Display only: `value` shown through `format` at a window position
// (literals in place, a short value leaves blanks). An invalid format
// prints nothing.
void print_formatted(int row, int col, std::uint8_t attr, std::string_view format,
                     std::string_view value);

}  // namespace kv
