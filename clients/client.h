// A client as both programs hold it, and the one table of the client
// record's fields that every screen, form and format is made from.
//
// CLIENT.DAT stores a client in 316 bytes: the client number (2 bytes, least
// significant first), then eleven texts of fixed width in code page 437,
// each padded with blanks. Record 3 of a file might begin
//   03 00 'S' 'M' 'I' 'T' 'H' 20 20 ... (25 blanks) '1' ' ' 'E' 'L' 'M' ...
// and decodes to a Client with number 3, name "SMITH" and street "1 ELM...".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "clients/records.h"

namespace clients {

// The fields of the client record, in the order the record stores them.
enum class FieldId : std::uint8_t {
  kNumber,
  kName,
  kStreet,
  kCity,
  kZip,
  kPhone,
  kPrice,
  kStarted,
  kOften,
  kDescription1,
  kDescription2,
  kDescription3,
};
inline constexpr std::size_t kFieldCount = 12;

constexpr std::size_t Index(FieldId id) { return static_cast<std::size_t>(id); }

// One field: how clientdat names it, where the record keeps it, what the
// add action asks for it, and how the record screen shows it.
struct ClientField {
  FieldId id;
  // clientdat's name: the column of export and import, edit's FIELD.
  std::string_view name;
  std::size_t offset;
  std::size_t width;
  // The add action's question; empty for the number, which is the slot's.
  std::string_view question;
  // Where the label starts on the record screen; every label is 14
  // characters, so the value follows at column + 14.
  int column;
  std::string_view label;
};

// "DESTRIPTION" is the label users of the program know.
inline constexpr std::array<ClientField, kFieldCount> kClientFields{{
    // id, name, offset, width, question, column, label
    {FieldId::kNumber, "ClientNumber", 0, 2, "", 20, "CLIENT #     :"},
    {FieldId::kName, "ClientName", 2, 30, "NAME OF CLIENT:", 20, "NAME:        :"},
    {FieldId::kStreet, "StreetAddress", 32, 30, "STREET ADDRESS:", 20, "ADDRESS      :"},
    {FieldId::kCity, "City", 62, 20, "CITY:", 20, "CITY         :"},
    {FieldId::kZip, "Zip", 82, 5, "ZIP:", 20, "ZIP CODE     :"},
    {FieldId::kPhone, "Phone", 87, 13, "PHONE # :", 20, "PHONE #      :"},
    {FieldId::kPrice, "QuotedPrice", 100, 8, "QUOTED PRICE:", 20, "QUOTED PRICE :"},
    {FieldId::kStarted, "DateStarted", 108, 8, "DATE OF WHEN SERVICE WAS STARTED:", 20,
     "DATE STARTED :"},
    {FieldId::kOften, "HowOften", 116, 20, "HOW OFTEN WILL WORK BE DONE:", 20, "HOW OFTEN    :"},
    {FieldId::kDescription1, "Description1", 136, 60, "DESCRIPTION OF SERVICE (LINE1):", 6,
     "DESCRIPTION  :"},
    {FieldId::kDescription2, "Description2", 196, 60, "                       (LINE2):", 6,
     "DESCRIPTION  :"},
    {FieldId::kDescription3, "Description3", 256, 60, "                       (LINE3):", 6,
     "DESTRIPTION  :"},
}};

constexpr const ClientField& Field(FieldId id) { return kClientFields[Index(id)]; }

// The record screen's order, one field a row, the number first; the add
// action asks its questions in the same order. The descriptions come
// before the date and the frequency although the record stores them after.
inline constexpr std::array<FieldId, kFieldCount> kScreenOrder = {
    FieldId::kNumber,       FieldId::kName,         FieldId::kStreet,  FieldId::kCity,
    FieldId::kZip,          FieldId::kPhone,        FieldId::kPrice,   FieldId::kDescription1,
    FieldId::kDescription2, FieldId::kDescription3, FieldId::kStarted, FieldId::kOften,
};

namespace layout {

// Each entry stands at its own id, the fields follow each other without a
// gap and fill the record, and the screen shows every field once, the
// number first and the name next.
constexpr bool TableIsWhole() {
  std::size_t end = 0;
  for (std::size_t i = 0; i < kClientFields.size(); ++i) {
    const ClientField& field = kClientFields[i];
    if (Index(field.id) != i || field.offset != end || field.label.size() != 14) return false;
    end += field.width;
  }
  std::array<bool, kFieldCount> shown{};
  for (const FieldId id : kScreenOrder) {
    if (shown[Index(id)]) return false;
    shown[Index(id)] = true;
  }
  return end == kClientRecordLength && Field(FieldId::kNumber).width == 2 &&
         kScreenOrder[0] == FieldId::kNumber && kScreenOrder[1] == FieldId::kName;
}
static_assert(TableIsWhole());

}  // namespace layout

// One value for each field, by its id.
template <typename T>
class PerField {
 public:
  T& operator[](FieldId id) { return values_[Index(id)]; }
  const T& operator[](FieldId id) const { return values_[Index(id)]; }
  // In the order of kClientFields.
  auto begin() { return values_.begin(); }
  auto end() { return values_.end(); }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }
  friend bool operator==(const PerField&, const PerField&) = default;

