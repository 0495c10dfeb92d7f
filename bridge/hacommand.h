/* The orchestrator's command shell avush, run by its full path on pipes: its output is read
 * while it runs, a run is bounded in time, and its exit code decides the result. The
 * passwords it is given never reach a log line or the standard streams. */
#ifndef QZ_BRIDGE_HACOMMAND_H
#define QZ_BRIDGE_HACOMMAND_H

#include <string>
#include <vector>

#include "base/port/port_process.h"

/* Runs program with args, its standard output and error on one pipe, its standard input
 * empty. program must be given by its full path and pass the owner test of the external
 * programs (extprogHoldTrusted_); the file checked is the file started. output gets what it printed
 * (at most 1023 bytes kept). 0 when it ended within the time-out with exit code 0; its exit code
 * when it ended otherwise; -1 when it could not start or was ended at the time-out. The argument
 * after "-x" carries a password: the debug line of the command shows it masked whole. */
int run_command(const std::string &program, const std::vector<std::string> &args,
                std::string *output);

/* The execution user's password registered through avush: first the administrator's logon
 * ("user logon"), then "avu execpasswd". 0, or non-zero (output with "Cannot logon" or
 * "Cannot verify password", a failed run). avush is "<AVU_BINDIR>/avush" of the avu.conf
 * in confDir, refused unless it passes the owner test of the external programs; why says what
 * failed. */
int ha_set_passwords(const char *confDir, const char *user, const char *userPassword,
                     const char *adminUser, const char *adminPassword, std::string *why);

/* The text a debug line may show of what the shell printed: every place a secret covers
 * masked, overlapping secrets as one span, and when the text reached bound (more may have been
 * cut off), a tail that begins a secret masked too. */
std::string haMaskSecrets(const std::string &text, const std::vector<std::string> &secrets,
                          size_t bound);

/* Tests: the bound of one run in milliseconds (30000 by default; 0 restores it). */
void haSetCommandTimeout_(int ms);

/* Platform half (hacommand_posix.cpp, hacommand_win.cpp). */
/* 1 when the pipe has data or is at its end, 0 after ms without, -1 on an error. */
int haPipeWait_(procHandle_t h, int ms);
/* The file name of the shell in its directory. */
const char *haShellName_(void);

#endif
