// CDR encoding of ZARN::Document values as the test Backplane stores them in its
// folder (an encapsulation: one byte-order octet, then the value). Used by the test
// Backplane server, its client helper and the wire tests.
#pragma once

#include <string>
#include <vector>

#include "idl/zarn.h"

namespace test_backplane {

// An encapsulation stream that also works before any ORB exists: strings need a code
// set, which otherwise only ORB_init installs. Zeroed buffer, so that the padding
// bytes of small values are deterministic.
class EncapsulationStream : public cdrEncapsulationStream {
public:
    EncapsulationStream();
    // For writing a value of about `bytes` bytes: the buffer is made that large at once.
    explicit EncapsulationStream(CORBA::ULong bytes);
    EncapsulationStream(const unsigned char* data, CORBA::ULong size);

private:
    void useLatin1();
};

std::vector<unsigned char> EncodeDocument(const ZARN::Document& doc);
// Throws std::runtime_error when the bytes are not a whole Document.
ZARN::Document* DecodeDocument(const std::vector<unsigned char>& bytes);

void WriteDocumentFile(const std::string& path, const ZARN::Document& doc);
// Throws std::runtime_error when the file is missing or malformed.
ZARN::Document* ReadDocumentFile(const std::string& path);

// A one-line-per-fact readable summary of a document, as the sink writes it.
std::string SummarizeDocument(const ZARN::Document& doc);

}  // namespace test_backplane
