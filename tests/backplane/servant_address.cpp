/*
 * Reads object references back into their parts and publishes servants under fixed keys. ProfileOf
 * turns a stringified reference into its first IIOP profile, which ObjectKeyOf and AddressOfIor
 * reduce to the object key bytes or to "host:port"; AddressOf does the same starting from a live
 * reference, stringified through the ORB. Activate places a servant under a chosen key in the
 * given POA, and WriteAddressFile publishes an address through a temporary file and a rename.
 */
#include "tests/backplane/servant_address.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace test_backplane {

namespace {

// Skips the four-character "IOR:" prefix and reads the rest as hex pairs into the CDR
// encapsulation of an IOP::IOR, whose first octet sets the byte order; a trailing odd digit is
// dropped. Only the first profile tagged TAG_INTERNET_IOP is decoded into `body`, and a reference
// with none throws std::runtime_error.
IIOP::ProfileBody ProfileOf(const std::string& ior, IIOP::ProfileBody& body) {
    // A string shorter than four characters leaves `hex` empty instead of reading past its end.
    std::string hex(ior.c_str() + (ior.size() >= 4 ? 4 : ior.size()));
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    cdrEncapsulationStream s(bytes.data(), static_cast<CORBA::ULong>(bytes.size()), 1);
    IOP::IOR parsed;
    parsed <<= s;
    for (CORBA::ULong i = 0; i < parsed.profiles.length(); ++i) {
        if (parsed.profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
        IIOP::unmarshalProfile(parsed.profiles[i], body);
        return body;
    }
    throw std::runtime_error("no IIOP profile");
}

}  // namespace

std::vector<unsigned char> ObjectKeyOf(const std::string& ior) {
    IIOP::ProfileBody body;
    ProfileOf(ior, body);
    return std::vector<unsigned char>(body.object_key.get_buffer(),
                                      body.object_key.get_buffer() + body.object_key.length());
}

std::string AddressOfIor(const std::string& ior) {
    IIOP::ProfileBody body;
    ProfileOf(ior, body);
    return std::string(body.address.host.in()) + ":" + std::to_string(body.address.port);
}

// The listening address of a reference, "host:port", from its IIOP profile.
std::string AddressOf(CORBA::ORB_ptr orb, CORBA::Object_ptr obj) {
    CORBA::String_var ior = orb->object_to_string(obj);
    std::string hex(ior.in() + 4);
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    cdrEncapsulationStream s(bytes.data(), static_cast<CORBA::ULong>(bytes.size()), 1);
    IOP::IOR parsed;
    parsed <<= s;
    for (CORBA::ULong i = 0; i < parsed.profiles.length(); ++i) {
        if (parsed.profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
        IIOP::ProfileBody body;
        IIOP::unmarshalProfile(parsed.profiles[i], body);
        return std::string(body.address.host.in()) + ":" + std::to_string(body.address.port);
    }
    throw std::runtime_error("no IIOP profile");
}

CORBA::Object_ptr Activate(PortableServer::POA_ptr ins, const std::string& key, PortableServer::Servant servant) {
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(key.c_str());
    ins->activate_object_with_id(oid.in(), servant);
    return ins->id_to_reference(oid.in());
}

void WriteAddressFile(const std::string& file, const std::string& address) {
    const std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << address << "\n";
        out.close();
        // Closing first flushes the stream, so a failed write shows in its state before the rename
        // can make the file visible.
        if (!out) throw std::runtime_error("cannot write " + part);
    }
    if (std::rename(part.c_str(), file.c_str()) != 0) throw std::runtime_error("cannot write " + file);
}

}  // namespace test_backplane
