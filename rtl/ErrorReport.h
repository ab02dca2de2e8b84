#pragma once

#include <cstdint>
#include <string>

class Exception;

// The text of the error box for a failure of class className, raised at offset
// bytes into module moduleName, with the given message; cut to 1023 characters.
std::string FormatErrorReport(const std::string& className, const std::string& moduleName,
                              std::uint32_t offset, const std::string& message);

// The source under which a failure goes to the Application event log when no box
// can be seen: "Registration cleaner".
extern const char* const EventSource;

// Shows the default error report for e: a task-modal stop box with no owner. In a
// window station that nobody sees (WSF_VISIBLE clear), where the box would wait
// forever, the same text goes to the Application event log instead, an error of
// the source EventSource, and no box shows.
void ShowErrorReport(const Exception& e);

// Runs run() and returns the process exit status: 0 when it returns, 1 after an
// uncaught failure, which is first shown with ShowErrorReport. Out of memory is
// reported as EOutOfMemory.
//
// The command line (CommandLine.h) may ask for the run's log, a preview or a
// backup: the log is opened first, then the backup, and either that cannot be
// opened stops the run before it starts, with the error report and status 1. The
// log's first line says who ran what, where, and names the backup; its last, the
// exit status, the time taken and the keys removed.
int RunApplication(void (*run)());
// The same with the given command line in place of the process's own.
int RunApplication(void (*run)(), const std::wstring& commandLine);
