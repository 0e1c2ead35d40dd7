// The data files' layouts, CFG.DAT's header lines, and the rules on names
// that every use of the client file shares.
//
// CLIENT.DAT: records of 316 bytes, one client per slot, client number =
// slot number (clients/client.h). A slot is free when its name is all
// blanks. CFG.DAT: one record of 125 bytes, 5 unused bytes and four
// 30-character header lines.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "files/record_file.h"

namespace clients {

inline constexpr int kConfigRecordLength = 125;
inline constexpr int kClientRecordLength = 316;
inline constexpr std::int16_t kMaxRecords = 32767;
inline constexpr const char* kConfigFileName = "CFG.DAT";
inline constexpr const char* kClientFileName = "CLIENT.DAT";

// The numbers the two data files are open under in a RecordFiles; only
// clients/ opens them.
enum class DataFile { kConfig = 1, kClient = 2 };
constexpr int Number(DataFile file) { return static_cast<int>(file); }

// How every program opens a directory's data files: under the lock that
// CLIENT.DAT carries for both of them, so that any number of darodus and
// clientdats may use them at once; wait: how long the lock is waited for.
inline files::Sharing SharedDataFiles(std::chrono::milliseconds wait = base::kDefaultLockTimeout) {
  return {.carrier = kClientFileName, .wait = wait};
}

// What a user is told of data files on a file system whose locks stay on
// this machine (files::LocalOnlyLocks says which).
inline std::string LocalLocksWarning(std::string_view file_system) {
  return "the data files lie on " + std::string(file_system) +
         ", whose locks stay on this machine: a darodu or clientdat on another machine using "
         "them is not kept out (run every copy on one machine; see darodu(1), SHARING)";
}

// The four header lines of CFG.DAT, 30 bytes each, as stored: shown and
// printed with their trailing blanks, and as zero bytes when the file was
// created empty.
using HeaderLines = std::array<std::string, 4>;
inline constexpr std::size_t kHeaderLineOffset = 5;
inline constexpr std::size_t kHeaderLineWidth = 30;

HeaderLines DecodeHeaderLines(std::span<const std::uint8_t, kConfigRecordLength> record);
// Opens CFG.DAT of files' directory, creating it empty when missing, and
// reads its header lines. The file stays open until CloseConfigFile, as the
// shell holds both data files for the whole run.
// Pre: files has no CFG.DAT open.
HeaderLines OpenConfigFile(files::RecordFiles& files);
// The header lines CFG.DAT holds now (another program may have written
// them since the open). Pre: OpenConfigFile.
HeaderLines ReadConfigFile(files::RecordFiles& files);
void CloseConfigFile(files::RecordFiles& files);
// Makes CFG.DAT, open in files (OpenConfigFile), hold these header lines,
// each cut or padded with blanks to 30 characters after 5 blanks, and
// nothing else. All or nothing, through the journal: CFG.DAT keeps its old
// bytes or has the new ones whole.
void WriteConfigFile(files::RecordFiles& files, std::span<const std::string, 4> lines);

// How many records CLIENT.DAT of this length holds: length / 316 rounded
// half to even, at most kMaxRecords.
std::int16_t RecordCountOf(std::int64_t length);

// The text without its trailing blanks (20h only: tabs and zero bytes stay,
// and so do leading blanks). A view of text.
std::string_view TrimRight(std::string_view text);
// Whether a slot with this stored name holds no client: the name is all
// blanks. A name of zero bytes (a record read past the end of the file) is
// not free.
inline bool IsFreeName(std::string_view name) {
  return name.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace clients
