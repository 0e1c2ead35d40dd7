// clientdat export: every client, in one of the formats, to standard
// output or a file.
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/format.h"
#include "files/replace_file.h"

namespace clientdat {
namespace {

namespace fs = std::filesystem;

bool SameFile(const fs::path& a, const fs::path& shown_a, const fs::path& b) {
  const std::optional<struct stat> first = StatOf(a, shown_a.string());
  const std::optional<struct stat> second = StatOf(b, b.filename().string());
  return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

}  // namespace

int Export(const Invocation& call) {
  const Arguments parsed =
      ParseArguments(call.args, {.output = true, .format = true, .raw = true, .bom = true});
  if (!parsed.operands.empty()) Refuse("export takes no arguments but its options");
  // Without --format, a file name's ending may tell it (clients.xlsx).
  const Format* named =
      parsed.format || !parsed.output ? nullptr : FormatOfFile(*parsed.output, "");
  const Format& format = named != nullptr ? *named : ChosenFormat(parsed);
  const ExportOptions options{.guard = !parsed.raw, .bom = parsed.bom};

  // To a file: relative to dir, as the data files are, and put in place
  // whole once every client is in it.
  std::optional<files::FileReplacement> file;
  std::string file_name;
  if (parsed.output && *parsed.output != "-") {
    file_name = *parsed.output;
    const fs::path output = call.dir / file_name;
    for (const char* data_file : {clients::kClientFileName, clients::kConfigFileName}) {
      if (SameFile(output, file_name, call.dir / data_file)) {
        Refuse("will not write the export over " + std::string(data_file));
      }
    }
    RequireClientFile(call.dir);
    try {
      // The export holds the clients: nobody may read it who may not read
      // CLIENT.DAT.
      file.emplace(output, files::ModeOfDataFile(call.dir / clients::kClientFileName));
    } catch (const base::FatalError& error) {
      Refuse("cannot create " + file_name + ": " + ToldFailure(error));
    }
  }
  const auto written = [&](const std::function<void()>& write) {
    try {
      write();
    } catch (const base::FatalError& error) {
      Refuse("cannot write " + file_name + ": " + ToldFailure(error));
    }
  };
  TextOut output(
      file ? TextOut::Sink([&](std::string_view bytes) { written([&] { file->Append(bytes); }); })
           : ToStream(call.out));

  // A format's own failure (the library that writes xlsx refusing) is
  // told as one to write the file.
  const auto exporting = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (const ExportFault& fault) {
      Refuse("cannot write " + (file_name.empty() ? std::string("the export") : file_name) + ": " +
             fault.what());
    }
  };
  std::unique_ptr<Exporter> exporter;
  exporting([&] { exporter = format.StartExport(options, output); });
  ExportedClient client;
  // The record with room after it, so that its last field too can be read
  // sixteen bytes at a time.
  std::array<std::uint8_t, clients::kClientRecordLength + ExportedClient::kReadPast> padded{};
  client.record = std::span<const std::uint8_t>(padded.data(), clients::kClientRecordLength);
  ForEachShownClient(call, [&](std::int32_t n, clients::StoredRecord record) {
    std::memcpy(padded.data(), record.data(), clients::kClientRecordLength);
    client.number = n;
    exporting([&] { exporter->Add(client); });
    ++client.index;
  });
  exporting([&] { exporter->Finish(); });
  output.Flush();
  if (file) {
    written([&] { file->Commit(); });
    call.outcome.changed = true;
  }
  return 0;
}

}  // namespace clientdat
