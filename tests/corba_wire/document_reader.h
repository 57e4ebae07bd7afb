// ReadDocument: reads a ZARN::Document from CDR the way omniidl's extraction does, without
// that extraction's loss of a half-read union branch. Used by the unwrap fuzz target and
// the reader's tests; any reader of untrusted document bytes may use it.
#pragma once

#include "idl/zarn.h"

namespace wire_test {

// Which Any values a read takes. `all`: whatever omniORB reads. `basic`: only those whose
// type code has no parameters or plain ones (numbers, characters, strings, fixed-point),
// all that a record's userData or an attribute value ever holds; the others, whose type
// codes nest (structs, sequences, value types, Anys in Anys), are refused with MARSHAL.
// omniORB 4.2's own reader of a malformed value type code frees members it never set,
// which the unwrap fuzz target met; `basic` keeps that reader out of the fuzzer's way.
enum class AnyTypes { all, basic };

// Fills `doc` from the stream: the same bytes are accepted, the same document results and
// the same CORBA::MARSHAL ends a malformed one. omniidl's union extraction marks a union
// as holding its branch only once the branch is read, so a stream that ends inside a
// document element (or an Any attribute value) loses the whole branch read so far, which
// can be far larger than the input (sequences are sized by their declared lengths). Here
// every branch belongs to its union before its content is read, and is freed with it.
void ReadDocument(cdrStream& s, ZARN::Document& doc, AnyTypes anyTypes = AnyTypes::all);

}  // namespace wire_test
