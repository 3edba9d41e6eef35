/*
 * Holds the text manual of each suite program and prints it when the whole command line asks for
 * help. PrintHelpIfAsked first sets SIGXFSZ to be ignored, for every caller, and then looks up the
 * program's Manual in kManuals by exact name; an unknown name prints nothing and returns false.
 * The arguments are joined with single spaces, trimmed of blanks and lower-cased. Only "--help"
 * counts, plus "/h" and "/?" for manuals marked windowsSwitches. The printout is the manual's own
 * text, then, as its flags choose, the shared FILES and ENVIRONMENT text, its own variables and
 * the service-backend variable.
 */
#include "shared/programhelp/ProgramHelp.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace tn::shared {

namespace {

// Where the programs that read settings or the library keep them.
const char* const kPlaces = R"M(
FILES
  <program folder>/../share/tunaro
      Read-only resources: Lang/*.lng (language files), data.blk (the blank
      library), Server/Scripts (the web root); /usr/share/tunaro for the
      programs in /usr/bin.
  $XDG_CONFIG_HOME/tunaro (~/.config/tunaro)
      The settings, one SQLite file per hive.
  $XDG_DATA_HOME/tunaro (~/.local/share/tunaro)
      The library data.tnd, the server's cache and logs.
  Both (and TUNARO_HOME) are the user's own, mode 0700. One that another
  user owns, or that does not become 0700 (as on a file system that keeps
  no modes), is refused: the program says so on stderr and in the system
  log and ends with status 1, writing nothing.

ENVIRONMENT
  TUNARO_HOME
      Keeps the settings in $TUNARO_HOME/config and the data in
      $TUNARO_HOME/data.
  XDG_CONFIG_HOME, XDG_DATA_HOME
      The user's settings and data folders when TUNARO_HOME is not set.
)M";

// How /install makes a service.
const char* const kServices = R"M(  TUNARO_SERVICE_BACKEND=own|systemd
      How /install makes the service: a user systemd unit when a user
      systemd runs (the default), else the suite's own record and lock.
)M";

// A manual: its own text, then the shared sections it takes.
struct Manual {
    // Compared with strcmp, so case matters. The first entry with the name wins, so a repeated
    // name would hide any later entry.
    const char* program;
    // When true, "/h" and "/?" also ask for help; "--help" works for every manual regardless.
    bool windowsSwitches;
    // Printed first and unchanged. Each text ends in a newline, so the appended sections begin on
    // a line of their own.
    const char* text;
    // Appends kPlaces. It starts with a newline, which leaves a blank line before FILES, and it
    // opens the ENVIRONMENT section with TUNARO_HOME and the XDG variables.
    bool places = false;
    // Printed whether or not places is set, straight after kPlaces. Every entry in kManuals leaves
    // it empty, so today it prints nothing.
    const char* environment = ""; // the program's own variables, after the shared ones
    // Appends kServices. Its indented entry continues the ENVIRONMENT section that kPlaces opens,
    // so it reads right only together with places, as in tnserver and tnrindex.
    bool services = false;
};

// Members are set in declaration order: program, windowsSwitches, text, then the optional places,
// environment and services. An entry that stops early keeps the defaults. Seven entries print
// FILES. tnaudioinfo, tnvbs, tnreg and tnlangc accept only "--help", and tnreg still prints FILES.
const Manual kManuals[] = {
    {"tndesk", true, R"M(NAME
  tndesk - Tunaro, the music-collection manager

SYNOPSIS
  tndesk [devmode]
  tndesk /debug
  tndesk --help | /h | /?

DESCRIPTION
  The desktop program: the library tree (artists with their albums,
  filters, ratings, virtual folders, audio CDs) beside the file list, the
  micro player, menus and toolbar. It plays, searches, tags, renames,
  copies and deletes library files, rips audio CDs and converts files
  between MP3, WMA and WAV. On first use it makes the library data.tnd
  from the blank template and opens the first-run wizard, which names the
  music folders to watch.

  tndesk connects to the indexing engine tnrindex of its own folder,
  starting it when none runs; the engine keeps the library current and
  outlives the window. The server utility tnsrvcfg is reached from the
  toolbar and the menus. SIGTERM or Ctrl-C ends tndesk in order, as
  closing its window does. A settings or data folder that is refused (see
  FILES) is also said in a message box.

OPTIONS
  devmode
      Anywhere on the command line, in any letter case: no audio-CD
      notifications, no minimum window size, and the pop-up "Running on
      DEVELOPER MODE!".
  /debug
      Anywhere on the command line, in any letter case: the system check
      window alone in place of the main window; the program ends when it is
      closed.
  --help, /h, /?
      This text.

EXIT STATUS
  0 after the window was closed, or after the system check of /debug; 1
  when the library or the language files could not be made ready, or a
  folder was refused.
)M", true},

    {"tnsrvcfg", true, R"M(NAME
  tnsrvcfg - manage the Tunaro media web server

SYNOPSIS
  tnsrvcfg [/devmode]
  tnsrvcfg /setpassword LOGIN
  tnsrvcfg /haspassword LOGIN
  tnsrvcfg --help | /h | /?

DESCRIPTION
  The server's management window: its port, logging, compression and
  language, whether it starts with the session (as a service or as a
  program), its status with Start, Stop, Restart and Terminate over its
  control link, and the logins of the web pages. The pages ask for a login
  unless "Login required" is unticked; the "admin" of a fresh library has
  no password until one is given. A second start raises the window that is
  already open.

OPTIONS
  /devmode
      The server's files under the MainPath setting (Software\Ovadel\Tunaro
      in the local-machine hive) in place of the installed ones; Load
      Server and the start-up entry start tnserver /devmode. A MainPath
      that is missing, or a folder under it that another user owns or can
      write, is refused. The logins stay in the library of the data
      folder, which the server reads.
  /setpassword LOGIN
      Stores the login's password (UTF-8, 5 to 128 characters, as in the
      window), hashed as the window stores it: on a terminal it is asked
      for twice and not shown, else read from the first line of standard
      input. A login that does not exist yet is made only by the window's
      rule, as given: 5 to 15 characters, each a to z (lower case) or 0 to
      9. No window is shown.
  /haspassword LOGIN
      No window: the exit status says whether the login has a usable
      password.
  --help, /h, /?
      This text.

EXIT STATUS
  /haspassword: 0 when the login has a usable password, 1 when not, 2 on
  an error. /setpassword: 0 when the password was stored. The window: 0
  when it was closed, 1 when the settings could not be loaded.
)M", true},

    {"tnserver", true, R"M(NAME
  tnserver - the Tunaro media web server

SYNOPSIS
  tnserver [/debug] [/idle] [/notnm] [/logheaders] [/devmode]
  tnserver /start | /stop | /install | /uninstall
  tnserver --help | /h | /?

DESCRIPTION
  Serves the library data.tnd of the data folder to browsers through the
  script pages of its web root, share/tunaro/Server/Scripts, on the port of
  its Port setting: 7007 unless the server utility tnsrvcfg or "tnpagesite
  --port N" stored another. Then open http://127.0.0.1:7007/. One server
  runs for a data folder; it runs until SIGTERM, Ctrl-C, "tnserver /stop"
  or the utility's Stop. Its control link, used by tnsrvcfg and /stop, is
  the socket tnserver.control in the settings folder, which no other user
  can reach; it obeys only the user who runs the server. The logs go to
  Server/Logs of the data folder, resized pictures to Server/Cache.
  Switches count wherever they stand on the command line, in any letter
  case.

OPTIONS
  /debug       Also writes every log line to standard error at once.
  /idle        Starts without listening; the utility's Start opens the port.
  /notnm       Answers only from the web root's files, never from its
               module archives (*.tnm).
  /logheaders  Logs the header lines of every request.
  /devmode     Serves the Server folder under the MainPath setting
               (Software\Ovadel\Tunaro in the local-machine hive) and keeps
               its cache and logs there.
  /start       Starts the installed service "Tunaro Server".
  /stop        Stops the service, or the server of this data folder that
               runs as a program.
  /install     Installs the service and records that the server runs as one.
  /uninstall   Removes the service.
  --help, /h, /?
               This text.

EXIT STATUS
  0 when the server ended in order or the switch did its work; 1 when
  another server already runs for the data folder or the service could not
  be changed (the log says why).
)M", true, "", true},

    // The help box's own lines come first, as the engine has always shown them.
    {"tnrindex", true, R"M(/INSTALL - Install NT Service or set W9x startup

/REFRESH - Start a full index refresh

/SPEAK - Un-quiet mode

/STOP - Terminate running process

/UNINSTALL - Uninstall NT Service or un-set W9x startup

/WAIT - Wait 1 second, then proceed

NAME
  tnrindex - the Tunaro indexing engine

SYNOPSIS
  tnrindex [/refresh] [/wait]
  tnrindex /stop | /install | /uninstall [/speak]
  tnrindex --help | /h | /?

DESCRIPTION
  Keeps the library data.tnd current with the MP3, WMA and WAV files of its
  watched folders: it checks the folders' dates every 300 seconds and
  refreshes the library when one changed, and reports to its clients (the
  desktop program) over its control link on 127.0.0.1, port 7009 (the
  setting IndexingEngine\ServicePort). Clients identify with two words
  kept in the user's own settings, so no other local user can drive it.
  One engine runs for a data folder, until SIGTERM, Ctrl-C or "tnrindex
  /stop". Switches count wherever they stand on the command line, in any
  letter case; /h and /? only as the whole command line.

  /refresh starts with a full refresh, or asks the engine that already
  runs for one. /install and /uninstall add and remove the service
  "Tunaro Indexing Engine"; /speak prints what they did.

EXIT STATUS
  0 when the engine ended in order or the switch did its work; 1 when the
  data folder cannot be locked or written, or the service could not be
  changed.
)M", true, "", true},

    {"tnpagesite", true, R"M(NAME
  tnpagesite - ready a library for the Tunaro web server

SYNOPSIS
  tnpagesite [--port N] [FOLDER...]
  tnpagesite --help | /h | /?

DESCRIPTION
  Makes the library data.tnd of the data folder from the blank template
  when there is none, adds each FOLDER to its watched folders, refreshes
  the library over all watched folders and prints how many files the
  refresh found, added, updated and removed. Then tnserver serves it.

OPTIONS
  --port N   Stores N as the server's port (the Port setting).
  --help, /h, /?
             This text, when it is the whole command line.

EXAMPLE
  tnpagesite --port 7007 ~/Music && tnserver /debug
      then open http://127.0.0.1:7007/

EXIT STATUS
  0 when the library was refreshed; 1 when it could not be made or opened,
  a FOLDER is not a folder, or the refresh could not store its work.
)M", true},

    {"tnwatch", true, R"M(NAME
  tnwatch - add watched folders to the Tunaro library

SYNOPSIS
  tnwatch FOLDER...
  tnwatch --help | /h | /?

DESCRIPTION
  Makes each FOLDER a watched folder of the library data.tnd, copying the
  blank template into the data folder first when there is no library yet.
  A running indexing engine tnrindex of this user is asked for a check,
  which adds the folders' files at once; when none runs, tnwatch says so,
  and "tnrindex /refresh" starts one that adds them at once.

OPTIONS
  --help, /h, /?
      This text, when it is the whole command line.

EXIT STATUS
  0 when every folder is watched; 1 when the library cannot be made or
  opened or a FOLDER cannot be watched (it is named on standard error); 2
  when no FOLDER is given.
)M", true},

    {"tnaudioinfo", false, R"M(NAME
  tnaudioinfo - show the stream facts and tags of audio files

SYNOPSIS
  tnaudioinfo FILE...
  tnaudioinfo --help

DESCRIPTION
  For each MP3, WMA or WAV file, prints a line "file=FILE" and then every
  stream fact (such as Bitrate, Frequency, ChannelMode and Seconds) and
  every tag field (Title, Artist, Album, ...) of the file, one "Name=value"
  line each, in UTF-8. A file that cannot be read (missing, unreadable, a
  folder, a pipe, another kind of file) is named on standard error with the
  reason, and the next file follows.

EXIT STATUS
  0 when every file was read; 1 when one could not be; 2 when no FILE is
  given.
)M"},

    {"tnvbs", false, R"M(NAME
  tnvbs - run a VBScript file

SYNOPSIS
  tnvbs [--steps N] [--ms N] SCRIPT.vbs
  tnvbs --help

DESCRIPTION
  Runs the script (UTF-8) with the script engine of the server's pages.
  Its Response object (Write, xwrite) writes to standard output, and
  CreateObject("Scripting.Dictionary") makes a dictionary.

OPTIONS
  --steps N   Stops the script after N steps.
  --ms N      Stops the script after N milliseconds.
  --help      This text.

EXIT STATUS
  0 when the script ran to its end; 1 on a script error, printed as
  "Error N at line L: description" on standard error; 2 when no script is
  given or it cannot be read.
)M"},

    {"tnreg", false, R"M(NAME
  tnreg - show a key of the Tunaro settings

SYNOPSIS
  tnreg HKCU|HKLM|HKU|HKCR [KEY]
  tnreg --help

DESCRIPTION
  Lists the subkeys (each ending in "\") and then the values of KEY, a path
  such as 'Software\Ovadel\Tunaro\Server' (none: the top of the hive), in
  the hive of the current user (HKCU), the machine (HKLM), the users (HKU)
  or the classes (HKCR). A value is one line: its name ("(Default)" for the
  unnamed one), its type (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,
  REG_BINARY) and its data, texts in double quotes with their control
  characters escaped. tnreg never creates a hive.

EXIT STATUS
  0 when the key was shown; 1 when there is no such key or the hive cannot
  be read; 2 on a wrong command line.
)M", true},

    {"tnlangc", false, R"M(NAME
  tnlangc - make or read a Tunaro language file

SYNOPSIS
  tnlangc SOURCE.lang TARGET.lng
  tnlangc --decode FILE.lng
  tnlangc --help

DESCRIPTION
  Makes the language file TARGET.lng from the language text SOURCE.lang
  (UTF-8), or prints the text of a language file. A translation is a copy
  of the English text with its own first line, "TNLF V1.0$<LCID>$<name>",
  and its texts translated; each key is given once. The programs find the
  language files in share/tunaro/Lang beside their own folder.

EXIT STATUS
  0 when the file was written or printed; 1 when the source is wrong (the
  message names the fault), the file is damaged, or it cannot be read or
  written.
)M"},
};

// Lower-cases each byte with std::tolower of the current C locale. The cast to unsigned char keeps
// bytes above 127, such as UTF-8 parts, from reaching tolower as negative values, which it does
// not accept.
std::string lowered(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Linear scan of the ten entries. Returns nullptr when the program has no manual.
const Manual* manualOf(const char* program) {
    for (const Manual& m : kManuals)
        if (std::strcmp(m.program, program) == 0)
            return &m;
    return nullptr;
}

} // namespace

bool PrintHelpIfAsked(const char* program, int argc, char** argv) {
    // A write past the file-size limit (ulimit -f) fails with EFBIG, which the writer reports and recovers
    // from, rather than killing the program with its working copy left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // The signal is already set by this point, so even a program without a manual is readied
    // before false comes back.
    const Manual* m = manualOf(program);
    if (!m)
        return false;
    // The whole command line, as the engine has always read its "/h": trimmed and in any letter case.
    std::string line;
    // Arguments are joined with single spaces. {" --HELP "} becomes " --HELP ", which trims to
    // "--help" and prints. {"/h", "x"} becomes "/h x", which matches nothing, so "/h" among other
    // arguments keeps its usual meaning.
    for (int i = 1; i < argc; ++i)
        line += std::string(i > 1 ? " " : "") + argv[i];
    const char* const blanks = " \t\n\v\f\r";
    // npos means the line is empty or all blanks. The line then becomes empty and matches no help
    // form, so a bare start runs the program normally.
    const auto first = line.find_first_not_of(blanks);
    line = first == std::string::npos ? std::string()
                                      : lowered(line.substr(first, line.find_last_not_of(blanks) - first + 1));
    // For tnvbs, "/h" returns false here, so a script path spelled that way passes on to the
    // program.
    if (line != "--help" && !(m->windowsSwitches && (line == "/h" || line == "/?")))
        return false;
    // fputs adds no newline, so the sections join exactly as their own texts break.
    std::fputs(m->text, stdout);
    if (m->places)
        std::fputs(kPlaces, stdout);
    // An empty string writes nothing.
    std::fputs(m->environment, stdout);
    if (m->services)
        std::fputs(kServices, stdout);
    // The manual is flushed to standard output before true tells the caller to end with status 0.
    std::fflush(stdout);
    return true;
}

} // namespace tn::shared
