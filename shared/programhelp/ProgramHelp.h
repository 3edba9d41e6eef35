#pragma once
// The manual of each program of the suite, shown by --help, and also by "/h" or "/?" for the programs whose
// switches are Windows style (tndesk, tnrindex, tnserver, tnsrvcfg) and the tools that take folders (tnwatch,
// tnpagesite), where "/h" would otherwise be a folder at the root. Help is asked only by the whole command
// line, so "/h" among other switches, or a file named like a switch, keeps its usual meaning.

namespace tn::shared {

// Prints the program's manual to standard output when the command line asks for it. Called first in main,
// before any application object, so it works without a display and touches no settings or data. True when
// printed: the program then ends with status 0. Also readies the process as every program of the suite runs:
// a write past the file-size limit fails (EFBIG) instead of ending the program.
bool PrintHelpIfAsked(const char* program, int argc, char** argv);

} // namespace tn::shared
