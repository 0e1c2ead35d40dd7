// The commands of clientdat, the companion program that prepares and
// maintains the data files of darodu from an ordinary shell.
//
// Every command works on CLIENT.DAT and CFG.DAT in one directory through
// the same record code as darodu. A client is identified by its slot, the
// record number that darodu also stores as its client number. Commands run
// beside any number of darodus and other clientdats: a command that reads
// does so under the data files' shared lock, one that writes reads, decides
// and writes under the exclusive lock, for the moment it takes.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

#include "base/settings.h"

namespace clientdat {

// Runs one clientdat command line (the arguments after the program's name)
// on the data files in dir, or in the directory that "-C DIR" before the
// command names (relative to dir). An import of "-" reads in. Listings,
// findings and help go to out, errors and warnings to err, each error line
// starting "clientdat: ". Returns the exit status: 0 done; 1 nothing found
// (find, show, due) or damage found (check); 2 a command line that cannot
// be run, or an error that changed nothing; 3 a change that failed and
// could not be undone (DARODU.JNL keeps it for the next start). A change
// made stays 0 when its report cannot be written. The commands are those
// of the table in commands/table.cpp, one file each in commands/.
// lock_wait: how long the data files' lock is waited for while another
// program holds it.
int Run(std::span<const std::string> args, const std::filesystem::path& dir, std::istream& in,
        std::ostream& out, std::ostream& err,
        std::chrono::milliseconds lock_wait = base::kDefaultLockTimeout);

}  // namespace clientdat
