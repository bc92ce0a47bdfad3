// The decision trace (ZEPRIL_ONEFILE_TRACE): "1" writes one line per decision to standard error,
// any other value but "0" names a file the lines are appended to. Each line starts with the
// milliseconds since the trace was opened. Without the variable, open_trace makes one environment
// lookup and every other call returns at once, calling nothing.
#pragma once

extern bool trace_on;

// Once, first thing at start.
void open_trace();
// One line (printf conversions s, d, i, u, x, f with their l and ll forms; %ls for wide text, written
// as UTF-8), no line end, in one write, from any thread.
void trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The call every decision point makes: with the trace off its arguments are not even evaluated.
#define trace(...) (trace_on ? trace_line(__VA_ARGS__) : (void)0)
// The trace's clock in milliseconds, for the durations a caller measures; 0 when the trace is off.
double trace_ms();
