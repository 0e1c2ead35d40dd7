// CLIENT.DAT as every part of the system uses it: the one place that opens
// the file, knows which slots are live and which are free, chooses the slot
// an addition takes and writes records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "clients/records.h"
#include "files/record_file.h"

namespace clients {

enum class StoreMode {
  // No lock, nothing written: reading beside a running darodu.
  kRead,
  // The exclusive lock until the file is closed; every record is written in
  // place and reaches the disk before Write returns (darodu).
  kInPlace,
  // The exclusive lock until the file is closed; writes are gathered, and
  // Commit puts them into the file in one step that a crash, a full disk or
  // a file-size limit finds done wholly or not at all (clientdat).
  kGathered,
};

class ClientStore {
 public:
  // Opens CLIENT.DAT of files' directory as file kClientFile, creating it
  // empty when missing, and binds the record to its buffer. A file locked by
  // another process: the fatal "Permission denied".
  // Pre: files outlives the store and has no file kClientFile open.
  ClientStore(files::RecordFiles& files, StoreMode mode);
  ClientStore(const ClientStore&) = delete;
  ClientStore& operator=(const ClientStore&) = delete;

  // The record buffer's twelve fields.
  const ClientRecord& record() const { return record_; }

  // Whether CLIENT.DAT could be opened only for reading, so that every
  // write would be the fatal "Path/File access error".
  bool IsReadOnly();
  // FileLength / 316 rounded half to even, at most kMaxRecords.
  std::int16_t RecordCount();
  std::int32_t FileLength();
  // Reads record n into the buffer; n below 1 is "Bad record number".
  void Read(std::int32_t n);
  // Whether the record in the buffer holds a client (its name is not all
  // blanks).
  bool BufferIsLive() const;
  // The first record whose trimmed name equals target, byte for byte, or 0;
  // on a match the record buffer holds it. An empty target finds the first
  // free slot.
  std::int16_t FindByName(std::string_view target);

  // Whether an addition has a slot to take: one is free, or the file is
  // short of kMaxRecords records.
  bool HasRoom();
  // The slot the next addition takes: the first free slot, else the record
  // after the last; 0 when neither is left under kMaxRecords.
  std::int16_t SlotForAddition();
  // The slots that `count` additions one after the other take, as
  // SlotForAddition would pick them: the free slots in order, then new
  // records at the end. The numbers may pass kMaxRecords; the caller
  // decides what then.
  std::vector<std::int32_t> SlotsForAdditions(std::size_t count);

  // Calls each(n, bytes) for records 1 to RecordCount in turn, with the 316
  // bytes of record n (valid during the call only), without loading them
  // into the buffer. Pre: each does not use the store.
  void ForEachRecord(const std::function<void(std::int32_t, std::span<const std::uint8_t>)>& each);

  // Blanks every field of the buffer: the record of a free slot.
  void ClearBuffer();
  // Writes the buffer as record n.
  void Write(std::int32_t n);
  // Sets the buffer's ClientNumber to slot and writes it as that record.
  void Add(std::int16_t slot);
  // kGathered: puts every write since the open into the file at once
  // (RecordFiles::ReplaceRecords). The writes are not seen by reads before
  // it.
  void Commit();

 private:
  files::RecordFiles& files_;
  StoreMode mode_;
  ClientRecord record_;
  // kGathered: the records written, by number.
  std::map<std::int32_t, std::vector<std::uint8_t>> gathered_;
};

}  // namespace clients
