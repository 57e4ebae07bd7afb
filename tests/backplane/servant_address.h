// Helpers of the test servers (the test Backplane, the bench's transport-floor server):
// servants activated under fixed keys in the INS POA, and the address they listen on.
#pragma once

#include <string>
#include <vector>

#include "idl/zarn.h"

namespace test_backplane {

// The servant under `key` in the INS POA, so that a corbaloc name reaches it.
CORBA::Object_ptr Activate(PortableServer::POA_ptr ins, const std::string& key, PortableServer::Servant servant);

// The listening address of a reference, "host:port", from its IIOP profile.
std::string AddressOf(CORBA::ORB_ptr orb, CORBA::Object_ptr obj);

// The object key of the IIOP profile of a stringified reference ("IOR:...").
std::vector<unsigned char> ObjectKeyOf(const std::string& ior);
// Its listening address, "host:port".
std::string AddressOfIor(const std::string& ior);

// `address` and a new line as the whole of `file`, which appears complete or not at all (a
// waiting client reads it as soon as it exists). Throws std::runtime_error when it can't.
void WriteAddressFile(const std::string& file, const std::string& address);

}  // namespace test_backplane
