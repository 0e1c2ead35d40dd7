#include "clients/client_store.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/client.h"
#include "files/record_file.h"
#include "tests/clients/stored_record.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace clients_test {
namespace {

using clients::Client;
using clients::ClientStore;
using clients::FieldId;
using clients::StoreMode;
using testing_support::FailureOf;

const std::string kFree(316, ' ');
const std::string kPastEnd(316, '\0');

std::string Live(std::int16_t n, std::string_view name) {
  return StoredRecord(n, {.name = name, .city = "SPRINGFIELD"});
}

Client Named(std::string_view name, std::string_view city = "") {
  Client client;
  client.SetText(FieldId::kName, name);
  client.SetText(FieldId::kCity, city);
  return client;
}

class StoreTest : public ::testing::Test {
 protected:
  void WriteFile(const std::vector<std::string>& records) const {
    std::string bytes;
    for (const std::string& record : records) bytes += record;
    dir.Write(clients::kClientFileName, bytes);
  }
  std::string File() const { return dir.Read(clients::kClientFileName); }
  ClientStore& Open(StoreMode mode) { return store.emplace(files, mode); }

  testing_support::TempDir dir;
  files::RecordFiles files{dir.path()};
  std::optional<ClientStore> store;
};

TEST_F(StoreTest, FreeSlotIsTheFirstBlankNameElseTheNextRecord) {
  const std::string zeros_then_free = std::string(32766 * 316, '\0') + kFree;
  const struct {
    const char* what;
    std::vector<std::string> records;
    std::int16_t slot;
    std::vector<std::int32_t> next_three;
  } cases[] = {
      {"an empty file", {}, 1, {1, 2, 3}},
      {"every slot used", {Live(1, "A"), Live(2, "B")}, 3, {3, 4, 5}},
      {"two slots free", {Live(1, "A"), kFree, Live(3, "C"), kFree}, 2, {2, 4, 5}},
      {"zero bytes are not free", {Live(1, "A"), kPastEnd}, 3, {3, 4, 5}},
      {"the last record free", {zeros_then_free}, 32767, {32767, 32768, 32769}},
      {"full", {std::string(32767 * 316, '\0')}, 0, {32768, 32769, 32770}},
  };
  for (const auto& c : cases) {
    WriteFile(c.records);
    files::RecordFiles here(dir.path());
    ClientStore reader(here, StoreMode::kRead);
    EXPECT_EQ(reader.FreeSlot(), c.slot) << c.what;
    EXPECT_EQ(reader.HasRoom(), c.slot != 0) << c.what;
    EXPECT_EQ(reader.FreeSlots(3), c.next_three) << c.what;
  }
}

TEST_F(StoreTest, PutWritesTheClientsRecordInPlace) {
  WriteFile({Live(1, "A"), Live(2, "B")});
  ClientStore& darodu = Open(StoreMode::kInPlace);
  Client c = Named("C", "SPRINGFIELD");
  c.set_number(3);
  darodu.Put(3, c);
  darodu.Put(1, Client());
  EXPECT_EQ(File(), kFree + Live(2, "B") + Live(3, "C")) << "each write is in the file at once";
  EXPECT_EQ(darodu.Get(3), c);
  EXPECT_EQ(darodu.Get(2).text(FieldId::kName), "B");
  EXPECT_EQ(darodu.FindByName("C"), 3);
  EXPECT_EQ(darodu.FindByName(""), 1);
  // A client got is the caller's: changing it changes nothing in the store.
  Client got = darodu.Get(2);
  got.SetText(FieldId::kName, "CHANGED");
  EXPECT_EQ(darodu.Get(2).text(FieldId::kName), "B");

  for (const std::int32_t n : {0, -1}) {
    EXPECT_EQ(FailureOf([&] { darodu.Put(n, c); }), "Bad record number") << n;
    EXPECT_EQ(FailureOf([&] { darodu.Get(n); }), "Bad record number") << n;
  }
  EXPECT_EQ(File(), kFree + Live(2, "B") + Live(3, "C"));
}

TEST_F(StoreTest, GatheredWritesReachTheFileAtCommitOnly) {
  WriteFile({Live(1, "A"), Live(2, "B")});
  ClientStore& clientdat = Open(StoreMode::kGathered);
  Client c = Named("C");
  c.set_number(5);
  clientdat.Put(5, c);
  clientdat.Put(2, Named("FIRST TRY"));
  clientdat.Put(2, Client());  // the last write of a record counts
  EXPECT_EQ(FailureOf([&] { clientdat.Put(0, c); }), "Bad record number");
  EXPECT_EQ(File(), Live(1, "A") + Live(2, "B"));
  EXPECT_EQ(clientdat.Get(2).text(FieldId::kName), "B") << "not seen before Commit";
  EXPECT_EQ(clientdat.RecordCount(), 2);

  clientdat.Commit();
  EXPECT_EQ(File(),
            Live(1, "A") + kFree + std::string(2 * 316, '\0') + StoredRecord(5, {.name = "C"}));
  EXPECT_EQ(clientdat.Get(5), c);
  EXPECT_EQ(clientdat.RecordCount(), 5);
}

TEST_F(StoreTest, ForEachPassesEveryRecordAsStoredInOrder) {
  // 2 x 316 + 200 bytes count 3 records; the third ends in zero bytes.
  const std::string partial = Live(3, "C").substr(0, 200);
  WriteFile({Live(1, "A"), kFree, partial});
  ClientStore& reader = Open(StoreMode::kRead);
  std::vector<std::int32_t> numbers;
  std::vector<std::string> seen;
  reader.ForEach([&](std::int32_t n, clients::StoredRecord record) {
    numbers.push_back(n);
    seen.emplace_back(reinterpret_cast<const char*>(record.data()), record.size());
  });
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(seen,
            (std::vector<std::string>{Live(1, "A"), kFree, partial + std::string(116, '\0')}));
}

// A gathering store (clientdat's) reads, decides and writes under one
// exclusive hold, from its open to its Close; darodu's in-place store
// keeps nothing locked between its calls.
TEST_F(StoreTest, OnlyAGatheringStoreHoldsTheLockAndCloseGivesItUp) {
  const files::Sharing sharing{.carrier = clients::kClientFileName,
                               .wait = std::chrono::milliseconds(50)};
  WriteFile({Live(1, "SMITH")});
  files::RecordFiles darodu_files(dir.path(), sharing), clientdat_files(dir.path(), sharing),
      other(dir.path(), sharing);
  ClientStore darodu(darodu_files, StoreMode::kInPlace);
  ClientStore reader(other, StoreMode::kRead);
  EXPECT_EQ(FailureOf([&] { reader.Get(1); }), "(no failure)");
  {
    ClientStore clientdat(clientdat_files, StoreMode::kGathered);
    EXPECT_EQ(FailureOf([&] { reader.Get(1); }), "Permission denied");
    EXPECT_EQ(FailureOf([&] { darodu.Put(2, Named("JONES")); }), "Permission denied");
    clientdat.Close();
    EXPECT_EQ(FailureOf([&] { darodu.Put(2, Named("JONES")); }), "(no failure)");
  }
  EXPECT_EQ(reader.Get(2).text(FieldId::kName), "JONES");
}

}  // namespace
}  // namespace clients_test
