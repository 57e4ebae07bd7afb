// The fetched document, read from the reply with its sizes checked: TranslatorFeed::
// fetchDocument as the generated stub calls it, but every count is weighed against the bytes
// left in the reply before anything is allocated for it, and the TypeCode of every any is
// checked (its nesting bounded) before the ORB builds it. Used by CORBADataNetwork::fetchDocument.
//
//   ZARN::Document_var doc = PymCORBA::FetchDocument(feed, docId);  // MARSHAL when refused
//   PymCORBA::LastReplyRefusal();  // why, for the failure's text
#pragma once

#include <string>

#include "idl/zarn.h"

namespace PymCORBA {

// The deepest nesting of TypeCodes an any of a fetched document may have (a sequence of
// sequences of long is nested 3 deep).
inline constexpr unsigned kMaxTypeCodeNesting = 32;

// TranslatorFeed::fetchDocument (docId), the reply read by ReadDocument. Throws what the
// generated stub throws; a reply refused by the checks is CORBA::MARSHAL, its reason kept
// for LastReplyRefusal.
ZARN::Document* FetchDocument(ZARN::TranslatorFeed_ptr feed, ZARN::DocumentID docId);

// Reads a ZARN::Document from `in` as `Document <<=` does, with the checks above.
void ReadDocument(cdrStream& in, ZARN::Document& doc);

// Why this thread's last reply was refused ("" when it was not, or when the ORB refused it).
const std::string& LastReplyRefusal();

}  // namespace PymCORBA
