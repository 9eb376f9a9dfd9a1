#pragma once
// Guards for texts that go into a unit command: a line break inside a name,
// value, path or message would end the command early and start a second
// one on the unit, and a text cut to fit a buffer would address something
// else; both are refused instead.
#include <cstddef>

// True when the text holds no control character (below 0x20, or 0x7F).
// Otherwise logs "<op>. <what> holds a control character." and is false.
bool text__is_clean(const char* op, const char* what, const char* text);

// snprintf into buf; false (logged with op) when the result does not fit.
bool text__format(char* buf, size_t size, const char* op, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
