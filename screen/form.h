// Data-entry forms of formatted fields, read as a whole.
//
// Format elements: '#' a digit, '*' any printable ASCII, 'W' a file-name
// character or wildcard (not ; , = + < > / [ ] | "), '<chars>' one of the
// listed characters, 'text' in single quotes a literal (shown, not stored).
// Buffers hold exactly one character per input position plus a NUL.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "screen/console.h"

namespace kv {

constexpr char CONVERT_UPPER = 'U';
constexpr char CONVERT_NONE = 0;

// Begins a form in the current window.
void form_begin(std::uint8_t inactive_attr, std::uint8_t active_attr);
// Defines a field at a window position; mode 0 blanks the caller's buffer,
// mode 1 keeps it (padded or cut to the field length). Shown at once in
// the inactive attribute. Returns 0, or -1 for an invalid format (the field
// is not defined).
int form_field(int row, int col, char* buffer, std::string_view format,
               char conversion, int mode, int help_category);
// Optional key filter: sees every key before the form; returns the key to
// act on, or 0 to end the form at once with that key left in
// *terminating_key (the comments editor's F5/F10).
void form_key_filter(std::function<Key(Key)> filter, Key* terminating_key);
// Reads the form: 0 accepted (buffers updated), 1 left with ESC (buffers
// unchanged). Reading ends the form.
int form_read();
// Display only: `value` shown through `format` at a window position.
void print_formatted(int row, int col, std::uint8_t attr, std::string_view format,
                     std::string_view value);

}  // namespace kv
