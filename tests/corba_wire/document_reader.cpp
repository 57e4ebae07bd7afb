/*
 * Decodes a ZARN::Document from an omniORB CDR stream by hand, in the field order the structs are
 * marshalled in, so each read must follow the one before it. ReadDocument reads the element count,
 * then a discriminator per element: structured elements go down through ReadStructured, ReadObj
 * and ReadValue, and unstructured ones use omniORB's own extraction. Every sequence length passes
 * ReadLength before the sequence is sized. Every Any passes CheckAny, which refuses non-basic type
 * codes with MARSHAL unless AnyTypes::all is given.
 */
#include "document_reader.h"

#include <cstring>

namespace wire_test {
namespace {

// The checks omniORB's own sequence extraction makes: at least one byte per element must
// remain, or the stream is refused before anything is allocated.
CORBA::ULong ReadLength(cdrStream& s) {
    CORBA::ULong n;
    n <<= s;
    // checkInputOverrun(1, n) asks whether n one-byte items still remain. For example, a length of
    // 1000000 with 10 bytes left raises the range-check error here, before any length() call
    // allocates.
    if (!s.checkInputOverrun(1, n)) _CORBA_marshal_sequence_range_check_error(s);
    return n;
}

// Refuses an Any whose type code is not of a basic kind, before omniORB reads it. Only
// looks: the kind is read again by omniORB, aligned the same way.
void CheckAny(cdrStream& s, AnyTypes anyTypes) {
    if (anyTypes == AnyTypes::all) return;
    // The kind is a ulong at the TypeCode's start, so the stream is aligned to 4 exactly as
    // omniORB will align it; the alignment is idempotent, so omniORB's own read finds the same
    // position.
    s.alignInput(omni::ALIGN_4);
    if (!s.checkInputOverrun(4, 1)) return;  // omniORB refuses the short stream itself
    CORBA::ULong kind;
    // The kind is peeked through inPtr without advancing the stream, and swapped when the sender's
    // byte order differs from this host's.
    std::memcpy(&kind, s.inPtr(), sizeof kind);
    if (s.unmarshal_byte_swap()) kind = __builtin_bswap32(kind);
    switch (kind) {
        case CORBA::tk_null: case CORBA::tk_void: case CORBA::tk_short: case CORBA::tk_long:
        case CORBA::tk_ushort: case CORBA::tk_ulong: case CORBA::tk_float: case CORBA::tk_double:
        case CORBA::tk_boolean: case CORBA::tk_char: case CORBA::tk_octet: case CORBA::tk_string:
        case CORBA::tk_longlong: case CORBA::tk_ulonglong: case CORBA::tk_longdouble: case CORBA::tk_wchar:
        case CORBA::tk_wstring: case CORBA::tk_fixed:
            return;
        default:
            // Any other kind, such as a struct, a sequence, an object reference or a nested Any,
            // is refused with nothing of the value consumed.
            throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
    }
}

void ReadValue(cdrStream& s, ZARN::AttrValueHolder& v, AnyTypes anyTypes) {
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
            CheckAny(s, anyTypes);
            // The branch is first set to an empty Any so that anyValue() yields a reference into
            // the union for the extraction to fill.
            v.anyValue(CORBA::Any());
            v.anyValue() <<= s;
            break;
    }
}

void ReadObj(cdrStream& s, ZARN::Obj& o, AnyTypes anyTypes) {
    o.tId <<= s;
    o.id <<= s;
    o.created <<= s;
    o.modified <<= s;
    o.creator = s.unmarshalString(0);
    o.modifier = s.unmarshalString(0);
    const CORBA::ULong attrs = ReadLength(s);
    // The length was checked against the remaining bytes first, so this allocation is bounded by
    // the stream's size.
    o.attrs.length(attrs);
    for (CORBA::ULong i = 0; i < attrs; ++i) {
        o.attrs[i].tId <<= s;
        ReadValue(s, o.attrs[i].value, anyTypes);
    }
    o.parent <<= s;
    o.assocs <<= s;
    // The userData Any gets the same kind check as attribute values.
    CheckAny(s, anyTypes);
    o.userData <<= s;
}

void ReadStructured(cdrStream& s, ZARN::StructuredElement& e, AnyTypes anyTypes) {
    e.paradigm <<= s;
    e.data.tId <<= s;
    e.data.root <<= s;
    const CORBA::ULong objects = ReadLength(s);
    e.data.objects.length(objects);
    for (CORBA::ULong i = 0; i < objects; ++i) ReadObj(s, e.data.objects[i], anyTypes);
}

}  // namespace

void ReadDocument(cdrStream& s, ZARN::Document& doc, AnyTypes anyTypes) {
    const CORBA::ULong n = ReadLength(s);
    // As for the objects, the document length is checked before the sequence is sized.
    doc.documents.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) {
        ZARN::DocumentElement& e = doc.documents[i];
        ZARN::docElemType d;
        d <<= s;
        switch (d) {
            case ZARN::structElem:
                e.sElem(ZARN::StructuredElement());
                ReadStructured(s, e.sElem(), anyTypes);
                break;
            case ZARN::unstructElem:
                e.usElem(ZARN::UnstructuredElement());
                e.usElem() <<= s;
                break;
        }
    }
}

}  // namespace wire_test
