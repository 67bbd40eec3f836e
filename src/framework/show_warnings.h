// Warnings about a show that plays on with less: an event that names a layer
// or an instance that is not there, a command or parameter the object does
// not have, a file that cannot be used. Each one is a "WAR: " line in the log
// that says where it comes from (the script file and the event's time) and
// what was ignored.
//
// The same cause is logged once: a script that sends the same wrong command
// on every beat gives one line, not hundreds. Tools that list every problem
// (tarn-script check) turn that off and listen to the log.
#pragma once
#include <cstdint>
#include <string>

// The event being performed: set by the script reader around each event so
// that warnings can say where they come from. `offset` is the byte offset of
// the event's header in the script file.
void SetShowEventContext(const std::string& scriptName, float time, int64_t offset);
void ClearShowEventContext();
bool HasShowEventContext();
float ShowEventTime();
int64_t ShowEventOffset();

// Logs "WAR: <script>, <time> s: <text>\n" during an event, "WAR: <text>\n"
// outside one; only the first time this text is warned about, unless
// repeats are on.
void ShowWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Forgets which texts were logged; `repeat` logs every warning, repeats too.
void ResetShowWarnings(bool repeat = false);
// Number of warnings issued since the last reset (repeats included).
int ShowWarningCount();

// "%g" of a time in seconds, as warnings write it.
std::string ShowTimeText(float seconds);
