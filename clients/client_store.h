// CLIENT.DAT as every part of the system uses it: the one place that opens
// the file, knows which slots are live and which are free, chooses the slot
// an addition takes, and reads and writes clients.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "clients/client.h"
#include "clients/records.h"
#include "files/record_file.h"

namespace clients {

// Every read is made under the data files' shared lock and every write under
// the exclusive one (files::RecordFiles::Lock), for the operation alone
// unless the caller holds the lock across several.
enum class StoreMode {
  // Nothing written.
  kRead,
  // Every record is written in place and reaches the disk before Put
  // returns (darodu).
  kInPlace,
  // The exclusive lock from the open until the store ends; writes are
  // gathered, and Commit puts them into the file in one step that a crash,
  // a full disk or a file-size limit finds done wholly or not at all
  // (clientdat).
  kGathered,
};

// Hands out clients by slot number and takes them back. Nothing read is
// kept: each call reads the file afresh (kGathered: writes are not seen
// before Commit).
class ClientStore {
 public:
  // Opens CLIENT.DAT of files' directory, creating it empty when missing.
  // The lock held by another program past its wait: the fatal "Permission
  // denied".
  // Pre: files outlives the store and has no CLIENT.DAT open.
  ClientStore(files::RecordFiles& files, StoreMode mode);
  ClientStore(const ClientStore&) = delete;
  ClientStore& operator=(const ClientStore&) = delete;

  // Whether CLIENT.DAT could be opened only for reading, so that every
  // write would be the fatal "Path/File access error".
  bool IsReadOnly();
  // FileLength / 316 rounded half to even, at most kMaxRecords.
  std::int16_t RecordCount();
  std::int32_t FileLength();

  // Record n: n below 1 is "Bad record number"; a record past the end of
  // the file reads as zero bytes (Client::Decode).
  Client Get(std::int32_t n);
  // Writes client as record n; n below 1 is "Bad record number". A free
  // slot is written as Client().
  void Put(std::int32_t n, const Client& client);

  // The first record whose trimmed name equals target, byte for byte, or 0.
  // An empty target finds the first free slot.
  std::int16_t FindByName(std::string_view target);
  // Whether an addition has a slot to take: one is free, or the file is
  // short of kMaxRecords records.
  bool HasRoom();
  // The slot the next addition takes: the first free slot, else the record
  // after the last; 0 when neither is left under kMaxRecords.
  std::int16_t FreeSlot();
  // The slots that `count` additions one after the other take, as FreeSlot
  // would pick them: the free slots in order, then new records at the end.
  // The numbers may pass kMaxRecords; the caller decides what then.
  std::vector<std::int32_t> FreeSlots(std::size_t count);

  // Calls each(n, record) for records 1 to RecordCount in turn with record
  // n as stored (valid during the call only; Client::Decode makes it a
  // value). The passes over a whole file read the stored bytes straight.
  // Pre: each does not use the store.
  void ForEach(const std::function<void(std::int32_t, StoredRecord)>& each);
  // The same a run of records at a time, as the read-ahead holds them
  // (RecordFiles::ForEachRun), for a pass that looks at every record:
  // records 1 to RecordCount, each once, in order.
  void ForEachRun(const std::function<void(StoredRun)>& each);

  // The data files' lock across several calls (files::RecordFiles::Lock):
  // what they read is one view, which no other program changes before the
  // hold ends. Nothing is held while the user is asked anything.
  [[nodiscard]] files::RecordFiles::Hold Lock(files::LockMode mode) { return files_.Lock(mode); }

  // kGathered, for a change too large to gather (an import of a whole
  // file): from BeginStream on, each PutStored goes into the file at once
  // as part of one change, which Commit makes done and Abandon (or closing
  // the store) takes back whole (RecordFiles::BeginStream). overwritten:
  // the slots inside the file that the change may write; slots past its
  // end need not be named.
  void BeginStream(std::span<const std::int32_t> overwritten);
  // After BeginStream: writes record n's bytes as given.
  void PutStored(std::int32_t n, StoredRecord record);
  void Abandon();

  // kGathered: puts every write since the open into the file at once
  // (RecordFiles::ReplaceRecords); after BeginStream, makes its change done.
  void Commit();
  // Closes CLIENT.DAT and ends a gathering store's hold of the lock; the
  // store is not used after.
  void Close();

 private:
  files::RecordFiles& files_;
  StoreMode mode_;
  // kGathered: the exclusive lock, for the store's life.
  std::optional<files::RecordFiles::Hold> writing_;
  // kGathered: the records written, by number.
  std::map<std::int32_t, EncodedRecord> gathered_;
  bool streaming_ = false;
};

}  // namespace clients
