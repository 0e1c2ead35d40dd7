#include "clients/client_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/error.h"

namespace clients {
namespace {

constexpr int kFile = Number(DataFile::kClient);

// TrimRight(name) == target, decided from the front: the name starts with
// the target and has only blanks after it, and the target does not itself
// end in a blank (no trimmed name does). Most names differ in their first
// byte, which settles a scan's comparison without a call to memcmp.
bool TrimmedEquals(std::string_view name, std::string_view target) {
  if (!target.empty() && (name.empty() || name.front() != target.front())) return false;
  if (!name.starts_with(target)) return false;
  if (!target.empty() && target.back() == ' ') return false;
  return name.find_first_not_of(' ', target.size()) == std::string_view::npos;
}

std::string_view NameOf(std::span<const std::uint8_t> bytes) {
  return StoredText(bytes.first<kClientRecordLength>(), FieldId::kName);
}

}  // namespace

ClientStore::ClientStore(files::RecordFiles& files, StoreMode mode) : files_(files), mode_(mode) {
  // A gathering writer decides and writes under one exclusive hold, so that
  // nothing it read can change before its change is in; darodu's actions
  // take their holds themselves. Records reach the disk before a writer
  // goes on.
  if (mode == StoreMode::kGathered) writing_.emplace(files_.Lock(files::LockMode::kExclusive));
  const bool writes = mode != StoreMode::kRead;
  files_.OpenRecordFile(kClientFileName, kFile, kClientRecordLength, {.sync_writes = writes});
}

bool ClientStore::IsReadOnly() { return files_.IsReadOnly(kFile); }

std::int32_t ClientStore::FileLength() { return files_.FileLength(kFile); }

std::int16_t ClientStore::RecordCount() { return RecordCountOf(FileLength()); }

Client ClientStore::Get(std::int32_t n) {
  files_.GetRecord(kFile, n);
  return Client::Decode(files_.Buffer(kFile).first<kClientRecordLength>());
}

void ClientStore::Put(std::int32_t n, const Client& client) {
  if (n < 1) base::Fail(base::Error::BadRecordNumber);
  if (mode_ == StoreMode::kGathered) {
    gathered_[n] = client.Encode();
    return;
  }
  const EncodedRecord bytes = client.Encode();
  std::copy(bytes.begin(), bytes.end(), files_.Buffer(kFile).begin());
  files_.PutRecord(kFile, n);
}

std::int16_t ClientStore::FindByName(std::string_view target) {
  // Reads records 1 to RecordCount in turn and judges each by its name
  // where the read-ahead holds it.
  const std::int32_t found = files_.ScanRecords(
      kFile, 1, RecordCount(),
      [&](std::span<const std::uint8_t> bytes) { return TrimmedEquals(NameOf(bytes), target); });
  return static_cast<std::int16_t>(found);
}

bool ClientStore::HasRoom() { return RecordCount() < kMaxRecords || FindByName("") != 0; }

std::int16_t ClientStore::FreeSlot() {
  const std::int16_t free_slot = FindByName("");
  if (free_slot != 0) return free_slot;
  const std::int16_t count = RecordCount();
  return count < kMaxRecords ? static_cast<std::int16_t>(count + 1) : std::int16_t{0};
}

std::vector<std::int32_t> ClientStore::FreeSlots(std::size_t count) {
  std::vector<std::int32_t> slots;
  if (count == 0) return slots;
  const std::int16_t records = RecordCount();
  std::int32_t n = 0;
  files_.ScanRecords(kFile, 1, records, [&](std::span<const std::uint8_t> bytes) {
    ++n;
    if (IsFreeName(NameOf(bytes))) slots.push_back(n);
    return slots.size() == count;
  });
  for (std::int32_t next = records + 1; slots.size() < count; ++next) slots.push_back(next);
  return slots;
}

void ClientStore::ForEach(const std::function<void(std::int32_t, StoredRecord)>& each) {
  ForEachRun([&](StoredRun run) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      each(run.first + static_cast<std::int32_t>(i), run[i]);
    }
  });
}

void ClientStore::ForEachRun(const std::function<void(StoredRun)>& each) {
  files_.ForEachRun(kFile, 1, RecordCount(),
                    [&](std::int32_t first, std::span<const std::uint8_t> bytes) {
                      each({first, bytes});
                    });
}

void ClientStore::BeginStream(std::span<const std::int32_t> overwritten) {
  if (mode_ != StoreMode::kGathered || streaming_ || !gathered_.empty())
    base::Fail(base::Error::IllegalFunctionCall);
  files_.BeginStream(kFile, overwritten);
  streaming_ = true;
}

void ClientStore::PutStored(std::int32_t n, StoredRecord record) {
  if (!streaming_) base::Fail(base::Error::IllegalFunctionCall);
  files_.StreamRecord(kFile, n, record);
}

void ClientStore::Abandon() {
  if (!streaming_) return;
  streaming_ = false;
  files_.AbandonStream(kFile);
}

void ClientStore::Commit() {
  if (streaming_) {
    streaming_ = false;
    files_.CommitStream(kFile);
    return;
  }
  if (gathered_.empty()) return;
  std::vector<files::RecordWrite> writes;
  writes.reserve(gathered_.size());
  for (const auto& [n, bytes] : gathered_) writes.push_back({n, bytes});
  files_.ReplaceRecords(kFile, writes);
  gathered_.clear();
}

void ClientStore::Close() {
  files_.CloseFile(kFile);
  writing_.reset();
}

}  // namespace clients
