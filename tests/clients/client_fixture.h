// Shared fixture of the client tests: CLIENT.DAT and CFG.DAT in a temporary
// directory, opened through the client store as the shell opens them, a
// console on the headless back end and a printer writing to a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "clients/actions.h"
#include "clients/client.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "console/console.h"
#include "files/printer.h"
#include "files/record_file.h"
#include "tests/clients/stored_record.h"
#include "tests/support/failure_of.h"
#include "tests/support/headless/headless_backend.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

namespace clients_test {

using testing_support::FailureOf;

// A client's answers, in the order the add action asks for them.
struct Client {
  std::string name, address, city, zip, phone, price;
  std::string description1, description2, description3, date, often;

  std::vector<std::string> Answers() const {
    return {name,         address,      city,         zip,  phone, price,
            description1, description2, description3, date, often};
  }
  // The same texts in the order the record keeps them.
  StoredTexts InFileOrder() const {
    return {name, address, city,         zip,          phone,       price,
            date, often,   description1, description2, description3};
  }
};

inline Client Named(std::string name) {
  return {std::move(name), "1 ELM STREET", "SPRINGFIELD", "12345",    "555-0101", "40.00",
          "MOW AND EDGE",  "TRIM HEDGES",  "RAKE LEAVES", "06/01/90", "WEEKLY"};
}

inline std::string Pad(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

// The 316 bytes a client with this number occupies in CLIENT.DAT.
inline std::string Stored(std::int16_t number, const Client& c) {
  return StoredRecord(number, c.InFileOrder());
}

inline const std::string kBlankSlot(316, ' ');

class ClientFiles : public ::testing::Test {
 protected:
  ClientFiles() { NewConsole(); }

  // Opens CFG.DAT and CLIENT.DAT as the shell does, after the test has
  // written the files it wants.
  void Open() {
    header = clients::OpenConfigFile(files);
    store.emplace(files, clients::StoreMode::kInPlace);
  }

  // A fresh screen, in the colours the shell leaves for the actions.
  void NewConsole() {
    auto backend = std::make_unique<headless::HeadlessBackend>();
    input = backend.get();
    con = std::make_unique<console::Console>(std::move(backend), "");
    con->SetColors(0, 7);
  }

  void WriteClients(const std::vector<std::string>& records) const {
    std::string bytes;
    for (const auto& r : records) bytes += r;
    dir.Write(clients::kClientFileName, bytes);
  }
  std::string ClientFile() const { return dir.Read(clients::kClientFileName); }
  // Record n (from 1) as it stands in the file.
  std::string StoredRecord(std::size_t n) const { return ClientFile().substr((n - 1) * 316, 316); }

  clients::ActionContext Context() { return {*con, *store, files, printer}; }

  // The add action with each answer typed and ended by Enter.
  void Add(const Client& c) {
    for (const auto& answer : c.Answers()) input->Type(answer + "\r");
    auto ctx = Context();
    clients::AddClient(ctx);
  }
  // The remove action: the name, then each confirmation answer.
  void Remove(std::string_view typed_name, const std::vector<std::string>& confirmations = {"Y"}) {
    input->Type(std::string(typed_name) + "\r");
    for (const auto& answer : confirmations) input->Type(answer + "\r");
    auto ctx = Context();
    clients::RemoveClient(ctx);
  }

  // Screen row `row` from column 1, as many bytes as expected has.
  std::string Row(int row, std::size_t length = 80) const {
    return testing_support::RowBytes(con->grid(), row, 1, static_cast<int>(length));
  }
  bool RowStartsWith(int row, std::string_view text) const { return Row(row, text.size()) == text; }

  testing_support::TempDir dir;
  // Under the lock, as darodu opens them: other programs may use the files.
  files::RecordFiles files{dir.path(), clients::SharedDataFiles()};
  std::optional<clients::ClientStore> store;  // from Open()
  clients::HeaderLines header;
  files::Printer printer{std::string("forms.txt"), dir.path()};
  headless::HeadlessBackend* input = nullptr;  // owned by con
  std::unique_ptr<console::Console> con;
};

}  // namespace clients_test
