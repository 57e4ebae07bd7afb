#include "tests/backplane/document_cdr.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <omniORB4/codeSets.h>

namespace test_backplane {

EncapsulationStream::EncapsulationStream()
    : cdrEncapsulationStream(static_cast<CORBA::ULong>(4096), static_cast<CORBA::Boolean>(1)) {
    useLatin1();
}

EncapsulationStream::EncapsulationStream(CORBA::ULong bytes)
    : cdrEncapsulationStream(bytes, static_cast<CORBA::Boolean>(1)) {
    useLatin1();
}

EncapsulationStream::EncapsulationStream(const unsigned char* data, CORBA::ULong size)
    : cdrEncapsulationStream(data, size, 1) {
    useLatin1();
}

void EncapsulationStream::useLatin1() {
    if (!pd_ncs_c) pd_ncs_c = omni::omniCodeSet::getNCS_C(omni::omniCodeSet::ID_8859_1);
    if (!pd_tcs_c) {
        GIOP::Version v = {1, 2};
        pd_tcs_c = omni::omniCodeSet::getTCS_C(omni::omniCodeSet::ID_8859_1, v);
    }
}

namespace {

// Counts the bytes of a value as an EncapsulationStream would write them, strings included.
class CountingStream : public cdrCountingStream {
public:
    CountingStream() : cdrCountingStream(nullptr, nullptr, 1) {
        GIOP::Version v = {1, 2};
        pd_ncs_c = omni::omniCodeSet::getNCS_C(omni::omniCodeSet::ID_8859_1);
        pd_tcs_c = omni::omniCodeSet::getTCS_C(omni::omniCodeSet::ID_8859_1, v);
    }
};

// A stream that starts small grows many times over a large document, clearing every new
// buffer, which costs more than the call that carried the document: a counting pass gives the
// size first (after the byte-order octet, where the encapsulation's alignment starts), and
// the buffer is made once. The bytes are the same either way.
std::unique_ptr<EncapsulationStream> Encode(const ZARN::Document& doc) {
    CountingStream count;
    doc >>= count;
    auto s = std::make_unique<EncapsulationStream>(static_cast<CORBA::ULong>(count.total() + 8));
    doc >>= *s;
    return s;
}

}  // namespace

std::vector<unsigned char> EncodeDocument(const ZARN::Document& doc) {
    std::unique_ptr<EncapsulationStream> s = Encode(doc);
    const auto* begin = static_cast<const unsigned char*>(s->bufPtr());
    return std::vector<unsigned char>(begin, begin + s->bufSize());
}

ZARN::Document* DecodeDocument(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) throw std::runtime_error("empty document encoding");
    try {
        EncapsulationStream s(bytes.data(), static_cast<CORBA::ULong>(bytes.size()));
        ZARN::Document_var doc = new ZARN::Document;
        doc.inout() <<= s;
        if (s.checkInputOverrun(1, 1)) throw std::runtime_error("trailing bytes after the document");
        return doc._retn();
    } catch (const CORBA::SystemException&) {
        throw std::runtime_error("malformed document encoding");
    }
}

void WriteDocumentFile(const std::string& path, const ZARN::Document& doc) {
    // Written from the stream's own buffer: a copy of a large document costs its pages again.
    std::unique_ptr<EncapsulationStream> s = Encode(doc);
    const std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(s->bufPtr()), static_cast<std::streamsize>(s->bufSize()));
        if (!out) throw std::runtime_error("cannot write " + tmp);
    }
    // Readers never see a half-written file.
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename to " + path);
}

ZARN::Document* ReadDocumentFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeDocument(bytes);
}

std::string SummarizeDocument(const ZARN::Document& doc) {
    std::ostringstream out;
    out << "elements " << doc.documents.length() << "\n";
    for (CORBA::ULong i = 0; i < doc.documents.length(); ++i) {
        const ZARN::DocumentElement& e = doc.documents[i];
        if (e._d() == ZARN::structElem) {
            const ZARN::StructuredElement& s = e.sElem();
            out << "structured " << s.paradigm.name.in() << " " << s.paradigm.version.in() << " tId " << s.data.tId
                << " objects " << s.data.objects.length() << " root " << s.data.root.id << "\n";
        } else {
            const ZARN::UnstructuredElement& u = e.usElem();
            out << "unstructured " << u.name.name.in() << " " << u.name.version.in() << " size " << u.data.size
                << " bytes " << u.data.data.length() << "\n";
        }
    }
    return out.str();
}

}  // namespace test_backplane
