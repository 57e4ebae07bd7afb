#include "document_reader.h"

namespace wire_test {
namespace {

// The checks omniORB's own sequence extraction makes: at least one byte per element must
// remain, or the stream is refused before anything is allocated.
CORBA::ULong ReadLength(cdrStream& s) {
    CORBA::ULong n;
    n <<= s;
    if (!s.checkInputOverrun(1, n)) _CORBA_marshal_sequence_range_check_error(s);
    return n;
}

void ReadValue(cdrStream& s, ZARN::AttrValueHolder& v) {
    ZARN::attrType d;
    d <<= s;
    switch (d) {
        case ZARN::boolAttr: v.boolValue(s.unmarshalBoolean()); break;
        case ZARN::intAttr: {
            CORBA::Long x;
            x <<= s;
            v.intValue(x);
            break;
        }
        case ZARN::realAttr: {
            CORBA::Double x;
            x <<= s;
            v.realValue(x);
            break;
        }
        case ZARN::stringAttr: v.stringValue(s.unmarshalString(0)); break;
        case ZARN::anyAttr:
            v.anyValue(CORBA::Any());
            v.anyValue() <<= s;
            break;
    }
}

void ReadObj(cdrStream& s, ZARN::Obj& o) {
    o.tId <<= s;
    o.id <<= s;
    o.created <<= s;
    o.modified <<= s;
    o.creator = s.unmarshalString(0);
    o.modifier = s.unmarshalString(0);
    const CORBA::ULong attrs = ReadLength(s);
    o.attrs.length(attrs);
    for (CORBA::ULong i = 0; i < attrs; ++i) {
        o.attrs[i].tId <<= s;
        ReadValue(s, o.attrs[i].value);
    }
    o.parent <<= s;
    o.assocs <<= s;
    o.userData <<= s;
}

void ReadStructured(cdrStream& s, ZARN::StructuredElement& e) {
    e.paradigm <<= s;
    e.data.tId <<= s;
    e.data.root <<= s;
    const CORBA::ULong objects = ReadLength(s);
    e.data.objects.length(objects);
    for (CORBA::ULong i = 0; i < objects; ++i) ReadObj(s, e.data.objects[i]);
}

}  // namespace

void ReadDocument(cdrStream& s, ZARN::Document& doc) {
    const CORBA::ULong n = ReadLength(s);
    doc.documents.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) {
        ZARN::DocumentElement& e = doc.documents[i];
        ZARN::docElemType d;
        d <<= s;
        switch (d) {
            case ZARN::structElem:
                e.sElem(ZARN::StructuredElement());
                ReadStructured(s, e.sElem());
                break;
            case ZARN::unstructElem:
                e.usElem(ZARN::UnstructuredElement());
                e.usElem() <<= s;
                break;
        }
    }
}

}  // namespace wire_test