 private:
  std::array<T, kFieldCount> values_{};
};

// The 316 bytes of a client record as CLIENT.DAT holds them.
using StoredRecord = std::span<const std::uint8_t, kClientRecordLength>;
using EncodedRecord = std::array<std::uint8_t, kClientRecordLength>;

// Consecutive records as stored, from record `first` on: a pass over a
// whole file hands them out a window at a time.
struct StoredRun {
  std::int32_t first = 1;
  std::span<const std::uint8_t> bytes;  // whole records
  std::size_t size() const { return bytes.size() / kClientRecordLength; }
  // The i-th record of the run, record number first + i.
  StoredRecord operator[](std::size_t i) const {
    return StoredRecord(bytes.data() + i * kClientRecordLength, kClientRecordLength);
  }
};

// A field's bytes in a stored record, trailing blanks included.
inline std::string_view StoredText(StoredRecord record, FieldId id) {
  return {reinterpret_cast<const char*>(record.data()) + Field(id).offset, Field(id).width};
}

// The number a slot's blanks read as (2020h).
inline constexpr std::int16_t kBlankNumber = 0x2020;

// A client: the number and the texts of its record. Each text is code page
// 437 as stored, at most its field's width and without trailing blanks
// (leading blanks, tabs and zero bytes stay), so that two clients are equal
// exactly when their records are, and Decode(r).Encode() gives r back for
// every record r.
class Client {
 public:
  // A free slot's record: every text empty and the number kBlankNumber, so
  // that it encodes as 316 blanks.
  Client() = default;

  // Any 316 bytes: a free slot's blanks give the number 8224 and empty
  // texts; a record read past the end of the file, zero bytes, gives the
  // number 0 and texts of zero bytes.
  static Client Decode(StoredRecord record);
  // The record: the number least significant byte first, each text padded
  // with blanks to its width.
  EncodedRecord Encode() const;

  // The number as stored: a live client's is its slot's number.
  std::int16_t number() const { return number_; }
  void set_number(std::int16_t number) { number_ = number; }
  // Pre: id is not FieldId::kNumber.
  const std::string& text(FieldId id) const { return texts_[id]; }
  // Keeps text cut to the field's width, without its trailing blanks.
  void SetText(FieldId id, std::string_view text);
  // The field's bytes as the record holds them: the text padded with blanks
  // to its width. Pre: id is not FieldId::kNumber.
  std::string Stored(FieldId id) const;

  // Whether the slot holding this record is free: its name is all blanks.
  // A name of zero bytes (a record read past the end of the file) is not.
  bool IsFree() const { return text(FieldId::kName).empty(); }

  friend bool operator==(const Client&, const Client&) = default;

 private:
  std::int16_t number_ = kBlankNumber;
  PerField<std::string> texts_;  // the entry of kNumber stays empty
};

}  // namespace clients
