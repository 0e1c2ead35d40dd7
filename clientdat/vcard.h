// vCard as clientdat writes and reads it: one card per client, so that
// clients go into phone and mail contacts and come back.
//
//   BEGIN:VCARD
//   VERSION:4.0
//   UID;VALUE=text:darodu-client-3        the client number
//   FN:SMITH\, JOHN                       ClientName
//   N:SMITH;JOHN;;;                       ClientName split at its comma,
//                                         else whole as the family name
//   ADR:;;12 ELM ST;SPRINGFIELD;;12345;   StreetAddress, City, Zip
//   TEL:555-0101                          Phone
//   NOTE:MOW AND EDGE\nTRIM HEDGES\nPRICE: 40.00\nSTARTED: 06/01/90\nHOW OFTEN: WEEKLY
//   END:VCARD                             the descriptions, then the rest
//
// Version 4.0 (RFC 6350) by default, 3.0 (RFC 2426) as the format vcard3:
// "VERSION:3.0", "UID:darodu-client-3", and a semicolon escaped in every
// text. Lines end in CR LF and are not folded. Only the escapes each
// property needs are written: a backslash and a comma in every text, a
// semicolon in the components of N and ADR. Reading (vcard_read.cpp) takes
// the cards of phones and address books too, versions 2.1 to 4.0.
#pragma once

#include <string>
#include <string_view>

#include "clientdat/format.h"

namespace clientdat {

// A text value with its backslashes and commas escaped, and its semicolons
// too where semicolons is set.
std::string EscapeText(std::string_view value, bool semicolons);

// The cards of input, each as a record to sink (Format::ReadRecords).
std::optional<TableError> ReadVcards(ImportInput& input, const ImportOptions& options,
                                     const RecordSink& sink);

}  // namespace clientdat
